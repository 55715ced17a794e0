// Move into Originals and the files that belong to one photo.
#include "zs/storage/originals_move.hpp"

#include "journal_ops_fixture.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/log.hpp"

namespace zs {
namespace {

using test::JournalOpsTest;
using test::read_file;
using test::set_faults;
using test::tree_of;

// Gives each test a fresh shoot folder with a RAW file, a JPEG, a sidecar for each naming style
// and one unrelated text file.
class Originals : public JournalOpsTest {
 protected:
  void SetUp() override {
    // The base setup runs first because the shoot folder is built under its shoots_. Each file
    // contains its own name, so a moved file can be recognised by its contents.
    JournalOpsTest::SetUp();
    shoot_ = shoots_ / "Shoot";
    for (const char* n : {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR3.xmp", "notes.txt"})
      file(shoot_ / n, n);
  }
  std::string journal_text() { return read_file(originals_move_journal_path(root_)); }
  fs::path shoot_;
};

TEST_F(Originals, MovesPhotosAndSidecarsInPathOrder) {
  // These files probe what is picked up: the hidden photo, the photo in a subfolder and the
  // sidecar without a photo must stay, while the folder cache goes along.
  file(shoot_ / ".hidden.jpg", "h");
  file(shoot_ / "sub" / "IMG_0002.JPG", "s");
  file(shoot_ / ".korvid-cache", "cache");
  file(shoot_ / "other.xmp", "no photo of that stem");
  // The spaces around the name are trimmed: the target below is "Originals".
  auto r = move_into_originals(shoot_, " Originals ", root_);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string s = shoot_.string(), o = (shoot_ / "Originals").string();
  EXPECT_EQ(r->originalsFolder, o);
  // Four are counted although five files end up in the folder. The cache moves along but appears
  // neither in the count nor in the mappings or the journal.
  EXPECT_EQ(r->movedCount, 4u);
  using P = std::pair<std::string, std::string>;
  std::vector<P> want;
  // Byte order puts a name before its longer forms and capitals before small letters, so
  // IMG_0001.xmp comes last.
  for (const char* n : {"IMG_0001.CR3", "IMG_0001.CR3.xmp", "IMG_0001.JPG", "IMG_0001.xmp"})
    want.emplace_back(s + "/" + n, o + "/" + n);
  EXPECT_EQ(r->mappings, want);
  EXPECT_EQ(test::list_names(shoot_),
            (std::vector<std::string>{".hidden.jpg", "Originals", "notes.txt", "other.xmp", "sub"}));
  EXPECT_EQ(test::list_names(shoot_ / "Originals"),
            (std::vector<std::string>{".korvid-cache", "IMG_0001.CR3", "IMG_0001.CR3.xmp", "IMG_0001.JPG",
                                      "IMG_0001.xmp"}));
  EXPECT_EQ(read_file(shoot_ / "Originals" / "IMG_0001.JPG"), "IMG_0001.JPG");

  // The journal is not deleted after success. It stays in state "committed", which no longer
  // blocks the next move.
  auto j = parse_operation_journal(journal_text());
  ASSERT_TRUE(j);
  EXPECT_EQ(j->operation, "originals_move");
  EXPECT_EQ(j->state, "committed");
  EXPECT_EQ(j->rootFolder, s);
  ASSERT_EQ(j->moves.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(P(j->moves[i].from, j->moves[i].to), want[i]);
    EXPECT_TRUE(j->moves[i].temp.starts_with(o + "/.korvid-move-")) << j->moves[i].temp;
    // One slash, the 13 characters of ".korvid-move-" and 32 more make up the temporary name. It
    // lies inside the target folder.
    EXPECT_EQ(j->moves[i].temp.size(), o.size() + 1 + 13 + 32);
    EXPECT_FALSE(fs::exists(j->moves[i].temp));
  }
}

TEST_F(Originals, FolderCacheStaysBesideItsSideFiles) {
  file(shoot_ / ".korvid-cache", "cache");
  // The -wal file beside the cache changes the outcome: the cache now stays, where a lone one is
  // moved.
  file(shoot_ / ".korvid-cache-wal", "wal");
  ASSERT_TRUE(move_into_originals(shoot_, "Originals", root_));
  EXPECT_EQ(read_file(shoot_ / ".korvid-cache"), "cache");
  EXPECT_FALSE(fs::exists(shoot_ / "Originals" / ".korvid-cache"));
}

TEST_F(Originals, EmptyFolderStillGetsItsOriginalsFolder) {
  fs::path empty = shoots_ / "Empty";
  fs::create_directories(empty);
  auto r = move_into_originals(empty, "Originals", root_);
  ASSERT_TRUE(r);
  // No photos is not an error: the folder is still created and the journal still runs through to
  // "committed".
  EXPECT_EQ(r->movedCount, 0u);
  EXPECT_TRUE(fs::is_directory(empty / "Originals"));
  EXPECT_EQ(parse_operation_journal(journal_text())->state, "committed");
}

TEST_F(Originals, Refusals) {
  // HOME points into the test's own folders, so the protected-folder check does not depend on the
  // real home.
  test::ScopedEnv home("HOME", (base_ / "home").c_str());
  fs::create_directories(shoots_ / "DCIM" / "100CANON");
  file(shoots_ / "FileTarget" / "a.jpg", "a");
  file(shoots_ / "FileTarget" / "Originals", "f");
  file(shoots_ / "LinkTarget" / "a.jpg", "a");
  // The link leads to a real folder and is refused all the same: the target must be a folder
  // itself.
  fs::create_symlink(base_, shoots_ / "LinkTarget" / "Originals");
  // Only one of the four files clashes, but the whole move is refused, not just that file.
  file(shoot_ / "Originals" / "IMG_0001.CR3", "already");
  struct Case {
    fs::path folder;
    std::string name;
    std::string want;
  } cases[] = {
      {shoot_, "Originals", "Target file already exists in Originals: " + (shoot_ / "Originals" / "IMG_0001.CR3").string()},
      {shoots_ / "FileTarget", "Originals", "Target Originals path already exists and is not a regular folder."},
      {shoots_ / "LinkTarget", "Originals", "Target Originals path already exists and is not a regular folder."},
      {shoots_ / "DCIM" / "100CANON", "Originals",
       "Protected system, removable, DCIM, or root folders cannot be reorganized into Originals."},
      {shoot_, "", "Name cannot be empty, '.', or '..'."},
      {shoot_, ".", "Name cannot be empty, '.', or '..'."},
      {shoot_, "a:b", "Name contains an illegal character: ':'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + c.name);
    // The tree is taken anew for each case. Comparing it afterwards shows that a refusal moves
    // nothing and leaves no new Originals folder behind.
    auto tree = tree_of(shoots_);
    auto r = move_into_originals(c.folder, c.name, root_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
    EXPECT_EQ(tree_of(shoots_), tree);
    // Refusals come before the journal is written, so a refused request leaves nothing to recover.
    EXPECT_FALSE(fs::exists(originals_move_journal_path(root_)));
  }
}

TEST_F(Originals, RefusesWhileThePreviousJournalReadsPrepared) {
  // The stored journal concerns another folder, "/x". Its state alone causes the refusal: both
  // operations share one journal path, and overwriting it would lose the record of the unfinished
  // moves.
  OperationJournal prepared{"originals_move", "prepared", 1, "/x", {{"/x/a", "/x/O/t", "/x/O/a"}}, std::nullopt};
  ASSERT_TRUE(write_journal(originals_move_journal_path(root_), prepared));
  std::string before = journal_text();
  auto r = move_into_originals(shoot_, "Originals", root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kInterruptedFolderOperationText);
  EXPECT_EQ(journal_text(), before);
  EXPECT_FALSE(fs::exists(shoot_ / "Originals"));
}

#if ZS_TEST_SEAMS
TEST_F(Originals, SyncFailureAfterTheCommittedJournalIsAWarning) {
  std::vector<std::string> warnings;
  set_log_sink([&](std::string_view t) { warnings.emplace_back(t); });
  // The fourth flush fails when the files are in place and the committed state is stored. Undoing
  // the move then would contradict the journal, so the call succeeds and only logs.
  set_faults("fsync=EIO@4");
  auto r = move_into_originals(shoot_, "Originals", root_);
  set_faults(nullptr);
  // The sink holds a reference to the local vector and must be removed before the test returns.
  // Sink and faults are both reset ahead of the first assertion, which could leave the test early.
  set_log_sink({});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(fs::exists(shoot_ / "Originals" / "IMG_0001.CR3"));
  EXPECT_FALSE(journal_reads_prepared(originals_move_journal_path(root_)));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("move into Originals finished"), std::string::npos) << warnings[0];
}

TEST_F(Originals, FailedFinalWriteRemovesTheJournal) {
  struct Row {
    const char* faults;
    // The first journal write stores "prepared", the second "committed". If the second fails,
    // removing the journal also ends the operation, so the result is a success. If the removal
    // fails too, "prepared" stays on disk and the call returns an error, although the files have
    // moved.
    bool ok;
  } rows[] = {{"write_journal=EIO@2", true}, {"write_journal=EIO@2,remove_file=EIO", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.faults);
    // Puts back what the previous row moved and then drops the data root, so each row starts
    // without a journal.
    for (const char* n : {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR3.xmp"})
      if (fs::exists(shoot_ / "Originals" / n)) fs::rename(shoot_ / "Originals" / n, shoot_ / n);
    fs::remove_all(root_);
    set_faults(row.faults);
    auto r = move_into_originals(shoot_, "Originals", root_);
    set_faults(nullptr);
    EXPECT_EQ(r.has_value(), row.ok);
    EXPECT_TRUE(fs::exists(shoot_ / "Originals" / "IMG_0001.CR3"));
    EXPECT_EQ(fs::exists(originals_move_journal_path(root_)), !row.ok);
    EXPECT_EQ(journal_reads_prepared(originals_move_journal_path(root_)), !row.ok);
  }
}

TEST_F(Originals, FailedMoveRollsBackCompletely) {
  file(shoot_ / "IMG_0002.CR3", "2");  // five files to move
  auto tree = tree_of(shoots_);
  // The third move call fails, so two earlier ones have to be taken back. The equal tree also
  // shows that the newly created Originals folder is removed again.
  set_faults("move_file_no_replace=EIO@3");
  auto r = move_into_originals(shoot_, "Originals", root_);
  set_faults(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EIO);
  EXPECT_EQ(tree_of(shoots_), tree);
  EXPECT_FALSE(fs::exists(shoot_ / "Originals"));
  EXPECT_FALSE(fs::exists(originals_move_journal_path(root_)));

  // An existing Originals folder stays; a failed move back keeps "prepared".
  fs::create_directories(shoot_ / "Originals");
  // Call 3 fails as before, and call 4, the first of the rollback, fails as well. The files are
  // then only partly restored, so the journal must stay "prepared" to keep their paths.
  set_faults("move_file_no_replace=EIO@3,move_file_no_replace=EIO@4");
  r = move_into_originals(shoot_, "Originals", root_);
  set_faults(nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(shoot_ / "Originals"));
  EXPECT_TRUE(journal_reads_prepared(originals_move_journal_path(root_)));
}
#endif

TEST_F(Originals, CollectSidecars) {
  fs::path d = shoots_ / "c";
  for (const char* n : {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.JPG.xmp", "IMG_0001.xmp", "IMG_0001.aae",
                        "pic.png", "pic.xmp", "pic.png.xmp", "pic.jpg", "pic.acr", ".pic.xmp"})
    file(d / n, n);
  // The files share one folder, so comparing bare names is enough and keeps the expected lists
  // short.
  auto names = [](const std::vector<fs::path>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.filename().string());
    return out;
  };
  // The result includes the photo itself and its RAW partner. The .aae file is not collected
  // although it has the same stem.
  EXPECT_EQ(names(collect_sidecars(d / "IMG_0001.JPG")),
            (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.JPG.xmp", "IMG_0001.xmp"}));
  // A RAW file finds IMG_0001.JPG.xmp through its JPEG partner.
  EXPECT_EQ(names(collect_sidecars(d / "IMG_0001.CR3")),
            (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.JPG.xmp", "IMG_0001.xmp"}));
  // A PNG takes the .acr and both .xmp forms but not pic.jpg, which is a photo of its own here.
  // The hidden .pic.xmp has another stem.
  EXPECT_EQ(names(collect_sidecars(d / "pic.png")),
            (std::vector<std::string>{"pic.acr", "pic.png", "pic.png.xmp", "pic.xmp"}));
  // A folder that cannot be listed: the path alone when it is a file.
  fs::path lone = file(shoots_ / "lone.jpg", "x");
  EXPECT_EQ(collect_sidecars(lone), std::vector<fs::path>{lone});
  // Neither the folder nor the file exists, so the result is empty and not an error.
  EXPECT_TRUE(collect_sidecars(shoots_ / "missing" / "x.jpg").empty());
  // A bare name has no folder part to list and comes back as it was given.
  EXPECT_EQ(collect_sidecars("x.jpg"), std::vector<fs::path>{"x.jpg"});
}

}  // namespace
}  // namespace zs
