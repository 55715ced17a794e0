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

// Unicode White_Space.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at i (an invalid byte counts as itself, not space).
inline char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = n;
  return c;
}

// Trims Unicode White_Space from both ends.
inline std::string trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!is_white_space(decode_at(s, begin, &len))) break;
    begin += len;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t len;
    char32_t c = decode_at(s, i, &len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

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
