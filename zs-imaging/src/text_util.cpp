/*
 * Decodes, repairs and trims text held as UTF-8, and converts to it from UTF-16. One strict
 * sequence check underlies lossy conversion, trimming and word splitting: the first replaces what
 * fails with U+FFFD, the others treat it as a non-space character. The trimming and word functions
 * return views into the caller's bytes, which must outlive them, while the conversions build new
 * strings. Lower-casing goes through ICU.
 */
#include "text_util.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zs::text {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t seq_len(std::string_view s, size_t i, char32_t* cp_out) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp_out = c;
    return 1;
  }
  size_t n;
  char32_t cp;
  // These bounds apply to the second byte only. Raising lo after E0 and F0 rejects overlong forms,
  // lowering hi after ED rejects surrogates, and after F4 it rejects values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (d & 0x3F);
  }
  *cp_out = cp;
  return n;
}

// Bytes of the maximal invalid subpart at i (at least 1).
size_t invalid_len(std::string_view s, size_t i) {
  // Meant for a position where seq_len returned 0, and uses the same bounds. For E2 82 41 it
  // returns 2, so the letter A after the broken sequence is kept.
  uint8_t c = uint8_t(s[i]);
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 1;
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    uint8_t d = uint8_t(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
  }
  return k;
}

// A bad byte advances by one and reads as U+FFFD, which is not white space, so trimming stops at
// it.
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  char32_t cp = 0xFFFD;
  size_t n = seq_len(s, i, &cp);
  *len = n ? n : 1;
  return n ? cp : 0xFFFD;
}

}  // namespace

// Does not check cp: callers must replace surrogates and stay within U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = seq_len(s, i, &cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      append_utf8(out, 0xFFFD);
      // At least 1, so the loop always advances.
      i += invalid_len(s, i);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n;
    char32_t cp = decode_at(s, b, &n);
    if (!is_unicode_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // step back to the start of the last character
    size_t st = e - 1;
    while (st > b && (uint8_t(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    size_t n;
    char32_t cp = decode_at(s, st, &n);
    // The decoded character must end exactly at e; otherwise the tail is a broken sequence and
    // stays. For a trailing E3 80 80 (U+3000), st steps back to E3, the length is 3, and all three
    // bytes go.
    if (st + n != e || !is_unicode_space(cp)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

std::string_view first_word(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t cp = decode_at(s, i, &n);
    // Leading white space therefore gives an empty word.
    if (is_unicode_space(cp)) return s.substr(0, i);
    i += n;
  }
  return s;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view trim_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  return trim_trailing_nul(s);
}
std::string_view trim_trailing_nul(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string utf16be_to_utf8(std::span<const uint8_t> bytes) {
  std::string out;
  // An odd last byte is ignored.
  size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = char32_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t v = char32_t(bytes[2 * i + 2] << 8 | bytes[2 * i + 3]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra increment skips the low
        // half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // Replaces only this unit; whatever follows an unpaired high surrogate is decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

}  // namespace zs::text
