// Two-phase batch-rename execution, its undo and the rebase of the undo record.
#include "zs/core/rename_execute.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

const fs::path kGolden = fs::path(ZS_CORE_GOLDEN_DIR);

// Gives each test its own temporary tree: the photos in F, the journals and the undo record under
// data/Journals. Tests build a plan, run it on real files and then read names and bytes back from
// disk. SetUp leaves the journals folder out, so the first rename has to create it.
class RenameExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zs-core-rnx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Links in the temporary path are resolved at once, so paths later compared as text have one
    // spelling.
    dir_ = fs::canonical(tmpl);
    shoot_ = dir_ / "F";
    journals_ = dir_ / "data" / "Journals";
    undo_ = journals_ / "last-batch-rename-undo.json";
    fs::create_directories(shoot_);
  }
  // The seam settings live in the environment of the whole process, so a test that stopped early
  // would pass its faults on to the next one. The second reload is needed because ZS_TEST_SET is
  // cleared after the one inside faults().
  void TearDown() override {
    faults(nullptr);
    unsetenv("ZS_TEST_SET");
    seams::reload();
    fs::remove_all(dir_);
  }
  // Each entry reads call=error@n and makes the n-th call fail; a comma joins several, and null
  // clears them. The tests count n from the latest call of this helper.
  static void faults(const char* text) {
    if (text)
      setenv("ZS_FAULTS", text, 1);
    else
      unsetenv("ZS_FAULTS");
    seams::reload();
  }
  std::string at(const std::string& name) const { return (shoot_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(shoot_ / name, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names and contents under the shoot folder and the journals folder.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      std::string rel = e.path().lexically_relative(dir_).string();
      // is_regular_file follows links, so links are ruled out separately. A FIFO is listed by name
      // only, as opening it for reading would block.
      out.push_back(e.is_regular_file() && !e.is_symlink() ? rel + "=" + read(e.path()) : rel);
    }
    // Directory iteration has no fixed order; without the sort two snapshots of the same tree
    // could differ.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(shoot_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> journal_names() const {
    std::vector<std::string> out;
    // With the error code a missing journals folder gives an empty list instead of an exception,
    // which the tests rely on before the first rename.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(journals_, ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // One item per (from, to) pair.
  static RenamePreview plan(const std::vector<std::pair<std::string, std::string>>& ops) {
    RenamePreview p;
    for (const auto& [from, to] : ops) {
      RenamePlanItem item;
      item.originalPath = from;
      item.operations.push_back({from, to, "primary"});
      p.items.push_back(std::move(item));
    }
    return p;
  }
  // Three photos, each with a JPEG and an XMP: nine files, one item per photo.
  RenamePreview nine_file_plan() {
    RenamePreview p;
    for (int i = 1; i <= 3; ++i) {
      std::string stem = "IMG_000" + std::to_string(i), now = "Trip_00" + std::to_string(i);
      RenamePlanItem item;
      item.originalPath = at(stem + ".CR2");
      // Building the plan also writes the files, each with its own name in its bytes, so a mix-up
      // would show. For i = 2, IMG_0002.CR2 becomes Trip_002.CR2 as the primary and the other two
      // follow as partners.
      for (std::string ext : {".CR2", ".JPG", ".xmp"}) {
        put(stem + ext, stem + ext + " bytes");
        item.operations.push_back(
            {at(stem + ext), at(now + ext), ext == ".CR2" ? "primary" : "partner"});
      }
      p.items.push_back(std::move(item));
    }
    return p;
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // and an empty journal lets the caller go on.
  BatchRenameJournal execute(const RenamePreview& p) {
    auto r = execute_batch_rename(p, journals_, undo_);
    EXPECT_TRUE(r) << (r ? "" : r.error().error.to_string());
    return r ? *r : BatchRenameJournal{};
  }
  // Turns the result into text, so one comparison checks both that the plan was refused and why. A
  // rename that went through gives "<renamed>", which matches no expected message.
  std::string refusal(const RenamePreview& p) {
    auto r = execute_batch_rename(p, journals_, undo_);
    return r ? std::string("<renamed>") : r.error().error.to_string();
  }
  std::string undo_refusal() {
    auto r = undo_last_batch_rename(undo_);
    return r ? std::string("<undone>") : r.error().to_string();
  }
  BatchRenameJournal record() {
    auto j = parse_rename_journal(read(undo_));
    EXPECT_TRUE(j);
    return j ? *j : BatchRenameJournal{};
  }
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  static void set_mtime(const std::string& path, int64_t sec, long nsec) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
  fs::path dir_, shoot_, journals_, undo_;
};

TEST_F(RenameExecution, CommitLeavesOnlyTheUndoRecordInGoldenForm) {
  BatchRenameJournal j = execute(nine_file_plan());
  EXPECT_EQ(j.state, "committed");
  ASSERT_EQ(j.moves.size(), 9u);
  EXPECT_EQ(journal_names(), std::vector<std::string>{"last-batch-rename-undo.json"});
  EXPECT_EQ(names(), (std::vector<std::string>{"Trip_001.CR2", "Trip_001.JPG", "Trip_001.xmp",
                                               "Trip_002.CR2", "Trip_002.JPG", "Trip_002.xmp",
                                               "Trip_003.CR2", "Trip_003.JPG", "Trip_003.xmp"}));
  // The record on disk must hold the same values as the journal handed to the caller.
  EXPECT_EQ(record(), j);
  std::regex id_form("rename-[0-9]+-[0-9]+-[0-9]+-[0-9]+");
  EXPECT_TRUE(std::regex_match(j.id, id_form)) << j.id;
  // "rename-" is seven characters long, so the creation time starts at index 7 and ends at the
  // next dash: "rename-5-1-2-3" gives "5".
  EXPECT_EQ(j.id.substr(7, j.id.find('-', 7) - 7), std::to_string(j.createdEpochSecs));
  for (const auto& m : j.moves) {
    struct stat st;
    // A rename within one volume keeps size, modification time and file index, so the recorded
    // values can be checked against the file under its new name.
    ASSERT_EQ(::lstat(m.to.c_str(), &st), 0);
    EXPECT_EQ(m.expectedSize, static_cast<uint64_t>(st.st_size));
    EXPECT_EQ(m.expectedMtimeSec, st.st_mtim.tv_sec);
    EXPECT_EQ(m.expectedMtimeNsec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    auto vol = file_volume_id(m.to);
    ASSERT_TRUE(vol);
    EXPECT_EQ(m.expectedVolId, vol->volume_serial);
    EXPECT_EQ(m.expectedFileIdx, vol->file_index);
    EXPECT_TRUE(std::regex_match(fs::path(m.temp).filename().string(),
                                 std::regex("\\.korvid-rn-[0-9]+-[0-9]+-[0-9]+\\.tmp")))
        << m.temp;
  }
  // Values that change from run to run are replaced by placeholders before the text is compared
  // with the golden file.
  std::string text = read(undo_);
  text = std::regex_replace(text, id_form, "{ID}");
  text = std::regex_replace(text, std::regex("\\.korvid-rn-[0-9]+-[0-9]+-[0-9]+\\.tmp"),
                            ".korvid-rn-{TOKEN}.tmp");
  // expectedSize is not in this list and is compared as it stands: "IMG_0001.CR2 bytes" has 18
  // bytes on each run.
  text = std::regex_replace(text,
                            std::regex("\"(createdEpochSecs|expectedMtimeSec|expectedMtimeNsec|"
                                       "expectedVolId|expectedFileIdx)\": [0-9]+"),
                            "\"$1\": {$1}");
  std::string root = shoot_.string();
  // The loop ends because the placeholder does not contain the folder path it replaces.
  for (size_t p; (p = text.find(root)) != std::string::npos;) text.replace(p, root.size(), "{F}");
  EXPECT_EQ(text, read(kGolden / "last-batch-rename-undo.json"));
}

TEST_F(RenameExecution, SwapsCaseChangesRepeatsAndNoOps) {
  put("A.jpg", "a");
  put("B.jpg", "b");
  put("IMG_0001.CR2", "raw");
  RenamePreview p = plan({{at("A.jpg"), at("B.jpg")},
                          {at("B.jpg"), at("A.jpg")},
                          {at("IMG_0001.CR2"), at("img_0001.cr2")},
                          {at("A.jpg"), at("C.jpg")}});
  BatchRenameJournal j = execute(p);
  ASSERT_EQ(j.moves.size(), 3u);  // the repeated source moved once
  EXPECT_EQ(j.rootFolder, shoot_.string());
  EXPECT_EQ(read(shoot_ / "B.jpg"), "a");
  EXPECT_EQ(read(shoot_ / "A.jpg"), "b");
  EXPECT_EQ(read(shoot_ / "img_0001.cr2"), "raw");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.jpg", "B.jpg", "img_0001.cr2"}));
  // The temporary name lies in the file's own folder, so both steps are renames within one
  // directory.
  EXPECT_EQ(fs::path(j.moves[2].temp).parent_path(), shoot_);

  // Every `to` equal to its `from`: committed, no moves, nothing written.
  std::string before = read(undo_);
  auto files = tree();
  BatchRenameJournal none = execute(plan({{at("A.jpg"), at("A.jpg")}, {at("B.jpg"), at("B.jpg")}}));
  EXPECT_EQ(none.state, "committed");
  EXPECT_TRUE(none.moves.empty());
  EXPECT_TRUE(none.rootFolder.empty());
  EXPECT_FALSE(none.id.empty());
  // The undo record of the swap survives a run without moves, so the swap can still be undone.
  EXPECT_EQ(tree(), files);
  EXPECT_EQ(read(undo_), before);
}

// The checks must all come before the first rename. In several cases the first pair is fine and
// the second is bad, so a check made file by file would already have moved a.CR2. As nothing
// changes, one set of files serves all the cases.
TEST_F(RenameExecution, RefusalsChangeNothing) {
  put("a.CR2", "a");
  put("b.CR2", "b");
  put("other.CR2", "o");
  // The link points to a regular file, so it is noticed only by a check that does not follow
  // links.
  ASSERT_EQ(::symlink("a.CR2", at("link.CR2").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("pipe.CR2").c_str(), 0600), 0);
  struct Case {
    std::vector<std::pair<std::string, std::string>> ops;
    std::string answer;
  } cases[] = {
      {{{at("a.CR2"), at("other.CR2")}},
       "Destination file already exists and will not be overwritten: " + at("other.CR2")},
      {{{at("a.CR2"), at("x.CR2")}, {at("b.CR2"), at("x.CR2")}},
       "Duplicate target filename in rename plan: " + at("x.CR2")},
      {{{at("a.CR2"), at("y.CR2")}, {at("link.CR2"), at("z.CR2")}},
       "Refusing to rename non-regular file (symlink): " + at("link.CR2")},
      {{{at("pipe.CR2"), at("z.CR2")}},
       "Refusing to rename non-regular file (symlink): " + at("pipe.CR2")},
      {{{at("a.CR2"), at("a:b.CR2")}}, "Name contains an illegal character: ':'."},
      {{{at("a.CR2"), at("y.CR2")}, {at("gone.CR2"), at("z.CR2")}},
       "No such file or directory"},
  };
  auto before = tree();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(plan(c.ops)), c.answer);
    // The snapshot also lists folders, so a refused plan may not even create the journals folder.
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(journal_names().empty());
  }
}

TEST_F(RenameExecution, FaultsRollBackOrLeaveTheJournalForRecovery) {
#if ZS_TEST_SEAMS
  // With five files, renames 1 to 5 are phase one and 6 to 10 are phase two. The journal is
  // written as "planned" first, as "phase1_done" second, and the undo record is the third write.
  // The numbers after "@" below count on this.
  std::vector<std::pair<std::string, std::string>> ops;
  for (int i = 1; i <= 5; ++i)
    ops.emplace_back(at("f" + std::to_string(i) + ".CR2"), at("g" + std::to_string(i) + ".CR2"));
  // The journals go as well, since state_of_journal expects to find exactly one file.
  auto reset = [&] {
    fs::remove_all(shoot_);
    fs::remove_all(journals_);
    fs::create_directories(shoot_);
    for (int i = 1; i <= 5; ++i) put("f" + std::to_string(i) + ".CR2", std::to_string(i));
  };
  auto olds = std::vector<std::string>{"f1.CR2", "f2.CR2", "f3.CR2", "f4.CR2", "f5.CR2"};
  auto state_of_journal = [&]() -> BatchRenameJournal {
    auto left = journal_names();
    EXPECT_EQ(left.size(), 1u);
    if (left.size() != 1) return {};
    auto j = parse_rename_journal(read(journals_ / left[0]));
    return j ? *j : BatchRenameJournal{};
  };
  struct Case {
    const char* faults;
    bool journal_left;
  } back_cases[] = {
      {"move_file_no_replace=EIO@3", false},  // 3rd phase-1 rename
      {"write_rename_journal=EIO@2", false},  // the "phase1_done" save
      {"move_file_no_replace=EIO@8", false},  // 3rd phase-2 rename
  };
  for (const auto& c : back_cases) {
    reset();
    faults(c.faults);
    EXPECT_EQ(refusal(plan(ops)), "Input/output error") << c.faults;
    faults(nullptr);
    EXPECT_EQ(names(), olds) << c.faults;
    EXPECT_TRUE(journal_names().empty()) << c.faults;
  }

  // A restore that fails too keeps "planned" (the second file's temporary stays).
  reset();
  // The third rename fails, and the fourth is the first one of the rollback. The rollback runs
  // backwards, so it is the second file that stays at its temporary name while the first gets its
  // old name back.
  faults("move_file_no_replace=EIO@3,move_file_no_replace=EIO@4");
  EXPECT_EQ(refusal(plan(ops)), "Input/output error");
  faults(nullptr);
  EXPECT_EQ(state_of_journal().state, "planned");

  // A phase-2 move that cannot leave its target is stuck: only it stays.
  reset();
  // Renames 6 and 7 have put g1 and g2 in place, 8 fails, and 9 is the attempt to take g2 back.
  // The journal is then cut down to that one move, so a recovery will not touch the four restored
  // files.
  faults("move_file_no_replace=EIO@8,move_file_no_replace=EIO@9");
  EXPECT_EQ(refusal(plan(ops)), "Input/output error");
  faults(nullptr);
  BatchRenameJournal left = state_of_journal();
  EXPECT_EQ(left.state, "phase1_done");
  ASSERT_EQ(left.moves.size(), 1u);
  EXPECT_EQ(left.moves[0].to, at("g2.CR2"));
  EXPECT_EQ(names(), (std::vector<std::string>{"f1.CR2", "f3.CR2", "f4.CR2", "f5.CR2", "g2.CR2"}));

  // The undo record cannot be written: files renamed, the journal kept for
  // recovery, the previous record gone; recovery writes the new one.
  reset();
  fs::create_directories(journals_);
  // An older record is planted to show that it does not outlive the rename: afterwards it would
  // describe a batch that is no longer the last one.
  std::ofstream(undo_)
      << "{\"id\":\"older\",\"state\":\"committed\",\"createdEpochSecs\":1,\"moves\":[]}";
  faults("write_rename_journal=EIO@3");
  auto r = execute_batch_rename(plan(ops), journals_, undo_);
  faults(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.to_string(), "Input/output error");
  // The error carries the finished renames, so the caller can follow the files although the call
  // failed.
  EXPECT_EQ(r.error().renamed.size(), 5u);
  EXPECT_EQ(names(), (std::vector<std::string>{"g1.CR2", "g2.CR2", "g3.CR2", "g4.CR2", "g5.CR2"}));
  EXPECT_FALSE(fs::exists(undo_));
  BatchRenameJournal kept = state_of_journal();
  EXPECT_EQ(kept.state, "phase1_done");
  {
    JournalLock lock;
    // The files are already at their targets. Recovery counts them as moved all the same, and
    // writes the missing undo record from the journal.
    auto recovered = recover_rename_journal(journals_ / (kept.id + ".json"), undo_);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->moved.size(), 5u);
  }
  EXPECT_EQ(record().state, "committed");
  EXPECT_EQ(record().moves.size(), 5u);
  EXPECT_EQ(journal_names(), std::vector<std::string>{"last-batch-rename-undo.json"});
#else
  GTEST_SKIP() << "test seams not compiled";
#endif
}

// B1.CR2 is the middle one of three files, so an undo that checked each file only as it moved it
// would leave A1.CR2 renamed. Comparing whole trees catches that.
TEST_F(RenameExecution, UndoRefusesChangedFilesAndKeepsTheRecord) {
  int64_t sec = 0;
  long nsec = 0;
  std::string record_bytes;
  // Each case spoils the files, and a refused undo keeps its record, so both folders are rebuilt
  // for the next case.
  auto fresh = [&] {
    fs::remove_all(dir_ / "data");
    fs::remove_all(shoot_);
    fs::create_directories(shoot_);
    put("a.CR2", "a");
    put("b.CR2", "b");
    put("c.CR2", "c");
    execute(plan(
        {{at("a.CR2"), at("A1.CR2")}, {at("b.CR2"), at("B1.CR2")}, {at("c.CR2"), at("C1.CR2")}}));
    record_bytes = read(undo_);
    struct stat st;
    ASSERT_EQ(::lstat(at("B1.CR2").c_str(), &st), 0);
    sec = st.st_mtim.tv_sec;
    nsec = st.st_mtim.tv_nsec;
  };
  const std::string to = "Cannot undo rename: '" + at("B1.CR2") + "' ";
  // The changes capture sec and nsec by reference and read them when they run, so they see the
  // times that the latest fresh() took from B1.CR2.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string answer;
  } cases[] = {
      {"append", [&] { std::ofstream(at("B1.CR2"), std::ios::app) << "x"; },
       to + "was modified externally (size changed)"},
      {"touch seconds", [&] { set_mtime(at("B1.CR2"), sec + 5, nsec); },
       to + "timestamp changed externally"},
      {"touch nanoseconds", [&] { set_mtime(at("B1.CR2"), sec, nsec == 1 ? 2 : 1); },
       to + "timestamp changed externally"},
      {"cp + mv",
       [&] {
         // The copy has the same size and modification time, so only its file index gives it away.
         // It is made while the original still exists, which means the two cannot share an index.
         fs::copy_file(at("B1.CR2"), at("copy"));
         set_mtime(at("copy"), sec, nsec);
         fs::rename(at("copy"), at("B1.CR2"));
       },
       to + "was replaced by a different file"},
      {"old name taken", [&] { put("b.CR2", "new"); },
       "Cannot undo rename: original path '" + at("b.CR2") + "' is already occupied"},
      {"removed", [&] { fs::remove(at("B1.CR2")); }, to + "no longer exists"},
      {"folder",
       [&] {
         fs::remove(at("B1.CR2"));
         fs::create_directory(at("B1.CR2"));
       },
       to + "is not a regular file"},
  };
  for (const auto& c : cases) {
    fresh();
    c.change();
    auto files = tree();
    EXPECT_EQ(undo_refusal(), c.answer) << c.name;
    EXPECT_EQ(tree(), files) << c.name;
  }

#if ZS_TEST_SEAMS
  // FAT: two seconds either way pass, three refuse, nanoseconds are ignored.
  fresh();
  setenv("ZS_TEST_SET", "fat=1", 1);
  seams::reload();
  set_mtime(at("B1.CR2"), sec + 3, 0);
  EXPECT_EQ(undo_refusal(), to + "timestamp changed externally");
  // A refusal leaves the record as it was, so the next attempt below can use it.
  EXPECT_EQ(read(undo_), record_bytes);
  set_mtime(at("B1.CR2"), sec - 2, 7);
  EXPECT_EQ(undo_refusal(), "<undone>");
  unsetenv("ZS_TEST_SET");
  seams::reload();
  EXPECT_EQ(names(), (std::vector<std::string>{"a.CR2", "b.CR2", "c.CR2"}));
  EXPECT_FALSE(fs::exists(undo_));
  EXPECT_TRUE(journal_names().empty());
  // The record is removed by a successful undo, so a second undo finds no file.
  EXPECT_EQ(undo_refusal(), "No such file or directory");
#endif
}

// Undoing a swap meets the same clash as making one, so it also goes through temporary names, with
// a prefix of its own.
TEST_F(RenameExecution, UndoOfSwapsRecordsWithoutIdentityAndStates) {
  put("A.jpg", "a");
  put("B.jpg", "b");
  execute(plan({{at("A.jpg"), at("B.jpg")}, {at("B.jpg"), at("A.jpg")}}));
  auto undone = undo_last_batch_rename(undo_);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(undone->state, "undone");
  EXPECT_TRUE(fs::path(undone->moves[0].temp).filename().string().starts_with(".korvid-undo-"));
  EXPECT_EQ(read(shoot_ / "A.jpg"), "a");
  EXPECT_EQ(read(shoot_ / "B.jpg"), "b");
  EXPECT_FALSE(fs::exists(undo_));
  EXPECT_TRUE(journal_names().empty());

  // A record without identity values undoes while the files are there.
  execute(plan({{at("A.jpg"), at("A2.jpg")}}));
  BatchRenameJournal bare = record();
  // With no identity values there is nothing to compare, so only the presence of the files counts.
  for (auto& m : bare.moves) set_move_identity(m, JournalFileIdentity{});
  ASSERT_TRUE(write_rename_journal(undo_, bare));
  EXPECT_EQ(undo_refusal(), "<undone>");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.jpg", "B.jpg"}));

  // Only a committed record with moves is undone.
  BatchRenameJournal other = bare;
  // The record still has its move here, so the state alone causes the refusal; further down the
  // state is right and the moves are missing.
  for (const char* state : {"undone", "phase1_done"}) {
    other.state = state;
    ASSERT_TRUE(write_rename_journal(undo_, other));
    EXPECT_EQ(undo_refusal(), "No committed rename available to undo");
  }
  other.state = "committed";
  other.moves.clear();
  ASSERT_TRUE(write_rename_journal(undo_, other));
  EXPECT_EQ(undo_refusal(), "No committed rename available to undo");
}

TEST_F(RenameExecution, UndoFaultsRollBack) {
#if ZS_TEST_SEAMS
  for (int i = 1; i <= 3; ++i) put("f" + std::to_string(i), std::to_string(i));
  execute(plan({{at("f1"), at("g1")}, {at("f2"), at("g2")}, {at("f3"), at("g3")}}));
  const std::string record_bytes = read(undo_);
  // An undo of three files makes six renames, 1 to 3 to temporary names and 4 to 6 to the old
  // names, with a journal write before each half. The four faults hit both halves and both writes.
  // Each rollback restores names and record in full, so the cases can follow one another without a
  // rebuild.
  for (const char* f : {"move_file_no_replace=EIO@2", "write_rename_journal=EIO@1",
                        "write_rename_journal=EIO@2", "move_file_no_replace=EIO@5"}) {
    faults(f);
    EXPECT_EQ(undo_refusal(), "Input/output error") << f;
    faults(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"g1", "g2", "g3"})) << f;
    EXPECT_EQ(journal_names(), std::vector<std::string>{"last-batch-rename-undo.json"}) << f;
    EXPECT_EQ(read(undo_), record_bytes) << f;
  }
#else
  GTEST_SKIP() << "test seams not compiled";
#endif
}

TEST_F(RenameExecution, RebaseFollowsFilesIntoAnotherFolder) {
  put("a.CR2", "a");
  put("b.CR2", "b");
  execute(plan({{at("a.CR2"), at("A1.CR2")}, {at("b.CR2"), at("B1.CR2")}}));
  // Pairs that touch no renamed file leave the record untouched.
  const std::string before = read(undo_);
  ASSERT_TRUE(
      rebase_rename_undo_journal(undo_, {{shoot_ / "other.CR2", shoot_ / "O" / "other.CR2"}}));
  EXPECT_EQ(read(undo_), before);
  ASSERT_TRUE(rebase_rename_undo_journal(undo_, {}));
  // A missing record is no error: there is nothing to rebase.
  EXPECT_TRUE(rebase_rename_undo_journal(dir_ / "none.json",
                                         {{shoot_ / "A1.CR2", shoot_ / "O" / "A1.CR2"}}));

  fs::create_directory(shoot_ / "O");
  // The test moves the file itself; the rebase only edits the record.
  fs::rename(at("A1.CR2"), at("O/A1.CR2"));
  ASSERT_TRUE(rebase_rename_undo_journal(undo_, {{shoot_ / "A1.CR2", shoot_ / "O" / "A1.CR2"}}));
  BatchRenameJournal j = record();
  // The pair names only the new path, yet the old name moves to the new folder too. Otherwise the
  // undo would put a.CR2 back in the folder the file has left.
  EXPECT_EQ(j.moves[0].from, at("O/a.CR2"));
  EXPECT_EQ(j.moves[0].to, at("O/A1.CR2"));
  EXPECT_EQ(j.moves[1].from, at("b.CR2"));
  ASSERT_TRUE(undo_last_batch_rename(undo_));
  EXPECT_EQ(read(shoot_ / "O" / "a.CR2"), "a");
  EXPECT_EQ(read(shoot_ / "b.CR2"), "b");
}

}  // namespace
}  // namespace zs
