// Path texts shared with the shell's formats: the extended-length prefix,
// UTF-16 conversions, the file-list block, and result codes as I/O errors.
#include <fmt/format.h>

#include <cerrno>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_ieq(char a, char b) { return (a | 0x20) == (b | 0x20); }

void put_u32_le(std::vector<std::byte>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string strip_verbatim_prefix_text(std::string_view s) {
  // The checked positions are ASCII, so byte positions equal UTF-16 unit positions.
  if (s.size() < 4 || s.substr(0, 4) != "\\\\?\\") return std::string(s);
  if (s.size() >= 8 && ascii_ieq(s[4], 'U') && ascii_ieq(s[5], 'N') && ascii_ieq(s[6], 'C') &&
      s[7] == '\\')
    return "\\\\" + std::string(s.substr(8));
  if (s.size() >= 6 && ascii_letter(s[4]) && s[5] == ':') return std::string(s.substr(4));
  return std::string(s);
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  return fs::path(strip_verbatim_prefix_text(path.native()));
}

std::string utf16_to_string(std::span<const char16_t> units) {
  return text::utf16_units_to_utf8(units.size(), [&](size_t i) { return char32_t(units[i]); });
}

std::u16string utf8_to_utf16(std::string_view s) { return text::utf8_to_utf16_units(s); }

std::vector<std::byte> build_dropfiles(const std::vector<std::string>& paths) {
  std::u16string units;
  for (const auto& p : paths) {
    units += utf8_to_utf16(strip_verbatim_prefix_text(p));
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  std::vector<std::byte> out;
  out.reserve(20 + 2 * units.size());
  put_u32_le(out, 20);  // pFiles
  put_u32_le(out, 0);   // pt.x
  put_u32_le(out, 0);   // pt.y
  put_u32_le(out, 0);   // fNC
  put_u32_le(out, 1);   // fWide
  for (char16_t u : units) {
    out.push_back(static_cast<std::byte>(u & 0xFF));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

IoError hresult_to_io_error(int32_t hresult) {
  const uint32_t hr = static_cast<uint32_t>(hresult);
  const bool failure = (hr & 0x80000000u) != 0;
  const uint32_t facility = (hr >> 16) & 0x1FFF;
  if (failure && facility == kFacilityWin32) {
    switch (hr & 0xFFFF) {
      case 2:  // ERROR_FILE_NOT_FOUND
      case 3:  // ERROR_PATH_NOT_FOUND
        return os_error(ENOENT);
      case 80:   // ERROR_FILE_EXISTS
      case 183:  // ERROR_ALREADY_EXISTS
        return os_error(EEXIST);
      case 5:  // ERROR_ACCESS_DENIED
        return os_error(EACCES);
      case 32:  // ERROR_SHARING_VIOLATION
        return os_error(EBUSY);
      case 17:  // ERROR_NOT_SAME_DEVICE
        return os_error(EXDEV);
      default:
        break;
    }
  }
  // No system descriptions here: the code stands alone.
  return io_error(IoErrorKind::other, fmt::format("0x{:08X}", hr));
}

}  // namespace zs
