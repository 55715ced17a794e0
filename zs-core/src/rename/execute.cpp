/*
 * Runs a rename plan and its undo as two passes of moves: each file goes first to a temporary name
 * beside it, then to its final name, so swaps and chains of names need no special order. A journal
 * is saved before the first move and again between the passes, and its state tells which pass was
 * reached. A failed move rolls back the moves made so far. A finished batch leaves its journal as
 * the undo record, which the undo checks against the files on disk before it moves them the other
 * way.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "zs/win32/text.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_execute.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

// Looks at the entry itself and not at what a link points to, so the S_ISREG tests of the callers
// turn symbolic links away.
bool lstat_of(const std::string& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

void remove_ignoring(const fs::path& p) { ::unlink(p.c_str()); }

// A journal save whose folder sync alone failed has its bytes in place: the
// operation goes on.
IoResult<void> save_journal(const fs::path& path, const BatchRenameJournal& journal) {
  auto saved = write_rename_journal(path, journal);
  if (!saved && saved.error().in_place) return {};
  return saved;
}

// Gives a refusal of this code the same error type as a failed system call, so both travel up
// through IoResult.
IoError text_error(std::string text) { return io_error(IoErrorKind::other, std::move(text)); }

uint64_t now_epoch_secs() {
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
  // unsigned number.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// The folder of `path` as text, "." for a bare name.
std::string folder_text(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? std::string(".") : path_to_string_lossy(parent);
}

// The temporary shares the folder of `beside`, so the first pass never leaves that folder. A bare
// "a.jpg" gives "./", the prefix, a token and ".tmp".
std::string temp_in(const fs::path& beside, std::string_view prefix) {
  fs::path parent = beside.parent_path();
  if (parent.empty()) parent = ".";
  return path_to_string_lossy(parent / (std::string(prefix) + unique_token() + ".tmp"));
}

// Moves the files of the phase-1 moves [0, done) back, last first: `back` is
// where phase 1 took each from. True when every one went back.
template <class Back>
bool roll_back_phase1(const std::vector<RenameJournalMove>& moves, size_t done, Back back) {
  // One failure does not end the loop: as many files as possible go back, and the false result
  // makes the caller keep the journal.
  bool all = true;
  // The test reads k before it is lowered, so done == 0 runs no step and the unsigned index does
  // not wrap.
  for (size_t k = done; k-- > 0;)
    if (!move_file_no_replace(moves[k].temp, back(moves[k]))) all = false;
  return all;
}

// After a failed phase-2 move: the done phase-2 moves [0, done) leave their
// new names for their temporaries again (one that cannot is stuck there), then
// every temporary returns to its phase-1 origin. When everything is back the
// journal goes; otherwise it keeps the moves not restored, for recovery.
template <class Origin, class Target>
void roll_back_phase2(BatchRenameJournal& journal, const fs::path& journal_path, size_t done, Origin origin,
                      Target target, const CarryMarks& carry, std::string RenameJournalMove::*origin_member) {
  const auto& moves = journal.moves;
  // Both run parallel to `moves`: `stuck` marks a file left under its new name, `restored` one
  // that is back at its origin.
  std::vector<bool> stuck(moves.size(), false), restored(moves.size(), false);
  bool noted = false;
  // This pass must end before the next begins, since a new name may be the origin of another move.
  // In a swap of a and b where only a to b was done, b is free for its own file only after this
  // step. Moves from `done` on still sit at their temporaries.
  for (size_t k = done; k-- > 0;) {
    if (!move_file_no_replace(target(moves[k]), moves[k].temp)) {
      stuck[k] = true;
      noted = true;
    }
  }
  for (size_t k = moves.size(); k-- > 0;) {
    if (stuck[k] || !entry_exists(moves[k].temp)) continue;
    if (move_file_no_replace(moves[k].temp, origin(moves[k]))) restored[k] = true;
    else noted = true;
  }
  std::vector<RenameJournalMove> kept, back;
  // Both lists keep the order of the plan, and only the moves in `back` have their marks carried
  // to the origin.
  for (size_t k = 0; k < moves.size(); ++k) (restored[k] ? back : kept).push_back(moves[k]);
  // The marks wait at the temporary names: those of the files back go with them.
  carry_move_marks(carry, back, &RenameJournalMove::temp, origin_member);
  if (!noted) {
    remove_ignoring(journal_path);
    return;
  }
  // The state stays as the caller left it, "phase1_done" or "undo_phase1_done"; only the list of
  // moves shrinks.
  journal.moves = std::move(kept);
  (void)write_rename_journal(journal_path, journal);
}

// Passed as origin and target of the rollbacks: the rename gives them in this order and the undo
// swaps them, so both directions share one code.
const std::string& from_of(const RenameJournalMove& m) { return m.from; }
const std::string& to_of(const RenameJournalMove& m) { return m.to; }

// The checks and the collected moves of a plan, or the refusal.
IoResult<BatchRenameJournal> collect_moves(const RenamePreview& plan, BatchRenameJournal journal) {
  // The sets hold path keys instead of raw paths, so two paths with the same key count as one
  // file.
  std::unordered_set<std::string> sources, targets;
  for (const auto& item : plan.items) {
    for (const auto& op : item.operations) {
      // A name that stays the same is no move. A plan made only of these gives a journal without
      // moves.
      if (op.from == op.to) continue;
      // The journal keeps its paths as UTF-8 text: a name that is not UTF-8
      // could not be found again by recovery, so it is refused before anything moves.
      for (const std::string* p : {&op.from, &op.to})
        if (!text::is_valid_utf8(*p))
          return std::unexpected(text_error(
              "Cannot rename " + bytes_to_string_lossy(*p) +
              ": its name is not valid UTF-8 text, which the rename journal cannot record exactly. Nothing was renamed."));
      const fs::path from(op.from), to(op.to);
      if (to.has_filename())
        if (auto msg = validate_file_name(path_to_string_lossy(to.filename())))
          return std::unexpected(text_error(*msg));
      struct stat st;
      if (!lstat_of(op.from, st)) return std::unexpected(last_os_error());
      if (!S_ISREG(st.st_mode))
        return std::unexpected(
            text_error("Refusing to rename non-regular file (symlink): " + op.from));
      // A file listed twice, such as a sidecar shared by two photos, moves once: the first
      // operation counts, and a later one is dropped before its target is looked at.
      if (!sources.insert(path_key(from)).second) continue;
      if (!targets.insert(path_key(to)).second)
        return std::unexpected(text_error("Duplicate target filename in rename plan: " + op.to));
      if (journal.rootFolder.empty()) journal.rootFolder = folder_text(from);
      RenameJournalMove m;
      m.from = op.from;
      m.to = op.to;
      m.temp = temp_in(from, ".korvid-rn-");
      set_move_identity(m, journal_file_identity(from));
      journal.moves.push_back(std::move(m));
    }
  }
  // A destination that is a source of the plan moves away in phase 1.
  for (const auto& m : journal.moves) {
    // Needs the complete set of sources, so it runs after the loop above. The last test lets a
    // change of case through: where a.jpg and A.jpg are one directory entry, the target exists
    // only because it is the source.
    if (!entry_exists(m.to) || sources.contains(path_key(m.to)) ||
        same_directory_entry(m.from, m.to))
      continue;
    return std::unexpected(
        text_error("Destination file already exists and will not be overwritten: " + m.to));
  }
  return journal;
}

bool mtime_matches(const RenameJournalMove& m, const struct stat& st, bool fat) {
  // Without a recorded time there is nothing to compare, so the other checks decide.
  if (!m.expectedMtimeSec) return true;
  int64_t sec = st.st_mtim.tv_sec, nsec = st.st_mtim.tv_nsec;
  if (sec < 0) sec = nsec = 0;
  // FAT keeps write times in steps of two seconds, so a recorded 100 accepts 98 to 102 and the
  // nanoseconds are not compared.
  if (fat) return std::llabs(sec - *m.expectedMtimeSec) <= 2;
  if (sec != *m.expectedMtimeSec) return false;
  // A journal with whole seconds only is content with equal seconds.
  return !m.expectedMtimeNsec || static_cast<int64_t>(*m.expectedMtimeNsec) == nsec;
}

// The undo's checks of one move against the renamed file as it is now.
IoResult<void> check_undo_move(const RenameJournalMove& m,
                               const std::unordered_set<std::string>& renamed_keys) {
  auto refuse = [&](std::string_view what) {
    return std::unexpected(text_error("Cannot undo rename: '" + m.to + "' " + std::string(what)));
  };
  struct stat st;
  if (!lstat_of(m.to, st)) return refuse("no longer exists");
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  if (m.expectedSize && *m.expectedSize != static_cast<uint64_t>(st.st_size))
    return refuse("was modified externally (size changed)");
  // The kind of volume is asked for only when the journal holds a time, as nothing else depends on
  // it.
  if (!mtime_matches(m, st, m.expectedMtimeSec && is_fat_family_volume(m.to)))
    return refuse("timestamp changed externally");
  if (m.expectedVolId && m.expectedFileIdx) {
    // Catches another file of the same size and time. An empty id cannot tell files apart and is
    // passed over, but a lookup that fails ends the undo with its error.
    VolumeFileId now = ZS_TRY(file_volume_id(m.to));
    if (now != VolumeFileId{} &&
        (now.volume_serial != *m.expectedVolId || now.file_index != *m.expectedFileIdx))
      return refuse("was replaced by a different file");
  }
  // The original path may be in use by another file of the same batch, as after a swap: that file
  // moves away in the first pass of the undo.
  if (entry_exists(m.from) && !renamed_keys.contains(path_key(fs::path(m.from))) &&
      !same_directory_entry(m.from, m.to))
    return std::unexpected(
        text_error("Cannot undo rename: original path '" + m.from + "' is already occupied"));
  return {};
}

// A failed read keeps its own error; text that does not parse is reported as invalid_data.
IoResult<BatchRenameJournal> read_journal(const fs::path& path) {
  std::string bytes = ZS_TRY(read_file_bytes(path));
  auto parsed = parse_rename_journal(bytes);
  if (!parsed) return std::unexpected(io_error(IoErrorKind::invalid_data, parsed.error()));
  return std::move(*parsed);
}

}  // namespace

// Fields that cannot be learned keep their defaults: all of them when lstat fails, the time when
// it lies before 1970, the volume and file ids when the entry is not a regular file or has an
// empty id.
JournalFileIdentity journal_file_identity(const fs::path& path) {
  JournalFileIdentity id;
  struct stat st;
  if (!lstat_of(path, st)) return id;
  id.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    id.mtimeSec = st.st_mtim.tv_sec;
    id.mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  }
  if (!S_ISREG(st.st_mode)) return id;
  if (auto v = file_volume_id(path); v && *v != VolumeFileId{}) {
    id.volId = v->volume_serial;
    id.fileIdx = v->file_index;
  }
  return id;
}

// Overwrites all five fields, so nothing of the identity taken before the moves remains when
// execute_batch_rename takes it again after them.
void set_move_identity(RenameJournalMove& move, const JournalFileIdentity& identity) {
  move.expectedSize = identity.size;
  move.expectedMtimeSec = identity.mtimeSec;
  move.expectedMtimeNsec = identity.mtimeNsec;
  move.expectedVolId = identity.volId;
  move.expectedFileIdx = identity.fileIdx;
}

// A failure carries moves only when the files already have their new names and just the undo
// record could not be saved. All other failures carry an empty list.
RenameRunResult<BatchRenameJournal> execute_batch_rename(const RenamePreview& plan,
                                                         const fs::path& journals_dir,
                                                         const fs::path& undo_record_path,
                                                         const CarryMarks& carry) {
  auto fail = [](IoError e) { return std::unexpected(RenameRunFailure{std::move(e), {}}); };
  // Declared before the checks, so they, the moves and the journal writes all run under the lock.
  JournalLock lock;
  BatchRenameJournal start;
  start.createdEpochSecs = now_epoch_secs();
  // The token keeps apart two batches of the same second. The id also names the journal file.
  start.id = "rename-" + std::to_string(start.createdEpochSecs) + "-" + unique_token();
  start.operation = default_journal_operation();
  start.state = "committed";
  auto collected = collect_moves(plan, std::move(start));
  if (!collected) return fail(std::move(collected).error());
  BatchRenameJournal journal = std::move(*collected);
  // Returns the "committed" state set above without having written a journal or replaced the undo
  // record.
  if (journal.moves.empty()) return journal;

  const fs::path journal_path = journals_dir / (journal.id + ".json");
  lock.set_active_journal(journal_path);
  journal.state = "planned";
  // Must be on disk before the first move, since the journal is what ties a temporary name to the
  // file's real names.
  if (auto w = save_journal(journal_path, journal); !w) return fail(std::move(w).error());

  auto& moves = journal.moves;
  constexpr auto kFrom = &RenameJournalMove::from, kTemp = &RenameJournalMove::temp, kTo = &RenameJournalMove::to;
  auto phase1_back = [&](size_t done) {
    bool all = roll_back_phase1(moves, done, from_of);
    carry_move_marks(carry, moves, kTemp, kFrom);
    if (all) remove_ignoring(journal_path);
  };
  // Empties every source name before any target is filled. With a to b and b to c, moving a
  // straight to b would meet the old b.
  for (size_t i = 0; i < moves.size(); ++i) {
    if (auto r = move_file_no_replace(moves[i].from, moves[i].temp); !r) {
      phase1_back(i);
      return fail(std::move(r).error());
    }
  }
  // The marks follow each phase before the journal records it.
  carry_move_marks(carry, moves, kFrom, kTemp);
  journal.state = "phase1_done";
  if (auto w = save_journal(journal_path, journal); !w) {
    // The journal on disk says "planned": put everything back now.
    phase1_back(moves.size());
    return fail(std::move(w).error());
  }

  for (size_t i = 0; i < moves.size(); ++i) {
    if (auto r = move_file_no_replace(moves[i].temp, moves[i].to); !r) {
      roll_back_phase2(journal, journal_path, i, from_of, to_of, carry, kFrom);
      return fail(std::move(r).error());
    }
  }
  carry_move_marks(carry, moves, kTemp, kTo);

  // Taken again under the new names, because check_undo_move compares these values with the file
  // found at `to`.
  for (auto& m : moves) set_move_identity(m, journal_file_identity(m.to));
  journal.state = "committed";
  // The record first: while it is unwritten the "phase1_done" journal stays for
  // recovery, and the previous batch's record must not be undone after this one.
  if (auto w = save_journal(undo_record_path, journal); !w) {
    // No rollback here: the files keep their new names, and the failure hands the moves to the
    // caller.
    remove_ignoring(undo_record_path);
    return std::unexpected(RenameRunFailure{std::move(w).error(), journal.moves});
  }
  remove_ignoring(journal_path);
  return journal;
}

// Mirrors execute_batch_rename with `from` and `to` exchanged. The undo record stays in place
// until every file is back, so a refused undo can be tried again.
IoResult<BatchRenameJournal> undo_last_batch_rename(const fs::path& undo_record_path, const CarryMarks& carry) {
  JournalLock lock;
  BatchRenameJournal journal = ZS_TRY(read_journal(undo_record_path));
  if (journal.state != "committed" || journal.moves.empty())
    return std::unexpected(text_error("No committed rename available to undo"));
  std::unordered_set<std::string> renamed_keys;
  // Filled before the first check, since the original path of one move may be the present name of
  // a later one.
  for (const auto& m : journal.moves) renamed_keys.insert(path_key(fs::path(m.to)));
  // All moves are checked before one file is touched, so a refusal leaves the whole batch as it
  // was.
  for (const auto& m : journal.moves) ZS_TRY_VOID(check_undo_move(m, renamed_keys));
  // The temporaries now lie beside the renamed files, and the names left from the rename are
  // replaced before the journal is saved.
  for (auto& m : journal.moves) m.temp = temp_in(fs::path(m.to), ".korvid-undo-");

  fs::path folder = undo_record_path.parent_path();
  if (folder.empty()) folder = ".";
  // The undo keeps a journal of its own beside the record, so saving its progress does not
  // overwrite the record.
  const fs::path journal_path = folder / ("undo-" + journal.id + ".json");
  lock.set_active_journal(journal_path);
  journal.state = "undo_planned";
  ZS_TRY_VOID(save_journal(journal_path, journal));

  auto& moves = journal.moves;
  constexpr auto kFrom = &RenameJournalMove::from, kTemp = &RenameJournalMove::temp, kTo = &RenameJournalMove::to;
  auto phase1_back = [&](size_t done) {
    bool all = roll_back_phase1(moves, done, to_of);
    carry_move_marks(carry, moves, kTemp, kTo);
    if (all) remove_ignoring(journal_path);
  };
  for (size_t i = 0; i < moves.size(); ++i) {
    if (auto r = move_file_no_replace(moves[i].to, moves[i].temp); !r) {
      phase1_back(i);
      return std::unexpected(std::move(r).error());
    }
  }
  carry_move_marks(carry, moves, kTo, kTemp);
  journal.state = "undo_phase1_done";
  if (auto w = save_journal(journal_path, journal); !w) {
    phase1_back(moves.size());
    return std::unexpected(std::move(w).error());
  }

  for (size_t i = 0; i < moves.size(); ++i) {
    if (auto r = move_file_no_replace(moves[i].temp, moves[i].from); !r) {
      roll_back_phase2(journal, journal_path, i, to_of, from_of, carry, kTo);
      return std::unexpected(std::move(r).error());
    }
  }
  carry_move_marks(carry, moves, kTemp, kFrom);
  journal.state = "undone";
  // The record before the journal: a crash between them leaves a journal that
  // recovery completes rather than a record whose undo can only fail.
  remove_ignoring(undo_record_path);
  remove_ignoring(journal_path);
  return journal;
}

// Keeps the undo record usable after renamed files were moved elsewhere; `pairs` holds old and new
// paths. If IMG.jpg became /a/x_1.jpg and that moved to /b/x_1.jpg, `to` becomes /b/x_1.jpg and
// `from` becomes /b/IMG.jpg, so an undo leaves the file in its new folder.
IoResult<void> rebase_rename_undo_journal(const fs::path& undo_record_path,
                                          const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  if (pairs.empty() || !entry_exists(undo_record_path)) return {};
  BatchRenameJournal journal = ZS_TRY(read_journal(undo_record_path));
  std::unordered_map<std::string, const fs::path*> moved;
  // For two pairs with the same old key the first one counts, as emplace does not replace.
  for (const auto& [old_path, new_path] : pairs) moved.emplace(path_key(old_path), &new_path);
  bool found = false;
  for (auto& m : journal.moves) {
    auto it = moved.find(path_key(fs::path(m.to)));
    if (it == moved.end()) continue;
    found = true;
    const fs::path& now = *it->second;
    m.to = path_to_string_lossy(now);
    const fs::path from(m.from);
    if (now.has_parent_path() && from.has_filename())
      m.from = path_to_string_lossy(now.parent_path() / from.filename());
  }
  if (!found) return {};
  // Written without save_journal, so a failed folder sync is reported here too.
  return write_rename_journal(undo_record_path, journal);
}

}  // namespace zs
