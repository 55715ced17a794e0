#pragma once
// The copies of originals made into copy folders ("copy-history.json"): what
// marks photos as copied and what proves a copy may be undone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct CopyRecord {
  std::string sourcePath;  // as the caller named it
  std::string sourceKey;
  std::string destDir;  // resolved
  std::string destDirKey;
  std::string targetPath;  // resolved
  uint64_t targetSize = 0;
  int64_t targetMtimeSec = 0;
  std::optional<uint32_t> targetMtimeNsec;
  std::optional<uint64_t> targetVolId;  // both identity numbers or neither
  std::optional<uint64_t> targetFileIdx;
  std::vector<std::string> aliases;  // path keys
  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

struct CopyHistory {
  std::vector<CopyRecord> records;  // oldest first
  friend bool operator==(const CopyHistory&, const CopyHistory&) = default;
};

using PathMoves = std::vector<std::pair<fs::path, fs::path>>;

// The document form: {"records":[…]} with 11 keys per record, two-space
// indentation, no final newline.
std::string copy_history_to_file_text(const CopyHistory& history);
std::optional<CopyHistory> copy_history_from_file_text(std::string_view text);

// Never fails and never writes; empty for a missing, unreadable or invalid file.
// For an unreadable or invalid one, `problem` (when given) gets the text that
// says so, where, and what was kept.
CopyHistory load_copy_history(const fs::path& data_root, std::string* problem = nullptr);
// Replaces the file atomically (".copy-history-<hex>.tmp"); an existing file
// that does not load is first kept as "copy-history.json.invalid-<unix seconds>".
IoResult<void> save_copy_history(const CopyHistory& history, const fs::path& data_root);

// One change of the stored history, under a lock of the data root that every
// process takes ("copy-history.lock"): the file is read again, `change` is
// applied to it and, when it answers true, saved, so that what another
// process stored meanwhile stays. `history` becomes the stored result (with
// the change applied also when the save failed). A file that cannot be read
// is not merged: `history` is the base then.
IoResult<void> update_copy_history(CopyHistory& history, const fs::path& data_root,
                                   const std::function<bool(CopyHistory&)>& change);

// The path opened and replaced by its final path; the path as given when that fails.
fs::path resolve_path(const fs::path& path);

IoResult<void> record_copy(CopyHistory& history, const fs::path& source, const fs::path& dest_dir,
                           const fs::path& copy, const std::vector<fs::path>& aliases);
std::optional<CopyRecord> find_copy_record(const CopyHistory& history, const fs::path& source, const fs::path& dest_dir);
void remove_copy_record(CopyHistory& history, const fs::path& source, const fs::path& dest_dir);
// The copy's path when it may be removed, else the refusal message.
std::expected<fs::path, std::string> verify_tracked_copy(const CopyRecord& record);
std::unordered_set<std::string> copied_sources_in(const CopyHistory& history, const fs::path& dest_dir);
void forget_deleted_copies(CopyHistory& history, const std::vector<fs::path>& deleted);
void remap_copy_history(CopyHistory& history, const PathMoves& moves);
void rebase_copy_history(CopyHistory& history, const PathMoves& folder_renames);

}  // namespace zs
