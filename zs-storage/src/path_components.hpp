#pragma once
// Component texts of a path, compared by the platform's path-key rule: exact
// texts on POSIX paths ("/S/Day1" and "/S/day1" are two folders).
#include <filesystem>
#include <string>
#include <vector>

#include "zs/core/path_key.hpp"

namespace zs::storage_detail {

// Root "/" then the names; empty and "." components are dropped, ".." kept.
inline std::vector<std::string> path_components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(path_to_string_lossy(c));
  }
  return out;
}

// Index of the first prefix (in the given order) that `comps` starts with.
template <class Prefixes>
inline const typename Prefixes::value_type* first_matching_prefix(const Prefixes& prefixes,
                                                                  const std::vector<std::string>& comps) {
  for (const auto& p : prefixes) {
    const auto& old = p.old_components;
    if (old.size() > comps.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < old.size() && eq; ++i) eq = old[i] == comps[i];
    if (eq) return &p;
  }
  return nullptr;
}

}  // namespace zs::storage_detail
