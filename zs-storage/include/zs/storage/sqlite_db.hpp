#pragma once
// An owned SQLite connection and the database error value of the stores.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace zs {

namespace fs = std::filesystem;

struct DbError {
  int code = 0;         // SQLite extended result code
  std::string message;  // SQLite's own text
  int primary_code() const { return code & 0xff; }
  const std::string& to_string() const { return message; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

class SqliteDb {
 public:
  SqliteDb() = default;
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  SqliteDb(SqliteDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  SqliteDb& operator=(SqliteDb&& o) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();
  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// Opens `path` as a plain file name (never as a URI) with `flags`. A path that
// is not valid UTF-8 or holds a NUL fails with SQLITE_CANTOPEN.
DbResult<SqliteDb> open_sqlite(const fs::path& path, int flags);

// Every statement that a connection opened from now on prepares is passed to
// `sink` with its text (diagnostics of the tools; empty to switch off).
void set_sql_trace_sink(std::function<void(std::string_view)> sink);

}  // namespace zs
