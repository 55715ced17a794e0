/*
 * Exercises the marks store, which keeps ratings and picks per photo path in marks.sqlite, through
 * its public calls, and checks the outcome mostly by reading the database over a second, raw
 * connection. Each rating or pick call draws one revision from a counter in the meta table, and
 * the expected rows spell out those numbers, so the order of calls within a test matters. Moves,
 * folder rekeys and roll backs must carry marks with their revisions unchanged. The later tests
 * fork processes that share one data root, then open the store on unusual or unusable roots.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>

#include "storage_test_util.hpp"
#include "zs/storage/marks_store.hpp"

namespace zs {
namespace {

using test::RawDb;
using test::TempDir;

// Gives each test a fresh store and a separate folder for photo paths. Many of those paths name no
// file at all: marks can be stored for them, just without a file identity.
class Marks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_marks_store(root_.path());
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
  }
  fs::path p(const std::string& name) const { return files_.path() / name; }
  // Rows are looked up by the plain path text, which is the stored key for the paths used here.
  std::string key(const std::string& name) const { return p(name).string(); }
  // rating|rating_rev|picked|picked_rev of one row.
  std::string row(const std::string& name) {
    RawDb db(root_ / "marks.sqlite");
    return db.one("SELECT rating, rating_rev, picked, picked_rev FROM marks WHERE path_key = '" + key(name) + "'");
  }
  std::string meta(const std::string& k) {
    RawDb db(root_ / "marks.sqlite");
    return db.one("SELECT value FROM meta WHERE key = '" + k + "'");
  }
  // Members are destroyed in reverse order, so store_ goes before the folder that holds its
  // database.
  TempDir root_, files_;
  MarksStore store_;
};

TEST_F(Marks, OneRevisionPerCallAndUpsertsKeepTheOtherMark) {
  // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(store_uuid(store_),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(meta("next_rev"), "1");
  // The rating 9 is cut down to 5. Three paths in one call share revision 1, and the counter moves
  // on by one, not by three.
  ASSERT_TRUE(store_rating(store_, {p("a"), p("b"), p("c")}, 9));
  for (auto n : {"a", "b", "c"}) EXPECT_EQ(row(n), "5|1|0|") << n;
  EXPECT_EQ(meta("next_rev"), "2");
  {
    RawDb db(root_ / "marks.sqlite");
    // Write-ahead logging is recorded in the database file, so this second connection would report
    // "wal" if the store had switched it on.
    EXPECT_EQ(db.one("PRAGMA journal_mode"), "delete");
  }
  // The pick takes revision 2 and leaves the rating at revision 1, since each mark has a revision
  // of its own.
  ASSERT_TRUE(store_pick(store_, {p("a")}, true));
  EXPECT_EQ(row("a"), "5|1|1|2");
  ASSERT_TRUE(store_pick(store_, {p("d")}, false));  // unpick creates a row that holds marks
  EXPECT_EQ(row("d"), "0||0|3");
  // Paths without a row are left out of the result, so two of the three come back.
  auto batch = read_marks_batch(store_, {p("a"), p("d"), p("none")});
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[key("d")].picked_rev, 3);
  // Reopening keeps the identity and the counter.
  std::string uuid = store_uuid(store_);
  auto again = open_marks_store(root_.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(store_uuid(*again), uuid);
  // Three writing calls have drawn 1 to 3, and reopening draws nothing.
  EXPECT_EQ(meta("next_rev"), "4");
}

TEST_F(Marks, IdentityFilledLaterAndKeptWhenUnreadable) {
  // Reads 1 for each identity column that is NULL. The query needs no path, as the test keeps a
  // single row.
  auto ident = [&] {
    RawDb db(root_ / "marks.sqlite");
    return db.one("SELECT vol_id IS NULL, file_idx IS NULL FROM marks");
  };
  ASSERT_TRUE(store_rating(store_, {p("x.jpg")}, 1));
  EXPECT_EQ(ident(), "1|1");
  test::write_file(p("x.jpg"), "x");
  ASSERT_TRUE(store_rating(store_, {p("x.jpg")}, 2));
  EXPECT_EQ(ident(), "0|0");
  // With the file gone its identity can't be read. The pick must then keep the stored identity
  // rather than overwrite it with NULL.
  fs::remove(p("x.jpg"));
  ASSERT_TRUE(store_pick(store_, {p("x.jpg")}, true));
  EXPECT_EQ(ident(), "0|0");
}

TEST_F(Marks, MissingCounterDrawsOneAndStoredValuesAreClampedOnRead) {
  {
    RawDb db(root_ / "marks.sqlite");
    // Without a counter the next call starts from 1 and stores 2, just as on a fresh store.
    db.exec("DELETE FROM meta WHERE key = 'next_rev'");
  }
  ASSERT_TRUE(store_rating(store_, {p("a")}, 3));
  EXPECT_EQ(row("a"), "3|1|0|");
  EXPECT_EQ(meta("next_rev"), "2");
  {
    RawDb db(root_ / "marks.sqlite");
    // Values no store call would write. On read, -2 becomes 0 and any nonzero pick counts as
    // picked.
    db.exec("UPDATE marks SET rating = -2, picked = 7");
  }
  auto m = read_mark(store_, key("a"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mark.rating, 0);
  EXPECT_TRUE(m->mark.picked);
}

TEST_F(Marks, WriteLockHeldElsewhereFailsBusyAndLeavesCounter) {
  RawDb other(root_ / "marks.sqlite");
  // The exclusive lock stays until the COMMIT below, so the store's write cannot get through
  // however long it waits.
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  auto r = store_rating(store_, {p("a")}, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().primary_code(), SQLITE_BUSY) << r.error().message;
  // Must come before the checks: an exclusive lock would shut out their reading connections as
  // well. The counter still at 1 shows that a refused write uses up no revision.
  other.exec("COMMIT");
  EXPECT_EQ(meta("next_rev"), "1");
  EXPECT_EQ(row("a"), "<none>");
}

TEST_F(Marks, BatchReadsInChunksOf500) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 1201; ++i) paths.push_back(p("IMG_" + std::to_string(i) + ".CR3"));
  // One marked path in each chunk: 1201 paths split into 500, 500 and 201.
  ASSERT_TRUE(store_rating(store_, {paths[0], paths[600], paths[1200]}, 4));
  std::vector<std::string> statements;
  // The sink is set before a second store is opened, and what that opening executed is cleared, so
  // that just the batch's own statements are counted.
  set_sql_trace_sink([&](std::string_view s) { statements.emplace_back(s); });
  auto traced = open_marks_store(root_.path());
  ASSERT_TRUE(traced);
  statements.clear();
  auto batch = read_marks_batch(*traced, paths);
  set_sql_trace_sink({});
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_TRUE(batch.contains(paths[1200].string()));
  ASSERT_EQ(statements.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The last statement has as many placeholders as paths are left; it is not padded to 500.
    size_t n = i < 2 ? 500 : 201;
    EXPECT_NE(statements[i].find("IN (?1,?2,"), std::string::npos);
    EXPECT_TRUE(statements[i].ends_with(",?" + std::to_string(n) + ")")) << i;
  }
}

TEST_F(Marks, MovesReadEverythingBeforeWriting) {
  ASSERT_TRUE(store_rating(store_, {p("a")}, 1));
  ASSERT_TRUE(store_rating(store_, {p("b")}, 2));
  // Moving row by row would overwrite b before its marks were read. Each rating arrives with its
  // own revision: a ends with 2 at revision 2.
  ASSERT_TRUE(move_marks(store_, {{p("a"), p("b")}, {p("b"), p("a")}}));  // swap
  EXPECT_EQ(row("a"), "2|2|0|");
  EXPECT_EQ(row("b"), "1|1|0|");
  ASSERT_TRUE(move_marks(store_, {{p("a"), p("c")}, {p("b"), p("a")}}));  // chain
  EXPECT_EQ(row("c"), "2|2|0|");
  EXPECT_EQ(row("a"), "1|1|0|");
  EXPECT_EQ(row("b"), "<none>");
  ASSERT_TRUE(move_marks(store_, {{p("unmarked"), p("c")}}));  // leaves the target alone
  EXPECT_EQ(row("c"), "2|2|0|");
  ASSERT_TRUE(move_marks(store_, {{p("a"), p("c")}}));  // replaces the target's marks
  EXPECT_EQ(row("c"), "1|1|0|");
  EXPECT_EQ(meta("next_rev"), "3");  // moves draw no revision
  ASSERT_TRUE(delete_marks(store_, {p("c")}));
  EXPECT_EQ(row("c"), "<none>");
}

// A roll back's carry (`keep`) never replaces marks that are already in place:
// carried twice, or onto a path with marks of its own, it leaves them.
TEST_F(Marks, KeepingMovesAndRekeysLeaveMarksInPlace) {
  ASSERT_TRUE(store_rating(store_, {p("new")}, 3));
  ASSERT_TRUE(store_rating(store_, {p("old")}, 5));
  ASSERT_TRUE(store_rating(store_, {p("lone")}, 2));
  // "new" already has marks, so "old" keeps its row; "back" is free, so the row of "lone" moves
  // there.
  ASSERT_TRUE(move_marks(store_, {{p("old"), p("new")}, {p("lone"), p("back")}}, ExistingMarks::keep));
  EXPECT_EQ(row("new"), "3|1|0|");  // kept
  EXPECT_EQ(row("old"), "5|2|0|");  // stays where it was
  EXPECT_EQ(row("back"), "2|3|0|");
  EXPECT_EQ(row("lone"), "<none>");
  ASSERT_TRUE(move_marks(store_, {{p("lone"), p("back")}}, ExistingMarks::keep));  // again: nothing to carry
  EXPECT_EQ(row("back"), "2|3|0|");

  const fs::path S = files_.path() / "S", T = files_.path() / "T";
  ASSERT_TRUE(store_rating(store_, {S / "a", S / "b"}, 1));
  ASSERT_TRUE(store_rating(store_, {T / "b"}, 4));
  // Pairs run from old to new folder, here T to S. T/b finds S/b taken, and there is no other row
  // below T, so nothing moves.
  auto n = carry_marks(store_, {{T.string(), S.string()}}, MarksCarry::folders_back);
  ASSERT_TRUE(n);
  RawDb db(root_ / "marks.sqlite");
  auto rating_under = [&](const fs::path& f) {
    return db.one("SELECT rating FROM marks WHERE path_key = '" + f.string() + "'");
  };
  EXPECT_EQ(rating_under(S / "b"), "1");  // kept: T/b stays
  EXPECT_EQ(rating_under(T / "b"), "4");
  // In the other direction S/a finds a free place and moves, while S/b stays because T/b is taken.
  ASSERT_TRUE(carry_marks(store_, {{S.string(), T.string()}}, MarksCarry::folders_back));
  EXPECT_EQ(rating_under(T / "a"), "1");
  EXPECT_EQ(rating_under(T / "b"), "4");
  EXPECT_EQ(rating_under(S / "a"), "<none>");
  EXPECT_EQ(rating_under(S / "b"), "1");
}

// `same_file` takes only rows stored for the file now at the new path: a chain
// a -> b -> c carried once, and not a second time.
TEST_F(Marks, SameFileMovesCarryAChainOnce) {
  for (const char* n : {"a", "b"}) test::write_file(p(n), n);
  ASSERT_TRUE(store_rating(store_, {p("a")}, 1));
  ASSERT_TRUE(store_rating(store_, {p("b")}, 2));
  // b has to make way before a can take its name. The marks are still under the old paths at this
  // point.
  fs::rename(p("b"), p("c"));
  fs::rename(p("a"), p("b"));
  const PathPairs chain = {{p("a"), p("b")}, {p("b"), p("c")}};
  // In the second round the row at b belongs to the file now at b, not to the one at c, so it
  // stays. Moving by path alone would put rating 1 on c.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(move_marks(store_, chain, ExistingMarks::same_file));
    EXPECT_EQ(row("a"), "<none>");
    EXPECT_EQ(row("b"), "1|1|0|");
    EXPECT_EQ(row("c"), "2|2|0|");
  }
}

TEST_F(Marks, CopyGetsFreshRevisionsOfTheMarksItHas) {
  ASSERT_TRUE(store_rating(store_, {p("a")}, 4));
  ASSERT_TRUE(copy_marks_to(store_, p("a"), p("copy")));
  // The copy takes revision 2 for its rating. Its pick revision stays empty, as the source was
  // never picked. Copying an unmarked photo draws no revision.
  EXPECT_EQ(row("copy"), "4|2|0|");
  ASSERT_TRUE(copy_marks_to(store_, p("unmarked"), p("copy2")));
  EXPECT_EQ(row("copy2"), "<none>");
  EXPECT_EQ(meta("next_rev"), "3");
}

TEST_F(Marks, ByIdentityTakesRowsWhosePathIsGoneOrStillThatFile) {
  test::write_file(p("x.jpg"), "x");
  test::write_file(p("y.jpg"), "y");
  ASSERT_TRUE(store_rating(store_, {p("x.jpg")}, 2));
  ASSERT_TRUE(store_pick(store_, {p("x.jpg")}, true));
  ASSERT_TRUE(store_rating(store_, {p("y.jpg")}, 5));
  // An outside rename of x.jpg: found by identity.
  fs::rename(p("x.jpg"), p("renamed.jpg"));
  // The new path has no row of its own, and the path in the matching row no longer exists.
  PhotoMark m = read_marks_by_identity(store_, p("renamed.jpg"));
  EXPECT_EQ(m.rating, 2);
  EXPECT_TRUE(m.picked);
  // A row claiming the identity of y.jpg whose own path is another live file
  // (an inode number reused) is not taken, even with the largest revisions.
  auto y = path_identity(p("y.jpg"));
  ASSERT_TRUE(y);
  test::write_file(p("other.jpg"), "o");
  {
    RawDb db(root_ / "marks.sqlite");
    // Gives the row for other.jpg the identity of y.jpg, with rating 1 at revision 100 against
    // rating 5 at revision 3.
    db.exec("INSERT INTO marks VALUES ('" + key("other.jpg") + "', '" + key("other.jpg") + "', " +
            std::to_string(y->first) + ", " + std::to_string(y->second) + ", 1, 0, 100, NULL)");
  }
  fs::rename(p("y.jpg"), p("moved-y.jpg"));
  EXPECT_EQ(read_marks_by_identity(store_, p("moved-y.jpg")).rating, 5);
  // With that other file gone, the larger revision sum wins.
  fs::remove(p("other.jpg"));
  EXPECT_EQ(read_marks_by_identity(store_, p("moved-y.jpg")).rating, 1);
  // A key row that holds no marks still wins over the identity.
  {
    RawDb db(root_ / "marks.sqlite");
    db.exec("INSERT INTO marks (path_key, display_path) VALUES ('" + key("moved-y.jpg") + "', 'x')");
  }
  // The row found by path settles the answer even though it is empty; the matching identities are
  // not consulted.
  EXPECT_EQ(read_marks_by_identity(store_, p("moved-y.jpg")), PhotoMark{});
  EXPECT_EQ(read_marks_by_identity(store_, p("nothing.jpg")), PhotoMark{});
}

TEST_F(Marks, RekeyMatchesWholeComponentsAndDeepestFolderWins) {
  const fs::path S = files_.path() / "S";
  // Day10 shares the first letters of Day1, and day1 differs in case. Neither may be taken for
  // Day1, so one row changes and its revision stays 1.
  ASSERT_TRUE(store_rating(store_, {S / "Day1" / "x", S / "Day10" / "x", S / "day1" / "x"}, 3));
  auto n = rekey_marks_under_folder(store_, {{S / "Day1", S / "Day 1"}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  RawDb db(root_ / "marks.sqlite");
  auto keys = db.rows("SELECT path_key, display_path, rating_rev FROM marks ORDER BY path_key");
  const std::string s = S.string();
  EXPECT_EQ(keys, (std::vector<std::string>{s + "/Day 1/x|" + s + "/Day 1/x|1", s + "/Day10/x|" + s + "/Day10/x|1",
                                            s + "/day1/x|" + s + "/day1/x|1"}));
  EXPECT_EQ(*rekey_marks_under_folder(store_, {{S / "None", S / "Other"}}), 0u);

  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    TempDir root;
    auto st = open_marks_store(root.path());
    ASSERT_TRUE(st);
    ASSERT_TRUE(store_rating(*st, {S / "Day1" / "a", S / "b"}, 1));
    // S/Day1/a lies below both source folders and must follow the deeper one to "S 2024/Day 1/a",
    // in whichever order the pairs are given. S/b follows the outer pair.
    PathPairs pairs = {{S, files_.path() / "S 2024"}, {S / "Day1", files_.path() / "S 2024" / "Day 1"}};
    if (reversed) std::swap(pairs[0], pairs[1]);
    EXPECT_EQ(*rekey_marks_under_folder(*st, pairs), 2u);
    RawDb d(root / "marks.sqlite");
    EXPECT_EQ(d.rows("SELECT display_path FROM marks ORDER BY display_path"),
              (std::vector<std::string>{files_.path().string() + "/S 2024/Day 1/a", files_.path().string() + "/S 2024/b"}));
  }
}

// Two processes on one data root: every write is taken (the busy timeout
// covers the write lock) and every acknowledged write is stored.
TEST(MarksTwoProcesses, ConcurrentWritersAreAllStored) {
  // Ten thousand synced commits: on a memory file system where there is one.
  TempDir root(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"), files;
  // Creates the database up front, so the children compete for writes, not for setup. The handle
  // is closed before the fork, because an SQLite connection must not be carried into a child.
  ASSERT_TRUE(open_marks_store(root.path()));
  constexpr int kWrites = 5000;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      auto store = open_marks_store(root.path());
      if (!store) ::_exit(100);
      // Sent back as the exit status, which holds just eight bits. The cap of 99 keeps 256
      // refusals from reading as 0 and leaves 100 free for a store that did not open.
      int refused = 0;
      for (int i = 0; i < kWrites; ++i) {
        fs::path photo = files.path() / ("p" + std::to_string(k) + "-" + std::to_string(i));
        if (auto r = store_rating(*store, {photo}, static_cast<uint8_t>(1 + i % 5)); !r) {
          if (refused++ == 0) std::fprintf(stderr, "write %d refused: %s\n", i, r.error().message.c_str());
        }
      }
      ::_exit(refused > 99 ? 99 : refused);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused writes (100: no store)";
  }
  RawDb db(root / "marks.sqlite");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM marks"), std::to_string(2 * kWrites));
  // As many distinct revisions as rows: the two processes never drew the same number.
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT rating_rev) FROM marks"), std::to_string(2 * kWrites));
  // Spot checks at 0, 997 and so on up to 4985. For 997 the rating is 1 + 997 % 5 = 3.
  for (int i = 0; i < kWrites; i += 997) {
    std::string want = std::to_string(1 + i % 5);
    for (int k = 0; k < 2; ++k) {
      std::string name = "p" + std::to_string(k) + "-" + std::to_string(i);
      EXPECT_EQ(db.one("SELECT rating FROM marks WHERE path_key = '" + (files.path() / name).string() + "'"), want);
    }
  }
}

// Processes starting together on a fresh data root: each opens the store,
// and all of them agree on its identity.
TEST(MarksTwoProcesses, FreshStoreOpenedByConcurrentStarters) {
  constexpr int kRounds = 30, kKids = 4;
  for (int round = 0; round < kRounds; ++round) {
    TempDir root(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    int pipes[kKids][2];
    pid_t kids[kKids];
    for (int k = 0; k < kKids; ++k) {
      // Created before the fork, so that parent and child share it. The child sends back its
      // store's UUID or the error text.
      ASSERT_EQ(::pipe(pipes[k]), 0);
      kids[k] = ::fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        auto store = open_marks_store(root.path());
        std::string out = store ? store_uuid(*store) : "error: " + store.error().message;
        (void)!::write(pipes[k][1], out.data(), out.size());
        ::_exit(store ? 0 : 1);
      }
      ::close(pipes[k][1]);
    }
    std::set<std::string> uuids;
    for (int k = 0; k < kKids; ++k) {
      char buf[256];
      // One read is enough, as the child sends its short text in a single write. The parent has
      // closed its own write end, so a child that dies silently gives end of file instead of a
      // hang.
      ssize_t n = ::read(pipes[k][0], buf, sizeof buf);
      ::close(pipes[k][0]);
      int status = 0;
      ASSERT_EQ(::waitpid(kids[k], &status, 0), kids[k]);
      std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << got;
      uuids.insert(got);
    }
    // An error text or an empty answer would also count as a second entry here.
    EXPECT_EQ(uuids.size(), 1u) << "round " << round;
    RawDb db(root / "marks.sqlite");
    EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'store_uuid'"), *uuids.begin());
  }
}

TEST(MarksOpen, RootTextIsNeverReadAsAUri) {
  TempDir dir;
  fs::path old = fs::current_path();
  // The root below is relative, so it has to resolve inside the temporary folder. The old
  // directory is restored before any assertion can leave the test.
  fs::current_path(dir.path());
  auto store = open_marks_store("file:R?mode=memory&vfs=unix-none");
  fs::current_path(old);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE(store_rating(*store, {"/x"}, 1));
  // Read as a URI, the text would ask for an in-memory database and leave no file. It must be an
  // ordinary folder name, question mark included.
  EXPECT_TRUE(fs::is_regular_file(dir / "file:R?mode=memory&vfs=unix-none" / "marks.sqlite"));
}

TEST(MarksOpen, FailsWithoutAUsableRoot) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(open_marks_store(dir / "file"));
  // The byte 0xff never occurs in valid UTF-8.
  EXPECT_FALSE(open_marks_store(dir / (std::string("\xff") + "bad")));
  // The root itself is usable this time, but the file in it lacks the SQLite header and must be
  // refused, not replaced.
  test::write_file(dir / "marks.sqlite", std::string(4096, 'x'));
  EXPECT_FALSE(open_marks_store(dir.path()));
}

}  // namespace
}  // namespace zs
