// Batch renames and their undo cut short at every kind of step and recovered;
// the journal lock between a live rename and recovery; the undo record after a
// move into Originals.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "journal_ops_fixture.hpp"
#include "zs/core/rename_execute.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/storage/originals_move.hpp"
#include "zs/storage/recovery.hpp"

namespace zs {
namespace {

using test::JournalOpsTest;
using test::read_file;
using test::run_child_cut;
using test::set_faults;
using test::tree_of;
using test::with_faults;

// Each test renames files p000, p001... to q000, q001... in one folder, so the first letter of a
// name tells which side of the rename a file is on. Photos sit under `shoots_`, journals and the
// undo record under `root_`; removing both gives a clean start.
class RenameRecovery : public JournalOpsTest {
 protected:
  fs::path folder() const { return shoots_ / "F"; }
  fs::path journals() const { return journals_dir_in(root_); }
  fs::path undo_record() const { return last_rename_undo_path_in(root_); }
  // Zero padding makes text order match number order: name('p', 7) gives "p007.CR2". The indexes
  // used here stay below 300, so the buffer is never filled.
  static std::string name(char letter, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%03d.CR2", letter, i);
    return buf;
  }
  // `count` files "p000.CR2"... and the plan that renames them to "q000.CR2"...
  RenamePreview build(int count) {
    RenamePreview plan;
    for (int i = 0; i < count; ++i) {
      // The content carries the index, as "photo 7" in p007.CR2, so no two files are alike.
      file(folder() / name('p', i), "photo " + std::to_string(i));
      RenamePlanItem item;
      item.originalPath = (folder() / name('p', i)).string();
      item.operations.push_back({item.originalPath, (folder() / name('q', i)).string(), "primary"});
      plan.items.push_back(std::move(item));
    }
    return plan;
  }
  // Reduces the result to success or failure, the form `run_child_cut` takes from its callback.
  bool execute(const RenamePreview& plan) {
    return execute_batch_rename(plan, journals(), undo_record()).has_value();
  }
  std::vector<std::string> journal_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a journals folder that does not exist yet gives an empty list instead
    // of an exception. The polling loop in the live-rename test depends on this.
    for (const auto& e : fs::directory_iterator(journals(), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The `to` names of the undo record's moves.
  std::set<std::string> record_targets() {
    // An unreadable record fails the expectation and leaves the set empty, so the optional is not
    // dereferenced.
    auto j = parse_rename_journal(read_file(undo_record()));
    EXPECT_TRUE(j);
    std::set<std::string> out;
    if (j)
      for (const auto& m : j->moves) out.insert(fs::path(m.to).filename().string());
    EXPECT_EQ(j ? j->state : "", "committed");
    return out;
  }
};

#if ZS_TEST_SEAMS
// The journal written between the two phases decides the outcome. Until it records that phase one
// is done, recovery takes every file back; after that it carries every file on to its target.
TEST_F(RenameRecovery, CrashAnywhereEndsAllOldOrAllNew) {
  // Each file moves twice, to a temporary name and then to its target. So 300 files make 600
  // moves: 1 to 300 are phase one, and 301 opens phase two.
  constexpr int kFiles = 300;
  std::set<std::string> all_new;
  for (int i = 0; i < kFiles; ++i) all_new.insert(name('q', i));
  struct Cut {
    bool undo;
    const char* point;
    int n;
    bool forward;  // recovery finishes the operation
    // Without RENAME_NOREPLACE (moves fall back to link and unlink; a cut at
    // the nth unlink leaves that file under both names), recovery included.
    bool link_fallback = false;
  };
  std::vector<Cut> cuts;
  for (int n : {1, 2, 150, 300}) cuts.push_back({false, "move_file_no_replace", n, false});
  for (int n : {301, 302, 450, 600}) cuts.push_back({false, "move_file_no_replace", n, true});
  // Cuts around the journal writes. At write 2 all files have left their old names, yet the
  // journal on disk still says "planned", so recovery goes back. At write 3 it already says
  // "phase1_done", so recovery goes forward.
  cuts.push_back({false, "write_rename_journal", 1, false});
  cuts.push_back({false, "write_rename_journal", 2, false});
  cuts.push_back({false, "write_rename_journal", 3, true});
  for (int n : {1, 200, 300}) cuts.push_back({true, "move_file_no_replace", n, false});
  for (int n : {301, 555, 600}) cuts.push_back({true, "move_file_no_replace", n, true});
  cuts.push_back({true, "write_rename_journal", 1, false});
  cuts.push_back({true, "write_rename_journal", 2, false});
  // In the fallback each move ends with one unlink, so the same numbering holds: unlink 300 closes
  // phase one and 301 belongs to phase two.
  for (int n : {1, 150, 300}) cuts.push_back({false, "unlink", n, false, true});
  for (int n : {301, 450, 600}) cuts.push_back({false, "unlink", n, true, true});
  for (int n : {1, 300}) cuts.push_back({true, "unlink", n, false, true});
  for (int n : {301, 600}) cuts.push_back({true, "unlink", n, true, true});
  // The first link of phase two: one file has both its temporary and its new name when the child
  // stops, and recovery must still finish.
  cuts.push_back({false, "link", 301, true, true});

  for (const auto& c : cuts) {
    SCOPED_TRACE(std::string(c.undo ? "undo " : "execute ") + (c.link_fallback ? "renameat2=EINVAL " : "") + c.point +
                 "@" + std::to_string(c.n));
    const char* file_system = c.link_fallback ? "renameat2=EINVAL" : "";
    fs::remove_all(shoots_);
    fs::remove_all(root_);
    RenamePreview plan = build(kFiles);
    const auto old_tree = tree_of(shoots_);
    if (c.undo) {
      ASSERT_TRUE(execute(plan));
    }
    // Only the undo cases have a completed rename to take a picture of. The execute cases that go
    // forward are checked by count and names instead.
    const auto new_tree = c.undo ? tree_of(shoots_) : std::vector<std::string>{};
    // For example "renameat2=EINVAL,unlink=exit@150" for a fallback cut.
    std::string faults = std::string(c.point) + "=exit@" + std::to_string(c.n);
    if (c.link_fallback) faults = std::string(file_system) + "," + faults;
    bool cut = run_child_cut(faults, [&] {
      return c.undo ? undo_last_batch_rename(undo_record()).has_value() : execute(plan);
    });
    // Proves the fault point was reached. A child that ran to its end would leave nothing to
    // recover and the case would test nothing.
    ASSERT_TRUE(cut);
    // Runs without the exit fault but on the same kind of file system as the cut operation.
    RecoveryReport first = with_faults(file_system, [&] { return recover_interrupted_journals(root_); });
    EXPECT_EQ(first.remainingJournals, 0u);
    const auto after = tree_of(shoots_);
    // Forward means new names for a rename but old names for an undo. So undo cut at move 555 ends
    // at the p names, and undo cut at move 200 returns to the q names.
    bool at_old = c.undo ? c.forward : !c.forward;
    if (at_old) {
      EXPECT_EQ(after, old_tree);
    } else if (c.undo) {
      EXPECT_EQ(after, new_tree);
    } else {
      // An equal entry count excludes a photo left under two names or a stray temporary file.
      EXPECT_EQ(after.size(), old_tree.size());
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(folder()))
        names.insert(e.path().filename().string());
      EXPECT_EQ(names, all_new);
    }
    // The record exists exactly while the files are at their new names.
    if (at_old) {
      EXPECT_FALSE(fs::exists(undo_record()));
      EXPECT_TRUE(journal_names().empty());
    } else {
      EXPECT_EQ(record_targets(), all_new);
      EXPECT_EQ(journal_names(), std::vector<std::string>{"last-batch-rename-undo.json"});
    }
    const auto record = fs::exists(undo_record()) ? read_file(undo_record()) : std::string();
    // A second recovery must find nothing to do. An absent record is compared as empty text, so a
    // record that appears or vanishes with content also shows up.
    RecoveryReport second = with_faults(file_system, [&] { return recover_interrupted_journals(root_); });
    EXPECT_EQ(second.recoveredJournals, 0u);
    EXPECT_EQ(second.movedItems, 0u);
    EXPECT_EQ(tree_of(shoots_), after);
    EXPECT_EQ(fs::exists(undo_record()) ? read_file(undo_record()) : std::string(), record);
  }
}

TEST_F(RenameRecovery, ALiveRenameIsNeitherListedDismissedNorRecovered) {
  RenamePreview plan = build(5);
  const fs::path go = base_ / "go";
  // Holds the rename at its second journal write until the file `go` exists, with the "planned"
  // journal already on disk.
  set_faults(("write_rename_journal=wait:" + go.string() + "@2").c_str());
  std::thread rename([&] { EXPECT_TRUE(execute(plan)); });
  // The "planned" journal is on disk once the execution waits.
  while (journal_names().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(list_interrupted_journals(root_).empty());
  EXPECT_EQ(dismiss_interrupted_journals(root_), 0u);
  EXPECT_EQ(journal_names().size(), 1u);

  // Atomic because this thread reads it while the recovery thread may write it. `report` needs no
  // such care, as it is read only after the join.
  std::atomic<bool> recovered{false};
  RecoveryReport report;
  std::thread recovery([&] {
    report = recover_interrupted_journals(root_);
    recovered = true;
  });
  // Gives a recovery that ignores the lock time to finish and be noticed. A slow machine cannot
  // make the check below fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(recovered.load());  // waits for the rename's lock
  // Must come before the joins: the rename waits for this file and recovery waits for the rename.
  test::write_file(go, "");
  rename.join();
  recovery.join();
  // By the time recovery gets the lock the rename has committed, so there is nothing left to
  // report.
  EXPECT_EQ(report, RecoveryReport{});
  EXPECT_EQ(journal_names(), std::vector<std::string>{"last-batch-rename-undo.json"});
  EXPECT_EQ(record_targets().size(), 5u);
}
#endif

TEST_F(RenameRecovery, UndoAfterMoveIntoOriginalsRenamesInsideIt) {
  RenamePreview plan = build(3);
  ASSERT_TRUE(execute(plan));
  auto moved = move_into_originals(folder(), "Originals", root_);
  ASSERT_TRUE(moved);
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (const auto& [from, to] : moved->mappings) pairs.emplace_back(from, to);
  // The undo record still names the q files directly in the folder. The move's mappings redirect
  // it to their places in Originals, so the undo turns Originals/q001.CR2 into Originals/p001.CR2
  // rather than looking for files that have left.
  ASSERT_TRUE(rebase_rename_undo_journal(undo_record(), pairs));
  auto undone = undo_last_batch_rename(undo_record());
  ASSERT_TRUE(undone) << undone.error().to_string();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder() / "Originals"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p000.CR2", "p001.CR2", "p002.CR2"}));
}

}  // namespace
}  // namespace zs
