#pragma once
// Pick flags and star ratings with store-wide revisions, in "marks.sqlite".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zs/core/rename_journal.hpp"
#include "zs/storage/sqlite_db.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace fs = std::filesystem;

struct PhotoMark {
  uint8_t rating = 0;  // 0..5
  bool picked = false;
  std::optional<int64_t> rating_rev;
  std::optional<int64_t> picked_rev;
  bool has_marks() const { return rating != 0 || picked || rating_rev || picked_rev; }
  friend bool operator==(const PhotoMark&, const PhotoMark&) = default;
};

// One full row as stored (rating and flag not clamped).
struct MarkRow {
  std::string path_key;
  std::string display_path;
  std::optional<int64_t> vol_id;
  std::optional<int64_t> file_idx;
  int64_t rating = 0;
  int64_t picked = 0;
  std::optional<int64_t> rating_rev;
  std::optional<int64_t> picked_rev;
};

struct StoredMark {
  std::optional<int64_t> vol_id;
  std::optional<int64_t> file_idx;
  PhotoMark mark;
};

// The statements of the rating and pick writes, prepared on a connection's
// first write and kept as long as it is open.
struct MarkWriteStatements;
struct MarkWriteStatementsDeleter {
  void operator()(MarkWriteStatements* s) const noexcept;
};

struct MarksStore {
  SqliteDb conn;
  std::string uuid;
  // "marks.sqlite-writers": byte locks that hand the write turn from one
  // process to the next, so a busy writer cannot starve another one.
  FileHandle writer_turns;
  // Declared after `conn`: finalized before the connection closes.
  std::unique_ptr<MarkWriteStatements, MarkWriteStatementsDeleter> write_statements;
};

using PathPairs = std::vector<std::pair<fs::path, fs::path>>;

DbResult<MarksStore> open_marks_store(const fs::path& data_root);

// The store for start-up. A "marks.sqlite" that is not a readable store (cut
// short, other bytes, a folder in its place) is moved aside to
// "marks.sqlite.invalid-<unix seconds>", never deleted, and a fresh store is
// opened. A store that cannot be opened for another reason (locked, no access)
// is left where it is. `problem` is empty when the first open succeeded.
struct MarksStoreOpening {
  std::optional<MarksStore> store;
  std::string problem;
};
MarksStoreOpening open_marks_store_at_start(const fs::path& data_root);
const std::string& store_uuid(const MarksStore& store);

// One transaction, one revision for every path of the call.
DbResult<void> store_rating(MarksStore& store, const std::vector<fs::path>& paths, uint8_t rating);
DbResult<void> store_pick(MarksStore& store, const std::vector<fs::path>& paths, bool picked);

// Path key → marks, only for rows that hold marks; chunks of 500 keys. Never fails.
std::unordered_map<std::string, PhotoMark> read_marks_batch(MarksStore& store, const std::vector<fs::path>& paths);
std::optional<StoredMark> read_mark(MarksStore& store, std::string_view key);
// The key's row, else the row of the same file identity with the largest
// revision sum whose own path is gone or still has that identity.
PhotoMark read_marks_by_identity(MarksStore& store, const fs::path& path);

DbResult<void> copy_marks_to(MarksStore& store, const fs::path& source, const fs::path& copy);
// Which old rows a move takes: `replace` every one (a plain move); `keep`
// marks already at a new path and leave that old row where it is (a roll back,
// which must not undo marks already in place); `same_file` (moves only) only a
// row stored for the very file now at the new path (same volume and file
// index), so that a row already carried on is never carried twice.
enum class ExistingMarks { replace, keep, same_file };

DbResult<void> move_marks(MarksStore& store, const PathPairs& pairs, ExistingMarks existing = ExistingMarks::replace);
DbResult<void> delete_marks(MarksStore& store, const std::vector<fs::path>& paths);
// Rows under each old folder move under its new folder; the deepest old folder
// decides. Returns the number of rows written.
DbResult<size_t> rekey_marks_under_folder(MarksStore& store, const PathPairs& folders,
                                          ExistingMarks existing = ExistingMarks::replace);

// Marks following the files of a journaled operation: `move_marks` for files,
// `rekey_marks_under_folder` for folders; a roll back keeps existing marks.
DbResult<void> carry_marks(MarksStore& store, const PathTextPairs& pairs, MarksCarry how);

// The file's (vol_id, file_idx) as stored: both or none.
std::optional<std::pair<int64_t, int64_t>> path_identity(const fs::path& path);

}  // namespace zs
