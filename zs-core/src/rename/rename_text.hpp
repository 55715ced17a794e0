#pragma once
// Name pieces shared by the companion finder and the planner.
#include <string>
#include <string_view>
#include <utility>

namespace zs::rename_text {

// Stem and extension (without its dot) of a file name: split at the last dot,
// unless the only dot leads; a name without one is all stem.
inline std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// folder + "/" + name; a folder that ends in "/" (the root) or is empty adds none.
inline std::string joined(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace zs::rename_text
