/*
 * Pins down which file names are accepted and how a file's metadata becomes a version key. The
 * name checks run as a table from name to expected message, where no message means accepted, and a
 * second test probes the device name check alone. The version key tests first feed metadata by
 * hand, then read it from a real file with a fixed time, so both routes must end in the same text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zs/core/path_key.hpp"

namespace zs {
namespace {

const std::string kRule1 = "Name cannot be empty, '.', or '..'.";
const std::string kRule2 = "Name cannot start with a dot ('.').";
const std::string kRule3 = "Name cannot end with a dot or trailing space on Windows.";
const std::string kRule4 = "Name exceeds the 255-character Windows filename limit.";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The first broken rule decides the message. "nul " reports its trailing space before its device
// name, and 299 letters plus ':' report the length before the illegal character.
TEST(ValidateFileName, RulesInOrderWithTheirTexts) {
  const std::string emoji = "\xF0\x9F\x93\xB7";  // outside the BMP: two UTF-16 units
  const std::string cyrillic = "\xD0\xB6";        // one unit, two UTF-8 bytes
  // Length is bounded in both UTF-16 units and UTF-8 bytes. The split literals such as "a\x01" "b"
  // end the hex escape, which would otherwise take in the b and become \x1b.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"", kRule1},
      {".", kRule1},
      {"..", kRule1},
      {".hidden", kRule2},
      {"...", kRule2},
      {"a.", kRule3},
      {"a ", kRule3},
      {" ", kRule3},
      {"nul ", kRule3},
      {repeat("a", 255), std::nullopt},
      {repeat("a", 256), kRule4},
      {repeat(emoji, 127) + "a", kRule4},  // 255 UTF-16 units but 509 bytes: above NAME_MAX
      {repeat(emoji, 128), kRule4},
      {repeat(cyrillic, 127) + "a", std::nullopt},  // 255 bytes
      {repeat(cyrillic, 128), kRule4},               // 128 characters, 256 bytes
      {repeat(cyrillic, 200), kRule4},
      {"a:b", "Name contains an illegal character: ':'."},
      {repeat("a", 299) + ":", kRule4},
      {"a<b>c", "Name contains an illegal character: '<'."},
      {"a\x01" "b", "Name contains an illegal character: '\x01'."},
      {"a\x7f", "Name contains an illegal character: '\x7f'."},
      {"a\xC2\x85" "b", "Name contains an illegal character: '\xC2\x85'."},  // U+0085 as it is
      {"a\xC2\xA0" "b", std::nullopt},                                         // U+00A0 is allowed
      {"a\"b", "Name contains an illegal character: '\"'."},
      {"a|b?c", "Name contains an illegal character: '|'."},
      {"a\\b", "Name contains an illegal character: '\\'."},
      {"a/b", "Name contains an illegal character: '/'."},
      {"a*b", "Name contains an illegal character: '*'."},
      {"con", "'con' is a reserved Windows device name."},
      {"Con.txt", "'Con.txt' is a reserved Windows device name."},
      {"LPT9", "'LPT9' is a reserved Windows device name."},
      {"aux.tar.gz", "'aux.tar.gz' is a reserved Windows device name."},
      {"COM0", std::nullopt},
      {"CONSOLE", std::nullopt},
      {"LPT10", std::nullopt},
      {"con .txt", std::nullopt},
      {"IMG_0001.CR3", std::nullopt},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", std::nullopt},
  };
  for (const auto& [name, want] : rows) {
    auto got = validate_file_name(name);
    EXPECT_EQ(got, want) << "name of " << name.size() << " bytes: " << name.substr(0, 20);
  }
}

// Case is ignored, trailing dots and spaces are dropped, and the part before the first dot is
// compared. So "con. ." matches, while "con .txt" leaves "con " with its space and does not.
TEST(ValidateFileName, ReservedDeviceNames) {
  for (const char* n : {"CON", "prn", "Aux", "nul", "COM1", "com9", "LPT1", "lpt5", "nul.", "con. .", "NUL.txt"})
    EXPECT_TRUE(is_reserved_device_name(n)) << n;
  for (const char* n : {"...", "", ".con", "COM0", "LPT0", "COM10", "CONSOLE", "con .txt", "xcon", "co", "COM\xC2\xB9"})
    EXPECT_FALSE(is_reserved_device_name(n)) << n;
}

// The key reads seconds, nanoseconds, size. A time before 1970 sets both time parts to 0 but keeps
// the size, so -86400 s with 250 ns and 1234 bytes gives "0_0_1234".
TEST(FileVersionKey, FromMetadata) {
  EXPECT_EQ(file_version_key(std::nullopt).version_key, "0_0_0");
  auto s = file_version_key(FileMetaLite{10, 1, 500000000});
  EXPECT_EQ(s.version_key, "1_500000000_10");
  EXPECT_EQ(s.size, 10u);
  EXPECT_EQ(s.seconds, 1);
  auto old = file_version_key(FileMetaLite{1234, -86400, 250});
  EXPECT_EQ(old.version_key, "0_0_1234");
  EXPECT_EQ(old.seconds, 0);
  EXPECT_EQ(old.size, 1234u);
  EXPECT_EQ(file_version_key(FileMetaLite{18446744073709551615ull, 253402300799, 999999999}).version_key,
            "253402300799_999999999_18446744073709551615");
}

TEST(FileVersionKey, MetaOfFileOnDisk) {
  char dir_tmpl[] = "/tmp/zs-core-meta-XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  fs::path dir(dir_tmpl);
  fs::path f = dir / "f";
  // The temporary stream closes at the end of this statement, so the write is finished before the
  // time is set below; a later flush would move the time again.
  std::ofstream(f) << "0123456789";
  struct timespec times[2] = {{1, 500000000}, {1, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(file_version_key(file_meta_of(f)).version_key, "1_500000000_10");

  fs::create_symlink("f", dir / "link");  // links are followed
  EXPECT_EQ(file_version_key(file_meta_of(dir / "link")).version_key, "1_500000000_10");
  EXPECT_FALSE(file_meta_of(dir / "missing").has_value());
  EXPECT_EQ(file_version_key(file_meta_of(dir / "missing")).version_key, "0_0_0");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zs
