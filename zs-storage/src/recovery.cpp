#include "zs/storage/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "zs/core/path_key.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

bool is_regular_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_rename_recovery_state(std::string_view s) {
  return s == "planned" || s == "phase1_done" || s == "undo_planned" || s == "undo_phase1_done";
}

// Rolls a "prepared" journal back, last move first. Returns the items restored,
// or the error of the first rename that failed.
IoResult<uint64_t> roll_back(const OperationJournal& j) {
  uint64_t n = 0;
  for (size_t i = j.moves.size(); i-- > 0;) {
    const JournalMove& m = j.moves[i];
    if (j.operation == "folder_rename") {
      if (entry_exists(m.temp) && !entry_exists(m.from)) {
        ZS_TRY_VOID(move_file_no_replace(m.temp, m.from));
        ++n;
        // Without no-replace renames the new name is first claimed by an
        // empty folder: one a kill left before the folder reached it goes
        // (rmdir removes only an empty folder).
        if (!same_directory_entry(m.to, m.from)) ::rmdir(m.to.c_str());
      } else if (entry_exists(m.to) && !same_directory_entry(m.to, m.from) && !entry_exists(m.from)) {
        ZS_TRY_VOID(move_file_no_replace(m.to, m.temp));
        ZS_TRY_VOID(move_file_no_replace(m.temp, m.from));
        ++n;
      }
      // So is the temporary name, our own: an empty folder there is a claim.
      if (entry_exists(m.from) && !same_directory_entry(m.temp, m.from)) ::rmdir(m.temp.c_str());
    } else if (j.operation == "originals_move") {
      if (entry_exists(m.to) && !entry_exists(m.from)) {
        ZS_TRY_VOID(move_file_no_replace(m.to, m.from));
        ++n;
      } else if (drop_second_link(m.from, m.to)) {
        ++n;  // cut short between link and unlink: the file keeps its old name only
      }
    }
  }
  return n;
}

// The marks' way back after a roll back: from where each item ended to where it
// was. A folder rename's subfolders end inside the renamed folder.
void carry_marks_back(const OperationJournal& j, const CarryMarks& carry) {
  if (!carry || j.moves.empty()) return;
  PathTextPairs back;
  if (j.operation == "folder_rename") {
    const JournalMove& folder = j.moves.back();
    for (size_t i = 0; i + 1 < j.moves.size(); ++i)
      back.emplace_back(path_to_string_lossy(fs::path(folder.to) / fs::path(j.moves[i].to).filename()),
                        j.moves[i].from);
    back.emplace_back(folder.to, folder.from);
    carry(back, MarksCarry::folders_back);
  } else if (j.operation == "originals_move") {
    for (const auto& m : j.moves) back.emplace_back(m.to, m.from);
    carry(back, MarksCarry::files_back);
  }
}

}  // namespace

RecoveryReport recover_interrupted_journals(const fs::path& data_root, const CarryMarks& carry) {
  JournalLock lock;
  RecoveryReport report;
  const fs::path undo_record = last_rename_undo_path_in(data_root);
  for (const auto& path : journal_paths(data_root)) {
    if (!entry_exists(path)) continue;
    const std::string display = path_to_string_lossy(path);
    // A journal's name held by a folder, or a journal that cannot be read,
    // is reported: its operation's photos may be under temporary names.
    const bool is_file = is_regular_following_links(path);
    auto bytes = is_file ? read_file_bytes(path) : IoResult<std::string>{};
    if (!is_file || !bytes) {
      ++report.remainingJournals;
      report.messages.push_back(
          "Could not read the journal " + display + " (" +
          (is_file ? bytes.error().to_string() : std::string("it is not a file")) +
          "): nothing was recovered from it, and the photos of an interrupted operation may still be under "
          "hidden temporary names in their folders. It was left as it is.");
      continue;
    }
    lock.set_active_journal(path);
    if (auto rn = parse_rename_journal(*bytes)) {
      if (!is_rename_recovery_state(rn->state)) continue;
      auto outcome = recover_rename_journal(path, undo_record, carry);
      if (outcome) {
        ++report.recoveredJournals;
        report.movedItems += outcome->steps;
        for (auto& p : outcome->moved) report.movedPaths.push_back(std::move(p));
        report.messages.push_back("Recovered batch rename (" + std::to_string(outcome->steps) +
                                  " file step(s) resolved).");
      } else {
        ++report.remainingJournals;
        report.messages.push_back("Could not safely recover " + display + ": " +
                                  outcome.error().to_string());
      }
      continue;
    }
    auto op = parse_operation_journal(*bytes);
    if (!op) {
      ++report.remainingJournals;
      report.messages.push_back("Preserved malformed journal verbatim: " + display);
      continue;
    }
    if (op->state != "prepared") continue;
    auto restored = roll_back(*op);
    if (!restored) {
      ++report.remainingJournals;
      report.messages.push_back("Could not safely recover " + op->operation + ": " +
                                restored.error().to_string());
      continue;
    }
    carry_marks_back(*op, carry);
    OperationJournal undone = *op;
    undone.state = "undone";
    undone.sourceFile.reset();
    (void)write_journal(path, undone);
    ++report.recoveredJournals;
    report.movedItems += *restored;
    report.messages.push_back("Recovered " + op->operation + " (" + std::to_string(*restored) +
                              " item(s) restored).");
  }
  return report;
}

}  // namespace zs
