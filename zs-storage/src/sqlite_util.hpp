#pragma once
// Prepared statements and small helpers over one connection.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zs/storage/sqlite_db.hpp"

namespace zs::sql {

DbError error_of(sqlite3* db, int rc);

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }

  static DbResult<Stmt> prepare(sqlite3* db, std::string_view text);
  // For a statement kept and run again and again over the connection's life.
  static DbResult<Stmt> prepare_kept(sqlite3* db, std::string_view text);

  DbResult<void> bind_text(int i, std::string_view v);
  // The text must outlive the statement's next step.
  DbResult<void> bind_text_static(int i, std::string_view v);
  // Ready for the next set of parameters.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // Ready to run again; the caller binds every parameter anew.
  void rewind() { sqlite3_reset(s_); }
  DbResult<void> bind_int(int i, int64_t v);
  DbResult<void> bind_opt_int(int i, std::optional<int64_t> v);
  DbResult<void> bind_blob(int i, std::span<const uint8_t> v);
  // SQLITE_ROW → true, SQLITE_DONE → false, else the error.
  DbResult<bool> step();
  DbResult<void> run();  // step to done

  int type(int col) const { return sqlite3_column_type(s_, col); }
  bool is_null(int col) const { return type(col) == SQLITE_NULL; }
  int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
  std::optional<int64_t> opt_int(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
  }
  std::string text(int col) const;
  std::span<const uint8_t> blob(int col) const;
  sqlite3_stmt* get() const { return s_; }

 private:
  static DbResult<Stmt> prepare_with(sqlite3* db, std::string_view text, unsigned flags);
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

DbResult<void> exec(sqlite3* db, const char* sql);
// "PRAGMA name" read as one integer.
DbResult<int64_t> pragma_int(sqlite3* db, const char* name);

}  // namespace zs::sql
