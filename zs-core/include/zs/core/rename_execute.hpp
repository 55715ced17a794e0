#pragma once
// Carrying out a batch-rename plan through its journal, the undo of the last
// batch rename, and the rebase of the undo record after a move into Originals.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zs/core/rename_journal.hpp"
#include "zs/core/rename_records.hpp"

namespace zs {

namespace fs = std::filesystem;

// Size and modification time from lstat, volume and file index from
// file_volume_id (read only for a regular file; both zero reads as absent).
struct JournalFileIdentity {
  std::optional<uint64_t> size;
  std::optional<int64_t> mtimeSec;
  std::optional<uint32_t> mtimeNsec;
  std::optional<uint64_t> volId;
  std::optional<uint64_t> fileIdx;
};

// Never fails: what cannot be read is absent.
JournalFileIdentity journal_file_identity(const fs::path& path);
void set_move_identity(RenameJournalMove& move, const JournalFileIdentity& identity);

// A failed execution or undo: its error, and the moves whose files are at their
// new names all the same (only when the files moved but the record could not
// be written), so that the caller still carries their state along.
struct RenameRunFailure {
  IoError error;
  std::vector<RenameJournalMove> renamed;
};
template <class T>
using RenameRunResult = std::expected<T, RenameRunFailure>;

// Checks the plan's moves, journals them in `journals_dir`, moves every file to
// a temporary name and then to its new name, and makes the committed journal
// the undo record. The marks follow each phase (to the temporary names, then
// to the new names) before the journal records it. Holds the journal lock for
// its whole run.
RenameRunResult<BatchRenameJournal> execute_batch_rename(const RenamePreview& plan,
                                                         const fs::path& journals_dir,
                                                         const fs::path& undo_record_path,
                                                         const CarryMarks& carry = {});

// Moves the files of the undo record back to their old names after checking
// that each renamed file is still the one the rename produced; removes the
// record. The journal in state "undone". The marks follow each phase as in
// the rename. Holds the journal lock.
IoResult<BatchRenameJournal> undo_last_batch_rename(const fs::path& undo_record_path, const CarryMarks& carry = {});

// Rewrites the undo record's paths for files moved from `first` to `second`;
// the old names follow into the new folder. Leaves the file alone when no
// renamed file is among the pairs.
IoResult<void> rebase_rename_undo_journal(const fs::path& undo_record_path,
                                          const std::vector<std::pair<fs::path, fs::path>>& pairs);

}  // namespace zs
