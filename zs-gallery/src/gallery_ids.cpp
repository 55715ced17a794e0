/*
 * Builds repeatable ids from SHA-256 digests: the inputs are joined, hashed, and a hex prefix of
 * the digest is kept, so equal inputs give equal ids. Photo paths are normalised before they are
 * hashed.
 */
#include "zs/gallery/gallery_ids.hpp"

#include <cctype>

#include <fmt/format.h>

#include "zs/core/digest.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {
std::string hashed_parts(std::string_view a, std::string_view b, std::string_view c) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size() + 2);
  // The NUL separators keep the field boundaries in the hash: without them "ab" + "c" and "a" +
  // "bc" would give the same digest.
  text.append(a).push_back('\0');
  text.append(b).push_back('\0');
  text.append(c);
  return sha256_hex_bytes(text);
}
}  // namespace

bool is_canonical_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// "C:/a/" and "C:\a" both give "C:\a"; letter case is kept.
std::string windows_path_key(std::string_view path) {
  std::string key(text::trim_unicode_space(path));
  for (char& c : key)
    if (c == '/') c = '\\';
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

std::string client_asset_id(std::string_view client_draft_id, std::string_view photo_path, uint64_t position) {
  std::string digest = hashed_parts(client_draft_id, std::to_string(position), windows_path_key(photo_path));
  // The visible number is one-based, the hashed position zero-based: position 0 gives
  // "asset_00001_" plus 16 hex digits.
  return fmt::format("asset_{:05}_{}", position + 1, digest.substr(0, 16));
}

std::string client_archive_id(std::string_view kind, std::string_view client_draft_id, std::string_view archive_sha256) {
  std::string digest = hashed_parts(kind, client_draft_id, archive_sha256);
  return std::string(kind) + "_" + digest.substr(0, 24);
}

}  // namespace zs
