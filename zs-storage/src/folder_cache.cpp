/*
 * Stores blobs by file name and kind in an SQLite file inside the folder they describe, or in one
 * under the data root when that file cannot be written. open_folder_cache picks the file and
 * yields a FolderCache, on whose connections the lookups, puts, deletes and moves then work. A
 * stored row answers a lookup only while the size and modification time still fit.
 * FolderCacheReaders serves concurrent lookups from the same files through a limited pool of
 * read-only connections, shared under one lock. Batches of changes run in a single immediate
 * transaction.
 */
#include "zs/storage/folder_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "sqlite_util.hpp"
#include "zs/core/digest.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

using sql::Stmt;

// mt and ns take the seconds and nanoseconds of the modification time, as the copy in kMigration
// shows. The key starts with name, so a search by name alone can use it too.
constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS entries (\n"
    "name TEXT NOT NULL,\n"
    "kind TEXT NOT NULL,\n"
    "size INTEGER NOT NULL,\n"
    "mt INTEGER NOT NULL,\n"
    "ns INTEGER NOT NULL,\n"
    "data BLOB NOT NULL,\n"
    "PRIMARY KEY (name, kind)\n"
    ") WITHOUT ROWID;";

// Copies a table with the mtime_sec and payload columns into one shaped like kTable, which then
// takes over its name. A thumb640-v1 row of "A.JPG" arrives as thumb640-v2, one of "a.png" keeps
// its kind. OR REPLACE is needed because a JPEG name may hold both kinds, which then meet on one
// key. It has to run inside a transaction, since the old table is gone before the new one has its
// name.
constexpr const char* kMigration =
    "DROP TABLE IF EXISTS entries_v2;\n"
    "CREATE TABLE entries_v2 (\n"
    "name TEXT NOT NULL,\n"
    "kind TEXT NOT NULL,\n"
    "size INTEGER NOT NULL,\n"
    "mt INTEGER NOT NULL,\n"
    "ns INTEGER NOT NULL,\n"
    "data BLOB NOT NULL,\n"
    "PRIMARY KEY (name, kind)\n"
    ") WITHOUT ROWID;\n"
    "INSERT OR REPLACE INTO entries_v2 (name, kind, size, mt, ns, data)\n"
    "SELECT name,\n"
    "CASE\n"
    "WHEN kind = 'thumb640-v1' AND (lower(name) LIKE '%.jpg' OR lower(name) LIKE '%.jpeg')\n"
    "THEN 'thumb640-v2'\n"
    "ELSE kind\n"
    "END,\n"
    "size, mtime_sec, mtime_nsec, payload\n"
    "FROM entries;\n"
    "DROP TABLE entries;\n"
    "ALTER TABLE entries_v2 RENAME TO entries;";

// thumb_kind_for gives a name such as "a.jpg" the kind thumb640-v2. As kind is part of the key, a
// new write would not replace a v1 row of that name, so it has to be deleted.
constexpr const char* kPurge =
    "DELETE FROM entries WHERE kind = 'thumb640-v1' AND (lower(name) LIKE '%.jpg' OR lower(name) LIKE '%.jpeg')";
// matching_entry reads these columns by position: 0 is size, 1 is mt, 2 is data.
constexpr const char* kLookup = "SELECT size, mt, data FROM entries WHERE name = ?1 AND kind = ?2";
constexpr const char* kRowsOfName = "SELECT kind, size, mt, ns, data FROM entries WHERE name = ?1";
constexpr const char* kDeleteName = "DELETE FROM entries WHERE name = ?1";
constexpr const char* kWrite =
    "INSERT OR REPLACE INTO entries (name, kind, size, mt, ns, data)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Only sqlite comes with a result code, which open_folder_cache tests for a damaged file. foreign
// is a database that opened but is not one of ours, and it is left alone.
enum class OpenFailure { sqlite, foreign, invalid_path };
struct PrepareError {
  OpenFailure what;
  int code = 0;
};

// A cache file can come from a card or a download: nothing it defines may run
// on our connection, and its limits hold before the first statement.
void configure_cache_connection(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // Bounds any string, blob or row, so an oversized value in the file makes the statement fail
  // instead of filling memory.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kCacheLengthLimit);
  (void)sql::exec(db, "PRAGMA trusted_schema = 'OFF'");
  (void)sql::exec(db, "PRAGMA cache_size = -2048");
}

DbResult<std::vector<std::string>> table_columns(sqlite3* db) {
  auto st = ZS_TRY(Stmt::prepare(db, "PRAGMA table_info('entries')"));
  if (sqlite3_bind_parameter_count(st.get()) != 0) return std::unexpected(DbError{SQLITE_ERROR, "unexpected parameters"});
  std::vector<std::string> cols;
  for (;;) {
    auto row = ZS_TRY(st.step());
    if (!row) break;
    if (st.type(1) != SQLITE_TEXT) return std::unexpected(DbError{SQLITE_MISMATCH, "column name is not text"});
    cols.push_back(st.text(1));
  }
  return cols;
}

bool has(const std::vector<std::string>& cols, std::string_view name) {
  for (const auto& c : cols)
    if (c == name) return true;
  return false;
}

// True when lstat succeeds and shows something other than a regular file.
bool exists_but_not_plain_file(const fs::path& p) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the cache file's place counts as not plain
  // even if it leads to a regular file.
  if (::lstat(p.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode);
}
// A missing file gives false here and in exists_but_not_plain_file: the writing open may then
// create it, while the read-only open gives up.
bool is_plain_file(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens or creates the cache at `path` for writing and brings its table to the current columns.
// The identity checks come before the first statement that changes the file, so a database of
// another program keeps its content.
std::expected<FolderCache, PrepareError> prepare_folder_cache_schema(const fs::path& path, bool fallback) {
  auto sqlite_fail = [](const DbError& e) { return std::unexpected(PrepareError{OpenFailure::sqlite, e.code}); };
  auto foreign = [] { return std::unexpected(PrepareError{OpenFailure::foreign, 0}); };
  if (exists_but_not_plain_file(path)) return std::unexpected(PrepareError{OpenFailure::invalid_path, 0});
  auto opened = open_sqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!opened) {
    // The start of the message is all that tells a bad path from an SQLite failure here, so it has
    // to agree with the text open_sqlite produces.
    if (opened.error().message.starts_with("path is not valid"))
      return std::unexpected(PrepareError{OpenFailure::invalid_path, 0});
    return sqlite_fail(opened.error());
  }
  SqliteDb conn = std::move(*opened);
  sqlite3* db = conn.get();
  // SQLite quietly opens a write-protected file read-only, and a rollback
  // journal needs a writable folder: either way this file cannot take writes.
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Creating a journal in a folder takes write and search permission together. SQLITE_READONLY is
  // not among the codes for which open_folder_cache deletes a fallback and starts over.
  if (sqlite3_db_readonly(db, "main") == 1 || ::access(parent.c_str(), W_OK | X_OK) != 0)
    return sqlite_fail(DbError{SQLITE_READONLY, "attempt to write a readonly database"});
  sqlite3_busy_timeout(db, 1200);
  configure_cache_connection(db);
  auto app_id = sql::pragma_int(db, "application_id");
  if (!app_id) return sqlite_fail(app_id.error());
  auto user_version = sql::pragma_int(db, "user_version");
  if (!user_version) return sqlite_fail(user_version.error());
  // 0 is SQLite's default id: the file is either new or belongs to a program that set none. The
  // table count below tells the two apart.
  bool fresh = *app_id == 0;
  if (*app_id == static_cast<int64_t>(kFolderCacheApplicationId)) {
    if (*user_version != kFolderCacheUserVersion) return foreign();
  } else if (!fresh) {
    return foreign();
  }
  {
    auto st = Stmt::prepare(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (!st) return sqlite_fail(st.error());
    auto row = st->step();
    if (!row) return sqlite_fail(row.error());
    if (!*row) return sqlite_fail(DbError{SQLITE_ERROR, "no table count"});
    // A database with tables but without our id is never adopted.
    if (fresh && st->int64(0) > 0) return foreign();
  }
  // With a rollback journal the committed rows sit in the one file, so a read-only open works in a
  // folder without write access; WAL would usually need its shared memory file there as well.
  if (auto r = sql::exec(db, "PRAGMA journal_mode = 'DELETE'"); !r) return sqlite_fail(r.error());
  if (auto r = sql::exec(db, "PRAGMA synchronous = 'NORMAL'"); !r) return sqlite_fail(r.error());
  auto cols = table_columns(db);
  if (!cols) return sqlite_fail(cols.error());
  bool created = false;
  if (has(*cols, "mtime_sec") && has(*cols, "payload")) {
    // The table swap commits whole or not at all: after a failed step the rollback brings the old
    // entries table back.
    if (auto b = sql::exec(db, "BEGIN IMMEDIATE"); !b) return sqlite_fail(b.error());
    auto m = sql::exec(db, kMigration);
    if (m) m = sql::exec(db, "COMMIT");
    if (!m) {
      (void)sql::exec(db, "ROLLBACK");
      return sqlite_fail(m.error());
    }
  } else if (!cols->empty()) {
    if (!has(*cols, "mt") || !has(*cols, "ns") || !has(*cols, "data")) return foreign();
  } else {
    // A new table (and, in a new file, the ids) in one transaction: one journal
    // and one sync instead of one per statement, before the first lookup can run.
    std::string create = std::string("BEGIN IMMEDIATE;\n") + kTable +
                         (fresh ? "\nPRAGMA application_id = 1263944771;\nPRAGMA user_version = 1;" : "") +
                         "\nCOMMIT;";
    // The id and version above have to equal kFolderCacheApplicationId and
    // kFolderCacheUserVersion, or the next open would answer foreign. A file that already has our
    // id but no table gets the table alone.
    if (auto t = sql::exec(db, create.c_str()); !t) {
      (void)sql::exec(db, "ROLLBACK");
      return sqlite_fail(t.error());
    }
    fresh = false;
    created = true;
  }
  if (fresh) {
    if (auto r = sql::exec(db, "PRAGMA application_id = 1263944771"); !r) return sqlite_fail(r.error());
    if (auto r = sql::exec(db, "PRAGMA user_version = 1"); !r) return sqlite_fail(r.error());
  }
  if (!created) (void)sql::exec(db, kPurge);  // a new table holds nothing to purge
  FolderCache c;
  c.db_path = path;
  c.conn = std::move(conn);
  c.is_fallback = fallback;
  return c;
}

// A cache file opened read-only once it shows our id, version and columns;
// `busy` set when a commit held the file for longer than `busy_ms`.
std::optional<SqliteDb> open_folder_file_read_only(const fs::path& path, int busy_ms = 800, bool* busy = nullptr) {
  // Checked first, because SQLite itself would follow a symbolic link.
  if (!is_plain_file(path)) return std::nullopt;
  auto opened = open_sqlite(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::nullopt;
  sqlite3* db = opened->get();
  sqlite3_busy_timeout(db, busy_ms);
  configure_cache_connection(db);
  // Sets *busy for a lock and leaves it as it was for other errors, so the caller has to start it
  // at false.
  auto held = [&](const DbError& e) {
    if (busy && (e.primary_code() == SQLITE_BUSY || e.primary_code() == SQLITE_LOCKED)) *busy = true;
    return std::nullopt;
  };
  auto app_id = sql::pragma_int(db, "application_id");
  if (!app_id) return held(app_id.error());
  auto user_version = sql::pragma_int(db, "user_version");
  if (!user_version) return held(user_version.error());
  if (*app_id != static_cast<int64_t>(kFolderCacheApplicationId) || *user_version != kFolderCacheUserVersion)
    return std::nullopt;
  auto cols = table_columns(db);
  if (!cols) return held(cols.error());
  // Unlike the writing open this does not ask for ns, which kLookup does not read.
  if (!has(*cols, "mt") || !has(*cols, "data")) return std::nullopt;
  return std::move(*opened);
}

void delete_cache_db_files(const fs::path& path) {
  ::unlink(path.c_str());
  // A journal left behind could be taken for that of the new database created under the same name
  // and be rolled back into it.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path side = path;
    side += suffix;
    ::unlink(side.c_str());
  }
}


// Within-transaction helper: BEGIN IMMEDIATE (the write lock under the busy
// timeout), body, COMMIT or ROLLBACK.
template <class Body>
bool in_cache_transaction(sqlite3* db, Body body) {
  if (!sql::exec(db, "BEGIN IMMEDIATE")) return false;
  // The body has no way to report failure: whatever it managed to write is committed. False
  // therefore means that the lock or the commit was not obtained, and without the lock the body
  // does not run.
  body();
  if (!sql::exec(db, "COMMIT")) {
    (void)sql::exec(db, "ROLLBACK");
    return false;
  }
  return true;
}

// The kLookup row at `st` as the entry of a file of `size` bytes modified at
// `seconds`: the same size and an mt less than 3 s away.
std::optional<std::vector<uint8_t>> matching_entry(const Stmt& st, uint64_t size, int64_t seconds) {
  // SQLite lets a column hold values of other types than declared, so the types are checked for
  // each row.
  if (st.type(0) != SQLITE_INTEGER || st.type(1) != SQLITE_INTEGER || st.type(2) != SQLITE_BLOB) return std::nullopt;
  int64_t stored_size = st.int64(0), mt = st.int64(1);
  // The sign is tested before the cast, which would turn -1 into a huge unsigned size.
  if (stored_size < 0 || static_cast<uint64_t>(stored_size) != size) return std::nullopt;
  // The stored mt can be any 64-bit value, so the difference is taken in 128 bits to avoid
  // overflow. For a file modified at 100, an mt from 98 to 102 matches, while 97 and 103 do not.
  __int128 diff = static_cast<__int128>(mt) - static_cast<__int128>(seconds);
  if (diff <= -3 || diff >= 3) return std::nullopt;
  auto blob = st.blob(2);
  return std::vector<uint8_t>(blob.begin(), blob.end());
}

}  // namespace

// Spellings of a folder that give the same path_key share one fallback file, and the hash keeps
// its name short and free of separators however long the path is.
std::string folder_cache_fallback_name(const fs::path& folder) { return sha256_hex_bytes(path_key(folder)) + ".sqlite"; }

// Tries the folder's own file for writing, then a fallback under the data root with the folder's
// file as an extra read-only source, and last the folder's file alone, read-only. None means there
// is no cache to use, for reading or writing.
std::optional<FolderCache> open_folder_cache(const fs::path& folder, const std::optional<fs::path>& data_root) {
  fs::path folder_file = folder / kFolderCacheFileName;
  if (auto c = prepare_folder_cache_schema(folder_file, false)) {
    (void)set_hidden_attribute(folder_file);
    return std::move(*c);
  }
  std::optional<SqliteDb> read_only = open_folder_file_read_only(folder_file);
  if (data_root) {
    fs::path dir = folder_cache_fallback_dir(*data_root);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) {
      fs::path fallback = dir / folder_cache_fallback_name(folder);
      auto c = prepare_folder_cache_schema(fallback, true);
      // Only the fallback is deleted and rebuilt when damaged; a damaged file in the folder itself
      // stays. The mask reduces an extended code to its primary one: SQLITE_CORRUPT_VTAB, 267,
      // becomes 11, SQLITE_CORRUPT.
      if (!c && c.error().what == OpenFailure::sqlite &&
          ((c.error().code & 0xff) == SQLITE_NOTADB || (c.error().code & 0xff) == SQLITE_CORRUPT)) {
        delete_cache_db_files(fallback);
        c = prepare_folder_cache_schema(fallback, true);
      }
      if (c) {
        c->folder_conn = std::move(read_only);
        return std::move(*c);
      }
    }
  }
  // Still holds its connection here: it is moved from only when a fallback opened, and that path
  // has returned.
  if (read_only) {
    FolderCache c;
    c.db_path = folder_file;
    c.conn = std::move(*read_only);
    c.read_only = true;
    return c;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> get_cache_entry(const SqliteDb& conn, std::string_view name, std::string_view kind,
                                                    uint64_t size, int64_t seconds) {
  auto st = Stmt::prepare(conn.get(), kLookup);
  // A miss, an outdated row and an SQLite error all give none here; FolderCacheReaders::lookup is
  // the one that tells them apart.
  if (!st || !st->bind_text(1, name) || !st->bind_text(2, kind)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return matching_entry(*st, size, seconds);
}

std::optional<std::vector<uint8_t>> lookup_cache_entry(const FolderCache& cache, std::string_view name,
                                                       std::string_view kind, uint64_t size, int64_t seconds) {
  // An outdated row in the folder's file does not end the search, because new rows go to the
  // fallback and may hold a fresher one.
  if (cache.folder_conn)
    if (auto hit = get_cache_entry(*cache.folder_conn, name, kind, size, seconds)) return hit;
  return get_cache_entry(cache.conn, name, kind, size, seconds);
}

// ---- readers ----------------------------------------------------------------------

struct FolderCacheReaders::Reader {
  struct File {
    SqliteDb db;
    Stmt lookup;  // finalized before `db` closes
  };
  // A reader is moved out of idle_ while a lookup uses it, so its statements serve one thread at a
  // time without a lock.
  std::vector<File> files;  // the order of FolderCacheReaders::files_
};

// Takes only the file names from the cache; connections are opened later, on demand. The folder's
// file goes first, to search in the same order as lookup_cache_entry.
FolderCacheReaders::FolderCacheReaders(const FolderCache& cache, size_t limit) : limit_(limit) {
  if (cache.folder_conn) {
    const char* name = sqlite3_db_filename(cache.folder_conn->get(), "main");
    // SQLite gives an empty name for a temporary or in-memory database, which a second connection
    // could not reach.
    if (name && *name) files_.emplace_back(name);
  }
  files_.push_back(cache.db_path);
}

FolderCacheReaders::~FolderCacheReaders() = default;

std::unique_ptr<FolderCacheReaders::Reader> FolderCacheReaders::open_reader(bool& busy) const {
  auto reader = std::make_unique<Reader>();
  reader->files.reserve(files_.size());
  for (const auto& path : files_) {
    // A commit in the way answers busy at once, here and in every lookup.
    auto db = open_folder_file_read_only(path, 0, &busy);
    // One file that fails drops the whole reader: going on without it would report its entries as
    // absent.
    if (!db) return nullptr;
    // Lookups are point reads of blobs: a small page cache for each reader.
    (void)sql::exec(db->get(), "PRAGMA cache_size = -256");
    auto st = Stmt::prepare(db->get(), kLookup);
    if (!st) {
      busy = st.error().primary_code() == SQLITE_BUSY || st.error().primary_code() == SQLITE_LOCKED;
      return nullptr;
    }
    reader->files.push_back(Reader::File{std::move(*db), std::move(*st)});
  }
  return reader;
}

// Borrows an idle reader, or opens one while fewer than limit_ exist, and asks its files in order
// until a row matches. `wait` bounds only the wait for a reader, not the reading.
FolderCacheReaders::Lookup FolderCacheReaders::lookup(std::string_view name, std::string_view kind, uint64_t size,
                                                      int64_t seconds, std::chrono::milliseconds wait) {
  std::unique_ptr<Reader> reader;
  {
    std::unique_lock g(lock_);
    auto available = [&] { return !idle_.empty() || opened_ < limit_; };
    // The condition is tested again after each wake-up, so a reader that another thread took first
    // does not let this one past the limit.
    if (!available() && !freed_.wait_for(g, wait, available)) return {Outcome::busy, {}};
    if (!idle_.empty()) {
      reader = std::move(idle_.back());
      idle_.pop_back();
    } else {
      // The slot is claimed under the lock but the files are opened outside it, so other lookups
      // need not wait for the disk. If opening fails, give_back(false) returns the slot.
      ++opened_;
    }
  }
  // opened_ counts readers in use as well as idle ones: keeping a reader leaves it unchanged,
  // dropping one lowers it. Either way one waiting lookup can go on.
  auto give_back = [&](bool keep) {
    {
      std::lock_guard g(lock_);
      if (keep) idle_.push_back(std::move(reader));
      else --opened_;
    }
    freed_.notify_one();
  };
  bool busy = false;
  if (!reader) reader = open_reader(busy);
  if (!reader) {
    give_back(false);
    return {busy ? Outcome::busy : Outcome::unavailable, {}};
  }
  Lookup out{Outcome::absent, {}};
  for (auto& file : reader->files) {
    Stmt& st = file.lookup;
    if (!st.bind_text(1, name) || !st.bind_text(2, kind)) {
      st.reset();
      out.outcome = Outcome::unavailable;
      break;
    }
    auto row = st.step();
    std::optional<std::vector<uint8_t>> hit;
    // The blob is copied out before the reset, which ends the life of SQLite's own column memory.
    if (row && *row) hit = matching_entry(st, size, seconds);
    st.reset();  // ends the read: a commit waits for no idle reader
    if (!row) {
      int code = row.error().primary_code();
      // A busy file says nothing against the connection, so that reader goes back to the pool;
      // with any other error it is given up.
      out.outcome = code == SQLITE_BUSY || code == SQLITE_LOCKED ? Outcome::busy : Outcome::unavailable;
      break;
    }
    if (hit) {
      out = {Outcome::found, std::move(*hit)};
      break;
    }
  }
  // A reader that failed is closed; the next lookup opens a fresh one.
  give_back(out.outcome != Outcome::unavailable);
  return out;
}

size_t FolderCacheReaders::opened() {
  // The count includes readers still being opened, as their slot is claimed beforehand.
  std::lock_guard g(lock_);
  return opened_;
}

// Writes what it can in one transaction: a row without data, above the size limit or failing to
// bind is skipped and the others still commit. The kind is derived from the name, not given by the
// caller.
void put_cache_entries(FolderCache& cache, const std::vector<NewCacheRow>& rows) {
  if (rows.empty() || cache.read_only) return;
  sqlite3* db = cache.conn.get();
  in_cache_transaction(db, [&] {
    for (const auto& r : rows) {
      if (!r.data || r.data->size() > kMaxCacheEntryBytes) continue;
      auto st = Stmt::prepare(db, kWrite);
      if (!st) continue;
      if (!st->bind_text(1, r.name) || !st->bind_text(2, thumb_kind_for(fs::path(r.name))) || !st->bind_int(3, r.size) ||
          !st->bind_int(4, r.mt) || !st->bind_int(5, r.ns) || !st->bind_blob(6, *r.data))
        continue;
      (void)st->run();
    }
  });
}

// Removes the rows of every kind under each name.
void delete_cache_entries(FolderCache& cache, const std::vector<std::string>& names) {
  if (names.empty() || cache.read_only || !cache.conn) return;
  sqlite3* db = cache.conn.get();
  (void)in_cache_transaction(db, [&] {
    auto st = Stmt::prepare(db, kDeleteName);
    if (!st) return;
    for (const auto& name : names) {
      if (st->bind_text(1, name)) (void)st->run();
      // SQLite accepts no new bindings on a statement that has been stepped until it is reset.
      st->reset();
    }
  });
}

// Works in three passes: gather the rows of all old names, delete them, then write them under the
// new names. With a to b and b to c, a's row ends at b and b's at c; done pair by pair, a's row
// would overwrite b's and travel on to c.
size_t move_cache_entries(FolderCache& cache, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty() || cache.read_only) return 0;
  sqlite3* db = cache.conn.get();
  struct Carried {
    std::string name, kind;
    int64_t size, mt, ns;
    std::vector<uint8_t> data;
  };
  std::vector<Carried> carried;
  bool committed = in_cache_transaction(db, [&] {
    for (const auto& [from, to] : pairs) {
      if (from == to) continue;
      auto st = Stmt::prepare(db, kRowsOfName);
      if (!st || !st->bind_text(1, from)) continue;
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        // A row with unexpected types is not carried along, and the second pass deletes it with
        // its old name.
        if (st->type(0) != SQLITE_TEXT || st->type(4) != SQLITE_BLOB) continue;
        auto blob = st->blob(4);
        carried.push_back({to, st->text(0), st->int64(1), st->int64(2), st->int64(3), {blob.begin(), blob.end()}});
      }
    }
    for (const auto& [from, to] : pairs) {
      if (from == to) continue;
      auto st = Stmt::prepare(db, kDeleteName);
      if (st && st->bind_text(1, from)) (void)st->run();
    }
    for (const auto& c : carried) {
      auto st = Stmt::prepare(db, kWrite);
      if (!st) continue;
      if (st->bind_text(1, c.name) && st->bind_text(2, c.kind) && st->bind_int(3, c.size) && st->bind_int(4, c.mt) &&
          st->bind_int(5, c.ns) && st->bind_blob(6, c.data))
        (void)st->run();
    }
  });
  (void)committed;
  // Counts the rows gathered in the first pass, whether or not their writing went through.
  return carried.size();
}

void carry_cache_entries(const std::vector<std::pair<fs::path, fs::path>>& moves, const std::optional<fs::path>& data_root) {
  struct Group {
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // Grouping by path_key opens each folder's cache once and hands it all its pairs together, which
  // move_cache_entries needs to get swaps and chains right.
  std::map<std::string, Group> groups;
  for (const auto& [from, to] : moves) {
    if (!from.has_parent_path() || !to.has_parent_path()) continue;
    fs::path from_parent = from.parent_path(), to_parent = to.parent_path();
    std::string key = path_key(from_parent);
    if (key != path_key(to_parent)) continue;  // only renames within one folder
    if (!from.has_filename() || !to.has_filename()) continue;
    auto& g = groups[key];
    if (g.pairs.empty()) g.folder = from_parent;
    g.pairs.emplace_back(path_to_string_lossy(from.filename()), path_to_string_lossy(to.filename()));
  }
  for (auto& [key, g] : groups) {
    // A folder whose cache does not open is skipped without an error.
    if (auto cache = open_folder_cache(g.folder, data_root)) move_cache_entries(*cache, g.pairs);
  }
}

std::string_view thumb_kind_for(const fs::path& name) {
  std::string last = name.filename().native();
  auto dot = last.rfind('.');
  // The dot must have something before it: "a.JPG" gives thumb640-v2, while ".jpg" and "jpg" count
  // as names without an extension and give thumb640-v1.
  if (dot == std::string::npos || dot == 0) return "thumb640-v1";
  std::string ext = last.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return (ext == "jpg" || ext == "jpeg") ? "thumb640-v2" : "thumb640-v1";
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st{};
  // stat follows links, so the stamp is that of the target. A time before 1970 gives none, just
  // like a failed call.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace zs
