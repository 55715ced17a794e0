/*
 * Keeps multi-step file operations recorded as JSON journals, so that one cut short can be found
 * and undone later. An operation writes its journal as "prepared" before its first move and hands
 * it to commit_journal after the last, so a "prepared" journal still on disk marks unfinished
 * work. journal_paths gives the places to look, in a fixed order, to the listing here and to
 * recovery. Batch renames keep a second format in the same places, and a reader tells the two
 * apart by trying their parsers in turn.
 */
#include "zs/storage/operation_journal.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/log.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/trash.hpp"

namespace zs {

namespace {

// Mirror of the stored form, so the descriptor stays private here.
struct StoredMove {
  std::string from, temp, to;
};
struct StoredJournal {
  std::string operation;
  std::string state;
  uint64_t createdEpochSecs = 0;
  std::string rootFolder;
  std::vector<StoredMove> moves;
  std::optional<std::string> sourceFile;
};

}  // namespace

namespace json {
ZS_JSON_RECORD(StoredMove, false, req("from", &S::from), req("temp", &S::temp), req("to", &S::to));
ZS_JSON_RECORD(StoredJournal, false, req("operation", &S::operation), req("state", &S::state),
               req("createdEpochSecs", &S::createdEpochSecs), req("rootFolder", &S::rootFolder),
               req("moves", &S::moves), opt("sourceFile", &S::sourceFile));
}  // namespace json

namespace {

bool is_regular_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_not_following(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "prepared" counts only for an operation journal; the other four states come from batch renames.
// Finished states such as "committed" and "undone" match nothing here, so those journals may stay
// on disk without being listed.
bool listed_state(std::string_view s, bool operation_journal) {
  if (operation_journal && s == "prepared") return true;
  return s == "planned" || s == "phase1_done" || s == "undo_planned" || s == "undo_phase1_done";
}

// The path serves as both root folder and source file: the first gives the entry something to
// show, the second lets dismiss_interrupted_journals set the file aside although nothing in it
// could be read.
OperationJournal malformed_entry(const std::string& display) {
  return OperationJournal{"malformed_journal", "malformed", 0, display, {}, display};
}

}  // namespace

fs::path folder_rename_journal_path(const fs::path& data_root) {
  return data_root / kFolderRenameJournalName;
}

uint64_t journal_epoch_secs_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // time.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// The three fixed paths come first and are returned whether or not they exist, so callers test
// each one. The files found in the journals folder follow, sorted by name, because readdir
// promises no order.
std::vector<fs::path> journal_paths(const fs::path& data_root) {
  std::vector<fs::path> out{originals_move_journal_path(data_root),
                            folder_rename_journal_path(data_root), rename_journal_path(data_root)};
  fs::path dir = journals_dir_in(data_root);
  DIR* d = ::opendir(dir.c_str());
  // A journals folder that cannot be opened, or was never made, is no error: the fixed paths still
  // count.
  if (d == nullptr) return out;
  std::vector<std::pair<std::string, fs::path>> kept;
  while (dirent* e = ::readdir(d)) {
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = bytes_to_string_lossy(raw);
    std::string lower = text::ascii_lower(name);
    // The length test must come first: for "ab", size() - 5 would wrap round and compare would
    // throw. The name is already lower-cased, so "A.JSON" passes too.
    if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".json") != 0) continue;
    if (lower == kLastRenameUndoName) continue;
    // These are journals that dismiss_interrupted_journals set aside. They still end in ".json",
    // so without this test they would be listed again.
    if (lower.find(".stopped-") != std::string::npos) continue;
    // The path is built from the raw bytes; the lossy name is only for filtering and sorting, as
    // it may not name the real file.
    fs::path p = dir / raw;
    if (!is_regular_not_following(p)) continue;
    kept.emplace_back(std::move(name), std::move(p));
  }
  ::closedir(d);
  // UTF-8 byte order is code point order.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

IoResult<std::string> serialize_operation_journal(const OperationJournal& journal) {
  // Names are stored as they are or not at all: text that is not UTF-8 is refused.
  StoredJournal stored{journal.operation, journal.state, journal.createdEpochSecs, journal.rootFolder, {},
                       journal.sourceFile};
  for (const auto& m : journal.moves) stored.moves.push_back(StoredMove{m.from, m.temp, m.to});
  auto text = json::encode_stored(stored, 256 + 320 * journal.moves.size());
  if (!text) return std::unexpected(io_error(IoErrorKind::invalid_data, text.error()));
  return std::move(*text);
}

// Writes the whole text to a temporary file in the journal's own folder, then puts it in place of
// the journal. Missing parent folders are made first.
IoResult<void> write_journal(const fs::path& path, const OperationJournal& journal) {
  if (int err = seams::fault("write_journal")) return std::unexpected(os_error(err));
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  fs::path temp = path;
  // "a.json" gets the temporary name "a.tmp-<uuid>". It no longer ends in ".json", so one left
  // behind by a kill is not taken for a journal, and the random part keeps two writers apart.
  temp.replace_extension(".tmp-" + random_uuid_v4_simple());
  // Serializing comes before the replace, so a name that cannot be stored leaves the earlier
  // journal untouched.
  std::string bytes = ZS_TRY(serialize_operation_journal(journal));
  return replace_file_with_bytes(path, temp, bytes);
}

// Call this only once every move is done, with the finished state already set in the journal. It
// reports success if the finished state is in place or the journal is gone, since in both cases
// recovery has nothing to undo.
IoResult<void> commit_journal(const fs::path& path, const OperationJournal& journal, std::string_view operation) {
  auto written = write_journal(path, journal);
  if (written) return written;
  // The new text already stands under the journal's name and only the sync failed, so the
  // operation counts as done.
  if (written.error().in_place) {
    log_warning(fmt::format("{} finished, but its journal {} could not be synced to disk: {}", operation,
                            path_to_string_lossy(path), written.error().to_string()));
    return {};
  }
  // Every item has moved: without its "prepared" journal, recovery leaves the
  // finished work alone.
  if (remove_file(path)) {
    log_warning(fmt::format("{} finished, but its journal {} could not be committed ({}); it was removed",
                            operation, path_to_string_lossy(path), written.error().to_string()));
    return {};
  }
  // Neither written nor removed: the "prepared" journal may still stand and a later recovery would
  // move the items back, so the caller must not report success.
  return written;
}

// Checks the form only. Any state text is accepted, and callers decide which states matter to
// them.
std::expected<OperationJournal, std::string> parse_operation_journal(std::string_view bytes) {
  auto stored = json::decode_strict<StoredJournal>(bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  OperationJournal j;
  j.operation = std::move(stored->operation);
  j.state = std::move(stored->state);
  j.createdEpochSecs = stored->createdEpochSecs;
  j.rootFolder = std::move(stored->rootFolder);
  for (auto& m : stored->moves)
    j.moves.push_back(JournalMove{std::move(m.from), std::move(m.temp), std::move(m.to)});
  j.sourceFile = std::move(stored->sourceFile);
  return j;
}

std::vector<OperationJournal> list_interrupted_journals(const fs::path& data_root) {
  std::vector<OperationJournal> out;
  for (const auto& path : journal_paths(data_root)) {
    std::string display = path_to_string_lossy(path);
    // A journal's name held by a folder (or a file that cannot be read) may
    // stand for an interrupted operation whose photos are under temporary
    // names: it is listed as unreadable, never passed over.
    if (!entry_exists(path)) continue;
    if (!is_regular_following_links(path)) {
      out.push_back(malformed_entry(display));
      continue;
    }
    // A running operation also has a "prepared" journal on disk; it is in progress, not
    // interrupted.
    if (is_journal_in_use(path)) continue;
    auto bytes = read_file_bytes(path);
    if (!bytes) {
      out.push_back(malformed_entry(display));
      continue;
    }
    if (auto op = parse_operation_journal(*bytes)) {
      if (!listed_state(op->state, true)) continue;
      // Whatever the journal stored here is replaced by its own path, which
      // dismiss_interrupted_journals needs to find the file.
      op->sourceFile = display;
      out.push_back(std::move(*op));
      continue;
    }
    if (auto rn = parse_rename_journal(*bytes)) {
      if (!listed_state(rn->state, false)) continue;
      OperationJournal e;
      e.operation = rn->state.starts_with("undo_") ? "batch_rename_undo" : "batch_rename";
      e.state = rn->state;
      e.createdEpochSecs = rn->createdEpochSecs;
      e.rootFolder = rn->rootFolder;
      // With no root recorded, the folder of the first move stands in: "/S/Day1/a.jpg" gives
      // "/S/Day1".
      if (e.rootFolder.empty() && !rn->moves.empty()) {
        fs::path parent = fs::path(rn->moves.front().from).parent_path();
        if (!parent.empty()) e.rootFolder = path_to_string_lossy(parent);
      }
      for (const auto& m : rn->moves) e.moves.push_back(JournalMove{m.from, m.temp, m.to});
      e.sourceFile = display;
      out.push_back(std::move(e));
      continue;
    }
    out.push_back(malformed_entry(display));
  }
  return out;
}

// Renames journals out of the way instead of deleting them, and counts only those that really
// moved. The photos are not touched, so files under temporary names stay there.
uint64_t dismiss_interrupted_journals(const fs::path& data_root) {
  uint64_t secs = journal_epoch_secs_now();
  uint64_t count = 0;
  for (const auto& entry : list_interrupted_journals(data_root)) {
    if (!entry.sourceFile) continue;
    fs::path file(*entry.sourceFile);
    if (!entry_exists(file)) continue;  // a folder in a journal's place is set aside too
    std::string stem = path_to_string_lossy(file.filename().stem());
    // "abc.json" dismissed at second 1700000000 becomes "abc.stopped-1700000000.json" in the same
    // folder, a name journal_paths skips.
    fs::path target = file.parent_path() / (stem + ".stopped-" + std::to_string(secs) + ".json");
    if (move_file_no_replace(file, target) || move_file_replace(file, target)) ++count;
  }
  return count;
}

// A missing, unreadable or malformed journal gives false, as does one in any other state; only a
// clear "prepared" holds back a new operation.
bool journal_reads_prepared(const fs::path& path) {
  if (!is_regular_following_links(path)) return false;
  auto bytes = read_file_bytes(path);
  if (!bytes) return false;
  auto j = parse_operation_journal(*bytes);
  return j && j->state == "prepared";
}

}  // namespace zs
