/*
 * Feeds literal text to three parsers for copied or cut files: a URI list, a text whose first line
 * names the operation, and a cut flag, so no clipboard is needed.
 */
#include "zs/host/clipboard_text.hpp"

#include <gtest/gtest.h>

using namespace zs;

TEST(ClipboardText, UriListKeepsLocalUtf8FilesInOrder) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> files;
  };
  // Percent escapes decode to bytes, so %20 becomes a space. Lines that name no local file vanish
  // without ending the parse, and the last line needs no line end.
  const Case cases[] = {
      {"file:///a/b%20c.jpg\r\nfile:///d.jpg\r\n", {"/a/b c.jpg", "/d.jpg"}},
      {"# comment\r\n\r\nhttp://h/x.jpg\r\nfile:///y.jpg", {"/y.jpg"}},
      {"file://localhost/l.jpg\nfile://other/o.jpg\n", {"/l.jpg"}},
      {"file:///%C3%A9.jpg\nfile:///%FF.jpg\n", {"/\xC3\xA9.jpg"}},  // not UTF-8: skipped
      {"relative.jpg\n/abs.jpg\n", {}},
      // A NUL would end the URI early, naming another file: the line is skipped.
      {"file:///tmp/a\0/b.jpg\nfile:///c.jpg\n"s, {"/c.jpg"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uri_list(c.text), c.files) << c.text;
}

TEST(ClipboardText, GnomeFormNamesCopyOrCutFirst) {
  auto cut = parse_gnome_copied_files("cut\nfile:///a.jpg\nfile:///b.jpg");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->files, (std::vector<std::string>{"/a.jpg", "/b.jpg"}));
  auto copy = parse_gnome_copied_files("copy\r\nfile:///a.jpg\r\n");
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->cut);
  EXPECT_EQ(copy->files, std::vector<std::string>{"/a.jpg"});
  // Without an operation line there is no result, not a default of copy; the word is matched by
  // case, so "Copy" fails too.
  EXPECT_FALSE(parse_gnome_copied_files("file:///a.jpg\n"));
  EXPECT_FALSE(parse_gnome_copied_files(""));
  EXPECT_FALSE(parse_gnome_copied_files("Copy\nfile:///a.jpg"));
  EXPECT_TRUE(kde_cut_selected("1"));
  EXPECT_FALSE(kde_cut_selected("0"));
  EXPECT_FALSE(kde_cut_selected(""));
}
