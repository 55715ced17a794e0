#pragma once
// Lossy conversion for names and paths shown as text.
#include <string>
#include <string_view>

#include "zs/win32/text.hpp"

namespace zs::win32_detail {

using text::is_valid_utf8;
using text::utf8_sequence_length;

// Each invalid byte becomes U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace zs::win32_detail
