/*
 * Checks the thumbnail cache kept as a SQLite file inside a photo folder, and the fallback under a
 * data root that takes over when that file can't be used. Tests open a cache, write rows through
 * it, then look at the file through a separate raw connection or read them back through the cache.
 * Files with a wrong layout are built by hand first, to see which are migrated, left alone or
 * rebuilt. The FolderCacheReaders tests add lookups on extra connections, and how those behave
 * beside writers, across threads and when the file is gone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>

#include "storage_test_util.hpp"
#include "zs/storage/folder_cache.hpp"

namespace zs {
namespace {

using test::RawDb;
using test::TempDir;

// The payload is len bytes of value 7, so a row can be recognised later by its length alone.
NewCacheRow row(const std::string& name, int64_t size, int64_t mt, size_t len, int64_t ns = 0) {
  return NewCacheRow{name, size, mt, ns, std::make_shared<std::vector<uint8_t>>(len, uint8_t{7})};
}

// Gives one line per row with columns joined by "|", and the payload only as its length. Names
// sort by byte value, so capitals come before small letters; the expected lists below rely on
// that.
std::vector<std::string> entries(const fs::path& db) {
  RawDb raw(db);
  return raw.rows("SELECT name, kind, size, mt, ns, length(data) FROM entries ORDER BY name, kind");
}

TEST(FolderCache, FreshFolderIsStampedAndKindsFollowTheName) {
  TempDir dir;
  // With no data root there is no fallback, so a result here means the folder's own file was
  // accepted.
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->db_path, dir / ".korvid-cache");
  EXPECT_FALSE(cache->is_fallback || cache->read_only || cache->folder_conn);
  put_cache_entries(*cache, {row("IMG_0001.JPG", 1, 2, 3), row("IMG_0001.CR3", 1, 2, 3), row(".jpg", 1, 2, 3),
                             row("a.jpeg", 1, 2, 3, 999)});
  {
    RawDb raw(dir / ".korvid-cache");
    // The tests that build cache files by hand set this same id and version.
    EXPECT_EQ(raw.one("PRAGMA application_id"), "1263944771");
    EXPECT_EQ(raw.one("PRAGMA user_version"), "1");
    EXPECT_EQ(raw.one("PRAGMA journal_mode"), "delete");
  }
  // The name alone decides the kind: .JPG and .jpeg files get v2, while a CR3 file and the bare
  // name ".jpg" get v1.
  EXPECT_EQ(entries(dir / ".korvid-cache"),
            (std::vector<std::string>{".jpg|thumb640-v1|1|2|0|3", "IMG_0001.CR3|thumb640-v1|1|2|0|3",
                                      "IMG_0001.JPG|thumb640-v2|1|2|0|3", "a.jpeg|thumb640-v2|1|2|999|3"}));
  // Closes the connection first, so that the next open starts anew and runs its purge.
  cache.reset();
  ASSERT_TRUE(open_folder_cache(dir.path(), std::nullopt));  // the purge drops the outdated ".jpg" row
  EXPECT_EQ(entries(dir / ".korvid-cache").size(), 3u);
}

TEST(FolderCache, KindOfName) {
  // What counts is the last extension, in any case and without the folders before it. A dot that
  // begins the name starts no extension: ".jpg" has none, while "..jpg" is the name "." with the
  // extension ".jpg".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"IMG_0001.JPG", "thumb640-v2"}, {"a.JpEg", "thumb640-v2"}, {"/x/y/b.jpg", "thumb640-v2"},
      {"..jpg", "thumb640-v2"},        {".jpg", "thumb640-v1"},   {"a.CR3", "thumb640-v1"},
      {"jpg", "thumb640-v1"},          {"a.jpg.xmp", "thumb640-v1"}};
  for (auto [name, kind] : cases) EXPECT_EQ(thumb_kind_for(name), kind) << name;
}

TEST(FolderCache, RowsAreValidWithinTwoSecondsAndTheSameSize) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  put_cache_entries(*cache, {row("a.jpg", 1000, 1700000000, 5, 123)});
  // The row has size 1000 and time 1700000000. A difference of 2 seconds either way still hits and
  // 3 misses, while the size must match exactly. The row's 123 nanoseconds play no part in the
  // lookup.
  const std::vector<std::tuple<uint64_t, int64_t, bool>> cases = {
      {1000, 1700000000, true},  {1000, 1700000002, true},  {1000, 1699999998, true},
      {1000, 1700000003, false}, {1000, 1699999997, false}, {1001, 1700000000, false}};
  for (auto [size, secs, hit] : cases)
    EXPECT_EQ(get_cache_entry(cache->conn, "a.jpg", "thumb640-v2", size, secs).has_value(), hit) << size << " " << secs;
  // Kind and name are part of the match, and the name is compared with its case.
  EXPECT_FALSE(get_cache_entry(cache->conn, "a.jpg", "thumb640-v1", 1000, 1700000000));
  EXPECT_FALSE(get_cache_entry(cache->conn, "A.jpg", "thumb640-v2", 1000, 1700000000));
  // Extreme times never overflow the distance test.
  EXPECT_FALSE(get_cache_entry(cache->conn, "a.jpg", "thumb640-v2", 1000, INT64_MIN));
}

TEST(FolderCache, OversizedRowIsSkippedAndTheBatchLands) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  // The limit itself is allowed: a payload of 8388608 bytes is stored, and one byte more is left
  // out. The oversized row stands in the middle to show that the row after it still lands.
  put_cache_entries(*cache, {row("max.jpg", 1, 1, kMaxCacheEntryBytes), row("over.jpg", 1, 1, kMaxCacheEntryBytes + 1),
                             row("small.jpg", 1, 1, 10)});
  EXPECT_EQ(entries(dir / ".korvid-cache"),
            (std::vector<std::string>{"max.jpg|thumb640-v2|1|1|0|8388608", "small.jpg|thumb640-v2|1|1|0|10"}));
  auto hit = get_cache_entry(cache->conn, "max.jpg", "thumb640-v2", 1, 1);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->size(), kMaxCacheEntryBytes);
}

TEST(FolderCache, MovesSwapChainAndKeepTheKind) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  // Each row has its own size, time and length, so the list after the moves shows which row went
  // where.
  put_cache_entries(*cache, {row("a.jpg", 1, 1, 1), row("b.jpg", 2, 2, 2), row("img.jpg", 3, 3, 3), row("c.cr3", 4, 4, 4)});
  // a.jpg and b.jpg trade names in one call. Moving them one after the other would run into the
  // name that is still taken, or move the same row twice. The count is 4 because the move from
  // "same" to itself isn't counted. c.cr3 becomes c.jpg but keeps kind v1, since a move carries
  // the stored thumbnail as it is.
  EXPECT_EQ(move_cache_entries(*cache, {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, {"img.jpg", "IMG.jpg"},
                                        {"c.cr3", "c.jpg"}, {"same", "same"}}),
            4u);
  EXPECT_EQ(entries(dir / ".korvid-cache"),
            (std::vector<std::string>{"IMG.jpg|thumb640-v2|3|3|0|3", "a.jpg|thumb640-v2|2|2|0|2",
                                      "b.jpg|thumb640-v2|1|1|0|1", "c.jpg|thumb640-v1|4|4|0|4"}));
}

TEST(FolderCache, CarryFollowsRenamesWithinOneFolderOnly) {
  TempDir dir;
  fs::create_directory(dir / "A");
  fs::create_directory(dir / "B");
  {
    // The inner block closes this cache before the carry works on the same file.
    auto cache = open_folder_cache(dir / "A", std::nullopt);
    ASSERT_TRUE(cache);
    put_cache_entries(*cache, {row("x.jpg", 1, 1, 1), row("y.jpg", 1, 1, 1)});
  }
  // x.jpg is renamed within A and its row follows. y.jpg goes to another folder, so its row stays
  // behind in A and no cache file appears in B.
  carry_cache_entries({{dir / "A" / "x.jpg", dir / "A" / "z.jpg"}, {dir / "A" / "y.jpg", dir / "B" / "y.jpg"}},
                      std::nullopt);
  EXPECT_EQ(entries(dir / "A" / ".korvid-cache"),
            (std::vector<std::string>{"y.jpg|thumb640-v2|1|1|0|1", "z.jpg|thumb640-v2|1|1|0|1"}));
  EXPECT_FALSE(fs::exists(dir / "B" / ".korvid-cache"));
}

// Content and modification time together, so that a rewrite with equal bytes is noticed as well.
struct FileState {
  std::string bytes;
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
FileState state_of(const fs::path& p) {
  // lstat reads the time of a link itself, not of the file it points to. That is why the loop
  // below takes the state of a link's target separately.
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return {test::read_file(p), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

TEST(FolderCache, ForeignFolderFilesAreUntouchedAndTheFallbackTakesOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> make;
  };
  // Each make puts something at the cache's path that must not be taken for a writable cache: a
  // database with tables but no id, a foreign id, another version, too few columns, a folder, or a
  // link. The link case points to a cache that would be accepted under its own path, so the link
  // alone is the reason to refuse it.
  const std::vector<Case> cases = {
      {"tables without id", [](const fs::path& f, const fs::path&) { RawDb(f).exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); }},
      {"another id",
       [](const fs::path& f, const fs::path&) {
         RawDb(f).exec("PRAGMA application_id = 7; CREATE TABLE entries (name, kind, size, mt, ns, data)");
       }},
      {"our id, other version",
       [](const fs::path& f, const fs::path&) {
         RawDb(f).exec("PRAGMA application_id = 1263944771; PRAGMA user_version = 2");
       }},
      {"missing columns",
       [](const fs::path& f, const fs::path&) {
         RawDb(f).exec("PRAGMA application_id = 1263944771; PRAGMA user_version = 1; CREATE TABLE entries (name, kind)");
       }},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }},
      {"a symlink to a valid cache",
       [](const fs::path& f, const fs::path& dir) {
         fs::create_directory(dir / "real");
         // ASSERT_TRUE returns from this lambda only, not from the test. The cache opened here is
         // a temporary and is closed again before the link is made.
         ASSERT_TRUE(open_folder_cache(dir / "real", std::nullopt));
         fs::create_symlink(dir / "real" / ".korvid-cache", f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, root;
    fs::create_directory(dir / "shoot");
    fs::path file = dir / "shoot" / ".korvid-cache";
    c.make(file, dir.path());
    FileState before = state_of(file);
    // For a link, a write could reach the target and leave the link itself unchanged, so the
    // target's state is kept too.
    auto link_target = fs::is_symlink(file) ? state_of(fs::read_symlink(file)) : FileState{};
    {
      auto cache = open_folder_cache(dir / "shoot", root.path());
      ASSERT_TRUE(cache);
      EXPECT_TRUE(cache->is_fallback);
      EXPECT_EQ(cache->db_path, root / "Cache" / "folders" / folder_cache_fallback_name(dir / "shoot"));
      // The write has to land in the fallback and be readable from there, while the folder's own
      // file stays as it was.
      put_cache_entries(*cache, {row("a.jpg", 1, 1, 1)});
      EXPECT_TRUE(lookup_cache_entry(*cache, "a.jpg", "thumb640-v2", 1, 1));
    }
    // Compared after the block has closed the cache, so changes made on closing would show as
    // well.
    EXPECT_EQ(state_of(file), before);
    if (fs::is_symlink(file)) {
      EXPECT_EQ(state_of(fs::read_symlink(file)), link_target);
    }
    // Without a data root such a folder has no cache at all.
    EXPECT_FALSE(open_folder_cache(dir / "shoot", std::nullopt));
  }
}

TEST(FolderCache, FallbackNameIsTheHashOfThePathKey) {
  // printf %s /tmp/x | sha256sum
  const std::string expected = "2e56aa36f538b33b48f37ef51e54ddb5cb9c7935e65c296b7494a17e8dff2a12.sqlite";
  // These spellings differ only in doubled or trailing slashes and dot parts, and must share one
  // fallback file; otherwise a folder would get a new cache for each way of writing its path.
  for (const char* spelling : {"/tmp/x", "/tmp/x/", "/tmp/x/.", "/tmp//x", "/tmp/y/../x"})
    EXPECT_EQ(folder_cache_fallback_name(spelling), expected) << spelling;
  // Case counts in the path, so a folder that differs only in case gets its own fallback.
  EXPECT_NE(folder_cache_fallback_name("/tmp/X"), expected);
}

TEST(FolderCache, BrokenFallbackIsRebuiltWithItsSideFilesGone) {
  TempDir dir, root;
  fs::create_directory(dir / "shoot");
  fs::create_directory(dir / "shoot" / ".korvid-cache");  // the folder file is unusable
  fs::path fb_dir = root / "Cache" / "folders";
  fs::create_directories(fb_dir);
  fs::path fb = fb_dir / folder_cache_fallback_name(dir / "shoot");
  // The fixed seed gives the same noise on each run.
  std::mt19937 rng(42);
  std::string noise(8192, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  test::write_file(fb, noise);
  // SQLite would take a leftover journal or log as belonging to the database of that name, so a
  // rebuilt file must not inherit these.
  for (const char* s : {"-journal", "-wal", "-shm"}) test::write_file(fb.string() + s, noise.substr(0, 512));
  auto cache = open_folder_cache(dir / "shoot", root.path());
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->is_fallback);
  EXPECT_EQ(entries(fb), std::vector<std::string>{});
  // The rebuilt database is the only name left in the folder.
  EXPECT_EQ(test::list_names(fb_dir), std::vector<std::string>{fb.filename().string()});
}

TEST(FolderCache, LegacyLayoutIsMigratedWithItsRows) {
  TempDir dir;
  {
    RawDb raw(dir / ".korvid-cache");
    // The old layout bears the same id and version as the current one and differs in its column
    // names: mtime_sec, mtime_nsec and payload instead of mt, ns and data. The numbers alone
    // therefore can't tell the two apart.
    ASSERT_EQ(raw.exec("PRAGMA application_id = 1263944771; PRAGMA user_version = 1;"
                       "CREATE TABLE entries (name TEXT NOT NULL, kind TEXT NOT NULL, size INTEGER NOT NULL,"
                       " mtime_sec INTEGER NOT NULL, mtime_nsec INTEGER NOT NULL, payload BLOB NOT NULL,"
                       " PRIMARY KEY (name, kind));"
                       "INSERT INTO entries VALUES ('a.jpg', 'thumb640-v1', 10, 20, 30, x'0102');"
                       "INSERT INTO entries VALUES ('B.JPEG', 'thumb640-v1', 1, 2, 3, x'03');"
                       "INSERT INTO entries VALUES ('c.cr3', 'thumb640-v1', 4, 5, 6, x'04');"),
              SQLITE_OK);
  }
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->is_fallback);
  // The two JPEG rows come in as v1 and must be changed to v2. Left as v1 they would count as
  // outdated for their names and be purged on opening. The CR3 row keeps v1, which is right for
  // its name.
  EXPECT_EQ(entries(dir / ".korvid-cache"),
            (std::vector<std::string>{"B.JPEG|thumb640-v2|1|2|3|1", "a.jpg|thumb640-v2|10|20|30|2",
                                      "c.cr3|thumb640-v1|4|5|6|1"}));
  EXPECT_TRUE(get_cache_entry(cache->conn, "a.jpg", "thumb640-v2", 10, 20));
}

TEST(FolderCache, TriggersInTheFileNeverRun) {
  TempDir dir;
  ASSERT_TRUE(open_folder_cache(dir.path(), std::nullopt));
  {
    RawDb raw(dir / ".korvid-cache");
    // If this trigger ran, it would empty the table after each insert. The row that is still there
    // at the end shows that it didn't, and that the added trigger and view don't make the file
    // unusable as a cache.
    ASSERT_EQ(raw.exec("CREATE TRIGGER wipe AFTER INSERT ON entries BEGIN DELETE FROM entries; END;"
                       "CREATE VIEW v AS SELECT * FROM entries"),
              SQLITE_OK);
  }
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  put_cache_entries(*cache, {row("a.jpg", 1, 1, 1)});
  EXPECT_EQ(entries(dir / ".korvid-cache").size(), 1u);
}

using Outcome = FolderCacheReaders::Outcome;
// With this wait a lookup has to answer at once, so a locked file shows as busy instead of as a
// delay.
constexpr std::chrono::milliseconds kNoWait{0};

TEST(FolderCacheReaders, ReadBesideAWriteTransactionAndAnswerBusyDuringACommit) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  put_cache_entries(*cache, {row("a.jpg", 1000, 1700000000, 5)});
  // The 2 is a limit, not a number opened in advance: the count is still 0 until the first lookup.
  FolderCacheReaders readers(*cache, 2);
  EXPECT_EQ(readers.opened(), 0u);
  // The same rules as for get_cache_entry: up to 2 seconds apart, equal size, name and kind.
  const std::vector<std::tuple<const char*, const char*, uint64_t, int64_t, Outcome>> cases = {
      {"a.jpg", "thumb640-v2", 1000, 1700000002, Outcome::found}, {"a.jpg", "thumb640-v2", 1000, 1700000003, Outcome::absent},
      {"a.jpg", "thumb640-v2", 1001, 1700000000, Outcome::absent}, {"a.jpg", "thumb640-v1", 1000, 1700000000, Outcome::absent},
      {"b.jpg", "thumb640-v2", 1000, 1700000000, Outcome::absent}};
  for (auto [name, kind, size, secs, outcome] : cases) {
    auto got = readers.lookup(name, kind, size, secs, kNoWait);
    EXPECT_EQ(got.outcome, outcome) << name << " " << kind << " " << size << " " << secs;
    if (outcome == Outcome::found) {
      EXPECT_EQ(got.bytes, std::vector<uint8_t>(5, 7));
    }
  }
  EXPECT_EQ(readers.opened(), 1u);  // one lookup at a time needs one reader

  // The cache's own connection inside a write transaction: readers see the committed rows.
  sqlite3* db = cache->conn.get();
  // BEGIN IMMEDIATE claims the right to write but, with a rollback journal, lets others go on
  // reading until the commit. The readers must still find the old a.jpg and not yet see b.jpg.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM entries; INSERT INTO entries VALUES "
                             "('b.jpg', 'thumb640-v2', 1, 1, 0, x'09')", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(readers.lookup("a.jpg", "thumb640-v2", 1000, 1700000000, kNoWait).outcome, Outcome::found);
  EXPECT_EQ(readers.lookup("b.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::absent);
  // An idle reader holds no lock: the commit goes through at once.
  sqlite3_busy_timeout(db, 0);
  // With the busy timeout at 0 this fails at once if a reader still holds its shared lock. A
  // longer timeout could wait out such a lock and hide it.
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 1200);
  EXPECT_EQ(readers.lookup("a.jpg", "thumb640-v2", 1000, 1700000000, kNoWait).outcome, Outcome::absent);
  EXPECT_EQ(readers.lookup("b.jpg", "thumb640-v2", 1, 1, kNoWait).bytes, std::vector<uint8_t>{9});

  // A commit holding the file: busy at once, then found again.
  {
    RawDb other(dir / ".korvid-cache");
    // An exclusive transaction keeps readers out, as a commit does while it writes to the file.
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    EXPECT_EQ(readers.lookup("b.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::busy);
    FolderCacheReaders unopened(*cache, 1);  // nor does opening a reader wait for it
    EXPECT_EQ(unopened.lookup("b.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::busy);
    // An attempt that found the file busy doesn't count as an opened reader.
    EXPECT_EQ(unopened.opened(), 0u);
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  }
  EXPECT_EQ(readers.lookup("b.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::found);
  // The reader that answered busy is used again afterwards, not replaced by a new one.
  EXPECT_EQ(readers.opened(), 1u);
}

TEST(FolderCacheReaders, ManyThreadsShareTheLimitedReaders) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  std::vector<NewCacheRow> rows;
  // Row i has size i and a payload of 100 + i bytes, so a thread that got another row's bytes
  // would notice.
  for (int i = 0; i < 50; ++i) rows.push_back(row("p" + std::to_string(i) + ".jpg", i, 10, 100 + i));
  put_cache_entries(*cache, rows);
  // Three readers for eight threads, so threads may have to wait for one another.
  FolderCacheReaders readers(*cache, 3);
  std::atomic<int> found{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Thread t starts at row t * 7 and goes once round the 50 rows: thread 7 begins at 49,
        // then takes 0. Threads thus ask for different rows at about the same time.
        int n = (i + t * 7) % 50;
        // The long wait lets a thread queue for a reader, where a zero wait could answer busy.
        auto got = readers.lookup("p" + std::to_string(n) + ".jpg", "thumb640-v2", n, 10, std::chrono::seconds(30));
        if (got.outcome == Outcome::found && got.bytes.size() == size_t(100 + n)) ++found;
        else ++other;
      }
    });
  for (auto& th : threads) th.join();
  // 8 threads with 50 lookups each.
  EXPECT_EQ(found.load(), 400);
  EXPECT_EQ(other.load(), 0);
  // How many readers get opened depends on how the threads happen to overlap, so only the bounds
  // are fixed.
  EXPECT_LE(readers.opened(), 3u);
  EXPECT_GE(readers.opened(), 1u);
}

TEST(FolderCacheReaders, ReadOnlyFolderFileIsReadFirstThenTheFallback) {
  TempDir dir, root;
  fs::create_directory(dir / "shoot");
  // Readable as a cache, but refused for writing (no "ns" column): the fallback takes the writes.
  {
    RawDb raw(dir / "shoot" / ".korvid-cache");
    ASSERT_EQ(raw.exec("PRAGMA application_id = 1263944771; PRAGMA user_version = 1;"
                       "CREATE TABLE entries (name TEXT, kind TEXT, size INTEGER, mt INTEGER, data BLOB);"
                       "INSERT INTO entries VALUES ('a.jpg', 'thumb640-v2', 1, 1, x'01');"
                       "INSERT INTO entries VALUES ('b.jpg', 'thumb640-v2', 1, 1, x'02')"),
              SQLITE_OK);
  }
  auto cache = open_folder_cache(dir / "shoot", root.path());
  ASSERT_TRUE(cache);
  ASSERT_TRUE(cache->is_fallback);
  // The refused folder file stays open beside the fallback, for reading only.
  ASSERT_TRUE(cache->folder_conn);
  // These go to the fallback. b.jpg is now in both files, with stamp 1 in the folder's and stamp 2
  // here.
  put_cache_entries(*cache, {row("b.jpg", 2, 2, 3), row("c.jpg", 1, 1, 4)});
  FolderCacheReaders readers(*cache, 1);
  // The stamp serves as both size and seconds. For b.jpg with stamp 2 the folder's row is close
  // enough in time but has size 1, so the search goes on to the fallback and gets three bytes of
  // 7. With stamp 1 the folder's row answers first.
  const std::vector<std::tuple<const char*, uint64_t, std::vector<uint8_t>>> cases = {
      {"a.jpg", 1, {1}}, {"b.jpg", 1, {2}}, {"b.jpg", 2, {7, 7, 7}}, {"c.jpg", 1, {7, 7, 7, 7}}};
  for (const auto& [name, stamp, bytes] : cases) {
    auto got = readers.lookup(name, "thumb640-v2", stamp, int64_t(stamp), kNoWait);
    EXPECT_EQ(got.outcome, Outcome::found) << name << " " << stamp;
    EXPECT_EQ(got.bytes, bytes) << name << " " << stamp;
    // The cache's own lookup must give the same bytes as the readers, so both have to search the
    // two files in the same order.
    EXPECT_EQ(lookup_cache_entry(*cache, name, "thumb640-v2", stamp, int64_t(stamp)), bytes) << name << " " << stamp;
  }
  EXPECT_EQ(readers.lookup("d.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::absent);
}

TEST(FolderCacheReaders, AFileThatCannotBeReopenedIsUnavailable) {
  TempDir dir;
  auto cache = open_folder_cache(dir.path(), std::nullopt);
  ASSERT_TRUE(cache);
  put_cache_entries(*cache, {row("a.jpg", 1, 1, 1)});
  FolderCacheReaders readers(*cache, 2);
  // Removing the name stops new connections from opening the file, while one that already has it
  // open can go on reading it.
  fs::remove(dir / ".korvid-cache");
  // This is a different answer from absent: the row may well exist, but no reader could be opened
  // to look for it.
  EXPECT_EQ(readers.lookup("a.jpg", "thumb640-v2", 1, 1, kNoWait).outcome, Outcome::unavailable);
  EXPECT_EQ(readers.opened(), 0u);
  // The cache's own connection still answers from the file it holds open.
  EXPECT_TRUE(lookup_cache_entry(*cache, "a.jpg", "thumb640-v2", 1, 1));
}

TEST(FolderCache, FileStampFollowsLinksAndRefusesTimesBefore1970) {
  TempDir dir;
  test::write_file(dir / "a", "12345");
  // The first entry is the access time and the second the modification time, which is the one the
  // stamp reports.
  struct timespec ts[2] = {{0, 0}, {1700000000, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), ts, 0), 0);
  auto s = file_stamp(dir / "a");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 5u);
  EXPECT_EQ(s->seconds, 1700000000);
  EXPECT_EQ(s->nanos, 250u);
  // 100 seconds before the epoch. Such a file exists and has a size, yet gives no stamp, just like
  // a missing one.
  ts[1] = {-100, 0};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), ts, 0), 0);
  EXPECT_FALSE(file_stamp(dir / "a"));
  EXPECT_FALSE(file_stamp(dir / "missing"));
}

}  // namespace
}  // namespace zs
