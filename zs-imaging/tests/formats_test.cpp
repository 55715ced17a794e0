// The format table against zs-core's rule of which files are photos, and its content
// sniffs against the fixtures of every format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "builders.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/formats.hpp"

namespace zs {
namespace {

TEST(FormatTable, PhotoExtensionsAreThoseOfPhotoTypes) {
  std::set<std::string> from_rows;
  for (const FormatRow& f : kFormats) {
    for (size_t i = 0; i < f.extensions.size(); ++i) {
      const std::string_view e = f.extensions[i];
      if (e.empty()) continue;
      // A row lists its photo extensions first, so an index below photo_extensions marks one that
      // the core rule must accept. Later ones belong to the format but must not count as photos.
      // Empty slots are skipped.
      const bool photo = i < f.photo_extensions;
      EXPECT_EQ(is_photo_file("a." + std::string(e)), photo) << f.name << " ." << e;
      EXPECT_FALSE(is_raw_file("a." + std::string(e))) << f.name << " ." << e;
      // Compares addresses, not contents. If two rows shared an extension, the lookup could return
      // only one of them and the other row would fail here.
      EXPECT_EQ(format_of_extension(e), &f) << "." << e << " in two rows";
      if (photo) from_rows.insert(std::string(e));
    }
  }
  std::set<std::string> from_rule(other_photo_extensions().begin(), other_photo_extensions().end());
  // The loop can't notice an extension that the core rule has and no row lists; comparing the
  // whole sets catches it.
  EXPECT_EQ(from_rows, from_rule);
  for (const FormatRow& f : kFormats)
    for (size_t i = 0; i < f.photo_extensions; ++i)
      EXPECT_EQ(is_jpeg_file("a." + std::string(f.extensions[i])), f.builtin == ImageFormat::jpeg) << f.extensions[i];
}

TEST(FormatTable, EachSniffKnowsItsOwnFormatOnly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"jpeg", test::tiny_jpeg()},
      {"png", test::tiny_png({}, {})},
      {"webp", test::riff({test::riff_chunk("VP8 ", std::vector<uint8_t>(10, 0))})},
      {"heif", test::heif_with_exif(std::vector<uint8_t>(16, 0))},
      {"tiff", {'I', 'I', 0x2A, 0, 8, 0, 0, 0}},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
      {"bmp", {'B', 'M', 0, 0, 0, 0}},
      {"jxl", {0xFF, 0x0A, 0, 0}},
      {"jxr", {'I', 'I', 0xBC, 1}},
      {"ico", {0, 0, 1, 0, 1, 0}},
  };
  // Every sample runs through every sniff, so a count of one plus the name check proves that no
  // other row claims it. The close pairs matter most: the tiff and jxr samples both begin with
  // "II" and part only at the third byte, 0x2A against 0xBC.
  for (const Case& c : cases) {
    int matches = 0;
    for (const FormatRow& f : kFormats)
      if (f.sniff && f.sniff(c.bytes)) {
        ++matches;
        EXPECT_EQ(f.name, c.name);
      }
    EXPECT_EQ(matches, 1) << c.name;
  }
}

}  // namespace
}  // namespace zs
