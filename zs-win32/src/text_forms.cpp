// Path texts shared with the shell's formats: the extended-length prefix,
// UTF-16 conversions, the file-list block, and result codes as I/O errors.
#include <fmt/format.h>

#include <cerrno>

#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_ieq(char a, char b) { return (a | 0x20) == (b | 0x20); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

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
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  // Each maximal invalid subsequence becomes one U+FFFD.
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      unsigned char c = j < n ? s[j] : 0;
      if (j >= n || c < lo || c > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (!ok) {
      out.push_back(static_cast<char16_t>(kReplacement));
      i = j;  // resume at the byte that broke the sequence
      continue;
    }
    append_utf16(out, cp);
    i = j;
  }
  return out;
}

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
