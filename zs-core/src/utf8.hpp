#pragma once
// Small UTF-8 helpers shared by the path and name rules.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zs::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there
// do not start one. `*maximal` receives the length of the maximal subpart of an
// ill-formed sequence (at least 1), which is what one U+FFFD replaces.
inline size_t sequence_at(std::string_view s, size_t i, size_t* maximal, char32_t* cp = nullptr) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char b0 = p[0];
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
  for (; k < need; ++k) {
    if (k >= left) break;
    unsigned char c = p[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
    v = (v << 6) | (c & 0x3F);
  }
  if (k == need) {
    if (cp) *cp = v;
    return need;
  }
  *maximal = k;
  return 0;
}

inline bool is_ascii(std::string_view s) {
  size_t i = 0, n = s.size();
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

inline bool is_valid(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    // Skip ASCII a word at a time, then to the first non-ASCII byte.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      uint64_t high = w & 0x8080808080808080ull;
      if (high) {
        i += static_cast<size_t>(std::countr_zero(high)) / 8;
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    size_t bad;
    size_t len = sequence_at(s, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

inline void append(std::string& out, char32_t c) {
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

// Decodes the character at `i` (U+FFFD for an ill-formed subpart) and returns
// the number of bytes it spans.
inline size_t decode(std::string_view s, size_t i, char32_t* cp) {
  size_t bad = 1;
  size_t len = sequence_at(s, i, &bad, cp);
  if (len) return len;
  *cp = kReplacement;
  return bad;
}

// First and last characters of `s` that `drop` does not remove, as a byte range.
template <class Pred>
std::string_view trim_chars(std::string_view s, Pred drop) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    size_t len = utf8::decode(s, begin, &c);
    if (!drop(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    size_t len = utf8::decode(s, start, &c);
    if (start + len != end) {  // ill-formed tail: one byte at a time
      start = end - 1;
      c = utf8::kReplacement;
    }
    if (!drop(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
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

}  // namespace zs::utf8
