/*
 * Wraps SQLite handles and calls so that failures come back as DbError values and handles are
 * closed by their owners. open_sqlite yields the connection, Stmt compiles, binds and steps
 * statements on it, and error_of turns a result code into an error with SQLite's message. One
 * trace sink, guarded by a mutex, is shared by the whole process and sees the statements of
 * connections opened while it was set.
 */
#include "sqlite_util.hpp"

#include <mutex>

#include "zs/win32/text.hpp"

namespace zs {

namespace {
// A static inside a function is built on first use, so the lock is ready even if another file's
// static initializer opens a database.
std::mutex& trace_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& trace_sink() {
  static std::function<void(std::string_view)> s;
  return s;
}
// The sink runs with the mutex held. It must not open a database, replace the sink or run a
// statement on a traced connection, since each would lock the same mutex again.
int trace_callback(unsigned, void*, void* p, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  // This is the text as prepared, with its placeholders; bound values do not appear.
  const char* text = sqlite3_sql(stmt);
  std::lock_guard lock(trace_mutex());
  if (trace_sink() && text) trace_sink()(text);
  return 0;
}
// The path is passed on as a C string, which would end at an inner NUL and name a different file.
bool valid_utf8_without_nul(std::string_view s) {
  return s.find('\0') == std::string_view::npos && text::is_valid_utf8(s);
}
}  // namespace

SqliteDb& SqliteDb::operator=(SqliteDb&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

// close_v2 accepts null, as left by a move. With statements still open it delays the real close
// until the last is finalized, so a Stmt may outlive its SqliteDb.
SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

// Connections opened before any sink was set stay untraced. Those already traced use the new sink
// at once, and an empty one silences them.
void set_sql_trace_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(trace_mutex());
  trace_sink() = std::move(sink);
}

DbResult<SqliteDb> open_sqlite(const fs::path& path, int flags) {
  // Never a URI: no SQLITE_OPEN_URI, and since SQLite may be built to read
  // every "file:" name as a URI anyway, a relative name is given as "./name".
  std::string name = path.native();
  // "file:a.db" becomes "./file:a.db", a plain file name. ":memory:" likewise becomes a file on
  // disk, not an in-memory database.
  if (!name.empty() && name[0] != '/') name.insert(0, "./");
  if (!valid_utf8_without_nul(name))
    return std::unexpected(DbError{SQLITE_CANTOPEN, "path is not valid UTF-8 or holds a NUL character"});
  flags &= ~SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed. Taking
  // ownership before the check covers both ways out.
  SqliteDb owned(db);
  if (rc != SQLITE_OK) {
    DbError e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) e.code = sqlite3_extended_errcode(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  {
    std::lock_guard lock(trace_mutex());
    if (trace_sink()) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_callback, nullptr);
  }
  return owned;
}

namespace sql {

// Call this right after the failing call, before another one on the connection replaces its stored
// error.
DbError error_of(sqlite3* db, int rc) {
  DbError e;
  e.code = db ? sqlite3_extended_errcode(db) : rc;
  // The low byte is the primary code. For rc 19, a stored 2067 fits (2067 & 0xff is 19) and gives
  // the finer reason; a stored code of another kind belongs to some other call, so rc is kept.
  if ((e.code & 0xff) != (rc & 0xff)) e.code = rc;
  e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return e;
}

DbResult<Stmt> Stmt::prepare(sqlite3* db, std::string_view text) { return prepare_with(db, text, 0); }

// The flag tells SQLite that the statement will be kept and reused for a long time.
DbResult<Stmt> Stmt::prepare_kept(sqlite3* db, std::string_view text) {
  return prepare_with(db, text, SQLITE_PREPARE_PERSISTENT);
}

DbResult<Stmt> Stmt::prepare_with(sqlite3* db, std::string_view text, unsigned flags) {
  Stmt s;
  s.db_ = db;
  // The length is given, so the text needs no closing NUL. Only the first statement is compiled;
  // with a null tail pointer, anything after it is ignored.
  int rc = sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), flags, &s.s_, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  // Blank text or a lone comment compiles without error but yields no statement.
  if (!s.s_) return std::unexpected(DbError{SQLITE_MISUSE, "empty statement"});
  return s;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die after the call. Parameter
// numbers start at 1.
DbResult<void> Stmt::bind_text(int i, std::string_view v) {
  int rc = sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}
// Nothing is copied: the bytes must stay alive and unchanged until the parameter is bound again or
// the statement is finalized.
DbResult<void> Stmt::bind_text_static(int i, std::string_view v) {
  int rc = sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}
DbResult<void> Stmt::bind_int(int i, int64_t v) {
  int rc = sqlite3_bind_int64(s_, i, v);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}
DbResult<void> Stmt::bind_opt_int(int i, std::optional<int64_t> v) {
  int rc = v ? sqlite3_bind_int64(s_, i, *v) : sqlite3_bind_null(s_, i);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}
DbResult<void> Stmt::bind_blob(int i, std::span<const uint8_t> v) {
  // An empty span may hold a null pointer, which SQLite would store as NULL; the literal keeps it
  // a blob of length 0. The bytes are not copied, so they must outlive their use.
  int rc = sqlite3_bind_blob64(s_, i, v.empty() ? "" : static_cast<const void*>(v.data()), v.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}
// True means a row is ready to read, false that the statement has finished.
DbResult<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}
// Steps to the end and discards any rows, for statements run only for their effect.
DbResult<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}
std::string Stmt::text(int col) const {
  // The text must be fetched before its length, since fetching may convert the value and change
  // its size. NULL comes back as an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
// The span points into SQLite's memory and is valid only until the next step, reset or finalize.
// Copy it to keep it longer.
std::span<const uint8_t> Stmt::blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, col));
  int n = sqlite3_column_bytes(s_, col);
  return p ? std::span<const uint8_t>(p, static_cast<size_t>(n)) : std::span<const uint8_t>();
}

DbResult<void> exec(sqlite3* db, const char* text) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, text, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The error is built before the message is freed, as it takes a copy of that text.
    DbError e = error_of(db, rc);
    if (err) e.message = err;
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

DbResult<int64_t> pragma_int(sqlite3* db, const char* name) {
  std::string text = std::string("PRAGMA ") + name;
  auto st = Stmt::prepare(db, text);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbError{SQLITE_ERROR, std::string("no value for pragma ") + name});
  return st->int64(0);
}

}  // namespace sql
}  // namespace zs
