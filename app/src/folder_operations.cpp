// Folder rename, move into Originals and recovery: the journaled file work as
// one blocking task (the storage layer holds the journal lock for it, and
// carries the marks before the journal says done), then the other records, one
// lock at a time and none during file work. After the files moved, a failed
// record update or save never fails the command.
#include "zs/app/folder_operations.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "zs/app/app_state.hpp"
#include "zs/app/catalog.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/file_operations.hpp"
#include "zs/app/photo_transfer.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_execute.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/folder_cache.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/storage/recovery.hpp"
#include "zs/storage/settings.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/log.hpp"

namespace zs {

namespace {

template <class T>
using Answer = std::expected<T, std::string>;

using Pairs = std::vector<std::pair<fs::path, fs::path>>;

WorkflowSuffixes workflow_suffixes(const AppState& state) { return state.workflow_suffixes(); }

// A returned text is the refusal to pass on; nullopt means the command may go on. Both file-moving
// commands ask this before they plan or touch anything.
std::optional<std::string> export_refusal(AppState& state, std::string_view text) {
  if (state.export_running()) return std::string(text);
  return std::nullopt;
}

// Must run before the files move, because open handles are listed under the folder's present path.
// The call waits for a handle's lock, so a batch being written through it has ended on return.
// Without an image cache there is nothing to drop.
void close_folder_caches(AppState& state, const fs::path& folder) {
  if (state.image_cache) forget_folder_caches_under(*state.image_cache, folder);
}

// The copy history by `rebase` (folders) or `remap` (files), saved. The marks
// went with the files, inside the journaled operation.
void carry_copy_history(AppState& state, const Pairs& pairs, bool folders) {
  // With no pairs the history is neither locked nor changed, so callers may pass an empty list
  // freely.
  if (pairs.empty()) return;
  (void)change_copy_history(state, [&](CopyHistory& history) {
    if (folders) rebase_copy_history(history, pairs);
    else remap_copy_history(history, pairs);
    return true;
  });
}

// Favourites, the copy destination and the per-folder copy destinations
// through the rename rules; the last browsed folder and the declined folders stay.
void carry_settings(AppState& state, const std::vector<RenamedFolder>& rules) {
  // The rules must come deepest folder first, as folder_rename_rules sorts them. A path that no
  // rule covers comes back under its old name, so it can be applied to all the paths below without
  // a test.
  auto rebased = [&](const std::string& p) { return normalize_rename_path(fs::path(p), rules); };
  state.settings.with([&](AppSettings& s) {
    for (auto& f : s.favoriteFolders) f = rebased(f);
    if (s.copyDestination) s.copyDestination = rebased(*s.copyDestination);
    // A rename can change the keys as well as the values, so the map is built anew instead of
    // edited while being walked. The key goes through path_key again after the rebase, to keep the
    // form that lookups compare. If two old keys end up equal, the entry visited later wins.
    std::map<std::string, std::string> by_folder;
    for (const auto& [key, value] : s.copyDestinationsByFolder)
      by_folder[path_key(fs::path(rebased(key)))] = rebased(value);
    s.copyDestinationsByFolder = std::move(by_folder);
    // Written while the settings are still locked, so no other change slips in between the update
    // and the file. The result is dropped because the folders have already moved; the settings in
    // memory hold the new paths either way.
    if (state.data_root) (void)save_settings_file(s, *state.data_root);
  });
}

// A folder that can't be listed and one without photos both give nullopt, so callers treat them
// alike.
std::optional<fs::path> first_photo(const fs::path& folder) {
  auto listed = list_folder_photos(folder);
  if (!listed || listed->photos.empty()) return std::nullopt;
  return listed->photos.front();
}

// The folder's first photo, else the first photo of its one Originals subfolder
// ("Originals" or "<anything> Originals", letter case ignored).
std::optional<fs::path> sample_photo(const fs::path& folder, const std::string& originals) {
  // A photo directly in the folder wins; the subfolders are looked at just when there is none.
  if (auto own = first_photo(folder)) return own;
  std::string name(trim_unicode_space(originals));
  // A blank suffix would leave an ending of one space and no name to look for, so the search stops
  // here.
  if (name.empty()) return std::nullopt;
  const std::string ending = " " + unicode_lower(name);
  std::optional<fs::path> only;
  size_t found = 0;
  std::error_code ec;
  // The error_code forms of the constructor and of increment keep a vanished or unreadable folder
  // from throwing. An error ends the loop and is told apart from a normal end below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto sub = next_subfolder_name(folder, name, ending, *it)) {
      only = std::move(*sub);
      ++found;
    }
  }
  // After an error the count can't be relied on, and with two or more matches there is no ground
  // to prefer one, so exactly one match from a full walk is required.
  if (ec || found != 1) return std::nullopt;
  return first_photo(*only);
}

}  // namespace

// Plans a rename of the folder to its present name, which gives the interface a plan before a new
// name is typed. A failed plan fails the command; a missing photo or capture date just leaves
// those fields unset.
Answer<FolderRenameSuggestion> folder_rename_suggestion(AppState& state, const std::string& folder) {
  const WorkflowSuffixes suffixes = workflow_suffixes(state);
  const fs::path given(folder);
  FolderRenameSuggestion out;
  out.folderPath = path_to_string_lossy(given);
  // With a trailing separator filename() is empty, so "/p/Trip/" steps back to "/p/Trip" and the
  // name becomes "Trip". A bare root has no relative part: it stays as given and its current name
  // is empty.
  fs::path named = given.has_filename() || !given.has_relative_path() ? given : given.parent_path();
  out.currentName = named.has_relative_path() ? path_to_string_lossy(named.filename()) : std::string();
  auto plan = plan_folder_rename(given, out.currentName, true, suffixes);
  if (!plan) return std::unexpected(plan.error().to_string());
  out.plan = std::move(*plan);

  auto photo = sample_photo(given, suffixes.originals);
  if (!photo) return out;
  out.exifSourcePhoto = path_to_string_lossy(photo->filename());
  auto text = read_photo_metadata(*photo).capture_time_text;
  // A capture time in the usual Exif form, such as "2024:05:17 10:20:30", is cut to its first ten
  // characters, "2024:05:17". Shorter text can't hold a full date and is left out.
  if (text && text->size() >= 10) out.exifDate = text->substr(0, 10);
  return out;
}

namespace {
// A finished operation's warnings reach the interface through `startup_warnings`.
void keep_for_interface(AppState& state, std::vector<std::string> texts) {
  if (texts.empty()) return;
  // Appends instead of replacing, so warnings from an earlier operation that are still waiting
  // stay in the list.
  state.unshown_warnings.with([&](std::vector<std::string>& list) {
    for (auto& t : texts) list.push_back(std::move(t));
  });
}
}  // namespace

// The order matters: refuse, plan, drop the open caches, rename under the journal, then carry the
// other records. A failure up to and including the rename is returned as an error. From then on
// the folders have moved, so the plan is returned whatever the later saves do.
Answer<FolderRenamePlan> execute_folder_rename(AppState& state, const std::string& folder,
                                               const std::string& new_name, bool update_subfolders) {
  if (auto refused = export_refusal(
          state, "Cannot rename a folder while a background export is running. Wait or cancel the export first."))
    return std::unexpected(std::move(*refused));
  // The journal and the saved settings live under the data root, so without one the command ends
  // before it touches a folder.
  if (!state.data_root) return std::unexpected(std::string("Storage directory unavailable"));
  const WorkflowSuffixes suffixes = workflow_suffixes(state);
  const fs::path data_root = *state.data_root;

  auto planned = plan_folder_rename(fs::path(folder), new_name, update_subfolders, suffixes);
  if (!planned) return std::unexpected(planned.error().to_string());
  // Done after planning, so a name the planner rejects costs no open caches, and before the
  // rename, while the handles can still be found under the old path.
  close_folder_caches(state, fs::path(planned->parentCurrentPath));
  WarningCapture warnings;
  auto renamed = rename_folder_journaled(*planned, data_root, marks_follow(state));
  // Taken before the result is tested, so warnings from a failed rename are shown too.
  keep_for_interface(state, warnings.take());
  if (!renamed) return std::unexpected(renamed.error().to_string());
  // The records below follow the plan the operation handed back, not the one proposed to it.
  FolderRenamePlan plan = std::move(*renamed);

  Pairs pairs;
  for (const auto& item : plan.items) pairs.emplace_back(item.currentPath, item.newPath);
  carry_copy_history(state, pairs, true);
  carry_settings(state, folder_rename_rules(plan));
  // Ids registered under the old path would lead to files that are no longer there.
  forget_ids_under_folder(*state.file_ids, fs::path(plan.parentCurrentPath));
  return plan;
}

// Follows the same order as the folder rename, but the pairs are single files and the shoot folder
// keeps its path. For that reason the folder paths in the settings need no carrying here.
Answer<MoveToOriginalsResult> execute_move_to_originals(AppState& state, const std::string& folder,
                                                        const std::string& originals_name) {
  if (auto refused = export_refusal(
          state, "Cannot move files while a background export is running. Wait or cancel the export first."))
    return std::unexpected(std::move(*refused));
  if (!state.data_root) return std::unexpected(std::string("Storage directory unavailable"));
  const fs::path data_root = *state.data_root;

  close_folder_caches(state, fs::path(folder));
  WarningCapture warnings;
  auto moved = move_into_originals(fs::path(folder), originals_name, data_root, marks_follow(state));
  keep_for_interface(state, warnings.take());
  if (!moved) return std::unexpected(moved.error().to_string());
  MoveToOriginalsResult result = std::move(*moved);

  Pairs pairs;
  for (const auto& [from, to] : result.mappings) pairs.emplace_back(from, to);
  // The mappings name files, so the history is remapped pair by pair instead of rebased by folder.
  carry_copy_history(state, pairs, false);
  (void)rebase_rename_undo_journal(last_rename_undo_path(state), pairs);
  // The shoot folder as the move resolved it: the Originals folder's parent.
  forget_ids_under_folder(*state.file_ids, fs::path(result.originalsFolder).parent_path());
  return result;
}

// Works in two stages: first the rename and move journals, then an interrupted photo transfer. A
// failure in the transfer is added to the report as a message and a remaining journal, so what the
// first stage recovered is still told. Without a data root the report is empty.
Answer<RecoveryReport> recover_interrupted_operations(AppState& state) {
  if (!state.data_root) return RecoveryReport{};
  const fs::path data_root = *state.data_root;
  RecoveryReport report = recover_interrupted_journals(data_root, marks_follow(state));
  Pairs pairs;
  for (const auto& [from, to] : report.movedPaths) pairs.emplace_back(from, to);
  // Stored cache rows follow the recovered paths, so this needs the pairs before the transfer
  // below adds its own moves to the report.
  if (!pairs.empty()) carry_cache_entries(pairs, data_root);
  carry_copy_history(state, pairs, false);

  // The transfer's own command carries marks, copy records and ids.
  if (auto journal = interrupted_transfer(data_root)) {
    // Runs the ordinary undo with the journal's text, so the list of files and the destination
    // stay empty: the moves to reverse come from the journal.
    auto undone = photo_transfer(state, PhotoTransferArgs{{}, "", "undo", *journal});
    // Two ways to fail are folded into one text: the command's own error, or the first field of
    // the result when its second field is set. An empty text is taken as success.
    std::string error = !undone ? undone.error() : std::get<1>(*undone) ? std::get<0>(*undone) : "";
    if (error.empty()) {
      auto& moved = std::get<2>(*undone);
      ++report.recoveredJournals;
      report.movedItems += moved.size();
      report.messages.push_back("Recovered photo_transfer (" + std::to_string(moved.size()) + " item(s) restored).");
      // Added to the report after the pairs were built, so these moves are not carried a second
      // time.
      for (auto& p : moved) report.movedPaths.push_back(std::move(p));
    } else {
      ++report.remainingJournals;
      report.messages.push_back("Could not safely recover photo_transfer: " + error);
    }
  }
  return report;
}

// Gives the photo transfer's journal the same shape as the rename and move journals, so the
// interface gets one list. The transfer, if there is one, comes last.
std::vector<OperationJournal> list_interrupted_operations(AppState& state) {
  if (!state.data_root) return {};
  std::vector<OperationJournal> out = list_interrupted_journals(*state.data_root);
  auto journal = interrupted_transfer(*state.data_root);
  if (!journal) return out;
  OperationJournal e;
  e.operation = "photo_transfer";
  e.state = "interrupted";
  auto entries = parse_move_journal(*journal);
  if (entries) {
    for (const auto& m : *entries) e.moves.push_back(JournalMove{m.source, "", m.destination});
    // The root shown is the folder the first move went to; with no moves it stays unset.
    if (!entries->empty()) e.rootFolder = path_to_string_lossy(fs::path(entries->front().destination).parent_path());
  } else {
    // A journal that can't be parsed is still listed, without moves, so the user can see and
    // dismiss it.
    e.state = "malformed";
  }
  e.sourceFile = path_to_string_lossy(*state.data_root / std::string(kActiveMoveJournalName));
  out.push_back(std::move(e));
  return out;
}

// Returns how many journals were put away. The transfer adds one, and just when its journal was
// really set aside.
uint64_t dismiss_interrupted_operations(AppState& state) {
  if (!state.data_root) return 0;
  uint64_t n = dismiss_interrupted_journals(*state.data_root);
  if (set_interrupted_transfer_aside(*state.data_root)) ++n;
  return n;
}

}  // namespace zs
