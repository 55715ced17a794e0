#pragma once
// The one home of UTF-8 decoding, encoding and validity, the UTF-16 forms,
// ASCII case folding and the Unicode White_Space tests used across the tree.
// Header only, standard library only.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zs::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none; then
// `*maximal` receives the length of the maximal subpart of the ill-formed
// sequence (at least 1), which is what one U+FFFD replaces. `*cp` receives the
// code point of a well-formed sequence. i < s.size().
inline size_t utf8_sequence_at(std::string_view s, size_t i, size_t* maximal, char32_t* cp = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    if (cp) *cp = b0;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *maximal = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need && k < left; ++k) {
    const unsigned char c = p[k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    v = (v << 6) | (c & 0x3F);
  }
  if (k == need) {
    if (cp) *cp = v;
    return need;
  }
  *maximal = k;
  return 0;
}

// Length of the well-formed sequence at s[i], or 0.
inline size_t utf8_sequence_length(std::string_view s, size_t i) {
  size_t maximal;
  return utf8_sequence_at(s, i, &maximal);
}

// The character at s[i] (U+FFFD for an ill-formed subpart) and the number of
// bytes it spans.
inline size_t utf8_decode(std::string_view s, size_t i, char32_t* cp) {
  size_t maximal = 1;
  const size_t len = utf8_sequence_at(s, i, &maximal, cp);
  if (len) return len;
  *cp = kReplacement;
  return maximal;
}

inline bool is_ascii(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

inline bool is_valid_utf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // ASCII a word at a time, then up to the first byte that is not.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const uint64_t high = w & 0x8080808080808080ull;
      if (high) {
        i += static_cast<size_t>(std::countr_zero(high)) / 8;
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

inline void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Each maximal ill-formed subpart becomes one U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t maximal = 1;
    const size_t len = utf8_sequence_at(s, i, &maximal);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      append_utf8(out, kReplacement);
      i += maximal;
    }
  }
  return out;
}

// Each byte outside a well-formed sequence becomes one U+FFFD.
inline std::string utf8_lossy_per_byte(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      append_utf8(out, kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// UTF-8 to UTF-16; each maximal ill-formed subpart becomes one U+FFFD.
inline std::u16string utf8_to_utf16_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    i += utf8_decode(s, i, &c);
    append_utf16(out, c);
  }
  return out;
}

// `n` UTF-16 units, `unit(k)` the k-th, to UTF-8; an unpaired surrogate
// becomes U+FFFD.
template <class UnitAt>
std::string utf16_units_to_utf8(size_t n, UnitAt unit) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

// Number of UTF-16 units of valid UTF-8 text (a character above U+FFFF counts two).
inline size_t utf16_length(std::string_view s) {
  size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// Number of code points of valid UTF-8 text (bytes that do not continue a sequence).
inline size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Start of the character that ends at `end` (> 0), stepping back over
// continuation bytes but not before `begin`.
inline size_t last_char_start(std::string_view s, size_t begin, size_t end) {
  size_t start = end - 1;
  while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

// The text without the leading and trailing characters `drop` accepts
// (an ill-formed subpart is U+FFFD), as a byte range of `s`.
template <class Pred>
std::string_view trim_chars(std::string_view s, Pred drop) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    const size_t len = utf8_decode(s, begin, &c);
    if (!drop(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = last_char_start(s, begin, end);
    char32_t c;
    const size_t len = utf8_decode(s, start, &c);
    if (start + len != end) {  // ill-formed tail: one byte at a time
      start = end - 1;
      c = kReplacement;
    }
    if (!drop(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// A-Z to a-z (and back); every other byte is kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Length of the Unicode White_Space character (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// whose UTF-8 form starts at s[i], or 0.
inline size_t white_space_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
  return 0;
}

// Unicode White_Space trimmed from both ends of UTF-8 text.
inline std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    const size_t n = white_space_length(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t cut = 0;
    for (size_t n = 1; n <= 3 && n <= s.size() && cut == 0; ++n)
      if (white_space_length(s, s.size() - n) == n) cut = n;
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

// Unicode White_Space.
inline bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text up to its first Unicode white space.
inline std::string_view first_word(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const size_t len = utf8_decode(s, i, &c);
    if (is_unicode_space(c)) return s.substr(0, i);
    i += len;
  }
  return s;
}

inline std::string_view trim_trailing_nul(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

inline std::string_view trim_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  return trim_trailing_nul(s);
}

}  // namespace zs::text
