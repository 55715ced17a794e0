/*
 * Runs real paths and names through the photo classification and the natural file name order, and
 * compares the answers with fixed tables. The order is tested in three steps: one sorted list,
 * then pairs that must be strictly ordered, then random names where only the properties of an
 * order are checked. Both sorting tests go through one helper that turns the three-way compare
 * into the less-than a standard sort needs. No test touches the disk, so the paths need not exist.
 */
#include "zs/core/photo_types.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zs {
namespace {

// Each row asks three questions of one path because the answers depend on each other: a raw or
// JPEG row is also a photo row, and no row is both raw and JPEG. HEIC and JXL show a photo that is
// neither.
TEST(PhotoTypes, ExtensionTests) {
  struct Row {
    const char* path;
    bool photo, raw, jpeg;
  };
  // A dot that starts the name opens no extension, so ".cr3" is no photo, while "..jpg" has the
  // stem "." and counts as a JPEG.
  const std::vector<Row> rows = {
      {"IMG_1.CR3", true, true, false},
      {"img_1.Cr3", true, true, false},
      {"/card/DCIM/IMG_1.DNG", true, true, false},
      {"IMG_1.cr3.xmp", false, false, false},
      {"IMG_1", false, false, false},
      {".cr3", false, false, false},
      {"/a/.cr3", false, false, false},
      {"IMG_1.", false, false, false},
      {"..jpg", true, false, true},
      {"A.JPE", true, false, true},
      {"A.jpeg", true, false, true},
      {"A.JpG", true, false, true},
      {"A.jfif", false, false, false},
      {"A.jpg2", false, false, false},
      {"A.mp4", false, false, false},
      {"Shoot.NEF", true, true, false},
      {"x.3FR", true, true, false},
      {"x.heic", true, false, false},
      {"x.JXL", true, false, false},
      {"a.jpg/", true, false, true},    // the last component of "a.jpg/" is a.jpg
      {"a.jpg/.", true, false, true},
      {"a.jpg/..", false, false, false},
      {"/", false, false, false},
      {"", false, false, false},
      {".", false, false, false},
      {"..", false, false, false},
      {"dir.nef/x", false, false, false},
      {"x.j\xFFg", false, false, false},
  };
  for (const auto& r : rows) {
    fs::path p(r.path);
    EXPECT_EQ(is_photo_file(p), r.photo) << r.path;
    EXPECT_EQ(is_raw_file(p), r.raw) << r.path;
    EXPECT_EQ(is_jpeg_file(p), r.jpeg) << r.path;
  }
  // An empty extension and a missing one differ: a trailing dot gives "", a name with only a
  // leading dot gives nullopt. The result is lower-cased, and the invalid byte FF comes back as
  // U+FFFD (EF BF BD).
  EXPECT_EQ(photo_extension("IMG_1.Cr3"), "cr3");
  EXPECT_EQ(photo_extension("IMG_1."), "");
  EXPECT_EQ(photo_extension(".cr3"), std::nullopt);
  EXPECT_EQ(photo_extension("A.J\xFF"), "j\xEF\xBF\xBD");
  EXPECT_EQ(file_name_text("/a/b/IMG_1.CR3"), "IMG_1.CR3");
  EXPECT_EQ(file_name_text("/"), "");
  EXPECT_EQ(file_name_text("/a/.."), "");
}

// Works on its own copy, so the caller's list keeps its order. The test must be "< 0": with "<= 0"
// equal names would each come before the other, which std::stable_sort does not allow.
std::vector<std::string> natural_sorted(std::vector<std::string> v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const std::string& a, const std::string& b) { return compare_file_names(a, b) < 0; });
  return v;
}

// "-" (2D) sorts before "_" (5F), so IMG-3 leads in spite of its number. The four names with value
// 2 tie once case and leading zeros are set aside; raw bytes then decide, "0" before "2", "J"
// before "j", "I" before "i".
TEST(NaturalOrder, CameraNames) {
  EXPECT_EQ(natural_sorted({"IMG_10.jpg", "IMG_2.jpg", "img_2.jpg", "IMG_2.JPG", "IMG_002.jpg", "IMG_2a.jpg",
                            "IMG-3.jpg", "IMG_1.jpg"}),
            (std::vector<std::string>{"IMG-3.jpg", "IMG_1.jpg", "IMG_002.jpg", "IMG_2.JPG", "IMG_2.jpg", "img_2.jpg",
                                      "IMG_2a.jpg", "IMG_10.jpg"}));
}

TEST(NaturalOrder, PairsAndTieBreaks) {
  // 10^23 - 1 against 10^23: neighbours in value, and too long for a 64-bit integer, so digit runs
  // must be compared as text.
  const std::string nines(23, '9');
  const std::string big = "1" + std::string(23, '0');
  // Each pair is strictly ordered a < b.
  const std::vector<std::pair<std::string, std::string>> less = {
      {"a007", "a7"},          // equal by value, then raw bytes
      {"a0", "a00"},           // equal by value and raw prefix, then shorter first
      {"IMG1", "IMG_1"},
      {"IMG_1", "IMGA"},       // case mapping puts "_" before "a"
      {"file1.jpg", "file1a.jpg"},
      {nines, big},
      {"x" + nines + "y", "x" + big},
      {"", "a"},
      {"", "0"},
      {"IMG_2.JPG", "IMG_2.jpg"},
      {"A", "a"},
      {"a", "B"},
      {"a9", "a10"},
      {"a1b", "a01c"},         // the run decides nothing, the letter does
      {"a01", "a1b"},          // one byte fewer left after equal runs
      {"\xC3\x84", "\xC3\xA4"},  // non-ASCII bytes keep their values
      {"Z", "\xC3\x84"},
      {"0", "00"},
      {"9", "09a"},
  };
  for (const auto& [a, b] : less) {
    EXPECT_LT(compare_file_names(a, b), 0) << a << " < " << b;
    EXPECT_GT(compare_file_names(b, a), 0) << b << " > " << a;
  }
  for (const char* s : {"", "a", "IMG_0001.CR3", "007"}) EXPECT_EQ(compare_file_names(s, s), 0) << s;
}

// The order is total and consistent: equal only for identical bytes,
// antisymmetric and transitive over random names built from the tricky bytes.
TEST(NaturalOrder, TotalOrderOverRandomNames) {
  const std::vector<std::string> atoms = {"0", "00", "1", "7", "9", "a", "A", "_", "-", ".", "\xC3\x84", "Z"};
  // The fixed seed and the plain remainder give the same names on each run and platform; a
  // standard distribution could differ between libraries.
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int n = 0; n < 400; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 6);
    for (int i = 0; i < len; ++i) s += atoms[rng() % atoms.size()];
    names.push_back(s);
  }
  for (const auto& a : names)
    for (const auto& b : names) {
      int ab = compare_file_names(a, b), ba = compare_file_names(b, a);
      EXPECT_EQ(ab == 0, a == b) << a << " / " << b;
      // Only the sign is compared, since the size of the returned number carries no meaning.
      EXPECT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0))) << a << " / " << b;
    }
  auto sorted = natural_sorted(names);
  for (size_t i = 0; i + 1 < sorted.size(); ++i) EXPECT_LE(compare_file_names(sorted[i], sorted[i + 1]), 0);
  // Neighbours in order do not prove transitivity, so names two apart are compared as well.
  for (size_t i = 0; i + 2 < sorted.size(); ++i)
    EXPECT_LE(compare_file_names(sorted[i], sorted[i + 2]), 0) << sorted[i] << " / " << sorted[i + 2];
}

}  // namespace
}  // namespace zs
