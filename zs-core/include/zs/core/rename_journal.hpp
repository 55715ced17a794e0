#pragma once
// Services of the batch-rename journal: its file form, the atomic writer, the
// process-wide unique token, the recovery of an interrupted journal and the one
// lock that keeps journaled file operations apart.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/core/rename_journal_record.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kJournalsFolderName = "Journals";
inline constexpr std::string_view kLastRenameUndoName = "last-batch-rename-undo.json";

// "batch_rename": the operation of a journal read without an `operation` key.
std::string default_journal_operation();

// "<pid>-<ns since 1970>-<n>", n from one process-wide counter starting at 1.
std::string unique_token();

// The journal read strictly from the bytes of its file: members in any order,
// a repeated member refused, unknown members ignored, nesting at most 128,
// only white space after the object. The error is the reader's message.
std::expected<BatchRenameJournal, std::string> parse_rename_journal(std::string_view bytes);

// Pretty form: two spaces per level, `null` for absent identity values, no
// final newline. Fails (invalid data) on text that is not valid UTF-8.
IoResult<std::string> serialize_rename_journal(const BatchRenameJournal& journal);
// One move as a compact object, members in file order.
std::string serialize_rename_journal_move(const RenameJournalMove& move);

// How the marks (ratings and pick flags, stored above this layer) follow the
// files that a journaled operation moved.
enum class MarksCarry {
  files,         // each old path's marks to its new path
  files_back,    // the same for a roll back: marks already at a new path stay
  files_of_same_file,  // only marks stored for the very file now at the new path
  folders,       // the marks under each old folder to its new folder
  folders_back,  // the same for a roll back
};
using PathTextPairs = std::vector<std::pair<std::string, std::string>>;
// Called by the journaled operations with the journal lock held, before the
// journal records the moves as done, so that an interruption leaves the marks
// where recovery carries them on. Empty: marks are left alone.
using CarryMarks = std::function<void(const PathTextPairs&, MarksCarry)>;

// The marks of each move's `from` member carried to its `to` member (the
// batch rename's temporary names are unique, so carrying twice changes nothing).
void carry_move_marks(const CarryMarks& carry, const std::vector<RenameJournalMove>& moves,
                      std::string RenameJournalMove::*from, std::string RenameJournalMove::*to,
                      MarksCarry how = MarksCarry::files);

// Creates the parent folders, writes "<stem>.tmp-<token>" beside `path`,
// flushes it and moves it over `path`; a temporary name that is taken draws a
// new token. A failed write or flush leaves the temporary file; a failed
// replace removes it. Fault point "write_rename_journal" at the start.
IoResult<void> write_rename_journal(const fs::path& path, const BatchRenameJournal& journal);

// `Journals` under the data root, and the undo record inside it.
fs::path journals_dir_in(const fs::path& data_root);
fs::path last_rename_undo_path_in(const fs::path& data_root);

struct RenameRecoveryOutcome {
  uint64_t steps = 0;
  std::vector<std::pair<std::string, std::string>> moved;  // (old path, new path)
};

// Brings one interrupted rename journal to an end by its state: "planned" and
// "undo_planned" roll back, "phase1_done" and "undo_phase1_done" finish
// forward; any other state does nothing. Decides by existence (lstat) and path
// keys alone; every rename is a no-replace move and the first failure returns
// with the journal file left as it was. The marks follow from the temporary
// names to where the files end, before the journal goes. The caller holds the
// journal lock.
IoResult<RenameRecoveryOutcome> recover_rename_journal(const fs::path& journal_path,
                                                       const fs::path& undo_record_path,
                                                       const CarryMarks& carry = {});

// True when both paths name one entry: equal path keys, or both lstat to the
// same device and inode (a case-only rename on a case-insensitive volume).
bool same_directory_entry(const fs::path& a, const fs::path& b);

// A move cut short between its new link and the removal of the old name
// leaves one file under both names. When `other` is such a second link of the
// file at `keep` (a regular file of two or more links, both names listed in
// their folders as given, different path keys), removes `other` and answers
// true. A case-only alias on a case-insensitive volume is one entry and is
// never removed.
bool drop_second_link(const fs::path& keep, const fs::path& other);

// The process-wide journal lock. Folder rename, move into Originals, recovery,
// batch rename and its undo hold it for their whole run; a second holder waits.
// The holder names the journal file it works on, which listing and dismissal
// leave alone.
class JournalLock {
 public:
  JournalLock();
  ~JournalLock();
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;
  void set_active_journal(const fs::path& journal_path);
  void clear_active_journal();
};

// Whether `journal_path` is the journal the lock's holder works on. Never waits
// for the lock itself.
bool is_journal_in_use(const fs::path& journal_path);

}  // namespace zs
