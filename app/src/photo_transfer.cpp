// The reviewed photo transfer: plan or journal, byte comparison with the
// reviewed text, a check pass that touches no file, then the steps. All its
// files live in the folder of the photo link log.
#include "zs/app/photo_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "zs/core/atomic_write.hpp"
#include "zs/core/copying.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/trash.hpp"

namespace zs {

namespace {

// The listing's test of the transfer lock is one open of the lock file at a time.
std::mutex g_listing_lock;

using Receipts = std::unordered_map<std::string, std::string>;

struct TransferStep {
  std::string expected_identity;
  fs::path source;
  fs::path destination;
  size_t index = 0;
  bool cross_volume = false;
  bool both_exist = false;
  bool one_file = false;        // both names are links of one file: the second name goes
  bool receipt_missing = false; // an earlier run's copy, still without its receipt
};

struct TransferFiles {
  fs::path active;     // photo-move-v1.tsv
  fs::path completed;  // photo-move-v1.completed.tsv
  fs::path receipts;   // photo-move-v1.completed.receipts
  fs::path lock;       // photo-move-v1.lock: held by the running transfer of any process
};

TransferFiles transfer_files(const fs::path& folder) {
  TransferFiles f;
  f.active = folder / std::string(kActiveMoveJournalName);
  f.completed = fs::path(f.active).replace_extension("completed.tsv");
  f.receipts = fs::path(f.completed).replace_extension("receipts");
  f.lock = fs::path(f.active).replace_extension("lock");
  return f;
}

std::unexpected<IoError> failure(std::string text) { return std::unexpected(io_error_text(std::move(text))); }

IoError occupied(const fs::path& destination) {
  return io_error_text(fmt::format("File changed or destination occupied: {}", path_to_string_lossy(destination)));
}

// lstat: whether something is at the path; an error other than "not there" is the error.
IoResult<bool> exists_here(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(last_os_error());
}

IoResult<FileHandle> open_file(const fs::path& path, int flags) {
  while (true) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

IoResult<void> flush_and_close(FileHandle file) {
  if (::fsync(file.fd()) != 0) return std::unexpected(last_os_error());
  if (::close(file.release()) != 0) return std::unexpected(last_os_error());
  return {};
}

// The active journal: a new file holding the reviewed text, on disk with its
// folder entry before the first step. A file already created stays on failure.
// The journal appears whole or not at all: a death while it is written leaves
// only the temporary sibling (removed by the next move), never a torn journal
// that Undo Move would refuse to read.
IoResult<void> create_journal(const fs::path& path, std::string_view text) {
  fs::path temp = path;
  temp += ".new";
  std::error_code ec;
  fs::remove(temp, ec);
  ZS_TRY_VOID(write_new_file_synced(temp, text));
  if (auto moved = commit_temp_file(temp, path); !moved) {
    fs::remove(temp, ec);
    return std::unexpected(std::move(moved).error());
  }
  return sync_directory(path.parent_path());
}

IoResult<void> append_receipt(const fs::path& receipts, std::string_view line) {
  FileHandle file = ZS_TRY(open_file(receipts, O_WRONLY | O_APPEND | O_CREAT));
  ZS_TRY_VOID(write_all(file.fd(), line));
  return flush_and_close(std::move(file));
}

// Test builds: ZS_TEST_SET=transfer_receipt_change=1 appends a byte to the
// copy once its receipt is written.
void change_copy_after_receipt(const fs::path& copy) {
  if (seams::test_int("transfer_receipt_change").value_or(0) == 0) return;
  int fd = ::open(copy.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "+", 1);
  ::close(fd);
}

// Nanoseconds since 1970 (0 before it), as decimal text.
unsigned __int128 realtime_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + static_cast<unsigned>(now.tv_nsec);
}

std::string decimal(unsigned __int128 v) {
  std::string out;
  do {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

// Moves the previous transfer files aside as "<stem>.<N>.previous", in the
// order active journal, completed journal, receipts. N strictly increases
// within one call: the completed journal and the receipts share a stem.
IoResult<void> rotate_previous_files(const TransferFiles& files) {
  std::optional<unsigned __int128> last;
  for (const fs::path* file : {&files.active, &files.completed, &files.receipts}) {
    if (!ZS_TRY(exists_here(*file))) continue;
    unsigned __int128 n = realtime_ns();
    if (last && n <= *last) n = *last + 1;
    last = n;
    fs::path aside = fs::path(*file).replace_extension(decimal(n) + ".previous");
    ZS_TRY_VOID(commit_temp_file(*file, aside));
  }
  return {};
}

// Lines that are no receipt ("out<N>" or "back<N>", a tab, an identity, a
// line end): a damaged receipts file, which a refused Undo Move names.
size_t damaged_receipt_lines(std::string_view text) {
  size_t damaged = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() && end != std::string_view::npos) continue;
    size_t tab = line.find('\t');
    std::string_view key = line.substr(0, tab);
    size_t digits = key.starts_with("out") ? 3 : key.starts_with("back") ? 4 : key.size();
    bool ok = end != std::string_view::npos && tab != std::string_view::npos && tab + 1 < line.size() &&
              line.find('\t', tab + 1) == std::string_view::npos && digits < key.size() &&
              key.find_first_not_of("0123456789", digits) == std::string_view::npos;
    if (!ok) ++damaged;
  }
  return damaged;
}

// `damage`: set to what a damaged receipts file holds wrong, or left empty.
IoResult<Receipts> load_receipts(const fs::path& receipts, std::string& damage) {
  if (!ZS_TRY(exists_here(receipts))) return Receipts{};
  std::string text = ZS_TRY(read_file_bytes(receipts));
  if (size_t n = damaged_receipt_lines(text))
    damage = fmt::format("the move's receipts {} are damaged ({} unreadable line{})", path_to_string_lossy(receipts),
                         n, n == 1 ? "" : "s");
  return parse_transfer_receipts(text);
}

const std::string* receipt(const Receipts& receipts, std::string_view prefix, size_t index) {
  auto it = receipts.find(fmt::format("{}{}", prefix, index));
  return it == receipts.end() ? nullptr : &it->second;
}

IoResult<bool> crosses_volumes(const fs::path& source, const fs::path& destination) {
  uint32_t from = ZS_TRY(volume_serial_of(source));
  if (!destination.has_parent_path()) return std::unexpected(io_error_text("Missing parent"));
  uint32_t to = ZS_TRY(volume_serial_of(destination.parent_path()));
  return from != to;
}

// Check pass: one step per entry still to do, or the first refusal. No file
// is touched.
IoResult<std::vector<TransferStep>> check_steps(const std::vector<MoveJournalEntry>& entries, bool undo,
                                                const Receipts& receipts, std::string_view receipts_damage,
                                                MovedPairs& already_back) {
  const IoError both_unverified = io_error_text("Both copies exist and cannot be verified.");
  std::vector<TransferStep> steps;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MoveJournalEntry& e = entries[i];
    const fs::path from(e.source), to(e.destination);
    seams::named_hit("transfer", from.filename().native());
    const std::string* back_receipt = receipt(receipts, "back", i);
    const std::string* out_receipt = receipt(receipts, "out", i);
    const std::string& back_identity = back_receipt ? *back_receipt : e.identity;
    std::string expected = out_receipt ? *out_receipt : e.identity;
    const fs::path& source = undo ? to : from;
    const fs::path& destination = undo ? from : to;

    bool both_exist = false;
    bool receipt_missing = false;
    if (undo) {
      auto at_from = source_identity(from);
      if (at_from && *at_from == back_identity) {
        if (!ZS_TRY(exists_here(to))) {  // already back
          push_moved_pair(already_back, to, from);
          continue;
        }
        both_exist = true;
      } else if (at_from && back_receipt == nullptr && ZS_TRY(exists_here(to)) &&
                 ZS_TRY(crosses_volumes(to, from)) && ZS_TRY(files_identical(to, from))) {
        // An undo that ended between a cross-volume copy back and its receipt
        // left that copy at `from`: the step only has to finish.
        both_exist = true;
        receipt_missing = true;
      }
    }
    if (!both_exist && ZS_TRY(exists_here(destination))) return std::unexpected(occupied(destination));

    auto now = source_identity(source);
    bool verified = false;  // both places already compared equal
    if (!now || *now != expected) {
      // A move that ended between a cross-volume copy and its receipt left a
      // copy at `to` that no receipt names: when it holds the same bytes as
      // the planned file at `from`, it is that step's copy.
      bool unreceipted_copy = undo && both_exist && out_receipt == nullptr && now &&
                              ZS_TRY(crosses_volumes(source, destination)) &&
                              ZS_TRY(files_identical(source, destination));
      if (!unreceipted_copy) {
        // Nothing at the place it goes back to: the file to move back is not
        // the one the move recorded, which that file (or the receipts) says.
        if (undo && !ZS_TRY(exists_here(destination))) {
          if (!now)
            return failure(fmt::format("Cannot move back {}: {}. Nothing was moved back.",
                                       path_to_string_lossy(source), now.error().to_string()));
          if (!receipts_damage.empty())
            return failure(fmt::format("Cannot verify {}: {}. Nothing was moved back; the journal and the receipts "
                                       "were kept.",
                                       path_to_string_lossy(source), receipts_damage));
          return failure(fmt::format("File changed since the move: {}. Nothing was moved back.",
                                     path_to_string_lossy(source)));
        }
        return std::unexpected(occupied(destination));
      }
      expected = *now;
      verified = true;
    }
    bool cross = ZS_TRY(crosses_volumes(source, destination));
    bool one_file = false;
    if (both_exist && !cross) {
      // A step cut short between link and unlink (file systems without
      // no-replace renames): two names of one file are that one file.
      if (!same_directory_entry(source, destination)) return std::unexpected(both_unverified);
      one_file = true;
    } else if (both_exist && !verified && !ZS_TRY(files_identical(source, destination))) {
      return std::unexpected(both_unverified);
    }
    steps.push_back({std::move(expected), source, destination, i, cross, both_exist, one_file, receipt_missing});
  }
  return steps;
}

// Execution pass: every step in order; the first failure ends it, with the
// pairs moved so far kept in `moved`.
IoResult<void> run_steps(const std::vector<TransferStep>& steps, std::string_view prefix, const fs::path& receipts,
                         MovedPairs& moved) {
  const IoError unverified = io_error_text("Verification failed. Both files retained.");
  for (const TransferStep& step : steps) {
    const fs::path& src = step.source;
    const fs::path& dst = step.destination;
    if (ZS_TRY(source_identity(src)) != step.expected_identity)
      return failure("Source changed during transfer. Use Undo Move.");
    if (step.one_file) {
      if (!drop_second_link(dst, src)) return std::unexpected(occupied(dst));
      ZS_TRY_VOID(sync_directory(src.parent_path()));
      record_file_link(src, dst, "rename");
      push_moved_pair(moved, src, dst);
      continue;
    }
    if (!step.cross_volume) {
      if (auto renamed = commit_temp_file(src, dst); !renamed)
        return std::unexpected(undo_move_hint_message(src, renamed.error()));
      record_file_link(src, dst, "rename");
      push_moved_pair(moved, src, dst);
      continue;
    }
    if (!step.both_exist) {
      ZS_TRY_VOID(copy_file_verified(src, dst));
      if (int e = seams::fault("transfer_copied")) return std::unexpected(os_error(e));
    }
    const std::string copied = ZS_TRY(source_identity(dst));
    if (!step.both_exist || step.receipt_missing) {
      ZS_TRY_VOID(append_receipt(receipts, transfer_receipt_line(prefix, step.index, copied)));
      change_copy_after_receipt(dst);
    }
    if (!ZS_TRY(files_identical(src, dst))) return std::unexpected(unverified);
    auto both_unchanged = [&]() -> IoResult<bool> {
      return ZS_TRY(source_identity(src)) == step.expected_identity && ZS_TRY(source_identity(dst)) == copied;
    };
    if (!ZS_TRY(both_unchanged())) return std::unexpected(unverified);
    record_file_link(src, dst, "Move");
    if (!ZS_TRY(both_unchanged())) return failure("Files changed. Both retained.");
    // The copy's folder entry is on disk before the only other copy goes.
    ZS_TRY_VOID(sync_directory(dst.parent_path()));
    ZS_TRY_VOID(remove_file(src));
    push_moved_pair(moved, src, dst);
  }
  return {};
}

// The marks of the moved files, before the journal says done. Undo Move
// also carries those of files an interrupted undo already put back, and leaves
// marks that are already at an old path.
void carry_marks(const CarryMarks& carry, bool undo, const MovedPairs& moved, const MovedPairs& already_back) {
  if (!carry) return;
  PathTextPairs pairs = path_pairs_to_strings(already_back);
  for (auto& p : path_pairs_to_strings(moved)) pairs.push_back(std::move(p));
  carry(pairs, undo ? MarksCarry::files_back : MarksCarry::files);
}

IoResult<std::string> transfer(const std::vector<fs::path>& paths, const fs::path& folder, std::string_view action,
                               std::string_view review, const CarryMarks& carry, MovedPairs& moved) {
  if (action != "review" && action != "reviewUndo" && action != "copy" && action != "move" && action != "undo")
    return failure("Unknown action");
  auto storage = link_log_folder();
  if (!storage || storage->empty()) return failure("Storage unavailable.");
  const TransferFiles files = transfer_files(*storage);
  // A review only reads; every other action holds the lock of all processes.
  std::optional<FileHandle> held;
  if (action != "review" && action != "reviewUndo") {
    auto locked = lock_file_exclusive(files.lock, false);
    if (!locked) {
      if (locked.error().os_code == EAGAIN) return failure("Another transfer is running.");
      return std::unexpected(std::move(locked).error());
    }
    held = std::move(*locked);
  }
  const bool undo = action == "reviewUndo" || action == "undo";

  std::string text;
  const fs::path* journal_read = nullptr;
  if (undo) {
    // An undo that ended while it took the completed journal over as the
    // active one (link and unlink) left both names of that one file.
    (void)drop_second_link(files.active, files.completed);
    journal_read = ZS_TRY(exists_here(files.active)) ? &files.active : &files.completed;
    auto read = read_file_bytes(*journal_read);
    if (!read) return failure("No move journal available.");
    text = std::move(*read);
  } else {
    text = ZS_TRY(plan_photo_transfer(paths, folder));
  }
  std::vector<MoveJournalEntry> entries = ZS_TRY(parse_move_journal(text));
  if (undo && entries.empty())
    return failure(fmt::format("The move journal {} is empty: there is nothing to undo. The file was kept.",
                               path_to_string_lossy(*journal_read)));
  if (action == "review" || action == "reviewUndo") return text;
  if (text != review) return failure("Files changed. Review again.");
  // The temporary copies a killed transfer or undo left in the folders of this one.
  StaleTempSweep sweep;
  for (const auto& e : entries) {
    sweep.folder(fs::path(e.source).parent_path());
    sweep.folder(fs::path(e.destination).parent_path());
  }

  if (action == "copy") {
    for (const auto& e : entries) {
      ZS_TRY_VOID(copy_file_verified(e.source, e.destination));
      record_file_link(e.source, e.destination, "Copy");
    }
    return std::string("Files copied.");
  }

  Receipts receipts;
  std::string receipts_damage;
  if (undo) receipts = ZS_TRY(load_receipts(files.receipts, receipts_damage));
  MovedPairs already_back;
  auto checked = check_steps(entries, undo, receipts, receipts_damage, already_back);
  if (!checked) {
    // A refused Undo Move moves no file; the files an interrupted one put back get their marks.
    carry_marks(carry, undo, {}, already_back);
    return std::unexpected(std::move(checked).error());
  }
  std::vector<TransferStep> steps = std::move(*checked);

  if (undo && journal_read == &files.completed) {
    // An undo under way is the active journal: a move refuses to start over
    // it, and it is listed as an interrupted operation until it ends.
    ZS_TRY_VOID(commit_temp_file(files.completed, files.active));
    ZS_TRY_VOID(sync_directory(*storage));
    journal_read = &files.active;
  }
  if (!undo) {
    if (ZS_TRY(exists_here(files.active))) {
      std::string previous = ZS_TRY(read_file_bytes(files.active));
      if (previous_move_unfinished(ZS_TRY(parse_move_journal(previous))))
        return failure("Previous move incomplete or changed. Review Undo Move first.");
    }
    ZS_TRY_VOID(rotate_previous_files(files));
    ZS_TRY_VOID(create_journal(files.active, text));
  }

  auto ran = run_steps(steps, undo ? "back" : "out", files.receipts, moved);
  carry_marks(carry, undo, moved, already_back);
  ZS_TRY_VOID(ran);

  if (undo) {
    ZS_TRY_VOID(remove_file(*journal_read));
    return std::string("Move undone.");
  }
  ZS_TRY_VOID(commit_temp_file(files.active, files.completed));
  return std::string("Files moved.");
}

}  // namespace

PhotoTransferOutcome photo_transfer_blocking(const std::vector<fs::path>& paths, const fs::path& folder,
                                             std::string_view action, std::string_view review,
                                             const CarryMarks& carry) {
  PhotoTransferOutcome out;
  out.message = transfer(paths, folder, action, review, carry, out.moved);
  return out;
}

std::optional<std::string> interrupted_transfer(const fs::path& storage) {
  const TransferFiles files = transfer_files(storage);
  struct stat st;
  if (::lstat(files.active.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::lock_guard lock(g_listing_lock);
  auto held = lock_file_exclusive(files.lock, false);
  if (!held) return std::nullopt;  // a transfer is running (or the lock cannot be taken)
  auto text = read_file_bytes(files.active);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool set_interrupted_transfer_aside(const fs::path& storage) {
  const TransferFiles files = transfer_files(storage);
  auto held = lock_file_exclusive(files.lock, false);
  if (!held || !exists_here(files.active).value_or(false)) return false;
  TransferFiles only_active;
  only_active.active = files.active;
  return rotate_previous_files(only_active).has_value();
}

bool previous_move_unfinished(const std::vector<MoveJournalEntry>& entries) {
  for (const auto& e : entries) {
    const fs::path to(e.destination);
    struct stat st;
    if (::lstat(to.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return true;
    auto identity = source_identity(to);
    if (!identity || *identity != e.identity) return true;
    // Cut short between link and unlink: the file still has its old name too.
    if (same_directory_entry(to, fs::path(e.source))) return true;
  }
  return false;
}

IoError undo_move_hint_message(const fs::path& source, const IoError& error) {
  return io_error_text(
      fmt::format("{} \u00b7 Use Undo Move for recovery. {}", path_to_string_lossy(source), error.to_string()));
}

void push_moved_pair(MovedPairs& pairs, const fs::path& old_path, const fs::path& new_path) {
  pairs.emplace_back(old_path, new_path);
}

std::vector<std::pair<std::string, std::string>> path_pairs_to_strings(const MovedPairs& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [old_path, new_path] : pairs)
    out.emplace_back(path_to_string_lossy(old_path), path_to_string_lossy(new_path));
  return out;
}

}  // namespace zs
