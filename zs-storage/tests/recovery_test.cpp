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
using test::run_child_cut;
using test::set_faults;
using test::tree_of;
using test::with_faults;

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
// The fault columns: a cut at the nth no-replace move, and on a file system
// without RENAME_NOREPLACE a cut right after the nth new link or at the nth
// removal of an old name (one file under two names). Recovery then runs on
// the same kind of file system.
struct CutColumn {
  const char* name;
  std::string (*faults)(int n);
  const char* file_system;  // faults during recovery
  int first = 1;            // the first cut after the journal is written
};
const CutColumn kCutColumns[] = {
    {"no-replace move", [](int n) { return "move_file_no_replace=exit@" + std::to_string(n); }, ""},
    {"link fallback, cut at link",
     [](int n) { return "renameat2=EINVAL,link=exit@" + std::to_string(n); }, "renameat2=EINVAL"},
    {"link fallback, cut at unlink",
     [](int n) { return "renameat2=EINVAL,unlink=exit@" + std::to_string(n); }, "renameat2=EINVAL"},
    // A folder's new name is claimed by an empty folder, then renamed onto.
    {"claim fallback, cut at the rename",
     [](int n) { return "renameat2=EINVAL,rename=exit@" + std::to_string(n); }, "renameat2=EINVAL",
     2},  // the first rename puts the journal in place
};


TEST_F(Recovery, CrashAtEveryMoveIsRecovered) {
  struct Scenario {
    std::string name;
    std::function<void()> build;
    std::function<bool()> run;
    fs::path journal;
    bool folders;  // moves folders, which take no second link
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
       folder_rename_journal_path(root_), true},
      {"move into Originals",
       [&] {
         for (const char* n : {"1.CR3", "1.xmp", "2.JPG", "3.NEF", "4.png"}) file(shoot / n, n);
       },
       [&] { return move_into_originals(shoot, "Originals", root_).has_value(); },
       originals_move_journal_path(root_), false},
  };
  for (auto& s : scenarios) {
    for (const auto& col : kCutColumns) {
      if (s.folders && std::string_view(col.name).starts_with("link")) continue;
      for (int n = col.first;; ++n) {
        SCOPED_TRACE(s.name + ", " + col.name + " " + std::to_string(n));
        fs::remove_all(shoots_);
        fs::remove_all(root_);
        fs::create_directories(shoots_);
        s.build();
        auto original = tree_of(shoots_);
        if (!run_child_cut(col.faults(n), s.run)) {
          EXPECT_GT(n, col.first);
          break;
        }
        RecoveryReport r = with_faults(col.file_system, [&] { return recover_interrupted_journals(root_); });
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
}

// Batch-rename journals whose recovery is itself cut short (at every move, on
// both kinds of file system) end on the next recovery: each photo once, under
// its old or its new name, and the journal gone.
TEST_F(Recovery, CrashInsideRenameRecoveryEndsOnTheNextRun) {
  const std::vector<std::string> names{"a", "b", "c"};
  struct Layout {
    const char* state;
    int at_temp;  // photos 0..at_temp-1 are at their temporary name
    int at_to;    // photos at_temp..at_to-1 are at their new name; the rest at the old
  } layouts[] = {{"planned", 2, 2}, {"phase1_done", 2, 3}, {"undo_planned", 2, 2}, {"undo_phase1_done", 2, 3}};
  for (const auto& l : layouts) {
    for (const auto& col : kCutColumns) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(l.state) + ", " + col.name + " " + std::to_string(n));
        fs::remove_all(shoots_);
        fs::remove_all(root_);
        fs::create_directories(shoots_);
        std::vector<RenameJournalMove> moves;
        bool undo = std::string_view(l.state).starts_with("undo");
        for (int i = 0; i < 3; ++i) {
          std::string from = at("old-" + names[i] + ".jpg"), temp = at(".korvid-rn-" + names[i] + ".tmp"),
                      to = at("new-" + names[i] + ".jpg");
          moves.push_back({from, temp, to, 5, 1, 0, std::nullopt, std::nullopt});
          // Undo runs from the new names back to the old ones.
          const std::string& start = undo ? to : from;
          const std::string& target = undo ? from : to;
          file(i < l.at_temp ? fs::path(temp) : i < l.at_to ? fs::path(target) : fs::path(start), names[i]);
        }
        fs::path journal = journals_dir_in(root_) / (undo ? "undo-rename-1.json" : "rename-1.json");
        ASSERT_TRUE(write_rename_journal(journal, {"rename-1", "batch_rename", l.state, 1, at(""), moves}));
        if (!run_child_cut(col.faults(n), [&] { return recover_interrupted_journals(root_).remainingJournals == 0; })) {
          EXPECT_FALSE(fs::exists(journal));
          break;
        }
        RecoveryReport r = with_faults(col.file_system, [&] { return recover_interrupted_journals(root_); });
        EXPECT_EQ(r.remainingJournals, 0u) << (r.messages.empty() ? "" : r.messages.back());
        EXPECT_FALSE(fs::exists(journal));
        std::vector<std::string> where;
        for (const auto& e : fs::directory_iterator(shoots_)) {
          std::string name = e.path().filename().string();
          EXPECT_FALSE(name.starts_with(".korvid-rn-")) << name << " left under a temporary name";
          where.push_back(read_file(e.path()) + ":" + name);
        }
        std::sort(where.begin(), where.end());
        ASSERT_EQ(where.size(), 3u) << ::testing::PrintToString(where);
        for (int i = 0; i < 3; ++i) {
          EXPECT_TRUE(where[i] == names[i] + ":old-" + names[i] + ".jpg" ||
                      where[i] == names[i] + ":new-" + names[i] + ".jpg")
              << where[i];
        }
        ASSERT_LT(n, 20);
      }
    }
  }
}
#endif

}  // namespace
}  // namespace zs
