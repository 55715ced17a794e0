/*
 * Keeps photo ratings and picks in an SQLite table, one row per path key, each row also holding
 * the display path, the file's volume and index numbers, and a revision for each kind of mark.
 * Opening creates the schema, a uuid and the revision counter; rating and picking then go through
 * statements cached in the store, while copies, moves and folder renames build full rows and write
 * them in one transaction. Reads go by key, with the file's identity as a fallback. Opening,
 * rating and picking also queue on a side file before they write. The store must be opened before
 * any other call, as they share its connection.
 */
#include "zs/storage/marks_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "path_components.hpp"
#include "sqlite_util.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

using sql::Stmt;

// Both revisions may be NULL, which tells a mark never set from one set back to 0. The counter in
// meta is kept as decimal text, hence the CAST when it is read. The partial index covers just the
// rows with a full identity, and the equality tests of kByIdentity imply its condition.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (\n"
    "key TEXT PRIMARY KEY,\n"
    "value TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS marks (\n"
    "path_key TEXT PRIMARY KEY,\n"
    "display_path TEXT NOT NULL,\n"
    "vol_id INTEGER,\n"
    "file_idx INTEGER,\n"
    "rating INTEGER NOT NULL DEFAULT 0,\n"
    "picked INTEGER NOT NULL DEFAULT 0,\n"
    "rating_rev INTEGER,\n"
    "picked_rev INTEGER\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_marks_vol_file ON marks (vol_id, file_idx)\n"
    "WHERE vol_id IS NOT NULL AND file_idx IS NOT NULL;";

// On an existing row the pick and its revision stay as they are. COALESCE keeps the stored
// identity when the new one is NULL, so rating a file whose identity could not be read does not
// erase what was known. A new row starts unpicked with a NULL pick revision.
constexpr const char* kRatingUpsert =
    "INSERT INTO marks (path_key, display_path, vol_id, file_idx, rating, picked, rating_rev, picked_rev)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL)\n"
    "ON CONFLICT(path_key) DO UPDATE SET\n"
    "display_path = excluded.display_path,\n"
    "vol_id = COALESCE(excluded.vol_id, marks.vol_id),\n"
    "file_idx = COALESCE(excluded.file_idx, marks.file_idx),\n"
    "rating = excluded.rating,\n"
    "rating_rev = excluded.rating_rev";

// Mirror of the rating upsert: ?5 is the pick and ?6 its revision, and the rating columns of an
// existing row are left alone. Parameters keep the same numbers in both, so store_mark binds
// either one with the same code.
constexpr const char* kPickUpsert =
    "INSERT INTO marks (path_key, display_path, vol_id, file_idx, rating, picked, rating_rev, picked_rev)\n"
    "VALUES (?1, ?2, ?3, ?4, 0, ?5, NULL, ?6)\n"
    "ON CONFLICT(path_key) DO UPDATE SET\n"
    "display_path = excluded.display_path,\n"
    "vol_id = COALESCE(excluded.vol_id, marks.vol_id),\n"
    "file_idx = COALESCE(excluded.file_idx, marks.file_idx),\n"
    "picked = excluded.picked,\n"
    "picked_rev = excluded.picked_rev";

// The upserts' effect on a row that already holds the identity given (or when
// none is given): the identity columns stay out of the write, so the index on
// them is left as it is.
constexpr const char* kRatingUpdate =
    "UPDATE marks SET display_path = ?2, rating = ?5, rating_rev = ?6\n"
    "WHERE path_key = ?1 AND (?3 IS NULL OR (vol_id IS ?3 AND file_idx IS ?4))";
// IS rather than = lets a NULL column compare as a plain value, so a row without an identity
// simply fails to match a given one. Zero rows changed is the signal for store_mark to run the
// upsert.
constexpr const char* kPickUpdate =
    "UPDATE marks SET display_path = ?2, picked = ?5, picked_rev = ?6\n"
    "WHERE path_key = ?1 AND (?3 IS NULL OR (vol_id IS ?3 AND file_idx IS ?4))";

// Replaces the whole row at that key, identity and both marks included; nothing of an earlier row
// survives, unlike with the upserts.
constexpr const char* kFullRowWrite =
    "INSERT OR REPLACE INTO marks (path_key, display_path, vol_id, file_idx, rating, picked, rating_rev, picked_rev)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

constexpr const char* kDelete = "DELETE FROM marks WHERE path_key = ?1";
// The column order is relied on by read_mark: identity at 0 and 1, then the four mark columns from
// 2 as mark_from expects.
constexpr const char* kOneRow =
    "SELECT vol_id, file_idx, rating, picked, rating_rev, picked_rev FROM marks WHERE path_key = ?1";
// Several rows can share one identity, such as an old path and a new one. The sum of both
// revisions puts rows with later writes first: revisions 4 and 9 (13) come before 10 and NULL
// (10).
constexpr const char* kByIdentity =
    "SELECT display_path, rating, picked, rating_rev, picked_rev FROM marks\n"
    "WHERE vol_id = ?1 AND file_idx = ?2\n"
    "ORDER BY COALESCE(rating_rev, 0) + COALESCE(picked_rev, 0) DESC";
constexpr const char* kFullScan =
    "SELECT path_key, display_path, vol_id, file_idx, rating, picked, rating_rev, picked_rev FROM marks";

// Bound parameters per SELECT, under SQLite's older default limit of 999. 1200 paths give chunks
// of 500, 500 and 200.
constexpr size_t kBatchChunk = 500;

#define DB_TRY(expr) ZS_TRY(expr)
#define DB_TRY_VOID(expr) ZS_TRY_VOID(expr)

// Holds a rating read from the table to 0..5 before it is narrowed: a stored 9 reads as 5 and -1
// as 0, where a bare cast would turn -1 into 255.
uint8_t clamp_rating(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 5)); }

// Columns rating, picked, rating_rev, picked_rev starting at `col`.
PhotoMark mark_from(const Stmt& st, int col) {
  PhotoMark m;
  m.rating = clamp_rating(st.int64(col));
  m.picked = st.int64(col + 1) != 0;
  m.rating_rev = st.opt_int(col + 2);
  m.picked_rev = st.opt_int(col + 3);
  return m;
}

// Runs `body` inside BEGIN IMMEDIATE … COMMIT; any failure rolls back. The
// write lock is taken at BEGIN, where the busy timeout applies; a deferred
// transaction upgrading from a read would get SQLITE_BUSY at once.
template <class Body>
auto in_transaction(sqlite3* db, Body body) -> decltype(body()) {
  // SQLite does not nest BEGIN, so a body must not call another function that opens its own
  // transaction on this connection.
  if (auto b = sql::exec(db, "BEGIN IMMEDIATE"); !b) return std::unexpected(b.error());
  auto r = body();
  if (r) {
    // A COMMIT that fails, for instance with SQLITE_BUSY, can leave the transaction open; without
    // the roll back the next BEGIN on this connection would fail.
    if (auto c = sql::exec(db, "COMMIT"); !c) {
      (void)sql::exec(db, "ROLLBACK");
      return std::unexpected(c.error());
    }
    return r;
  }
  (void)sql::exec(db, "ROLLBACK");
  // The result of the roll back is dropped so that the caller gets the body's own error.
  return r;
}

constexpr const char* kRevisionRead = "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'next_rev'";
constexpr const char* kRevisionWrite = "INSERT OR REPLACE INTO meta (key, value) VALUES ('next_rev', ?1)";

// Draws the next revision through the two statements given.
DbResult<int64_t> draw_revision(Stmt& read, Stmt& write) {
  int64_t drawn = 1;
  if (DB_TRY(read.step())) drawn = read.int64(0);
  // Ends the read before the counter is written, and leaves the statement ready for its next use
  // when it is a cached one.
  read.rewind();
  // Checked before the addition, since drawn + 1 would overflow a signed integer here.
  if (drawn == std::numeric_limits<int64_t>::max())
    return std::unexpected(DbError{SQLITE_FULL, "revision counter exhausted"});
  DB_TRY_VOID(write.bind_text(1, std::to_string(drawn + 1)));
  DB_TRY_VOID(write.run());
  return drawn;
}

// One-off variant for callers that do not use the cached statements; the same need for a
// surrounding transaction applies.
DbResult<int64_t> next_revision(sqlite3* db) {
  auto read = DB_TRY(Stmt::prepare(db, kRevisionRead));
  auto write = DB_TRY(Stmt::prepare(db, kRevisionWrite));
  return draw_revision(read, write);
}

DbResult<void> write_full_row(sqlite3* db, const MarkRow& r) {
  auto st = DB_TRY(Stmt::prepare(db, kFullRowWrite));
  DB_TRY_VOID(st.bind_text(1, r.path_key));
  DB_TRY_VOID(st.bind_text(2, r.display_path));
  DB_TRY_VOID(st.bind_opt_int(3, r.vol_id));
  DB_TRY_VOID(st.bind_opt_int(4, r.file_idx));
  DB_TRY_VOID(st.bind_int(5, r.rating));
  DB_TRY_VOID(st.bind_int(6, r.picked));
  DB_TRY_VOID(st.bind_opt_int(7, r.rating_rev));
  DB_TRY_VOID(st.bind_opt_int(8, r.picked_rev));
  return st.run();
}

DbResult<void> delete_key(sqlite3* db, const std::string& key) {
  auto st = DB_TRY(Stmt::prepare(db, kDelete));
  DB_TRY_VOID(st.bind_text(1, key));
  return st.run();
}

// Two byte locks on the writers file make a turnstile: a writer takes the
// queue byte, then the write byte, and lets the queue byte go. A writer that
// has just finished finds the queue byte held by the one waiting and so
// cannot take the next turn first. Waits are bounded by the busy timeout; past
// it (or without the file) the write goes on under SQLite's own locking.
constexpr off_t kQueueByte = 0;
// Byte-range locks may lie past the end of a file, so the writers file can stay empty.
constexpr off_t kWriteByte = 1;
// Equal to the busy timeout set on opening, but counted separately: a writer may wait this long
// for its turn and then up to the busy timeout again at BEGIN.
constexpr auto kTurnWait = std::chrono::milliseconds(1500);

// Polls a non-blocking lock every 250 microseconds until the deadline. The first try comes before
// the clock is looked at, so an unlock works even with a deadline already reached. False means the
// time ran out or the lock call failed in a way that waiting does not cure.
bool lock_byte(int fd, off_t byte, short type, std::chrono::steady_clock::time_point until) {
  // Zeroed because F_OFD_SETLK requires l_pid to be 0. These locks belong to the open file
  // description, not the process, so two stores opened in one process also exclude each other.
  struct flock lk{};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = byte;
  lk.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lk) == 0) return true;
    // EAGAIN and EACCES mean another holder, EINTR a signal; these are tried again, any other
    // error ends the wait at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}

class WriterTurn {
 public:
  // One deadline covers both bytes, so the whole wait stays near 1500 ms instead of doubling. If
  // the queue byte is not obtained, the write byte is not tried. The constructor reports nothing:
  // the caller goes on either way.
  explicit WriterTurn(const FileHandle& turns) : fd_(turns.valid() ? turns.fd() : -1) {
    if (fd_ < 0) return;
    auto until = std::chrono::steady_clock::now() + kTurnWait;
    bool queued = lock_byte(fd_, kQueueByte, F_WRLCK, until);
    held_ = queued && lock_byte(fd_, kWriteByte, F_WRLCK, until);
    // Released after the attempt at the write byte, not before, or the next writer could overtake
    // this one between the two locks.
    if (queued) lock_byte(fd_, kQueueByte, F_UNLCK, until);
  }
  ~WriterTurn() {
    if (held_) lock_byte(fd_, kWriteByte, F_UNLCK, std::chrono::steady_clock::now());
  }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;

 private:
  // The bare descriptor number, not the handle. When open_marks_store returns, the store is moved
  // into the result before its turn is destroyed, and the unlock still works because the
  // descriptor stays open in the moved store.
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

// The statements a rating or pick needs, kept between calls so that they are not prepared again
// for each write. They belong to one connection and must be finalized before it closes.
struct MarkWriteStatements {
  Stmt revision_read, revision_write, rating, pick, rating_update, pick_update;
  void rewind_all() {
    for (Stmt* st : {&revision_read, &revision_write, &rating, &pick, &rating_update, &pick_update}) st->reset();
  }
};

// Placed after the struct because delete needs the complete type to run the statements'
// destructors.
void MarkWriteStatementsDeleter::operator()(MarkWriteStatements* s) const noexcept { delete s; }

namespace {

// Prepares the six statements on first use. They are stored together at the end, so a failed
// prepare leaves the cache empty and the next call starts again. The initializer must follow the
// field order: all fields have one type, so a swapped pair would still compile.
DbResult<MarkWriteStatements*> write_statements(MarksStore& store) {
  if (!store.write_statements) {
    sqlite3* db = store.conn.get();
    auto read = DB_TRY(Stmt::prepare_kept(db, kRevisionRead));
    auto write = DB_TRY(Stmt::prepare_kept(db, kRevisionWrite));
    auto rating = DB_TRY(Stmt::prepare_kept(db, kRatingUpsert));
    auto pick = DB_TRY(Stmt::prepare_kept(db, kPickUpsert));
    auto rating_update = DB_TRY(Stmt::prepare_kept(db, kRatingUpdate));
    auto pick_update = DB_TRY(Stmt::prepare_kept(db, kPickUpdate));
    store.write_statements.reset(new MarkWriteStatements{std::move(read), std::move(write), std::move(rating),
                                                         std::move(pick), std::move(rating_update),
                                                         std::move(pick_update)});
  }
  return store.write_statements.get();
}

enum class MarkKind { rating, pick };

// Turns a file id into the pair the table stores, or nothing when the id could not be read or both
// numbers are 0. The serial is cut to its low 32 bits, so 0x100000002 becomes 2. Compare stored
// identities only with pairs made here, as a raw serial may differ in the upper bits.
std::optional<std::pair<int64_t, int64_t>> identity_of(const IoResult<VolumeFileId>& id) {
  if (!id || (id->volume_serial == 0 && id->file_index == 0)) return std::nullopt;
  return std::pair{static_cast<int64_t>(id->volume_serial & 0xffffffffu), static_cast<int64_t>(id->file_index)};
}

// Writes one kind of mark for all the paths in a single transaction under a single revision, so
// either every path gets the value or none does. For each path it tries the update and falls back
// to the upsert.
DbResult<void> store_mark(MarksStore& store, const std::vector<fs::path>& paths, MarkKind kind, int64_t value) {
  sqlite3* db = store.conn.get();
  // Read before the write turn: the files are not the store's to lock.
  const std::vector<IoResult<VolumeFileId>> ids = file_volume_ids(paths);
  // Taken before BEGIN and, as a local, released after the commit or roll back, so the next writer
  // in the queue finds SQLite's write lock free.
  WriterTurn turn(store.writer_turns);
  return in_transaction(db, [&]() -> DbResult<void> {
    MarkWriteStatements* ws = DB_TRY(write_statements(store));
    // Every statement is reset (and its texts unbound) before the commit or
    // the roll back, whatever the outcome.
    struct ResetAfter {
      MarkWriteStatements* ws;
      ~ResetAfter() { ws->rewind_all(); }
    } reset_after{ws};
    int64_t rev = DB_TRY(draw_revision(ws->revision_read, ws->revision_write));
    Stmt& update = kind == MarkKind::rating ? ws->rating_update : ws->pick_update;
    Stmt& upsert = kind == MarkKind::rating ? ws->rating : ws->pick;
    std::string key, display;
    for (size_t i = 0; i < paths.size(); ++i) {
      const fs::path& p = paths[i];
      const auto id = identity_of(ids[i]);
      key = path_key(p);
      display = path_to_string_lossy(p);
      auto run = [&](Stmt& st) -> DbResult<void> {
        st.rewind();
        DB_TRY_VOID(st.bind_text_static(1, key));
        DB_TRY_VOID(st.bind_text_static(2, display));
        DB_TRY_VOID(st.bind_opt_int(3, id ? std::optional(id->first) : std::nullopt));
        DB_TRY_VOID(st.bind_opt_int(4, id ? std::optional(id->second) : std::nullopt));
        DB_TRY_VOID(st.bind_int(5, value));
        DB_TRY_VOID(st.bind_int(6, rev));
        return st.run();
      };
      // A row already there with this identity takes the plain update; a new
      // row or a new identity the upsert.
      DB_TRY_VOID(run(update));
      // sqlite3_changes counts rows matched by the last write, even if their values stay the same,
      // so repeating the same rating does not lead to a needless upsert.
      if (sqlite3_changes(db) == 0) DB_TRY_VOID(run(upsert));
    }
    return {};
  });
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> path_identity(const fs::path& path) {
  return identity_of(file_volume_id(path));
}

// Creates the store if absent and may be called on an existing one: the schema and both meta rows
// are written only where missing. The busy timeout is set ahead of the statements that can meet
// another process's lock.
DbResult<MarksStore> open_marks_store(const fs::path& data_root) {
  std::error_code ec;
  fs::create_directories(data_root, ec);  // the open below reports a failure
  MarksStore store;
  store.conn = DB_TRY(open_sqlite(marks_db_path(data_root),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  sqlite3* db = store.conn.get();
  sqlite3_busy_timeout(db, 1500);
  fs::path turns = marks_db_path(data_root);
  turns += "-writers";
  // The result is not checked: without the file WriterTurn takes no lock and writes rely on the
  // busy timeout alone. O_NOFOLLOW refuses a symbolic link at this name.
  store.writer_turns = FileHandle(::open(turns.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  (void)sql::exec(db, "PRAGMA trusted_schema = 'OFF'");
  // The opening's writes (a new store's schema and rows) wait their turn with
  // the other writers: a process starting beside a busy writer is queued
  // instead of losing to it for the whole busy timeout.
  WriterTurn turn(store.writer_turns);
  DB_TRY_VOID(sql::exec(db, "PRAGMA journal_mode = 'DELETE'"));
  DB_TRY_VOID(sql::exec(db, "PRAGMA synchronous = 'NORMAL'"));
  DB_TRY_VOID(sql::exec(db, kSchema));
  // A process starting at the same time may create the rows first: the first
  // uuid stored is the store's, whoever wrote it.
  {
    auto ins = DB_TRY(Stmt::prepare(db, "INSERT OR IGNORE INTO meta (key, value) VALUES ('store_uuid', ?1)"));
    DB_TRY_VOID(ins.bind_text(1, random_uuid_v4()));
    DB_TRY_VOID(ins.run());
  }
  DB_TRY_VOID(sql::exec(db, "INSERT OR IGNORE INTO meta (key, value) VALUES ('next_rev', '1')"));
  // Read back instead of using the uuid just generated, because the insert is ignored when a row
  // is already there.
  auto st = DB_TRY(Stmt::prepare(db, "SELECT value FROM meta WHERE key = 'store_uuid'"));
  if (!DB_TRY(st.step())) return std::unexpected(DbError{SQLITE_ERROR, "the store has no uuid"});
  store.uuid = st.text(0);
  return store;
}

namespace {

// Errors that mean the file itself is not a store; a busy, locked or
// unreachable store is none of these and is never moved.
bool unreadable_store(const fs::path& db_path, const DbError& e) {
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link or a folder at this path counts as
  // unreadable whatever the error was. An entry that cannot be examined gives false and stays
  // where it is.
  if (::lstat(db_path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  return e.primary_code() == SQLITE_NOTADB || e.primary_code() == SQLITE_CORRUPT;
}

}  // namespace

// Opens the store and, when the file is not a usable database, sets it aside and starts a new one.
// Three outcomes: a store alone, a problem alone (marks cannot be saved), or both, when a new
// store replaced an unreadable one. Callers must therefore not take a problem to mean that there
// is no store.
MarksStoreOpening open_marks_store_at_start(const fs::path& data_root) {
  MarksStoreOpening out;
  auto first = open_marks_store(data_root);
  if (first) {
    out.store.emplace(std::move(*first));
    return out;
  }
  fs::path db = marks_db_path(data_root);
  std::string reason = first.error().message;
  if (!unreadable_store(db, first.error())) {
    out.problem = fmt::format("The marks store {} could not be opened ({}); ratings and picks cannot be saved.",
                              path_to_string_lossy(db), reason);
    return out;
  }
  // Seconds since the epoch keep the names of successive set-aside files apart. The move does not
  // replace, so a clash within one second is reported instead of overwriting the earlier copy.
  std::string suffix = ".invalid-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  fs::path aside = db;
  aside += suffix;
  if (auto moved = move_file_no_replace(db, aside); !moved) {
    out.problem = fmt::format("The marks store {} could not be read ({}) nor moved aside ({}); ratings and picks cannot "
                              "be saved.",
                              path_to_string_lossy(db), reason, moved.error().to_string());
    return out;
  }
  // A rollback journal belongs to the old file, never to the fresh one.
  fs::path journal = db;
  journal += "-journal";
  fs::path journal_aside = aside;
  journal_aside += "-journal";
  struct stat st{};
  // Moved after the database and under the matching name, so SQLite can still pair the two. Left
  // behind, it could be played back into the new database.
  if (::lstat(journal.c_str(), &st) == 0) (void)move_file_no_replace(journal, journal_aside);
  auto fresh = open_marks_store(data_root);
  if (!fresh) {
    out.problem = fmt::format("The marks store {} could not be read ({}); it was kept as {}, and a new store could not "
                              "be created ({}): ratings and picks cannot be saved.",
                              path_to_string_lossy(db), reason, path_to_string_lossy(aside), fresh.error().message);
    return out;
  }
  out.store.emplace(std::move(*fresh));
  out.problem = fmt::format("The marks store {} could not be read ({}); it was kept as {} and a new, empty store was "
                            "started.",
                            path_to_string_lossy(db), reason, path_to_string_lossy(aside));
  return out;
}

const std::string& store_uuid(const MarksStore& store) { return store.uuid; }

DbResult<void> store_rating(MarksStore& store, const std::vector<fs::path>& paths, uint8_t rating) {
  return store_mark(store, paths, MarkKind::rating, std::min<uint8_t>(rating, 5));
}

DbResult<void> store_pick(MarksStore& store, const std::vector<fs::path>& paths, bool picked) {
  return store_mark(store, paths, MarkKind::pick, picked ? 1 : 0);
}

// Looks the paths up in chunks and returns a map keyed by path key, not by the path given. Paths
// without marks are absent. Errors are not reported: a chunk that fails adds nothing more, and the
// others are still read.
std::unordered_map<std::string, PhotoMark> read_marks_batch(MarksStore& store, const std::vector<fs::path>& paths) {
  std::unordered_map<std::string, PhotoMark> out;
  out.reserve(paths.size());
  sqlite3* db = store.conn.get();
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(path_key(p));
  std::string text;
  for (size_t start = 0; start < keys.size(); start += kBatchChunk) {
    size_t n = std::min(kBatchChunk, keys.size() - start);
    text = "SELECT path_key, rating, picked, rating_rev, picked_rev FROM marks WHERE path_key IN (";
    for (size_t i = 0; i < n; ++i) {
      if (i) text += ',';
      text += '?';
      text += std::to_string(i + 1);
    }
    text += ')';
    auto st = Stmt::prepare(db, text);
    if (!st) continue;
    bool bound = true;
    // The texts bound here live in keys, which must not be changed or freed while the statement is
    // in use.
    for (size_t i = 0; i < n && bound; ++i)
      bound = st->bind_text_static(static_cast<int>(i + 1), keys[start + i]).has_value();
    if (!bound) continue;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (st->type(0) != SQLITE_TEXT) continue;
      PhotoMark m = mark_from(*st, 1);
      if (m.has_marks()) out[st->text(0)] = m;
    }
  }
  return out;
}

// A missing row and a database error both give nullopt. A row whose marks are all cleared is still
// returned, so callers test has_marks themselves.
std::optional<StoredMark> read_mark(MarksStore& store, std::string_view key) {
  auto st = Stmt::prepare(store.conn.get(), kOneRow);
  if (!st || !st->bind_text(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return StoredMark{st->opt_int(0), st->opt_int(1), mark_from(*st, 2)};
}

PhotoMark read_marks_by_identity(MarksStore& store, const fs::path& path) {
  // A row under the path's own key decides, even with no marks set; the identity is consulted only
  // when there is no such row.
  if (auto m = read_mark(store, path_key(path))) return m->mark;
  auto id = path_identity(path);
  if (!id) return {};
  auto st = Stmt::prepare(store.conn.get(), kByIdentity);
  if (!st || !st->bind_int(1, id->first) || !st->bind_int(2, id->second)) return {};
  for (;;) {
    auto row = st->step();
    if (!row || !*row) return {};
    // File systems here reuse inode numbers at once: a row is taken only when
    // its own path is gone or still carries this identity.
    fs::path own(st->text(0));
    auto own_id = file_volume_id(own);
    // Only a definite "not found" counts as gone. A path that fails for another reason, such as
    // denied access, may still exist, so its row is passed over and the next candidate tried.
    bool gone = !own_id && is_not_found(own_id.error());
    bool same = own_id && path_identity(own) == id;
    if (gone || same) return mark_from(*st, 1);
  }
}

// Gives the copy the marks of its source, replacing any row the copy's path had. A source without
// marks changes nothing, not even an old row at the copy's path.
DbResult<void> copy_marks_to(MarksStore& store, const fs::path& source, const fs::path& copy) {
  PhotoMark src = read_marks_by_identity(store, source);
  if (!src.has_marks()) return {};
  auto id = path_identity(copy);
  sqlite3* db = store.conn.get();
  return in_transaction(db, [&]() -> DbResult<void> {
    int64_t rev = DB_TRY(next_revision(db));
    MarkRow r;
    r.path_key = path_key(copy);
    r.display_path = path_to_string_lossy(copy);
    if (id) {
      r.vol_id = id->first;
      r.file_idx = id->second;
    }
    r.rating = src.rating;
    r.picked = src.picked ? 1 : 0;
    // The new revision goes only to the kinds the source has set. A source rated at revision 7 and
    // never picked yields, with 12 drawn, a copy with rating revision 12 and a NULL pick revision.
    if (src.rating_rev) r.rating_rev = rev;
    if (src.picked_rev) r.picked_rev = rev;
    return write_full_row(db, r);
  });
}

namespace {

bool key_holds_marks(MarksStore& store, std::string_view key) {
  auto m = read_mark(store, key);
  return m && m->mark.has_marks();
}

}  // namespace

// Reads everything into a plan first, then deletes the old rows and writes the new ones in one
// transaction. Revisions are carried over, not drawn anew. Call it after the files have moved,
// since the identity is taken from the destination path.
DbResult<void> move_marks(MarksStore& store, const PathPairs& pairs, ExistingMarks existing) {
  if (pairs.empty()) return {};
  // A plain move deletes every old row; the others only the rows they move.
  const bool every_row = existing == ExistingMarks::replace;
  std::vector<std::string> old_keys;
  std::vector<MarkRow> planned;
  for (const auto& [from, to] : pairs) {
    std::string old_key = path_key(from);
    if (every_row) old_keys.push_back(old_key);
    auto m = read_mark(store, old_key);
    if (!m || !m->mark.has_marks()) continue;
    // With keep, marks already at the destination win and the source row stays. A pair whose two
    // keys are equal is let through, otherwise its own row would block it.
    if (existing == ExistingMarks::keep && path_key(to) != old_key && key_holds_marks(store, path_key(to))) continue;
    auto id = path_identity(to);
    // With same_file, the row moves only if its stored identity is known and equals that of the
    // file now at the destination.
    if (existing == ExistingMarks::same_file &&
        (!id || !m->vol_id || !m->file_idx || *m->vol_id != id->first || *m->file_idx != id->second))
      continue;
    if (!every_row) old_keys.push_back(old_key);
    MarkRow r;
    r.path_key = path_key(to);
    r.display_path = path_to_string_lossy(to);
    if (id) {
      r.vol_id = id->first;
      r.file_idx = id->second;
    } else {
      // The destination could not be identified, so the last known identity is kept with the
      // marks.
      r.vol_id = m->vol_id;
      r.file_idx = m->file_idx;
    }
    r.rating = m->mark.rating;
    r.picked = m->mark.picked ? 1 : 0;
    r.rating_rev = m->mark.rating_rev;
    r.picked_rev = m->mark.picked_rev;
    planned.push_back(std::move(r));
  }
  if (planned.empty()) return {};
  sqlite3* db = store.conn.get();
  return in_transaction(db, [&]() -> DbResult<void> {
    // All deletions come before the first write. In a swap of A and B, deleting pair by pair would
    // remove the row just written for B.
    for (const auto& k : old_keys) DB_TRY_VOID(delete_key(db, k));
    for (const auto& r : planned) DB_TRY_VOID(write_full_row(db, r));
    return {};
  });
}

// Picks the row-moving function and the rule for existing marks. The folder variants return a
// count of rows, which is dropped here.
DbResult<void> carry_marks(MarksStore& store, const PathTextPairs& pairs, MarksCarry how) {
  PathPairs paths;
  paths.reserve(pairs.size());
  for (const auto& [from, to] : pairs) paths.emplace_back(from, to);
  switch (how) {
    case MarksCarry::files: return move_marks(store, paths);
    case MarksCarry::files_back: return move_marks(store, paths, ExistingMarks::keep);
    case MarksCarry::files_of_same_file: return move_marks(store, paths, ExistingMarks::same_file);
    case MarksCarry::folders:
    case MarksCarry::folders_back: {
      auto rekeyed = rekey_marks_under_folder(
          store, paths, how == MarksCarry::folders ? ExistingMarks::replace : ExistingMarks::keep);
      if (!rekeyed) return std::unexpected(rekeyed.error());
      return {};
    }
  }
  return {};
}

DbResult<void> delete_marks(MarksStore& store, const std::vector<fs::path>& paths) {
  if (paths.empty()) return {};
  sqlite3* db = store.conn.get();
  return in_transaction(db, [&]() -> DbResult<void> {
    for (const auto& p : paths) DB_TRY_VOID(delete_key(db, path_key(p)));
    return {};
  });
}

// Rewrites the rows below each renamed folder and returns how many changed. It works from the
// stored display paths without looking at the files, so identity, marks and revisions go over
// unchanged.
DbResult<size_t> rekey_marks_under_folder(MarksStore& store, const PathPairs& folders, ExistingMarks existing) {
  if (folders.empty()) return size_t{0};
  struct Prefix {
    std::vector<std::string> old_components;
    fs::path new_folder;
  };
  std::vector<Prefix> prefixes;
  for (const auto& [from, to] : folders) prefixes.push_back({storage_detail::path_components(from), to});
  // Deeper folders go first so that the closest one wins. With /a to /x and /a/b to /y, the row
  // /a/b/c.jpg becomes /y/c.jpg, not /x/b/c.jpg. The stable sort keeps the caller's order among
  // equal depths.
  std::stable_sort(prefixes.begin(), prefixes.end(), [](const Prefix& a, const Prefix& b) {
    return a.old_components.size() > b.old_components.size();
  });
  sqlite3* db = store.conn.get();
  std::vector<MarkRow> rows;
  {
    // The block finalizes the scan before the transaction below starts, and the rows are changed
    // in memory rather than under a running SELECT.
    auto st = DB_TRY(Stmt::prepare(db, kFullScan));
    for (;;) {
      auto row = st.step();
      if (!row || !*row) break;
      // A TEXT column in SQLite can still hold a blob or, as a non-integer primary key, NULL. Such
      // rows are left untouched.
      if (st.type(0) != SQLITE_TEXT || st.type(1) != SQLITE_TEXT) continue;
      MarkRow r;
      r.path_key = st.text(0);
      r.display_path = st.text(1);
      r.vol_id = st.opt_int(2);
      r.file_idx = st.opt_int(3);
      r.rating = st.int64(4);
      r.picked = st.int64(5);
      r.rating_rev = st.opt_int(6);
      r.picked_rev = st.opt_int(7);
      rows.push_back(std::move(r));
    }
  }
  std::unordered_set<std::string> marked;  // keys whose rows hold marks
  if (existing == ExistingMarks::keep)
    for (const auto& r : rows)
      if (r.rating != 0 || r.picked != 0 || r.rating_rev || r.picked_rev) marked.insert(r.path_key);
  std::vector<std::string> old_keys;
  std::vector<MarkRow> planned;
  for (auto& r : rows) {
    auto comps = storage_detail::path_components(fs::path(r.display_path));
    const Prefix* p = storage_detail::first_matching_prefix(prefixes, comps);
    if (!p) continue;
    fs::path np = p->new_folder;
    // Appends what follows the old folder: for /p/old to /p/new, /p/old/2020/a.jpg becomes
    // /p/new/2020/a.jpg.
    for (size_t i = p->old_components.size(); i < comps.size(); ++i) np /= comps[i];
    std::string key = path_key(np), display = path_to_string_lossy(np);
    // Both must be equal to skip: a rename that leaves the key alone can still change the display
    // path.
    if (key == r.path_key && display == r.display_path) continue;
    // The set is filled only under keep, so otherwise this skips nothing. Under keep, a row
    // already marked at the target stays, and so does the one that would have moved onto it.
    if (key != r.path_key && marked.contains(key)) continue;
    // The old key has to be saved before the row takes its new one on the next line.
    old_keys.push_back(r.path_key);
    r.path_key = std::move(key);
    r.display_path = std::move(display);
    planned.push_back(std::move(r));
  }
  if (planned.empty()) return size_t{0};
  return in_transaction(db, [&]() -> DbResult<size_t> {
    // Deleting first matters for chains: with /a to /b and /b to /c, the old key /b/1.jpg is also
    // a new key, and a later delete would take the row just written.
    for (const auto& k : old_keys) DB_TRY_VOID(delete_key(db, k));
    for (const auto& r : planned) DB_TRY_VOID(write_full_row(db, r));
    return planned.size();
  });
}

}  // namespace zs
