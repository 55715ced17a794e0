// Journaled folder rename and protected folders.
#include "zs/storage/folder_rename.hpp"

#include <functional>

#include "journal_ops_fixture.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/win32/log.hpp"

namespace zs {
namespace {

using test::JournalOpsTest;
using test::read_file;
using test::set_faults;
using test::tree_of;

// Each test starts from shoots/Wedding, which mixes subfolders the plan should rename with
// neighbours it should leave alone. Most tests then plan with plan_folder_rename, carry the plan
// out with rename_folder_journaled, and compare the tree and the journal under root_ with what
// they expect.
class FolderRename : public JournalOpsTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first: it sets base_ and shoots_, which make_wedding builds on.
    JournalOpsTest::SetUp();
    make_wedding();
  }
  // "wedding export" is in lower case to show that matching ignores case, while "Wedding Misc" has
  // no workflow suffix and stays out of the plan. Creating the link fails if it already exists, so
  // a caller that rebuilds the tree must remove the old one first.
  void make_wedding() {
    wedding_ = shoots_ / "Wedding";
    fs::create_directories(wedding_ / "Wedding Originals");
    fs::create_directories(wedding_ / "wedding export");
    fs::create_directories(wedding_ / "Wedding Misc");
    fs::create_directories(base_ / "elsewhere");
    // The link has the name of a workflow folder but is not planned. The rollback test puts a real
    // directory in its place and then gets a fourth item.
    fs::create_symlink(base_ / "elsewhere", wedding_ / "Wedding Selected");
    file(wedding_ / "IMG_0001.CR3", "raw");
    file(wedding_ / "Wedding Originals" / "a.jpg", "orig");
  }
  // The spaces around the name are trimmed, so the target is "Wedding 2024". When planning fails,
  // the failure is recorded and an empty plan returned, so callers always have a value to work
  // with.
  FolderRenamePlan wedding_plan() {
    auto plan = plan_folder_rename(wedding_, "  Wedding 2024  ", true, WorkflowSuffixes{});
    EXPECT_TRUE(plan) << plan.error().to_string();
    return plan.value_or(FolderRenamePlan{});
  }
  std::string journal_text() { return read_file(folder_rename_journal_path(root_)); }
  fs::path wedding_;
};

TEST_F(FolderRename, PlansTheWorkedExample) {
  const std::string w = wedding_.string(), n = (shoots_ / "Wedding 2024").string();
  // The folder itself is the first item. The subfolders follow with targets below the new folder,
  // as they stand once everything is renamed. "Export" gets its capital from the suffix, not from
  // the name on disk.
  FolderRenamePlan want{w, n,
                        {{"Wedding", "Wedding 2024", w, n},
                         {"Wedding Originals", "Wedding 2024 Originals", w + "/Wedding Originals",
                          n + "/Wedding 2024 Originals"},
                         {"wedding export", "Wedding 2024 Export", w + "/wedding export",
                          n + "/Wedding 2024 Export"}}};
  EXPECT_EQ(wedding_plan(), want);
  // A blank suffix matches nothing; without subfolders only the folder.
  WorkflowSuffixes blank;
  // With this suffix blank, "Wedding Originals" drops out and two items remain: the folder and
  // "wedding export".
  blank.originals = "  ";
  auto p = plan_folder_rename(wedding_, "X", true, blank);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[1].newName, "X Export");
  EXPECT_EQ(plan_folder_rename(wedding_, "X", false, WorkflowSuffixes{})->items.size(), 1u);
  // Through a link, the plan names the resolved folder.
  fs::create_symlink(wedding_, base_ / "link");
  EXPECT_EQ(plan_folder_rename(base_ / "link", "X", false, WorkflowSuffixes{})->parentCurrentPath, w);
}

TEST_F(FolderRename, PlanningRefusals) {
  // The second case pairs a drive root with a bad name and expects the complaint about the name,
  // so the name is checked before the root.
  struct Case {
    fs::path folder;
    std::string name;
    std::string want;
  } cases[] = {
      {"/", "x", "Cannot rename a drive root."},
      {"/", "a:b", "Name contains an illegal character: ':'."},
      {wedding_, "   ", "Name cannot be empty, '.', or '..'."},
      {wedding_, ".", "Name cannot be empty, '.', or '..'."},
  };
  for (const auto& c : cases) {
    auto r = plan_folder_rename(c.folder, c.name, true, WorkflowSuffixes{});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.want);
  }
  auto missing = plan_folder_rename(shoots_ / "nope", "x", true, WorkflowSuffixes{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(FolderRename, RenamesSubfoldersFirstThenTheFolder) {
  FolderRenamePlan plan = wedding_plan();
  auto done = rename_folder_journaled(plan, root_);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(*done, plan);
  const fs::path n = shoots_ / "Wedding 2024";
  // "Wedding Misc" and the link keep their own names and travel with the parent; the link still
  // points at the same target.
  EXPECT_EQ(tree_of(shoots_),
            (std::vector<std::string>{
                "Wedding 2024/",
                "Wedding 2024/IMG_0001.CR3 " + test::sha256_hex("raw"),
                "Wedding 2024/Wedding 2024 Export/",
                "Wedding 2024/Wedding 2024 Originals/",
                "Wedding 2024/Wedding 2024 Originals/a.jpg " + test::sha256_hex("orig"),
                "Wedding 2024/Wedding Misc/",
                "Wedding 2024/Wedding Selected -> " + (base_ / "elsewhere").string()}));
  auto j = parse_operation_journal(journal_text());
  ASSERT_TRUE(j);
  EXPECT_EQ(j->operation, "folder_rename");
  EXPECT_EQ(j->state, "committed");
  EXPECT_EQ(j->rootFolder, wedding_.string());
  EXPECT_FALSE(j->sourceFile);
  // The plan has the folder first, the journal has it last. Subfolders are renamed while the
  // parent still has its old name, so both their "from" and "to" lie below w, unlike the plan's
  // targets below n.
  ASSERT_EQ(j->moves.size(), 3u);
  const std::string w = wedding_.string();
  // A move passes through a temporary name beside the entry it renames: in wedding_ for the
  // subfolders, in shoots_ for the folder itself.
  auto temp_in = [](const fs::path& dir, const std::string& temp) {
    return fs::path(temp).parent_path() == dir &&
           test::is_name_with_hex32(fs::path(temp).filename().string(), ".korvid-rename-");
  };
  EXPECT_EQ(j->moves[0].from, w + "/Wedding Originals");
  EXPECT_EQ(j->moves[0].to, w + "/Wedding 2024 Originals");
  EXPECT_TRUE(temp_in(wedding_, j->moves[0].temp)) << j->moves[0].temp;
  EXPECT_EQ(j->moves[1].from, w + "/wedding export");
  EXPECT_EQ(j->moves[1].to, w + "/Wedding 2024 Export");
  EXPECT_TRUE(temp_in(wedding_, j->moves[1].temp)) << j->moves[1].temp;
  EXPECT_NE(j->moves[0].temp, j->moves[1].temp);
  EXPECT_EQ(j->moves[2].from, w);
  EXPECT_EQ(j->moves[2].to, n.string());
  EXPECT_TRUE(temp_in(shoots_, j->moves[2].temp)) << j->moves[2].temp;
}

// Old and new name differ just in letter case, and the checks must not take the folder for an
// obstacle to its own rename. "wedding export" becomes "WEDDING Export".
TEST_F(FolderRename, CaseOnlyRenamePassesTheChecks) {
  auto plan = plan_folder_rename(wedding_, "WEDDING", true, WorkflowSuffixes{});
  ASSERT_TRUE(plan);
  auto done = rename_folder_journaled(*plan, root_);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(fs::is_directory(shoots_ / "WEDDING" / "WEDDING Originals"));
  EXPECT_TRUE(fs::is_directory(shoots_ / "WEDDING" / "WEDDING Export"));
}

TEST_F(FolderRename, RefusalsLeaveTreeAndJournalUntouched) {
  // A committed journal does not block a new rename. It serves as a marker here: if its text is
  // unchanged after a refusal, the checks ran before any journal was written.
  OperationJournal previous{"folder_rename", "committed", 1, "/old", {}, std::nullopt};
  ASSERT_TRUE(write_journal(folder_rename_journal_path(root_), previous));
  const std::string journal_before = journal_text();
  // Planned once, before any obstacle exists. Each case copies this plan, then spoils either the
  // copy or the disk.
  FolderRenamePlan base = wedding_plan();
  const std::string w = wedding_.string();

  struct Case {
    std::string name;
    std::function<void(FolderRenamePlan&)> prepare;
    std::string want;
  } cases[] = {
      {"target is a file",
       [&](FolderRenamePlan&) { file(shoots_ / "Wedding 2024", "x"); }, "A folder with that name already exists."},
      {"target is a dangling link",
       [&](FolderRenamePlan&) { fs::create_symlink(base_ / "gone", shoots_ / "Wedding 2024"); },
       "A folder with that name already exists."},
      {"duplicate subfolder target",
       [&](FolderRenamePlan& p) { p.items[2].newName = "Wedding 2024 Originals"; },
       "Duplicate subfolder target name: Wedding 2024 Originals"},
      {"subfolder target taken",
       [&](FolderRenamePlan&) { fs::create_directories(wedding_ / "Wedding 2024 Export"); },
       "Subfolder 'Wedding 2024 Export' already exists."},
      {"invalid subfolder name", [&](FolderRenamePlan& p) { p.items[1].newName = "a:b"; },
       "Name contains an illegal character: ':'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRenamePlan plan = base;
    c.prepare(plan);
    // Taken after prepare, so that an obstacle the case put on disk counts as part of the tree to
    // be left alone.
    auto tree = tree_of(base_ / "shoots");
    auto r = rename_folder_journaled(plan, root_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
    EXPECT_EQ(tree_of(base_ / "shoots"), tree);
    EXPECT_EQ(journal_text(), journal_before);
    // Clears the obstacles for the next case. Most cases create neither, and the error code keeps
    // a failed removal from throwing.
    std::error_code ec;
    fs::remove(shoots_ / "Wedding 2024", ec);
    fs::remove(wedding_ / "Wedding 2024 Export", ec);
  }
  // A subfolder may take the present name of a later one in the plan: the
  // checks pass, the rename into it fails and everything is put back.
  FolderRenamePlan swap = base;
  // Item 1 is "Wedding Originals" and item 2 still holds the name "wedding export" on disk when
  // item 1 is renamed.
  swap.items[1].newName = "wedding export";
  auto tree = tree_of(shoots_);
  auto r = rename_folder_journaled(swap, root_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_already_exists(r.error())) << r.error().to_string();
  EXPECT_EQ(tree_of(shoots_), tree);
  // The earlier committed journal is gone too: this run got past the checks, replaced it with its
  // own, and deleted that after the rollback.
  EXPECT_FALSE(fs::exists(folder_rename_journal_path(root_)));
}

TEST_F(FolderRename, RefusesWhileThePreviousJournalReadsPrepared) {
  // A prepared journal stands for an operation that may be half done. Overwriting it would lose
  // the moves recovery needs, so its text must survive the refusal.
  OperationJournal prepared{"folder_rename", "prepared", 1, "/x", {{"/x/a", "/x/t", "/x/b"}}, std::nullopt};
  ASSERT_TRUE(write_journal(folder_rename_journal_path(root_), prepared));
  std::string before = journal_text();
  auto tree = tree_of(shoots_);
  auto r = rename_folder_journaled(wedding_plan(), root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kInterruptedFolderOperationText);
  EXPECT_EQ(journal_text(), before);
  EXPECT_EQ(tree_of(shoots_), tree);
}

#if ZS_TEST_SEAMS
TEST_F(FolderRename, FailedRenameRollsBackAndDeletesTheJournal) {
  fs::create_directories(wedding_ / "Wedding Selected 2");  // not a workflow folder
  fs::remove(wedding_ / "Wedding Selected");
  // As a real directory this one is planned, which makes three subfolders and the folder. Each
  // takes two renames, to the temporary name and on to the new one, so hits 5 and 6 belong to the
  // third.
  fs::create_directories(wedding_ / "Wedding Selected");
  // Four folders, eight renames: the third folder fails at its first or its
  // second rename.
  for (const char* fault : {"move_file_no_replace=EIO@5", "move_file_no_replace=EIO@6"}) {
    SCOPED_TRACE(fault);
    FolderRenamePlan plan = wedding_plan();
    ASSERT_EQ(plan.items.size(), 4u);
    auto tree = tree_of(shoots_);
    set_faults(fault);
    auto r = rename_folder_journaled(plan, root_);
    // Faults are cleared before the assertions, which may leave the test early.
    set_faults(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EIO);
    EXPECT_EQ(tree_of(shoots_), tree);
    EXPECT_FALSE(fs::exists(folder_rename_journal_path(root_)));
  }
  // A failed rollback keeps the journal "prepared".
  set_faults("move_file_no_replace=EIO@5,move_file_no_replace=EIO@6");
  auto r = rename_folder_journaled(wedding_plan(), root_);
  set_faults(nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(journal_reads_prepared(folder_rename_journal_path(root_)));
}

TEST_F(FolderRename, SyncFailureAfterTheCommittedJournalIsAWarning) {
  // Hits 3 and 4 of fsync are the committed journal's flush and its folder
  // sync; the rename stands once that journal has replaced the prepared one.
  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so it is reset before the first assertion that
  // could return.
  set_log_sink([&](std::string_view t) { warnings.emplace_back(t); });
  set_faults("fsync=EIO@4");
  auto r = rename_folder_journaled(wedding_plan(), root_);
  set_faults(nullptr);
  set_log_sink({});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(fs::is_directory(shoots_ / "Wedding 2024"));
  EXPECT_FALSE(journal_reads_prepared(folder_rename_journal_path(root_)));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("folder rename finished"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("Input/output error"), std::string::npos) << warnings[0];
}

TEST_F(FolderRename, FailedFinalWriteRemovesTheJournal) {
  // The folders are renamed when the "committed" write fails: the journal is
  // removed and the rename stands; only when that fails too is "prepared" kept.
  struct Row {
    // In the second and third row, write 1 is the prepared journal and write 2 the committed one.
    const char* faults;
    bool ok;
  } rows[] = {{"fsync=EIO@3", true}, {"write_journal=EIO@2", true}, {"write_journal=EIO@2,remove_file=EIO", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.faults);
    // The data root goes as well, so that no journal from the previous row can influence the next
    // one.
    for (const auto& p : {shoots_, root_, base_ / "elsewhere"}) fs::remove_all(p);
    fs::create_directories(shoots_);
    make_wedding();
    set_faults(row.faults);
    auto r = rename_folder_journaled(wedding_plan(), root_);
    set_faults(nullptr);
    // In the last row the call reports an error although the folders already have their new names;
    // the prepared journal is left for recovery to settle.
    EXPECT_EQ(r.has_value(), row.ok);
    EXPECT_TRUE(fs::is_directory(shoots_ / "Wedding 2024"));
    EXPECT_EQ(fs::exists(folder_rename_journal_path(root_)), !row.ok);
    EXPECT_EQ(journal_reads_prepared(folder_rename_journal_path(root_)), !row.ok);
  }
}
#endif

TEST_F(FolderRename, ProtectedFolders) {
  // With HOME set to base_, base_/Pictures becomes the user's picture folder. It is protected
  // itself, but a shoot inside it is not.
  test::ScopedEnv home("HOME", base_.c_str());
  fs::create_directories(base_ / "Pictures" / "Shoot");
  // The lower-case "dcim" shows that the name is matched without regard to case. The folder and
  // what lies below it are protected, its parent is not.
  fs::create_directories(base_ / "card" / "dcim" / "100CANON");
  EXPECT_TRUE(is_protected_folder("/"));
  EXPECT_TRUE(is_protected_folder(base_ / "Pictures"));
  EXPECT_TRUE(is_protected_folder(base_));
  EXPECT_FALSE(is_protected_folder(base_ / "Pictures" / "Shoot"));
  EXPECT_TRUE(is_protected_folder(base_ / "card" / "dcim" / "100CANON"));
  EXPECT_TRUE(is_protected_folder(base_ / "card" / "dcim"));
  EXPECT_FALSE(is_protected_folder(base_ / "card"));
  // The link's own name and place are harmless; it is protected for the folder it resolves to.
  fs::create_symlink(base_ / "Pictures", shoots_ / "pics");
  EXPECT_TRUE(is_protected_folder(shoots_ / "pics"));
#if ZS_TEST_SEAMS
  // The same card folder passed as unprotected above, so the removable setting alone changes the
  // answer. TearDown unsets the variable again.
  setenv("ZS_TEST_SET", "removable=1", 1);
  seams::reload();
  EXPECT_TRUE(is_protected_folder(base_ / "card"));
#endif
}

}  // namespace
}  // namespace zs
