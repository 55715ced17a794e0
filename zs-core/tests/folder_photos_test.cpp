/*
 * Checks how a folder becomes an ordered photo list with a selected index, and how a JPEG finds
 * its RAW companion. The fixture fills a temporary folder with photos, links and decoys, and the
 * tests compare listings with its expected photos or with a small subfolder of their own. A
 * request may name a file, a link or the folder itself.
 */
#include "zs/core/folder_photos.hpp"

#include "lists_fixture.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

class FolderPhotos : public TempFolder {
 protected:
  // The decoys are a hidden JPEG, a text file, a folder with a RAW extension, a dangling link and
  // a link to a folder; a plain folder request must list none of them.
  void SetUp() override {
    TempFolder::SetUp();
    for (auto n : {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0002.jpg", ".hidden.jpg", "notes.txt"}) write(n);
    mkdir("Shoot.NEF");
    mkdir("sub");
    symlink("IMG_0002.jpg", "L.jpg");
    symlink("gone.jpg", "D.jpg");
    symlink("sub", "X.jpg");
  }
  std::vector<fs::path> expected_photos() const {
    return {dir_ / "IMG_0001.CR3", dir_ / "IMG_0002.jpg", dir_ / "L.jpg"};
  }
};

TEST_F(FolderPhotos, ListsPhotosWithCompanionsHiddenAndSelectsTheRequest) {
  struct Case {
    const char* request;  // relative to the folder, "" for the folder itself
    size_t index;
  } cases[] = {
      {"IMG_0001.JPG", 0},  // its RAW stands for it
      {"IMG_0001.CR3", 0},
      {"IMG_0002.jpg", 1},
      {"", 0},
      {"L.jpg", 1},  // resolved to the file it leads to
      {"notes.txt", 3},  // opened directly: appended last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Joining "" would add a trailing slash to the path, so the folder case passes dir_ as it is.
    auto list = list_folder_photos(*c.request ? dir_ / c.request : dir_);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(list->folder, dir_);
    auto want = expected_photos();
    if (std::string_view(c.request) == "notes.txt") want.push_back(dir_ / "notes.txt");
    EXPECT_EQ(list->photos, want);
    EXPECT_EQ(list->index, c.index);
  }
}

TEST_F(FolderPhotos, DotNamedRequestIsListedLastAndSelected) {
  auto list = list_folder_photos(dir_ / ".hidden.jpg");
  ASSERT_TRUE(list);
  auto want = expected_photos();
  want.push_back(dir_ / ".hidden.jpg");
  EXPECT_EQ(list->photos, want);
  EXPECT_EQ(list->index, 3u);
}

TEST_F(FolderPhotos, FolderThroughLinkListsUnderItsRealPath) {
  fs::path link = dir_ / "sub" / "up";
  fs::create_directory_symlink(dir_, link);
  auto list = list_folder_photos(link);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->folder, dir_);
  EXPECT_EQ(list->photos, expected_photos());
}

TEST_F(FolderPhotos, MissingPathFailsWithTheSystemError) {
  auto list = list_folder_photos(dir_ / "nope.jpg");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().os_code, ENOENT);
  EXPECT_EQ(list.error().to_string(), "No such file or directory");
}

// Both RAW files stay listed and the JPEG is dropped. Case does not count in the order: by bytes,
// IMG_0005.NEF would precede img_0005.CR3, and the request would select a different file.
TEST_F(FolderPhotos, FirstRawInNaturalOrderStandsForTheJpeg) {
  fs::path d = mkdir("two");
  write("two/IMG_0005.NEF");
  write("two/img_0005.CR3");
  write("two/IMG_0005.jpg");
  write("two/IMG_0004.jpg");
  auto list = list_folder_photos(d / "IMG_0005.jpg");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->photos, (std::vector<fs::path>{d / "IMG_0004.jpg", d / "img_0005.CR3", d / "IMG_0005.NEF"}));
  EXPECT_EQ(list->index, 1u);
}

TEST_F(FolderPhotos, NonAsciiStemsPairByFullLowerCase) {
  fs::path d = mkdir("u");
  write("u/ÖL_1.CR3");
  write("u/öl_1.JPG");
  auto list = list_folder_photos(d / "öl_1.JPG");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->photos, std::vector<fs::path>{d / "ÖL_1.CR3"});
  EXPECT_EQ(list->index, 0u);
}

// A RAW or PNG has no partner, nor has a dot-named JPEG. A folder named like a RAW does not count,
// but a link to a file does, under its own name. With two candidates, CR3 comes before NEF, and a
// missing folder gives none.
TEST_F(FolderPhotos, RawPartner) {
  fs::path d = mkdir("p");
  write("p/IMG_7.JPG");
  write("p/img_7.cr3");
  write("p/IMG_7.png");
  write("p/.IMG_8.JPG");
  write("p/.img_8.cr3");
  write("p/IMG_9.jpg");
  mkdir("p/IMG_9.NEF");
  write("p/IMG_10.jpg");
  symlink("img_7.cr3", "p/IMG_10.ARW");
  write("p/IMG_11.jpg");
  write("p/img_11.NEF");
  write("p/IMG_11.CR3");
  struct Case {
    const char* name;
    const char* partner;  // nullptr: none
  } cases[] = {
      {"IMG_7.JPG", "img_7.cr3"},  {"IMG_7.CR3", nullptr},      {"IMG_7.png", nullptr},
      {".IMG_8.JPG", nullptr},     {"IMG_9.jpg", nullptr},      {"IMG_10.jpg", "IMG_10.ARW"},
      {"IMG_11.jpg", "IMG_11.CR3"}, {"missing/IMG_7.JPG", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = find_raw_partner(d / c.name);
    if (c.partner) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, d / c.partner);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

// Just the last extension goes, and a leading dot does not start one. A byte that is not UTF-8
// becomes U+FFFD, so \xff turns into ef bf bd.
TEST(LowercaseFileStem, Forms) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"/a/IMG_0042.CR3", "img_0042"}, {"/a/.hidden", ".hidden"}, {"/a/..", ".."},  {"/a/b/", ""},
      {"/a/ÄRGER.Jpg", "ärger"},       {"a.b.c", "a.b"},          {"noext", "noext"}, {"/a/x\xff.jpg", "x\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_file_stem(c.path), c.stem) << c.path;
}

}  // namespace
}  // namespace zs
