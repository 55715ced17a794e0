/*
 * Checks how opening a folder or a single photo changes the shared AppState: its active folder,
 * its folder generation counter and its file ids. The tests call the command bodies directly,
 * without the dispatcher, and then read the state back. Openings carry rising numbers, so that an
 * older one that ends late cannot replace a newer folder. The rest covers the JSON text of an
 * opened catalog, the replacement of folder watches, and plain functions for file names, version
 * reasons and search text.
 */
#include "zs/app/catalog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/small_commands.hpp"
#include "zsimg_internal.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::TempDir;

// Inotify and eventfd descriptors only: other threads of the process (the sanitizer's among them)
// open and close files of their own while the test runs.
size_t watch_fd_count() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // The error_code form gives an empty path when a descriptor is closed between the listing and
    // this read, so that entry is not counted and nothing is thrown.
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (target == "anon_inode:inotify" || target == "anon_inode:[eventfd]") ++n;
  }
  return n;
}

// F holds a photo and a text file, G holds one photo. SetUp creates the files but opens nothing,
// so each test decides which opening is the first one.
struct CatalogFixture : ::testing::Test {
  TempDir dir;
  // Declared after dir, so the state is destroyed before the folder it refers to.
  std::unique_ptr<AppState> state = new_app_state(std::nullopt, AppStateOptions{false});
  fs::path F, G;
  void SetUp() override {
    F = dir / "F";
    G = dir / "G";
    dir.file("F/IMG_1.CR3");
    dir.file("F/notes.txt");
    dir.file("G/IMG_9.JPG");
  }
  // Loads the counter anew on each call; the tests compare with a start value and do not rely on
  // absolute numbers.
  uint64_t gen() { return folder_generation_of(*state).load(); }
};

TEST_F(CatalogFixture, GenerationMovesOnlyWhenTheFolderChanges) {
  uint64_t start = gen();
  // The first opening has no earlier folder to move away from, so it does not count as a change.
  ASSERT_TRUE(open_catalog_body(*state, F.string()));
  EXPECT_EQ(gen(), start) << "first opening";
  // A trailing slash, a "/./" and the path of a photo inside F all lead to the same folder, so
  // none of them may raise the counter.
  ASSERT_TRUE(open_catalog_body(*state, F.string() + "/"));
  ASSERT_TRUE(open_catalog_body(*state, F.string() + "/./"));
  ASSERT_TRUE(open_catalog_body(*state, (F / "IMG_1.CR3").string()));
  EXPECT_EQ(gen(), start) << "same folder";
  ASSERT_TRUE(open_catalog_body(*state, G.string()));
  EXPECT_EQ(gen(), start + 1);
  // The outer * takes the answer out of its error wrapper. What remains is an optional that is
  // empty when the path is not a photo.
  EXPECT_TRUE(*open_single_photo_body(*state, (G / "IMG_9.JPG").string()));
  EXPECT_EQ(gen(), start + 1) << "single photo of the active folder";
  // A photo outside the active folder makes its own parent the active one. This is the second move
  // since start: F to G, then G back to F.
  auto single = *open_single_photo_body(*state, (F / "IMG_1.CR3").string());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->first, F.string());
  EXPECT_EQ(single->second.fileName, "IMG_1.CR3");
  EXPECT_EQ(gen(), start + 2);
  // A folder, a missing file and a file that is no photo give an empty answer and not an error. F
  // must stay active and the counter must stay at start + 2.
  for (auto p : {F, dir / "missing.jpg", F / "notes.txt"}) {
    EXPECT_FALSE(*open_single_photo_body(*state, p.string())) << p;
  }
  EXPECT_EQ(gen(), start + 2);
  EXPECT_EQ(state->active_catalog.get().folder, F);
}

// Names that differ only in bytes that are not UTF-8 are two photos: two ids,
// two marks, each answered with its exact bytes (the writer's exact form).
TEST(CatalogNames, InvalidBytesKeepPhotosApart) {
  TempDir dir;
  // Set before the state is built, because the marks store opens together with it; the assertion
  // below ends the test early when there is no store.
  test::ScopedEnv root("QUILLMAR_GALLERY_WORK_ROOT", (dir / "root").string());
  auto state = new_app_state(std::nullopt);
  ASSERT_TRUE(state->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
  // The bytes 0xFF and 0xFE never occur in UTF-8. A conversion that put one replacement character
  // in their place would give both files the same name.
  fs::path a = dir.file(std::string("F/x\xff.jpg"), "one");
  fs::path b = dir.file(std::string("F/x\xfe.jpg"), "two");
  auto opened = open_catalog_body(*state, (dir / "F").string());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->photos.size(), 2u);
  EXPECT_NE(opened->photos[0].fileId, opened->photos[1].fileId);
  // Photos come in byte order of their names, and 0xFE sorts before 0xFF, so the file created
  // second is listed first.
  EXPECT_EQ(opened->photos[0].fileName, "x\xFE.jpg");
  EXPECT_EQ(opened->photos[1].fileName, "x\xFF.jpg");
  uint64_t id_a = register_file_path(*state->file_ids, a);
  uint64_t id_b = register_file_path(*state->file_ids, b);
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(file_path_for_id(*state->file_ids, id_a), a);
  EXPECT_EQ(file_path_for_id(*state->file_ids, id_b), b);
  // Only a is rated. If the two names shared one marks key, b would read 5 as well.
  ASSERT_TRUE(set_rating_body(*state, {id_a}, 5));
  auto rating = [&](const fs::path& p) {
    return state->marks.with([&](std::optional<MarksStore>& m) { return read_marks_by_identity(*m, p).rating; });
  };
  EXPECT_EQ(rating(a), 5);
  EXPECT_EQ(rating(b), 0);
}

TEST(CatalogAnswer, EncodedBytes) {
  OpenedCatalog c{"/S/\"q\"\\\x01", "Caf\xC3\xA9", 0, 0, {}};
  EXPECT_EQ(encode_opened_catalog(c),
            "{\"directory\":\"/S/\\\"q\\\"\\\\\\u0001\",\"folderName\":\"Caf\xC3\xA9\",\"selectedIndex\":0,"
            "\"totalSizeBytes\":0,\"photos\":[]}");
  c.selectedIndex = 1;
  // The largest uint64_t must come out digit for digit; passing it through a double would round it
  // up to 18446744073709551616.
  c.totalSizeBytes = 18446744073709551615ull;
  c.photos.push_back(PhotoEntry{7, "a.jpg", "/S/a.jpg", false, 10, -1, "k", 5, true, false});
  // The tab is written as \t in both the name and the path, and zero or empty fields are still
  // written out, not left out.
  c.photos.push_back(PhotoEntry{8, "b\tc.nef", "/S/b\tc.nef", true, 0, 0, "", 0, false, true});
  EXPECT_EQ(encode_opened_catalog(c),
            "{\"directory\":\"/S/\\\"q\\\"\\\\\\u0001\",\"folderName\":\"Caf\xC3\xA9\",\"selectedIndex\":1,"
            "\"totalSizeBytes\":18446744073709551615,\"photos\":["
            "{\"fileId\":7,\"fileName\":\"a.jpg\",\"displayPath\":\"/S/a.jpg\",\"isRaw\":false,\"sizeBytes\":10,"
            "\"mtimeSecs\":-1,\"versionKey\":\"k\",\"rating\":5,\"picked\":true,\"copied\":false},"
            "{\"fileId\":8,\"fileName\":\"b\\tc.nef\",\"displayPath\":\"/S/b\\tc.nef\",\"isRaw\":true,"
            "\"sizeBytes\":0,\"mtimeSecs\":0,\"versionKey\":\"\",\"rating\":0,\"picked\":false,\"copied\":true}]}");
}

TEST_F(CatalogFixture, FailedListingChangesNothing) {
  ASSERT_TRUE(open_catalog_body(*state, F.string()));
  uint64_t g = gen();
  auto r = open_catalog_body(*state, (dir / "nope").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_EQ(gen(), g);
  EXPECT_EQ(state->active_catalog.get().folder, F);
}

TEST_F(CatalogFixture, OlderOpeningThatAnswersLateLeavesTheNewerFolder) {
  test::ScopedEnv set("ZS_TEST_SET", std::string("list_delay_ms=400"));
  // The new setting takes effect through reload(), so the same pair of steps follows the join to
  // end the delay for later tests.
  seams::reload();
  Decoded<OpenedCatalog> a, b;
  std::thread slow([&] { a = open_catalog_body(*state, F.string()); });
  // Lets the thread begin its opening of F first, which makes G the newer opening.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  b = open_catalog_body(*state, G.string());
  slow.join();
  test::ScopedEnv unset("ZS_TEST_SET", std::nullopt);
  seams::reload();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Each caller still gets the listing of the folder it asked for; only the shared active folder
  // follows the newer opening.
  EXPECT_EQ(a->directory, F.string());
  EXPECT_EQ(b->directory, G.string());
  EXPECT_EQ(state->active_catalog.get().folder, G);
}

TEST(CatalogOpenings, NumbersApplyInOrderOnly) {
  auto state = new_app_state(std::nullopt, AppStateOptions{false});
  uint64_t n1 = take_catalog_opening_number(*state);
  uint64_t n2 = take_catalog_opening_number(*state);
  uint64_t start = folder_generation_of(*state).load();
  // The newer number is applied first, so n1 comes too late: it is refused and the folder stays
  // "/b".
  EXPECT_TRUE(apply_catalog_folder(*state, n2, "/b"));
  EXPECT_FALSE(apply_catalog_folder(*state, n1, "/a"));
  EXPECT_EQ(folder_generation_of(*state).load(), start) << "the first applied folder of a run";
  // A number taken now is newer than n2, so the folder refused above is accepted, and the move
  // from "/b" to "/a" raises the generation by one.
  EXPECT_TRUE(apply_catalog_folder(*state, take_catalog_opening_number(*state), "/a"));
  EXPECT_EQ(folder_generation_of(*state).load(), start + 1);
}

TEST(FolderWatch, ReplacementsCloseTheOldDescriptorAndFilesKeepTheWatch) {
  TempDir dir;
  dir.file("a.txt");
  auto state = new_app_state(std::nullopt, AppStateOptions{false});
  ASSERT_TRUE(watch_folder_body(*state, dir.path().string(), nullptr));
  // One live watch accounts for at least two of these descriptors. This count is the base that
  // must be unchanged after 100 replacements, or each replacement would leak some.
  size_t fds = watch_fd_count();
  EXPECT_GE(fds, 2u);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(watch_folder_body(*state, dir.path().string(), nullptr));
  EXPECT_EQ(watch_fd_count(), fds);
  EXPECT_EQ(live_folder_watch_count(), 1u);
  // The pointer serves as the identity of the live watch. The lambda dereferences the optional
  // unchecked, so it must not be called once the watch has been cleared below.
  auto handle = [&] { return state->folder_watch.read([](const std::optional<FolderWatch>& w) { return w->handle.get(); }); };
  void* before = handle();
  // Neither a file nor a missing path replaces the watch, yet both calls answer with success.
  ASSERT_TRUE(watch_folder_body(*state, (dir / "a.txt").string(), nullptr));
  ASSERT_TRUE(watch_folder_body(*state, (dir / "none").string(), nullptr));
  EXPECT_EQ(handle(), before);
  state->folder_watch.set(std::nullopt);
  EXPECT_EQ(live_folder_watch_count(), 0u);
}

// The table accepts names that start with ".korvid-" or end in ".partial", with case respected.
// The hyphen is part of the prefix, so ".korvid" alone is not accepted while the bare ".korvid-"
// is.
TEST(FolderWatch, OwnWorkingFilesByName) {
  struct Case {
    std::string_view name;
    bool own;
  } cases[] = {{".korvid-cache", true}, {".korvid-cache-journal", true}, {"x.partial", true},
               {".korvid-paste-1.partial", true}, {".korvid-", true}, {"a.partial", true},
               {".partial", true}, {".korvid", false}, {"a.parti", false}, {"IMG_1.JPG", false}, {".KORVID-cache", false}, {"x.PARTIAL", false}};
  for (const auto& c : cases) EXPECT_EQ(is_own_working_file(c.name), c.own) << c.name;
}

TEST(VersionReasons, Table) {
  using S = std::optional<std::string>;
  using M = std::optional<int64_t>;
  // With this label and the flag set, the metadata is compared. With the flag false or the label
  // "Copy", the answer is the file-name reason even though the times are equal.
  const std::string cand = "Candidate:a:b";
  // The fields are the flag, the label, then pairs of serials, models and times. Serials are
  // decided before models and models before times, and a pair counts only when both values are
  // present: serial "1" against none falls through to R5 against R6. Models are compared with
  // case, so R5 and r5 differ.
  struct Case {
    bool present;
    std::string label;
    S sa, sb, ma, mb;
    M ta, tb;
    std::string want;
  } cases[] = {
      {false, cand, {}, {}, {}, {}, 1, 1, "Similar filename"},
      {true, "Copy", {}, {}, {}, {}, 1, 1, "Similar filename"},
      {true, cand, "1", "2", "R5", "R5", 1, 1, "Different camera serials"},
      {true, cand, "1", {}, "R5", "R6", 1, 1, "Different camera models"},
      {true, cand, {}, {}, "R5", "r5", 1, 1, "Different camera models"},
      {true, cand, {}, {}, {}, {}, {}, 1, "Similar filename"},
      {true, cand, {}, {}, {}, {}, 1, 2, "Different capture times"},
      {true, cand, "1", "1", "R5", "R5", 7, 7, "Same time and camera model"},
      {true, cand, {}, {}, "R5", {}, 7, 7, "Same capture time"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(related_version_reason(c.present, c.label, c.sa, c.sb, c.ma, c.mb, c.ta, c.tb), c.want) << c.want;
}

TEST(SearchFields, TextJoinsPresentFieldsInLowerCase) {
  // Absent fields leave no extra spaces behind, and with no field present the text is empty.
  EXPECT_EQ(search_text({"CANON", "EOS R5", std::nullopt, std::nullopt, std::nullopt, std::nullopt}), "canon eos r5");
  EXPECT_EQ(search_text({std::nullopt, std::nullopt}), "");
  // Lower-casing must reach beyond ASCII, here to umlauts and Greek capitals.
  EXPECT_EQ(search_text({"ÄÖ", "ΣΟΦΙΑ", "50 mm"}), "äö σοφια 50 mm");
}

}  // namespace
}  // namespace zs
