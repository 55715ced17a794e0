/*
 * Pins how unique_upload_filename turns display names into upload names: separators, control
 * characters and outer dots and spaces go, a name with nothing left becomes photo.jpg, and a
 * repeat gets a numbered suffix. Each call also adds its result to the UploadNameSet it is given,
 * so the outcome depends on the order of calls. Lists run through names_of start with a fresh set,
 * while the last test seeds one by hand.
 */
#include <gtest/gtest.h>

#include "zs/gallery/upload_names.hpp"

namespace zs {
namespace {

std::vector<std::string> names_of(const std::vector<std::string>& display) {
  UploadNameSet used;
  std::vector<std::string> out;
  for (const auto& d : display) out.push_back(unique_upload_filename(d, used));
  return out;
}

TEST(UploadNames, CleanedTrimmedAndMadeUnique) {
  using V = std::vector<std::string>;
  struct Case {
    V display, want;
  };
  const Case cases[] = {
      {{"IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001.JPG"}, {"IMG_0001.JPG", "IMG_0001_2.JPG", "IMG_0001_3.JPG"}},
      {{"...", "   "}, {"photo.jpg", "photo_2.jpg"}},
      {{"..hidden.."}, {"hidden"}},
      {{".jpg"}, {"jpg"}},
      {{"a/b.jpg", "a\\b.jpg"}, {"ab.jpg", "ab_2.jpg"}},
      {{"tab\there\x7f.jpg", "\xe2\x80\x83 spaced \xc2\xa0"}, {"tabhere.jpg", "spaced"}},
      {{"archive.tar.gz"}, {"archive.tar.gz"}},
      {{"caf\xc3\xa9.jpg"}, {"caf\xc3\xa9.jpg"}},
      // Case-only duplicates collide (the archives refuse them); the case handed in is kept.
      {{"a.jpg", "A.jpg", "\xc3\x89.jpg", "\xc3\xa9.jpg"}, {"a.jpg", "A_2.jpg", "\xc3\x89.jpg", "\xc3\xa9_2.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_of(c.display), c.want) << c.display[0];
}

TEST(UploadNames, ByteLimitsAtCharacterBoundaries) {
  // The limit is 240 bytes for the whole name, and the stem pays for the suffix: 236 + 4 for .jpg,
  // then 234 + 2 + 4 once _2 is added.
  auto n = names_of({std::string(300, 's') + ".jpg", std::string(300, 's') + ".jpg"});
  EXPECT_EQ(n[0], std::string(236, 's') + ".jpg");
  EXPECT_EQ(n[1], std::string(234, 's') + "_2.jpg");
  auto ext = names_of({"x." + std::string(30, 'e')});
  // The extension keeps 24 bytes counting its dot, so 23 letters stay.
  EXPECT_EQ(ext[0], "x." + std::string(23, 'e'));
  std::string e_acute;
  for (int i = 0; i < 200; ++i) e_acute += "\xc3\xa9";
  auto cut = names_of({e_acute, e_acute});
  EXPECT_EQ(cut[0].size(), 240u);
  EXPECT_EQ(cut[1], e_acute.substr(0, 238) + "_2");
  // A three-byte character straddling the limit is left out whole.
  std::string wide = std::string(239, 'w') + "\xe2\x82\xac";
  EXPECT_EQ(names_of({wide})[0], std::string(239, 'w'));
  // A multi-byte extension is cut between characters as well.
  std::string ext_wide = "x.";
  for (int i = 0; i < 12; ++i) ext_wide += "\xc3\xa9";
  // Twelve two-byte characters need 24 bytes after the dot, where 23 are allowed; eleven fit,
  // hence 22.
  EXPECT_EQ(names_of({ext_wide})[0].size(), 1u + 1 + 22);
}

TEST(UploadNames, NamesFromTheServiceCount) {
  UploadNameSet used;
  used.insert("Photo.JPG");
  EXPECT_EQ(unique_upload_filename("photo.jpg", used), "photo_2.jpg");
  EXPECT_TRUE(used.contains("PHOTO_2.JPG"));
}

}  // namespace
}  // namespace zs
