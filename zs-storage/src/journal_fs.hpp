#pragma once
// Small file-system helpers of the journaled folder operations.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/path_key.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"
#include "zs/win32/text.hpp"

namespace zs::storage_detail {

namespace fs = std::filesystem;

// The final path of an existing entry, links followed.
inline IoResult<fs::path> resolve_path(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::unexpected(last_os_error());
  fs::path out(r);
  ::free(r);
  return out;
}

// Trims Unicode White_Space from both ends.
inline std::string trim_white_space(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// Stem and extension of a file name: no extension for a name without a dot or
// whose only dot leads; ".." has neither.
struct NameParts {
  std::string stem;
  std::string ext;
  bool has_ext = false;
};
inline NameParts split_name(std::string_view name) {
  if (name == "..") return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}, false};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)), true};
}

// Component-wise order of paths, names by their UTF-8 bytes.
inline bool path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

inline IoError message_error(IoErrorKind kind, std::string text) { return io_error(kind, std::move(text)); }

}  // namespace zs::storage_detail
