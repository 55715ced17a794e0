#include "zs/win32/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zs::text {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, DecodeAndLossyForms) {
  // in, well-formed, lossy (one U+FFFD per maximal ill-formed subpart),
  // lossy per byte (one per byte outside a well-formed sequence)
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
    std::string per_byte;
  } cases[] = {
      {"", true, "", ""},
      {"abc\xC3\xA9", true, "abc\xC3\xA9", "abc\xC3\xA9"},
      {"\xF0\x9F\x93\xB7", true, "\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
      {"a\xE2\x82", false, "a" + kFFFD, "a" + kFFFD + kFFFD},          // truncated
      {"\xF0\x9F\x93x", false, kFFFD + "x", kFFFD + kFFFD + kFFFD + "x"},
      {"\xC0\xAF", false, kFFFD + kFFFD, kFFFD + kFFFD},                // overlong
      {"\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD},  // surrogate
      {"\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD},
      {"\x80z", false, kFFFD + "z", kFFFD + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(utf8_lossy_per_byte(c.in), c.per_byte) << c.in;
    // Decoding character by character gives the lossy form back.
    std::string re;
    for (size_t i = 0; i < c.in.size();) {
      char32_t cp;
      i += utf8_decode(c.in, i, &cp);
      append_utf8(re, cp);
    }
    EXPECT_EQ(re, c.lossy) << c.in;
  }
}

TEST(Utf8, Utf16Forms) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7";
  const std::u16string u = utf8_to_utf16_units(s);
  EXPECT_EQ(u, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDCF7}));
  EXPECT_EQ(utf16_length(s), u.size());
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(utf16_units_to_utf8(u.size(), [&](size_t i) { return char32_t(u[i]); }), s);
  // Unpaired surrogates become U+FFFD.
  const std::u16string lone{0xDC00, u'x', 0xD800};
  EXPECT_EQ(utf16_units_to_utf8(lone.size(), [&](size_t i) { return char32_t(lone[i]); }),
            kFFFD + "x" + kFFFD);
}

TEST(Utf8, WhiteSpaceTrims) {
  struct Case {
    std::string in;
    std::string trimmed;
    std::string first;  // first word of the trimmed text
  } cases[] = {
      {"  a b\t", "a b", "a"},
      {"\xE3\x80\x80Nikon Z\xC2\xA0", "Nikon Z", "Nikon"},
      {"Nikon\xE2\x80\x83Z", "Nikon\xE2\x80\x83Z", "Nikon"},
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},       // an ill-formed tail is kept
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},       // a stray byte is not U+00A0
      {"\xE2\x80\xA8", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim_chars(c.in, is_unicode_space), c.trimmed) << c.in;
    EXPECT_EQ(first_word(trim_unicode_space(c.in)), c.first) << c.in;
  }
  EXPECT_EQ(trim_nul(std::string_view("\0ab\0\0", 5)), "ab");
}

}  // namespace
}  // namespace zs::text
