// Recovery of interrupted journals, and the crash test of both folder operations.
#include "zs/storage/recovery.hpp"

#include "journal_ops_fixture.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/originals_move.hpp"

namespace zs {
namespace {

using test::JournalOpsTest;
using test::read_file;
using test::run_child_cut_at;
using test::set_faults;
using test::tree_of;

class Recovery : public JournalOpsTest {
 protected:
  std::string at(const std::string& rel) { return (shoots_ / rel).string(); }
  OperationJournal originals_journal(int moved, int total) {
    OperationJournal j{"originals_move", "prepared", 9, at("S"), {}, std::nullopt};
    fs::create_directories(shoots_ / "S" / "Originals");
    for (int i = 0; i < total; ++i) {
      std::string n = "IMG_" + std::to_string(i) + ".JPG";
      j.moves.push_back({at("S/" + n), at("S/Originals/.korvid-move-" + std::to_string(i)), at("S/Originals/" + n)});
      file(i < moved ? shoots_ / "S" / "Originals" / n : shoots_ / "S" / n, n);
    }
    return j;
  }
};

TEST_F(Recovery, NoJournalsGiveAnEmptyReport) {
  EXPECT_EQ(recover_interrupted_journals(root_), RecoveryReport{});
  EXPECT_EQ(recover_interrupted_journals(base_ / "no-such-root"), RecoveryReport{});
}

TEST_F(Recovery, RollsBackAFolderRename) {
  // a: caught at temp; b: reached to; c: from exists again (left alone);
  // e: a case-only rename that reached its new spelling (two keys here).
  fs::create_directories(shoots_ / ".t-a");
  fs::create_directories(shoots_ / "E");
  fs::create_directories(shoots_ / "B2");
  fs::create_directories(shoots_ / "c");
  fs::create_directories(shoots_ / "C2");
  OperationJournal j{"folder_rename", "prepared", 3, at("a"),
                     {{at("a"), at(".t-a"), at("A2")}, {at("b"), at(".t-b"), at("B2")}, {at("c"), at(".t-c"), at("C2")},
                      {at("e"), at(".t-e"), at("E")}},
                     std::nullopt};
  ASSERT_TRUE(write_journal(folder_rename_journal_path(root_), j));
  RecoveryReport r = recover_interrupted_journals(root_);
  EXPECT_EQ(r.recoveredJournals, 1u);
  EXPECT_EQ(r.movedItems, 3u);
  EXPECT_EQ(r.remainingJournals, 0u);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Recovered folder_rename (3 item(s) restored)."});
  EXPECT_TRUE(r.movedPaths.empty());
  EXPECT_EQ(test::list_names(shoots_), (std::vector<std::string>{"C2", "a", "b", "c", "e"}));
  auto after = parse_operation_journal(read_file(folder_rename_journal_path(root_)));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->state, "undone");
  // A second run reports nothing.
  EXPECT_EQ(recover_interrupted_journals(root_), RecoveryReport{});
}

TEST_F(Recovery, RollsBackAMoveIntoOriginals) {
  ASSERT_TRUE(write_journal(originals_move_journal_path(root_), originals_journal(3, 5)));
  RecoveryReport r = recover_interrupted_journals(root_);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Recovered originals_move (3 item(s) restored)."});
  EXPECT_EQ(r.recoveredJournals, 1u);
  EXPECT_EQ(r.movedItems, 3u);
  EXPECT_EQ(test::list_names(shoots_ / "S" / "Originals"), std::vector<std::string>{});
  EXPECT_EQ(parse_operation_journal(read_file(originals_move_journal_path(root_)))->state, "undone");
}

#if ZS_TEST_SEAMS
TEST_F(Recovery, AFailedRenameStopsTheRollbackAndKeepsTheJournal) {
  ASSERT_TRUE(write_journal(originals_move_journal_path(root_), originals_journal(3, 5)));
  const std::string before = read_file(originals_move_journal_path(root_));
  set_faults("move_file_no_replace=EIO@2");
  RecoveryReport r = recover_interrupted_journals(root_);
  set_faults(nullptr);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Could not safely recover originals_move: " +
                                                 os_error(EIO).to_string()});
  EXPECT_EQ(r.remainingJournals, 1u);
  EXPECT_EQ(r.recoveredJournals, 0u);
  EXPECT_EQ(read_file(originals_move_journal_path(root_)), before);
  // The last move went back before the failure; the next run finishes.
  EXPECT_TRUE(fs::exists(shoots_ / "S" / "IMG_2.JPG"));
  r = recover_interrupted_journals(root_);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Recovered originals_move (2 item(s) restored)."});
}
#endif

TEST_F(Recovery, BothKindsInJournalPlaceOrder) {
  fs::path journals = journals_dir_in(root_);
  // A malformed fixed journal, a committed rename journal, an interrupted one.
  file(rename_journal_path(root_), "{}");
  BatchRenameJournal done{"rename-1", "batch_rename", "committed", 1, "", {}};
  ASSERT_TRUE(write_rename_journal(journals / "a.json", done));
  file(shoots_ / ".korvid-rn-1.tmp", "photo");
  BatchRenameJournal live{"rename-2", "batch_rename", "phase1_done", 2, at(""),
                          {{at("old.jpg"), at(".korvid-rn-1.tmp"), at("new.jpg"), 5, 1, 0, std::nullopt, std::nullopt}}};
  ASSERT_TRUE(write_rename_journal(journals / "rename-2.json", live));
  OperationJournal undone{"originals_move", "undone", 1, "/x", {}, std::nullopt};
  ASSERT_TRUE(write_journal(originals_move_journal_path(root_), undone));

  RecoveryReport r = recover_interrupted_journals(root_);
  EXPECT_EQ(r.messages, (std::vector<std::string>{
                            "Preserved malformed journal verbatim: " + rename_journal_path(root_).string(),
                            "Recovered batch rename (1 file step(s) resolved)."}));
  EXPECT_EQ(r.recoveredJournals, 1u);
  EXPECT_EQ(r.movedItems, 1u);
  EXPECT_EQ(r.remainingJournals, 1u);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(r.movedPaths, std::vector<P>{P(at("old.jpg"), at("new.jpg"))});
  EXPECT_EQ(read_file(rename_journal_path(root_)), "{}");
  EXPECT_EQ(read_file(shoots_ / "new.jpg"), "photo");
  EXPECT_FALSE(fs::exists(journals / "rename-2.json"));
  auto record = parse_rename_journal(read_file(last_rename_undo_path_in(root_)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, "committed");
  EXPECT_EQ(record->moves, live.moves);

  fs::remove(rename_journal_path(root_));
  EXPECT_EQ(recover_interrupted_journals(root_), RecoveryReport{});
}

// ---- crash test --------------------------------------------------------------

#if ZS_TEST_SEAMS
TEST_F(Recovery, CrashAtEveryMoveIsRecovered) {
  struct Scenario {
    std::string name;
    std::function<void()> build;
    std::function<bool()> run;
    fs::path journal;
  };
  const fs::path shoot = shoots_ / "Day";
  Scenario scenarios[] = {
      {"folder rename",
       [&] {
         file(shoot / "a.jpg", "a");
         file(shoot / "Day Originals" / "b.jpg", "b");
         file(shoot / "Day Export" / "c.jpg", "c");
       },
       [&] {
         auto plan = plan_folder_rename(shoot, "Night", true, WorkflowSuffixes{});
         return plan && rename_folder_journaled(*plan, root_).has_value();
       },
       folder_rename_journal_path(root_)},
      {"move into Originals",
       [&] {
         for (const char* n : {"1.CR3", "1.xmp", "2.JPG", "3.NEF", "4.png"}) file(shoot / n, n);
       },
       [&] { return move_into_originals(shoot, "Originals", root_).has_value(); },
       originals_move_journal_path(root_)},
  };
  for (auto& s : scenarios) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(s.name + " cut at move " + std::to_string(n));
      fs::remove_all(shoots_);
      fs::remove_all(root_);
      fs::create_directories(shoots_);
      s.build();
      auto original = tree_of(shoots_);
      if (!run_child_cut_at("move_file_no_replace", n, s.run)) {
        EXPECT_GT(n, 1);
        break;
      }
      RecoveryReport r = recover_interrupted_journals(root_);
      EXPECT_EQ(r.recoveredJournals, 1u);
      EXPECT_EQ(r.remainingJournals, 0u);
      // A created Originals folder may stay, empty.
      auto now = tree_of(shoots_);
      std::erase(now, "Day/Originals/");
      EXPECT_EQ(now, original);
      auto j = parse_operation_journal(read_file(s.journal));
      ASSERT_TRUE(j);
      EXPECT_EQ(j->state, "undone");
      ASSERT_LT(n, 20);
    }
  }
}
#endif

}  // namespace
}  // namespace zs
