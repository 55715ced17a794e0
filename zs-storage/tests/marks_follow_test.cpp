// Marks follow the files of every journaled operation cut short at any step (a
// move, a journal save, just before or just after a marks carry) and then
// recovered: each photo's rating is under the path where its file ended, and a
// second recovery changes nothing.
#include <functional>
#include <map>
#include <optional>

#include "journal_ops_fixture.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_execute.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/originals_move.hpp"
#include "zs/storage/recovery.hpp"

namespace zs {
namespace {

using test::JournalOpsTest;
using test::read_file;
using test::run_child_cut;

// Where a trial is cut: the nth hit of a fault point, or the nth marks carry.
struct Cut {
  const char* point;  // a fault point, or "" for a carry
  bool after_carry = false;
};
const Cut kCuts[] = {{"move_file_no_replace"}, {"write_journal"}, {"write_rename_journal"},
                     {"", false},              {"", true}};

class MarksFollow : public JournalOpsTest {
 protected:
  fs::path day() const { return shoots_ / "Day"; }
  fs::path undo_record() const { return last_rename_undo_path_in(root_); }

  // The chain a -> b -> c -> d of one folder's photos.
  RenamePreview chain_plan() const {
    RenamePreview plan;
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (int i = 2; i >= 0; --i) {
      RenamePlanItem item;
      item.originalPath = (day() / names[i]).string();
      item.operations.push_back({item.originalPath, (day() / names[i + 1]).string(), "primary"});
      plan.items.push_back(std::move(item));
    }
    return plan;
  }

  // Rates every file below the shoots; remembers content -> rating.
  void rate_all() {
    auto store = open_marks_store(root_);
    ASSERT_TRUE(store);
    ratings_.clear();
    uint8_t r = 0;
    for (const auto& e : fs::recursive_directory_iterator(shoots_)) {
      if (!e.is_regular_file()) continue;
      r = uint8_t(r % 5 + 1);
      ASSERT_TRUE(store_rating(*store, {e.path()}, r));
      ratings_[read_file(e.path())] = r;
    }
  }

  // Files whose rating is not under their path, as "name: wanted/found".
  std::vector<std::string> misplaced() {
    auto store = open_marks_store(root_);
    EXPECT_TRUE(store);
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(shoots_)) {
      if (!e.is_regular_file()) continue;
      auto wanted = ratings_.find(read_file(e.path()));
      if (wanted == ratings_.end()) continue;
      auto m = read_mark(*store, path_key(e.path()));
      int found = m ? m->mark.rating : 0;
      if (found != wanted->second)
        out.push_back(e.path().lexically_relative(shoots_).string() + ": " + std::to_string(wanted->second) + "/" +
                      std::to_string(found));
    }
    return out;
  }

  // Recovery with the marks store of this process.
  RecoveryReport recover() {
    auto store = open_marks_store(root_);
    EXPECT_TRUE(store);
    return recover_interrupted_journals(root_, [&](const PathTextPairs& pairs, MarksCarry how) {
      (void)carry_marks(*store, pairs, how);
    });
  }

  std::map<std::string, uint8_t> ratings_;
};

// In a child: the operation with a carry through its own store, cut at the
// nth carry when asked.
bool run_cut_at_carry(const fs::path& root, int nth, bool after,
                      const std::function<bool(const CarryMarks&)>& op) {
  auto store = open_marks_store(root);
  if (!store) return false;
  int calls = 0;
  return op([&](const PathTextPairs& pairs, MarksCarry how) {
    if (!after && ++calls == nth) _exit(86);
    (void)carry_marks(*store, pairs, how);
    if (after && ++calls == nth) _exit(86);
  });
}

TEST_F(MarksFollow, EveryCutOfEveryOperationIsRecoveredWithItsMarks) {
#if ZS_TEST_SEAMS
  struct Operation {
    const char* name;
    std::function<void()> build;  // the files, before the ratings
    std::function<void()> setup;  // after the ratings, unkilled (or cut on purpose)
    std::function<bool(const CarryMarks&)> run;
  };
  auto journaled_rename = [&](const CarryMarks& carry) {
    return execute_batch_rename(chain_plan(), journals_dir_in(root_), undo_record(), carry).has_value();
  };
  auto photos = [&] {
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) file(day() / n, n);
  };
  const Operation ops[] = {
      {"folder rename",
       [&] {
         file(day() / "a.jpg", "a");
         file(day() / "Day Originals" / "b.jpg", "b");
         file(day() / "Day Export" / "c.jpg", "c");
       },
       [] {},
       [&](const CarryMarks& carry) {
         auto plan = plan_folder_rename(day(), "Night", true, WorkflowSuffixes{});
         return plan && rename_folder_journaled(*plan, root_, carry).has_value();
       }},
      {"move into Originals",
       [&] {
         for (const char* n : {"1.CR3", "1.xmp", "2.JPG", "3.NEF"}) file(day() / n, n);
       },
       [] {},
       [&](const CarryMarks& carry) { return move_into_originals(day(), "Originals", root_, carry).has_value(); }},
      {"batch rename", photos, [] {}, journaled_rename},
      {"undo of the batch rename", photos,
       [&] { ASSERT_TRUE(run_cut_at_carry(root_, 0, false, journaled_rename)); },
       [&](const CarryMarks& carry) { return undo_last_batch_rename(undo_record(), carry).has_value(); }},
      {"recovery of a rename cut in its second phase", photos,
       [&] {
         // Three moves to the temporary names, then the second move to a new name.
         EXPECT_TRUE(run_child_cut("move_file_no_replace=exit@5",
                                   [&] { return run_cut_at_carry(root_, 0, false, journaled_rename); }));
       },
       [&](const CarryMarks& carry) {
         return recover_interrupted_journals(root_, carry).remainingJournals == 0;
       }},
  };
  for (const auto& op : ops) {
    for (const auto& cut : kCuts) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(op.name) + ", cut " + (*cut.point ? cut.point : cut.after_carry ? "after carry" : "before carry") +
                     " " + std::to_string(n));
        fs::remove_all(shoots_);
        fs::remove_all(root_);
        fs::create_directories(shoots_);
        op.build();
        rate_all();
        op.setup();
        std::string faults = *cut.point ? std::string(cut.point) + "=exit@" + std::to_string(n) : "";
        int nth = *cut.point ? 0 : n;
        bool was_cut = run_child_cut(faults, [&] { return run_cut_at_carry(root_, nth, cut.after_carry, op.run); });
        RecoveryReport r = recover();
        EXPECT_EQ(r.remainingJournals, 0u);
        EXPECT_EQ(misplaced(), std::vector<std::string>{});
        auto tree = test::tree_of(shoots_);
        recover();
        EXPECT_EQ(test::tree_of(shoots_), tree);
        EXPECT_EQ(misplaced(), std::vector<std::string>{}) << "after a second recovery";
        if (!was_cut) break;
        ASSERT_LT(n, 40);
      }
    }
  }
#else
  GTEST_SKIP() << "test seams not compiled";
#endif
}

}  // namespace
}  // namespace zs
