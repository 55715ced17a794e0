// Version keys and the file-name rules that keep names valid on Windows-formatted cards.
#include <sys/stat.h>

#include <fmt/format.h>

#include "zs/win32/text.hpp"
#include "zs/core/path_key.hpp"

namespace zs {

// Joins seconds, nanoseconds and size into one text key: 2048 bytes modified at 1700000000 s plus
// 5 ns give "1700000000_5_2048". Without metadata the stamp keeps its defaults. A time before 1970
// drops both time parts together, yet the size still counts.
FileVersionStamp file_version_key(const std::optional<FileMetaLite>& meta) {
  FileVersionStamp s;
  int64_t nanos = 0;
  if (meta) {
    s.size = meta->size;
    if (meta->mtime_sec >= 0) {
      s.seconds = meta->mtime_sec;
      nanos = meta->mtime_nsec;
    }
  }
  s.version_key = fmt::format("{}_{}_{}", s.seconds, nanos, s.size);
  return s;
}

std::optional<FileMetaLite> file_meta_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMetaLite{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Trailing dots and spaces go first, then everything from the first dot on, so "nul.tar.gz" and
// "Con. " both match. A name without a dot is kept whole, since find then returns npos.
bool is_reserved_device_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  name = name.substr(0, name.find('.'));
  // The upper bound also keeps the copy below inside up[4].
  if (name.empty() || name.size() > 4) return false;
  char up[4];
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  std::string_view u(up, name.size());
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
  // COM1 to COM9 match; COM0 and a bare COM do not.
  if (u.size() == 4 && (u.substr(0, 3) == "COM" || u.substr(0, 3) == "LPT")) return u[3] >= '1' && u[3] <= '9';
  return false;
}

namespace {

bool illegal_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '|': case '*': case '/': case ':': case '<': case '>': case '?': case '\\':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tests decoded characters, not bytes: "À" is stored as C3 80, and its second byte alone would
// look like a control character.
std::string strip_illegal_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t len = text::utf8_decode(text, i, &c);
    if (!illegal_char(c)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Returns nullopt for a valid name, otherwise the message of the first rule broken. The empty
// check must come first because front() and back() need at least one character.
std::optional<std::string> validate_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "Name cannot be empty, '.', or '..'.";
  if (name.front() == '.') return "Name cannot start with a dot ('.').";
  if (name.back() == '.' || name.back() == ' ') return "Name cannot end with a dot or trailing space on Windows.";
  // UTF-16 length (a character outside the BMP counts two); on this platform
  // the name must also fit NAME_MAX bytes.
  size_t units = 0;
  std::string_view illegal;
  for (size_t i = 0; i < name.size();) {
    char32_t c;
    size_t len = text::utf8_decode(name, i, &c);
    units += c >= 0x10000 ? 2 : 1;
    // Only the first offender is kept, and it is reported after the length check.
    if (illegal.empty() && illegal_char(c)) illegal = name.substr(i, len);
    i += len;
  }
  // 100 three-byte characters are only 100 units but 300 bytes, so they fail on the byte limit.
  if (units > 255 || name.size() > 255) return "Name exceeds the 255-character Windows filename limit.";
  if (!illegal.empty()) return fmt::format("Name contains an illegal character: '{}'.", illegal);
  if (is_reserved_device_name(name)) return fmt::format("'{}' is a reserved Windows device name.", name);
  return std::nullopt;
}

}  // namespace zs
