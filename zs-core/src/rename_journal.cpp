/*
 * Stores batch renames as journals on disk and finishes or reverts those that were interrupted.
 * Files go from their old name to a temporary one and then to the new one, and the journal's state
 * tells recovery which phase was reached; an undo runs the same way in reverse. Recovery moves the
 * files first, then carries their marks, and removes the journal last, so a run that fails on a
 * move can be repeated. One process-wide lock serialises its holders, and a separately guarded key
 * tells others which journal is active.
 */
#include "zs/core/rename_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "zs/core/atomic_write.hpp"
#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_journal_json.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

// Keeps tokens of one process distinct even when two calls read the same clock value.
std::atomic<uint64_t> g_token_counter{0};

IoResult<std::string> read_all(const fs::path& path) {
  return read_file_bytes(path);
}

void remove_ignoring(const fs::path& p) { ::unlink(p.c_str()); }

// Two mutexes, because held stays locked for the whole life of a JournalLock, while a query for
// the active journal must not wait that long.
struct LockState {
  std::mutex held;          // the journal lock itself
  std::mutex active_mu;     // guards active_key only; held for a few instructions
  std::string active_key;   // path key of the holder's journal, empty when none
};

LockState& lock_state() {
  static LockState s;
  return s;
}

}  // namespace

std::string default_journal_operation() { return "batch_rename"; }

// Process id, clock and counter joined by dashes. Relaxed ordering is enough, since only the
// counter's uniqueness matters and no other data depends on it.
std::string unique_token() {
  uint64_t n = g_token_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) ns = 0;
  return std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(ns) + "-" +
         std::to_string(n);
}

std::expected<BatchRenameJournal, std::string> parse_rename_journal(std::string_view bytes) {
  return json::decode_strict<BatchRenameJournal>(bytes);
}

std::string serialize_rename_journal_move(const RenameJournalMove& move) {
  auto text = json::encode_answer(move);  // text is never refused: invalid UTF-8 becomes U+FFFD
  return text ? std::move(*text) : std::string();
}

// Unlike the text of a single move, a journal that cannot be encoded is reported as invalid_data
// rather than returned empty.
IoResult<std::string> serialize_rename_journal(const BatchRenameJournal& journal) {
  auto text = json::encode_stored(journal, 256 + 448 * journal.moves.size());
  if (!text) return std::unexpected(io_error(IoErrorKind::invalid_data, text.error()));
  return std::move(*text);
}

IoResult<void> write_rename_journal(const fs::path& path, const BatchRenameJournal& journal) {
  if (int err = seams::fault("write_rename_journal")) return std::unexpected(os_error(err));
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  // Encoding comes before any file is written, so a journal that fails here leaves the previous
  // one as it was.
  std::string bytes = ZS_TRY(serialize_rename_journal(journal));
  // A temporary name that is taken (a leftover of a save cut short) draws a
  // fresh token.
  for (int attempt = 0;; ++attempt) {
    fs::path temp = path;
    // The temporary file shares the journal's folder, and with it normally the file system:
    // "a.json" is first written as "a.tmp-" plus the token.
    temp.replace_extension(".tmp-" + unique_token());
    auto saved = replace_file_with_bytes(path, temp, bytes);
    // Only a taken name is retried, for nine attempts in all; any other error returns at once.
    if (saved || saved.error().os_code != EEXIST || attempt == 8) return saved;
  }
}

fs::path journals_dir_in(const fs::path& data_root) { return data_root / kJournalsFolderName; }

fs::path last_rename_undo_path_in(const fs::path& data_root) {
  return journals_dir_in(data_root) / kLastRenameUndoName;
}

// Equal path keys settle it without touching the disk, even for missing files. Otherwise device
// and inode decide, which also holds for two hard links to one file. A symbolic link is compared
// as itself, not as its target.
bool same_directory_entry(const fs::path& a, const fs::path& b) {
  if (path_key(a) == path_key(b)) return true;
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The exact name is an entry of its folder (not only reachable through
// case folding).
bool listed_as_given(const fs::path& p) {
  fs::path dir = p.parent_path();
  if (dir.empty()) dir = ".";
  // A folder that cannot be read counts as not listing the name, which makes drop_second_link
  // leave both names alone.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  const std::string want = p.filename().string();
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    if (want == e->d_name) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

// Removes other only when it is a second hard link to the regular file at keep, so the content
// survives under keep. Returns false without changing anything in all other cases, and the caller
// then does a normal move.
bool drop_second_link(const fs::path& keep, const fs::path& other) {
  if (path_key(keep) == path_key(other)) return false;
  struct stat sk, so;
  if (::lstat(keep.c_str(), &sk) != 0 || ::lstat(other.c_str(), &so) != 0) return false;
  if (!S_ISREG(sk.st_mode) || sk.st_dev != so.st_dev || sk.st_ino != so.st_ino || sk.st_nlink < 2) return false;
  // Where case is folded, "A.jpg" and "a.jpg" can reach one single entry, and a further link
  // elsewhere would still satisfy the link count. Unlinking would then remove the name to be kept,
  // so both spellings must be real entries.
  if (!listed_as_given(keep) || !listed_as_given(other)) return false;
  return ::unlink(other.c_str()) == 0;
}

// The member pointers pick which two names of each move form a pair, so one function serves both
// directions and both phases.
void carry_move_marks(const CarryMarks& carry, const std::vector<RenameJournalMove>& moves,
                      std::string RenameJournalMove::*from, std::string RenameJournalMove::*to, MarksCarry how) {
  if (!carry || moves.empty()) return;
  PathTextPairs pairs;
  pairs.reserve(moves.size());
  for (const auto& m : moves) pairs.emplace_back(m.*from, m.*to);
  carry(pairs, how);
}

// Brings an interrupted rename or undo to a defined end. Planned states roll back and finished
// first phases roll forward. A failed move returns at once with the journal still in place; the
// next run recognises completed moves by their missing temporary names.
IoResult<RenameRecoveryOutcome> recover_rename_journal(const fs::path& journal_path,
                                                       const fs::path& undo_record_path,
                                                       const CarryMarks& carry) {
  std::string bytes = ZS_TRY(read_all(journal_path));
  auto parsed = parse_rename_journal(bytes);
  if (!parsed) return std::unexpected(io_error(IoErrorKind::invalid_data, parsed.error()));
  BatchRenameJournal journal = std::move(*parsed);
  RenameRecoveryOutcome out;
  // A move whose target already is this very file (an earlier run cut short
  // between link and unlink) only drops the leftover name.
  auto move = [&](const std::string& from, const std::string& to) -> IoResult<void> {
    if (!drop_second_link(to, from)) ZS_TRY_VOID(move_file_no_replace(from, to));
    ++out.steps;
    return {};
  };
  const auto& moves = journal.moves;
  const std::string& state = journal.state;

  if (state == "planned" || state == "undo_planned") {
    // Roll back: temporary names return to where phase 1 took them from.
    bool undo = state == "undo_planned";
    // Goes backwards, undoing the latest moves first. A move without a temporary entry is skipped,
    // as there is nothing to return.
    for (size_t i = moves.size(); i-- > 0;) {
      const auto& m = moves[i];
      if (entry_exists(m.temp)) ZS_TRY_VOID(move(m.temp, undo ? m.to : m.from));
    }
    // Passes all moves, not just those made in this run, since an earlier recovery may have moved
    // files and stopped before their marks.
    carry_move_marks(carry, moves, &RenameJournalMove::temp, undo ? &RenameJournalMove::to : &RenameJournalMove::from);
    remove_ignoring(journal_path);
    return out;
  }

  if (state == "phase1_done") {
    if (seams::test_value("recovery_skip_roll_forward")) {
      // Test builds: a recovery that forgets the roll-forward, for the crash checks to catch.
      remove_ignoring(journal_path);
      return out;
    }
    std::vector<RenameJournalMove> kept;
    // Without a temporary file, a move counts as done only if the target exists and the source is
    // gone or is the same entry, as in a rename that changes only case. Moves that fail this are
    // left out of the undo record.
    for (const auto& m : moves) {
      if (entry_exists(m.temp)) {
        ZS_TRY_VOID(move(m.temp, m.to));
      } else if (!entry_exists(m.to)) {
        continue;
      } else if (!same_directory_entry(m.from, m.to) && entry_exists(m.from)) {
        continue;  // two files: the source was never moved
      }
      out.moved.emplace_back(m.from, m.to);
      kept.push_back(m);
    }
    carry_move_marks(carry, moves, &RenameJournalMove::temp, &RenameJournalMove::to);
    // A journal whose marks stayed at the old names (written before marks
    // followed each phase): those stored for the file now at its new name.
    carry_move_marks(carry, moves, &RenameJournalMove::from, &RenameJournalMove::to, MarksCarry::files_of_same_file);
    journal.moves = std::move(kept);
    journal.state = "committed";
    // The result is discarded: the files already have their new names, so a failed undo record
    // does not fail the recovery.
    if (!undo_record_path.empty() && !journal.moves.empty())
      (void)write_rename_journal(undo_record_path, journal);
    remove_ignoring(journal_path);
    return out;
  }

  if (state == "undo_phase1_done") {
    for (const auto& m : moves) {
      if (entry_exists(m.temp)) {
        ZS_TRY_VOID(move(m.temp, m.from));
      } else if (!entry_exists(m.from)) {
        continue;
      } else if (!same_directory_entry(m.from, m.to) && entry_exists(m.to)) {
        continue;
      }
      out.moved.emplace_back(m.to, m.from);
    }
    carry_move_marks(carry, moves, &RenameJournalMove::temp, &RenameJournalMove::from);
    carry_move_marks(carry, moves, &RenameJournalMove::to, &RenameJournalMove::from, MarksCarry::files_of_same_file);
    // The rename it describes has just been reversed, so the undo record no longer applies.
    if (!undo_record_path.empty()) remove_ignoring(undo_record_path);
    remove_ignoring(journal_path);
    return out;
  }
  // Any other state, such as "committed", moves nothing and leaves the journal where it is.
  return out;
}

// Blocks until the current holder is gone. The mutex is not recursive, so a thread must not create
// a second lock while it holds one.
JournalLock::JournalLock() { lock_state().held.lock(); }

JournalLock::~JournalLock() {
  // Cleared before the unlock; afterwards it could wipe the key the next holder has just set.
  clear_active_journal();
  lock_state().held.unlock();
}

void JournalLock::set_active_journal(const fs::path& journal_path) {
  std::string key = path_key(journal_path);
  std::lock_guard g(lock_state().active_mu);
  lock_state().active_key = std::move(key);
}

void JournalLock::clear_active_journal() {
  std::lock_guard g(lock_state().active_mu);
  lock_state().active_key.clear();
}

// Does not take the journal lock, so it can answer while a rename is running. The empty check
// keeps "no active journal" from matching an empty key.
bool is_journal_in_use(const fs::path& journal_path) {
  std::string key = path_key(journal_path);
  std::lock_guard g(lock_state().active_mu);
  return !lock_state().active_key.empty() && lock_state().active_key == key;
}

}  // namespace zs
