#include <gtest/gtest.h>

#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

TEST(StripVerbatimPrefix, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\\\?\\C:\\Photos\\a.jpg", "C:\\Photos\\a.jpg"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\UnC\\s", "\\\\s"},
      {"\\\\?\\UNC\\", "\\\\"},
      {"\\\\?\\C:", "C:"},
      {"\\\\?\\C", "\\\\?\\C"},
      {"\\\\?\\", "\\\\?\\"},
      {"\\\\?\\1:\\x", "\\\\?\\1:\\x"},
      {"\\\\?\\UNCx", "\\\\?\\UNCx"},
      {"\\\\?\\Volume{0f1e}\\x", "\\\\?\\Volume{0f1e}\\x"},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
      {"C:\\x", "C:\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"/home/u/\\\\?\\C:", "/home/u/\\\\?\\C:"},
      {"", ""},
      {"\\\\?\\é:", "\\\\?\\é:"},  // not an ASCII letter
      {"\\\\?\\C:\\Fotos\\\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82",
       "C:\\Fotos\\\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_verbatim_prefix_text(c.in), c.out) << c.in;
    EXPECT_EQ(strip_verbatim_prefix(fs::path(c.in)).native(), c.out) << c.in;
  }
}

TEST(Utf16, LossyDecode) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u00e4\u20ac", "\xC3\xA4\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', 0xD800, u'b'},
       "a\xEF\xBF\xBD"
       "b"},                                                         // lone high
      {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},               // high at the end
      {std::u16string{u'a', 0, u'b'}, std::string("a\0b", 3)},       // zero unit kept
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_string(c.in), c.out);
}

TEST(Utf16, EncodeReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA4", u"\u00e4"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xE2\x82", u"\uFFFD"},  // truncated three-byte sequence: one
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong lead is invalid on its own
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << testing::PrintToString(c.in);
  // Round trip of valid text.
  std::string text = "C:\\Fotos\\\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82\\\xF0\x9F\x93\xB7.jpg";
  EXPECT_EQ(utf16_to_string(utf8_to_utf16(text)), text);
}

std::vector<uint8_t> as_u8(const std::vector<std::byte>& b) {
  std::vector<uint8_t> out;
  for (auto x : b) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(Dropfiles, Layout) {
  const std::vector<uint8_t> header = {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,    0, 0, 0, 0, 0, 1, 0, 0, 0};

  auto empty = as_u8(build_dropfiles({}));
  ASSERT_EQ(empty.size(), 22u);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 20), header);
  EXPECT_EQ(empty[20], 0);
  EXPECT_EQ(empty[21], 0);

  auto two = as_u8(build_dropfiles({"C:\\a", "\\\\?\\C:\\b"}));
  std::vector<uint8_t> want = header;
  for (const char* p : {"C:\\a", "C:\\b"}) {
    for (const char* c = p; *c; ++c) want.insert(want.end(), {static_cast<uint8_t>(*c), 0});
    want.insert(want.end(), {0, 0});
  }
  want.insert(want.end(), {0, 0});
  EXPECT_EQ(two, want);
  EXPECT_EQ(two.size(), 20u + 2 * 11);

  // Non-BMP names take two units each, little-endian.
  auto emoji = as_u8(build_dropfiles({"\xF0\x9F\x98\x80"}));
  std::vector<uint8_t> tail(emoji.begin() + 20, emoji.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}));
}

TEST(HresultToIoError, MapsWin32CodesOntoErrno) {
  struct Case {
    uint32_t code;
    int err;
    bool (*is)(const IoError&);
  } cases[] = {
      {2, ENOENT, is_not_found},       {3, ENOENT, is_not_found},
      {80, EEXIST, is_already_exists}, {183, EEXIST, is_already_exists},
      {5, EACCES, is_access_denied},   {32, EBUSY, is_sharing_violation},
      {17, EXDEV, is_cross_device},
  };
  for (const auto& c : cases) {
    IoError e = hresult_to_io_error(hresult_from_win32(c.code));
    EXPECT_EQ(e.kind, IoErrorKind::os) << c.code;
    EXPECT_EQ(e.os_code, c.err) << c.code;
    EXPECT_TRUE(c.is(e)) << c.code;
  }
  EXPECT_EQ(hresult_from_win32(2), static_cast<int32_t>(0x80070002u));
  EXPECT_EQ(hresult_from_win32(0), 0);
}

TEST(HresultToIoError, OtherCodesKeepTheCodeAsText) {
  struct Case {
    uint32_t hr;
    const char* text;
  } cases[] = {
      {0x80070057u, "0x80070057"},  // a Win32 code without an errno here
      {0x80004005u, "0x80004005"}, {0x88982F50u, "0x88982F50"},
      {0u, "0x00000000"},          {0x00070002u, "0x00070002"},  // success severity is no OS error
  };
  for (const auto& c : cases) {
    IoError e = hresult_to_io_error(static_cast<int32_t>(c.hr));
    EXPECT_EQ(e.kind, IoErrorKind::other);
    EXPECT_EQ(e.to_string(), c.text);
    EXPECT_FALSE(is_not_found(e));
  }
}

}  // namespace
}  // namespace zs
