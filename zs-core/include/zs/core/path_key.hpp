#pragma once
// Path keys (comparison form of a path), display texts, version keys and file-name rules.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zs {

namespace fs = std::filesystem;

// The path as UTF-8; each maximal invalid byte sequence becomes one U+FFFD.
std::string path_to_string_lossy(const fs::path& path);
std::string bytes_to_string_lossy(std::string_view bytes);

// Platform key: POSIX rules on the path's own bytes (invalid UTF-8 kept as it
// is), case kept, "/" separators, ".." folded lexically.
std::string path_key(const fs::path& path);
std::string path_key_text(std::string_view text);
std::pair<std::string, std::string> path_key_with_separator(const fs::path& path);
// Windows rules on UTF-8 text, lower-cased by the full Unicode default mapping.
std::string path_key_windows(std::string_view text);
std::pair<std::string, std::string> path_key_windows_with_separator(std::string_view text);
// True when `key` equals `folder_key` or lies inside it (platform keys).
bool key_is_within(std::string_view key, std::string_view folder_key);

struct FileVersionStamp {
  uint64_t size = 0;
  int64_t seconds = 0;
  std::string version_key;  // "<secs>_<nanos>_<size>"
};
// From stat data; pass nullptr for "no metadata".
struct FileMetaLite {
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
};
FileVersionStamp file_version_key(const std::optional<FileMetaLite>& meta);
std::optional<FileMetaLite> file_meta_of(const fs::path& path);  // stat, follows links

bool is_reserved_device_name(std::string_view name);
std::optional<std::string> validate_file_name(std::string_view name);
// The text without the characters that validate_file_name refuses in a name.
std::string strip_illegal_name_chars(std::string_view text);

// Full Unicode default lower case (root locale), UTF-8 in and out.
std::string unicode_lower(std::string_view text);

}  // namespace zs
