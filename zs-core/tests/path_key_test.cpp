/*
 * Tests the keys by which paths are compared, first with tables and then with random input.
 * Windows keys are lower-cased text with backslashes and replacement characters for invalid bytes;
 * POSIX keys keep case and bytes and only tidy separators and dot components. Lower-casing and
 * lossy decoding, whose effects show in the Windows keys, have tables of their own.
 */
#include "zs/core/path_key.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

namespace zs {
namespace {

// One input and its expected output; the lower-casing and decoding tables use it too, with no path
// involved.
struct KeyRow {
  std::string path;
  std::string key;
};

TEST(PathKeyWindows, TableOfPathForms) {
  // ".." cannot climb above a root, so "C:\\.." gives the drive root and a share keeps its name.
  // Without a root it is kept once nothing is left to cancel: in "C:a\\..\\..\\b" the first ".."
  // removes a and the second stays, giving "c:..\\b". A bare share keeps a trailing backslash as
  // its root.
  const std::vector<KeyRow> rows = {
      {"C:/Photos/./2024/../Shoot/", "c:\\photos\\shoot"},
      {"C:\\", "c:\\"},
      {"C:", "c:"},
      {"C:\\\\\\\\Photos", "c:\\photos"},
      {"C:\\..", "c:\\"},
      {"C:a\\..\\..\\b", "c:..\\b"},
      {"..\\a", "..\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\Server\\Share", "\\\\server\\share\\"},
      {"\\\\Server\\Share\\Dir\\", "\\\\server\\share\\dir"},
      {"\\\\server", "\\\\server"},
      {"\\\\server\\", "\\\\server"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/a", "\\\\server\\share\\a"},
      {"\\\\?\\C:\\Photos\\A.CR3", "c:\\photos\\a.cr3"},
      {"\\\\?\\UNC\\srv\\shr\\x", "\\\\srv\\shr\\x"},
      {".", ""},
      {"", ""},
      {"/", "\\"},
      {"\\\\", "\\\\"},
      // Final sigma before the separator; Ä lowered.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\\\xC3\x84.JPG", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\\\xC3\xA4.jpg"},
      // Further forms: verbatim prefix in any case, a one-character name, dotted capital I,
      // non-final sigma, and a sign that lowers to an ASCII letter after the prefix was decided.
      {"\\\\?\\unc\\Srv\\Shr", "\\\\srv\\shr\\"},
      {"\\\\?\\c:", "c:"},
      {"\xC3\x84", "\xC3\xA4"},
      {"C:\\\xC4\xB0", "c:\\i\xCC\x87"},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"\xE2\x84\xAA:\\x", "k:\\x"},
      {"\\\\\\x\\y", "\\\\x\\y"},
      {"C:\\a\xFF" "b", "c:\\a\xEF\xBF\xBD" "b"},
  };
  for (const auto& r : rows) EXPECT_EQ(path_key_windows(r.path), r.key) << "path: " << r.path;
}

TEST(PathKeyWindows, WithSeparator) {
  // The second value ends in exactly one added backslash unless the key already has one, as drive
  // and share roots do. An empty key gives a lone backslash.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"C:\\", "c:\\", "c:\\"},
      {"C:\\Photos", "c:\\photos", "c:\\photos\\"},
      {"", "", "\\"},
      {"\\\\Server\\Share", "\\\\server\\share\\", "\\\\server\\share\\"},
  };
  for (const auto& [path, key, with] : rows) {
    auto [k, w] = path_key_windows_with_separator(path);
    EXPECT_EQ(k, key) << path;
    EXPECT_EQ(w, with) << path;
  }
}

TEST(PathKeyPosix, TableOfPathForms) {
  // A backslash is an ordinary character here, so "C:\\Photos\\.." is a single name and its dots
  // are not resolved. In "a/../../b" the first ".." cancels a and the second stays in front.
  const std::vector<KeyRow> rows = {
      {"/home/U/P/./a/../B/", "/home/U/P/B"},
      {"//x//y/", "/x/y"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"../../a/..", "../.."},
      {".", ""},
      {"", ""},
      {"/", "/"},
      {"///", "/"},
      {"/S/\xC3\x84" "B/x\\y.JPG", "/S/\xC3\x84" "B/x\\y.JPG"},
      {"/a\xFF" "b", "/a\xFF" "b"},  // the real bytes, not the display text
      {"C:\\Photos\\..", "C:\\Photos\\.."},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(path_key(fs::path(r.path)), r.key) << "path: " << r.path;
    EXPECT_EQ(path_key_text(r.path), r.key) << "path: " << r.path;
  }
  EXPECT_EQ(path_key_with_separator(fs::path("/P")), std::make_pair(std::string("/P"), std::string("/P/")));
  // The root already ends in its separator, so none is added.
  EXPECT_EQ(path_key_with_separator(fs::path("/")), std::make_pair(std::string("/"), std::string("/")));
  EXPECT_EQ(path_key_with_separator(fs::path("")), std::make_pair(std::string(""), std::string("/")));
}

TEST(PathKeyPosix, KeyIsWithin) {
  EXPECT_TRUE(key_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(key_is_within("/a/b/c", "/a/b"));
  // "/a/bc" begins with the text "/a/b", but a separator has to follow the parent for the path to
  // be inside it.
  EXPECT_FALSE(key_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(key_is_within("/a", "/a/b"));
  // The root brings its own separator, so a second one must not be demanded.
  EXPECT_TRUE(key_is_within("/x", "/"));
  EXPECT_TRUE(key_is_within("/", "/"));
  EXPECT_FALSE(key_is_within("/A/b", "/a"));  // case is kept on this platform
}

// Empty pieces are dropped, so leading, trailing and doubled separators leave no trace and an
// empty text gives no parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t next = s.find(sep, pos);
    if (next == std::string::npos) next = s.size();
    if (next > pos) out.push_back(s.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

// Random paths over the characters that matter: every key is in normal form
// and keying a key changes nothing.
TEST(PathKey, RandomPathsGiveNormalFormKeys) {
  // Both separators are listed twice to make them twice as likely.
  const std::vector<std::string> atoms = {"a", "B", ".", "..", "/", "/", "\\", "\\", "C:", "\xC3\x84", "\xCE\xA3", ""};
  // The fixed seed and the plain remainder below repeat the same paths on each run.
  std::mt19937 rng(42);
  for (int n = 0; n < 20000; ++n) {
    std::string p;
    int len = static_cast<int>(rng() % 9);
    for (int i = 0; i < len; ++i) p += atoms[rng() % atoms.size()];

    std::string k = path_key_text(p);
    EXPECT_EQ(path_key_text(k), k) << p;
    EXPECT_EQ(k.find("//"), std::string::npos) << p;
    EXPECT_TRUE(k == "/" || k.empty() || k.back() != '/') << p;
    auto parts = split(k, '/');
    bool seen_name = false;
    for (const auto& c : parts) {
      EXPECT_NE(c, ".") << p;
      // k[0] is read only inside this loop, which an empty key never enters.
      if (c == "..") EXPECT_FALSE(seen_name || k[0] == '/') << p;  // ".." only leads a relative key
      else seen_name = true;
    }

    std::string w = path_key_windows(p);
    // Windows keys are not always fixed points: "\\\\b\\\\c" keys to "\\\\b\\c", which
    // reads as a share when keyed again, and ".\\C:." keeps the name "c:.".
    EXPECT_EQ(w.find('/'), std::string::npos) << p;
    if (w.rfind("\\\\", 0) != 0) {
      for (const auto& c : split(w, '\\')) EXPECT_NE(c, ".") << p;
    }
    EXPECT_EQ(unicode_lower(w), w) << p;
    if (!w.empty() && w.back() == '\\') {
      // A key may end in a backslash only as a root: one or two backslashes alone, a drive such as
      // "c:\\", or a share. For "\\\\a\\b\\" the count runs over "a\\b" and finds the one
      // separator between server and share.
      bool root_form = w == "\\" || w == "\\\\" || (w.size() == 3 && w[1] == ':') ||
                       (w.rfind("\\\\", 0) == 0 && std::count(w.begin() + 2, w.end() - 1, '\\') == 1);
      EXPECT_TRUE(root_form) << p << " -> " << w;
    }
  }
}

std::string icu_lower_utf16(const std::string& s) {
  std::u16string in(s.begin(), s.end());  // ASCII only
  std::u16string out(in.size() * 2 + 4, u'\0');
  // ICU functions return at once if the code passed in already holds a failure, so it must start
  // as zero.
  UErrorCode err = U_ZERO_ERROR;
  // The empty locale name selects the root rules, so "I" becomes "i" whatever the system language.
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()),
                           "", &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<size_t>(n));
  return std::string(out.begin(), out.end());
}

TEST(UnicodeLower, AsciiFastPathEqualsIcu) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(unicode_lower(all), icu_lower_utf16(all));
  EXPECT_EQ(path_key_windows("ABC\\XYZ"), "abc\\xyz");
}

TEST(UnicodeLower, FullMappingWithContext) {
  // A capital sigma is final when a letter precedes it and none follows within the word. The space
  // in the fourth row ends the word, so the letter after it does not count.
  const std::vector<KeyRow> rows = {
      {"\xC4\xB0", "i\xCC\x87"},                              // U+0130 becomes two characters
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},               // final sigma
      {"\xCE\xA3", "\xCF\x83"},                               // a lone capital sigma is not final
      {"\xCE\x9F\xCE\xA3 \xCE\x91", "\xCE\xBF\xCF\x82 \xCE\xB1"},
      {"\xC7\x85", "\xC7\x86"},                               // title-case digraph
      {"\xE2\x84\xAA", "k"},                                  // Kelvin sign
      {"I", "i"},                                             // no Turkish rule
      {"\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& r : rows) EXPECT_EQ(unicode_lower(r.path), r.key) << r.path;
}

TEST(Lossy, MaximalInvalidSubsequenceBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  // Bytes that begin a valid sequence are replaced together: E2 82 could have been completed, so
  // it gives one replacement. After E0 the next byte must be at least A0, so in E0 80 the two
  // bytes cannot belong together and give two.
  const std::vector<KeyRow> rows = {
      {"plain", "plain"},
      {"\xFF", R},
      {"a\xE2\x82", "a" + R},                 // truncated three-byte sequence: one replacement
      {"\xE2\x82" "a", R + "a"},
      {"\xF0\x9F\x98", R},                    // truncated four-byte sequence
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", R + R + R},            // encoded surrogate: every byte is its own subpart
      {"\xC0\xAF", R + R},                    // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
      {"\x80\x80", R + R},
      {"\xE0\x80", R + R},
      {"\xC3", R},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(bytes_to_string_lossy(r.path), r.key);
    EXPECT_EQ(path_to_string_lossy(fs::path(r.path)), r.key);
  }
}

}  // namespace
}  // namespace zs
