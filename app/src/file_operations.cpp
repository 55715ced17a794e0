// Copies of originals and their undo, photo deletion, and the batch rename and
// its undo. Each runs whole on a blocking worker; the bookkeeping (copy pairs,
// marks, copy history, ids, thumbnails) takes one lock at a time and none
// during file work.
#include "zs/app/file_operations.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zs/app/app_state.hpp"
#include "zs/app/catalog.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/photo_transfer.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/core/copying.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_execute.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/folder_cache.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/originals_move.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/lightroom_transfers.hpp"
#include "zs/app/lightroom.hpp"
#include "zs/win32/trash.hpp"

namespace zs {

namespace {

// The error side is a finished message text, not a code.
template <class T>
using Answer = std::expected<T, std::string>;

// ---- the state this file touches, each behind its own lock

template <class F>
void with_marks(AppState& state, F&& f) {
  // The callback runs while the marks lock is held. Without an open store it is skipped, and the
  // caller gets no sign of that.
  state.marks.with([&](std::optional<MarksStore>& marks) {
    if (marks) f(*marks);
  });
}

template <class F>
auto with_copy_history(AppState& state, F&& f) {
  return state.copy_history.with(std::forward<F>(f));
}

// The (source, copy folder) pairs one command works on; released on every path.
class CopyPairs {
 public:
  explicit CopyPairs(std::shared_ptr<CopiesInProgress> set) : set_(std::move(set)) {}
  // A copy would hold the same keys and release them while the other object still counts on them.
  CopyPairs(const CopyPairs&) = delete;
  CopyPairs& operator=(const CopyPairs&) = delete;
  ~CopyPairs() {
    // Only the keys this object won are erased; a pair refused by claim stays with the command
    // that holds it.
    set_->with([&](auto& keys) {
      for (const auto& k : held_) keys.erase(k);
    });
  }
  // One answer per key pair: false when another command holds it.
  std::vector<bool> claim(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<bool> out;
    // The whole list is claimed under one lock, so two commands with overlapping lists cannot
    // interleave. The answers keep the order of the input, which lets the caller match them by
    // index.
    set_->with([&](auto& keys) {
      for (const auto& [source, folder] : pairs) {
        std::string k = source + '\0' + folder;  // no path key holds a NUL
        // The insert fails if the key is present, also when the same pair came earlier in this
        // very list; the second one then gets false.
        bool fresh = keys.emplace(k, true).second;
        if (fresh) held_.push_back(std::move(k));
        out.push_back(fresh);
      }
    });
    return out;
  }

 private:
  // Shared ownership keeps the set alive until the destructor has given the keys back.
  std::shared_ptr<CopiesInProgress> set_;
  std::vector<std::string> held_;
};

void forget_thumbnails(AppState& state, const std::vector<fs::path>& paths) {
  if (state.image_cache) evict_cached_thumbnails(*state.image_cache, paths);
}

// ---- copies

struct CopyItem {
  // The file the id names, while source below is the file whose bytes are copied. When their keys
  // differ, copy_originals_c treats the two as a raw pair.
  fs::path photo;
  uint64_t id = 0;
  fs::path source;
};

}  // namespace

// Resolves the ids, claims each (source, folder) pair, then copies, marks and records one photo at
// a time. A failure is put in that photo's result and the loop goes on; only a folder that cannot
// be created fails the whole call. Results list the claimed photos first and the busy ones last,
// so they are matched by id and not by position.
Answer<std::vector<CopyOriginalResult>> copy_originals_c(AppState& state,
                                                         const CopyOriginalsCArgs& args) {
  const fs::path given(args.destDir);
  struct stat st {};
  // Noted before the folder is created, since the cleanup at the end may only remove a folder this
  // call made.
  const bool existed = ::stat(given.c_str(), &st) == 0;
  std::error_code ec;
  fs::create_directories(given, ec);
  if (ec) return std::unexpected("Could not create copy folder: " + os_error(ec.value()).to_string());
  // The claim key and the copy record both use the resolved folder. undo_copy_z resolves its
  // argument the same way and so arrives at the same pair.
  const fs::path folder = resolve_path(given);
  const std::string folder_key = path_key(folder);

  std::vector<CopyItem> items;
  // An id that does not resolve gets no result at all: three ids with one unknown give two
  // answers.
  for (uint64_t id : args.fileIds)
    if (auto r = resolve_copy_source(state, id)) items.push_back({std::get<0>(*r), id, std::get<2>(*r)});

  // Lives until the function returns, so the claims also cover the marks and the copy records, not
  // just the file work.
  CopyPairs pairs(state.copies_in_progress);
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& item : items) keys.emplace_back(path_key(item.source), folder_key);
  std::vector<bool> claimed = pairs.claim(keys);
  std::vector<CopyItem> kept;
  std::vector<uint64_t> busy;
  // If id 7 is asked for twice, the first is copied and the second lands in busy, because its pair
  // is already claimed.
  for (size_t i = 0; i < items.size(); ++i) {
    if (claimed[i]) kept.push_back(items[i]);
    else busy.push_back(items[i].id);
  }

  ensure_link_log(state);
  std::vector<CopyOriginalResult> results;
  bool any_file = false;
  // The temporary copies a killed copy left there.
  if (!kept.empty()) remove_stale_temp_copies(folder);
  for (const CopyItem& item : kept) {
    auto outcome = copy_photo_into_folder(item.source, folder);
    if (!outcome) {
      results.push_back({item.id, "error", std::nullopt, outcome.error().to_string()});
      continue;
    }
    // A copy that was already there is no new file, so it gets no link line, and its marks are not
    // touched below.
    if (!outcome->already_there) record_file_link(item.source, outcome->path, "Copy");
    // Set for an existing copy too; it means that the folder holds something this request refers
    // to.
    any_file = true;
    const bool raw_partner = path_key(item.source) != path_key(item.photo);
    if (!outcome->already_there) {
      with_marks(state, [&](MarksStore& marks) {
        (void)copy_marks_to(marks, item.photo, outcome->path);
        if (raw_partner) (void)copy_marks_to(marks, item.source, outcome->path);
      });
    }
    std::vector<fs::path> aliases;
    // With a raw partner the record also names the photo, not only the source that was copied.
    if (raw_partner) aliases.push_back(item.photo);
    // Each copy is answered once its record is stored, before the next begins.
    auto stored = change_copy_history(state, [&](CopyHistory& history) {
      return record_copy(history, item.source, folder, outcome->path, aliases).has_value();
    });
    // The copy stays on disk although the answer is an error, so the result carries its path as
    // well.
    if (!stored) {
      results.push_back({item.id, "error", outcome->path.native(),
                         "Copied, but its copy record could not be saved: " + stored.error().to_string()});
      continue;
    }
    results.push_back({item.id, outcome->already_there ? "exists" : "copied", outcome->path.native(),
                       std::nullopt});
  }
  for (uint64_t id : busy) results.push_back({id, "error", std::nullopt, "Copy already in progress for this file."});

  // Only a folder that is new, unused and still empty is removed again. Parent folders that were
  // created on the way stay.
  if (!any_file && !existed && fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
  return results;
}

// Finds the copy record of the photo in the given folder, checks the copy and moves it to the
// Trash. The record, marks and thumbnails are dropped only after that move succeeded, so a failed
// undo leaves the bookkeeping as it was and can be tried again. Returns the path the copy had.
Answer<std::string> undo_copy_z(AppState& state, const UndoCopyZArgs& args) {
  auto resolved = resolve_copy_source(state, args.fileId);
  if (!resolved) return std::unexpected(std::string("Unknown photo file ID"));
  const auto& [photo, id, source] = *resolved;
  const fs::path folder = resolve_path(fs::path(args.destDir));

  CopyPairs pairs(state.copies_in_progress);
  // The key pair is the one copy_originals_c claims, so a copy and an undo of the same photo and
  // folder exclude each other. One pair goes in, so there is exactly one answer to read.
  if (!pairs.claim({{path_key(source), path_key(folder)}}).front())
    return std::unexpected(std::string("A copy operation is still in progress for this photograph."));

  auto record = with_copy_history(state, [&](CopyHistory& history) {
    // The source is tried first; the photo's own path is the second choice, for a record that is
    // filed under it.
    auto r = find_copy_record(history, source, folder);
    return r ? r : find_copy_record(history, photo, folder);
  });
  if (!record) return std::unexpected(std::string("No tracked copy for this photo in the chosen copy folder."));
  const fs::path exchange = lightroom_root(state);

  // Checked before anything is changed; from here on the verified path is used, not the one in the
  // request.
  auto tracked = verify_tracked_copy(*record);
  if (!tracked) return std::unexpected(std::move(tracked).error());
  if (photo_in_unsent_transfer(exchange, *tracked, path_key_text))
    return std::unexpected(
        std::string("Lightroom Classic has a pending import referencing this copy, so Z will not remove it."));
  auto trashed = trash_paths({*tracked});
  if (!trashed) return std::unexpected("Could not move copy to Trash: " + trashed.error().message);
  const fs::path copy = *tracked;

  (void)change_copy_history(state, [&](CopyHistory& history) {
    // Both paths are cleared, as the lookup above accepts either. One left behind would let a
    // later undo find a record for a copy that is gone.
    remove_copy_record(history, source, folder);
    remove_copy_record(history, photo, folder);
    return true;
  });
  // The result is ignored on purpose of order: the copy is already in the Trash, and a failed
  // marks update cannot bring it back.
  with_marks(state, [&](MarksStore& marks) { (void)delete_marks(marks, {copy}); });
  forget_thumbnails(state, {copy});
  return copy.native();
}

// ---- deletion

namespace {

struct DeleteScope {
  // Unset when no folder is open; then only registered photos and their sidecars are in scope.
  std::optional<std::string> folder_key;  // the open catalog folder
};

struct Deletion {
  std::vector<fs::path> deleted;  // removed (or in the Trash), in request order
  // Can be set together with a non-empty deleted list, when the run stopped part-way.
  std::optional<std::string> error;
};

// A path in an error text: its exact bytes, which the bridge writes exactly.
std::string shown(const fs::path& p) { return p.native(); }

// Keys of the registered photos of `folder` and of their sidecars.
std::unordered_set<std::string> sidecar_keys_of(const FileIdRegistry& registry, const fs::path& folder) {
  // The sidecar paths are resolved before they are keyed, because they are compared with the key
  // of a resolved target.
  std::unordered_set<std::string> keys;
  for (const auto& photo : registered_path_in_folder(registry, folder))
    for (const auto& p : collect_sidecars(photo)) keys.insert(path_key(resolve_path(p)));
  return keys;
}

// Checks the requests in order and stops at the first refusal. Permanent deletion acts at once,
// while Trash moves are gathered and made in one call after all checks. If the second of three
// paths is refused, a permanent run has already removed the first, but a Trash run has moved
// nothing.
Deletion run_deletion(const DeletePhotosArgs& args, const DeleteScope& scope, const FileIdRegistry& registry,
                      const std::unordered_map<std::string, VolumeFileId>& confirmed) {
  Deletion out;
  std::vector<fs::path> for_trash;
  std::unordered_map<std::string, std::unordered_set<std::string>> sidecars_by_folder;
  // Hands back the whole outcome with the error added, so files deleted before the failure are
  // still reported.
  auto fail = [&](std::string text) {
    out.error = std::move(text);
    return std::move(out);
  };
  for (const auto& text : args.paths) {
    const fs::path requested(text);
    struct stat st {};
    if (::lstat(requested.c_str(), &st) != 0) continue;  // already gone
    // lstat does not follow links, so a symlink is refused here even when it points to a regular
    // photo.
    if (!S_ISREG(st.st_mode)) return fail("Refusing to delete non-regular file: " + shown(requested));
    std::error_code ec;
    fs::path canonical = fs::canonical(requested, ec);
    if (ec) return fail("Cannot resolve file path " + shown(requested) + ": " + os_error(ec.value()).to_string());
    const fs::path target = strip_verbatim_prefix(canonical);
    const std::string key = path_key(target);

    // The registry is asked for both the resolved path and the path as requested, since a photo
    // may be registered under either.
    bool in_scope = is_registered_path(registry, target) || is_registered_path(registry, requested) ||
                    (scope.folder_key && key_is_within(key, *scope.folder_key));
    if (!in_scope && target.has_parent_path() && target.has_filename()) {
      const fs::path parent = target.parent_path();
      // The sidecar keys are built once per parent folder: fifty sidecars from one folder cost a
      // single pass over the registry.
      auto [it, fresh] = sidecars_by_folder.try_emplace(path_key(parent));
      if (fresh) it->second = sidecar_keys_of(registry, parent);
      in_scope = it->second.contains(key);
    }
    if (!in_scope) return fail("Refusing to delete file outside active catalog scope: " + shown(target));

    // Only what the last confirmation listed, and only that same file.
    auto recorded = confirmed.find(key);
    if (recorded == confirmed.end()) return fail("Refusing to delete unconfirmed file: " + shown(target));
    auto now = file_volume_id(target);
    // The id tells whether the name still leads to the confirmed file; another file put in its
    // place has a different one. A default id counts as unknown and is refused even if the
    // recorded id is also the default.
    if (!now || *now == VolumeFileId{} || *now != recorded->second)
      return fail("File changed before deletion: " + shown(target));

    if (args.permanent) {
      if (auto removed = remove_file(target); !removed)
        return fail("Failed to delete " + shown(target) + ": " + removed.error().to_string());
      out.deleted.push_back(target);
    } else {
      // Only queued; nothing leaves its place until every request has passed the checks.
      for_trash.push_back(target);
    }
  }
  if (!for_trash.empty()) {
    auto trashed = trash_paths(for_trash);
    if (trashed) {
      out.deleted = std::move(for_trash);
    } else {
      // Files that did reach the Trash are kept in the outcome, so the caller clears their records
      // too.
      out.deleted = std::move(trashed.error().moved);
      out.error = "Failed to move files to Trash: " + shown(trashed.error().path) + ": " + trashed.error().message;
    }
  }
  return out;
}

}  // namespace

// Runs the deletion, then clears the ids, marks, copy records and thumbnails of what really went,
// and reports an error only after that. The number returned counts the files removed now; paths
// that were already missing are not in it.
Answer<uint64_t> delete_photos(AppState& state, const DeletePhotosArgs& args) {
  if (state.export_running())
    return std::unexpected(
        std::string("Cannot delete photos while a background export is running. Wait or cancel the export first."));
  DeleteScope scope;
  // Resolved so that its key can be compared with the keys of resolved targets.
  if (auto folder = state.active_catalog.get().folder) scope.folder_key = path_key(resolve_path(*folder));
  std::unordered_map<std::string, VolumeFileId> confirmed = state.delete_targets->take();

  Deletion deletion = run_deletion(args, scope, *state.file_ids, confirmed);

  // What went is forgotten also when the call failed part-way, so that no
  // stale mark or record attaches to a later file of that name.
  const auto& deleted = deletion.deleted;
  if (!deleted.empty()) {
    forget_id_of_path(*state.file_ids, deleted);
    with_marks(state, [&](MarksStore& marks) { (void)delete_marks(marks, deleted); });
    (void)change_copy_history(state, [&](CopyHistory& history) {
      size_t before = history.records.size();
      forget_deleted_copies(history, deleted);
      return history.records.size() != before;  // else the file is unchanged
    });
    forget_thumbnails(state, deleted);
  }
  // On an error the caller gets the text alone, although some files may have been deleted and
  // their records cleared above.
  if (deletion.error) return std::unexpected(std::move(*deletion.error));
  return deleted.size();
}

// ---- batch rename

namespace {

using RenamePairs = std::vector<std::pair<fs::path, fs::path>>;

// (old path, new path) per move: [from, to], or [to, from] for an undo.
RenamePairs rename_pairs(const std::vector<RenameJournalMove>& moves, bool undo) {
  RenamePairs out;
  out.reserve(moves.size());
  for (const auto& m : moves) out.emplace_back(undo ? m.to : m.from, undo ? m.from : m.to);
  return out;
}

void forget_caches_of_parents(AppState& state, const std::vector<std::string>& paths) {
  if (!state.image_cache) return;
  std::unordered_set<std::string> seen;
  for (const auto& text : paths) {
    fs::path parent = fs::path(text).parent_path();
    // Each parent is handled once, so two hundred files from one folder clear its caches a single
    // time.
    if (parent.empty() || !seen.insert(path_key(parent)).second) continue;
    forget_folder_caches_under(*state.image_cache, parent);
  }
}

// On the blocking worker: one link-log line per move, then the cached thumbnails.
void carry_links_and_thumbnails(const AppState& state, const RenamePairs& pairs) {
  for (const auto& [old_path, new_path] : pairs) record_file_link(old_path, new_path, "rename");
  carry_cache_entries(pairs, state.data_root);
}

// In the command, under the copy-history lock: the copy records and the ids
// of the new paths (the old ids stay). The journaled operations carried the
// marks themselves, before their journals said done.
void carry_copy_records(AppState& state, const RenamePairs& pairs) {
  if (pairs.empty()) return;
  (void)change_copy_history(state, [&](CopyHistory& history) {
    remap_copy_history(history, pairs);
    for (const auto& [old_path, new_path] : pairs) register_file_path(*state.file_ids, new_path);
    return true;
  });
}

// The marks under their lock, then the copy records and ids.
void carry_records(AppState& state, const RenamePairs& pairs) {
  if (pairs.empty()) return;
  // Needed for moves made without a journal, such as those of clipboard_paste, where nothing has
  // carried the marks yet.
  with_marks(state, [&](MarksStore& marks) { (void)move_marks(marks, pairs); });
  carry_copy_records(state, pairs);
}

BatchRenameResult rename_result(const BatchRenameJournal& journal, const RenamePairs& pairs) {
  // The count covers the moves in the journal, while the remapped list follows the pairs in the
  // direction they were just made.
  BatchRenameResult out{journal.moves.size(), journal.id, {}};
  for (const auto& [old_path, new_path] : pairs)
    out.remapped.emplace_back(old_path.native(), new_path.native());
  return out;
}

// Lays the operations of all items end to end and compares them with the reviewed list, order
// included. Two items with two and one operations need exactly three reviewed pairs.
bool plan_matches(const RenamePreview& plan, const std::vector<std::pair<std::string, std::string>>& reviewed) {
  size_t i = 0;
  for (const auto& item : plan.items) {
    for (const auto& op : item.operations) {
      if (i >= reviewed.size() || reviewed[i].first != op.from || reviewed[i].second != op.to) return false;
      ++i;
    }
  }
  // Reviewed pairs left over mean that the new plan does less than what was shown, which is a
  // mismatch too.
  return i == reviewed.size();
}

}  // namespace

// Plans the rename afresh from the inputs and goes on only if the plan equals the reviewed one, so
// a folder that changed since the preview stops it before any file moves. Then the files are
// renamed, and links, thumbnails, copy records and ids follow the pairs that were really moved.
Answer<BatchRenameResult> execute_batch_rename_cmd(AppState& state,
                                                   const ExecuteBatchRenameCmdArgs& args) {
  if (state.export_running())
    return std::unexpected(
        std::string("Cannot batch rename while a background export is running. Wait or cancel the export first."));
  const fs::path journals = journals_dir(state);
  const fs::path undo_record = last_rename_undo_path(state);
  if (undo_record.empty()) return std::unexpected(std::string("Storage directory unavailable"));

  ensure_link_log(state);
  std::optional<BatchRenameJournal> journal;
  RenamePairs pairs;
  std::optional<std::string> failure;
  RenamePreview plan = plan_batch_rename(args.inputs, args.config);
  if (plan.error) return std::unexpected(*plan.error);
  if (!plan_matches(plan, args.reviewed))
    return std::unexpected(std::string("File list changed. Refresh the preview before renaming."));
  std::vector<std::string> originals;
  for (const auto& item : plan.items) originals.push_back(item.originalPath);
  // Dropped before the files move, and so also when the rename fails afterwards.
  forget_caches_of_parents(state, originals);
  // marks_follow is handed in so that marks travel within the rename. For that reason
  // carry_copy_records is called below and not carry_records, which would move them a second time.
  auto done = execute_batch_rename(plan, journals, undo_record, marks_follow(state));
  if (done) {
    journal = std::move(*done);
    pairs = rename_pairs(journal->moves, false);
  } else {
    // Files that reached their new names are carried even so.
    failure = done.error().error.to_string();
    pairs = rename_pairs(done.error().renamed, false);
  }
  if (!pairs.empty()) carry_links_and_thumbnails(state, pairs);
  carry_copy_records(state, pairs);
  if (failure) return std::unexpected(std::move(*failure));
  // The journal is set whenever there is no failure, so it can be read here.
  return rename_result(*journal, pairs);
}

// Reverses the last recorded rename. Its pairs run from the renamed path back to the first one,
// and the same carry steps as after a rename then take the records back.
Answer<BatchRenameResult> undo_last_batch_rename_cmd(AppState& state) {
  if (state.export_running())
    return std::unexpected(std::string(
        "Cannot undo batch rename while a background export is running. Wait or cancel the export first."));
  const fs::path undo_record = last_rename_undo_path(state);

  ensure_link_log(state);
  // Read ahead only to learn which folder caches to drop. If it cannot be read or parsed, that
  // step is skipped and the undo is still tried.
  if (auto bytes = read_file_bytes(undo_record)) {
    if (auto record = parse_rename_journal(*bytes)) {
      std::vector<std::string> paths;
      for (const auto& m : record->moves) {
        // Both ends are listed, since the files leave the folder of one and arrive in the folder
        // of the other.
        paths.push_back(m.to);
        paths.push_back(m.from);
      }
      forget_caches_of_parents(state, paths);
    }
  }
  auto done = undo_last_batch_rename(undo_record, marks_follow(state));
  if (!done) return std::unexpected(done.error().to_string());
  BatchRenameJournal journal = std::move(*done);
  RenamePairs pairs = rename_pairs(journal.moves, true);
  carry_links_and_thumbnails(state, pairs);
  carry_copy_records(state, pairs);
  return rename_result(journal, pairs);
}

// ---- the clipboard

Answer<uint64_t> clipboard_copy_cut(AppState& state, const std::vector<uint64_t>& ids, bool cut) {
  // Unknown ids drop out here, so five ids with one unknown put four files on the clipboard and
  // return 4.
  auto paths = paths_for_ids(*state.file_ids, ids);
  // Returns before the write, which leaves the present clipboard content as it is.
  if (paths.empty()) return uint64_t{0};
  if (auto written = write_clipboard_files(paths, cut); !written) return std::unexpected(written.error());
  return static_cast<uint64_t>(paths.size());
}

namespace {

constexpr const char* kNotRegularText = "Only regular files can be pasted (symlinks are skipped).";
// Bounds the search for a free name in paste_move.
constexpr uint32_t kPasteAttempts = 10000;

// Collects the outcome of one paste. The moved list holds only pairs whose source is gone from its
// old place, because the marks and records of those are carried over at the end.
struct PasteRun {
  ClipboardPasteResult result;
  RenamePairs moved;

  void fail(const fs::path& source, std::string error) {
    result.items.push_back({source.native(), std::nullopt, false, std::move(error)});
    ++result.failed;
  }
  // An error can come with a success: when a copy was made but its original could not be removed,
  // the item counts as succeeded, keeps the message and is not listed as moved.
  void made(const fs::path& source, const fs::path& target, bool moved_away, std::optional<std::string> error) {
    result.items.push_back({source.native(), target.native(), moved_away, std::move(error)});
    result.newPaths.push_back(target.native());
    ++result.succeeded;
    if (moved_away) moved.emplace_back(source, target);
  }
};

void paste_copy(PasteRun& run, const fs::path& source, const fs::path& dest) {
  auto copied = paste_file_safely(source, dest);
  if (!copied) return run.fail(source, copied.error().to_string());
  run.made(source, *copied, false, std::nullopt);
}

// Renames under the first free paste name; across devices a safe copy and
// then the source's removal.
void paste_move(PasteRun& run, const fs::path& source, const fs::path& dest) {
  for (uint32_t i = 0; i < kPasteAttempts; ++i) {
    fs::path target = candidate_paste_path(dest, source, i);
    // The move itself reports a name that is taken, so no separate check is needed that another
    // program could slip past. The next candidate is tried only for that error.
    auto renamed = move_file_no_replace(source, target);
    if (renamed) return run.made(source, target, true, std::nullopt);
    if (is_already_exists(renamed.error())) continue;
    if (!is_cross_device(renamed.error())) return run.fail(source, renamed.error().to_string());
    // The copy picks its own name in the folder and returns it, so the candidate from this round
    // is not used.
    auto copied = paste_file_safely(source, dest);
    if (!copied) return run.fail(source, copied.error().to_string());
    // The original is removed only once the copy exists; if that fails, both files remain and the
    // item is reported as not moved.
    if (auto removed = remove_file(source); !removed)
      return run.made(source, *copied, false,
                      "Copied, but could not remove original: " + removed.error().to_string());
    return run.made(source, *copied, true, std::nullopt);
  }
  run.fail(source, "Too many filename collisions in destination folder.");
}

}  // namespace

// Pastes the listed files one by one as copies or moves. A file that fails becomes an item in the
// result and does not stop the rest; only a destination that is no folder fails the call.
Answer<ClipboardPasteResult> clipboard_paste(AppState& state, const ClipboardPasteArgs& args) {
  ClipboardFiles files = read_clipboard_files();
  PasteRun run;
  // Comes before the destination check, so an empty clipboard gives an empty result and no error.
  if (files.paths.empty()) return run.result;
  run.result.wasMove = args.forceMove || files.move;
  const fs::path dest(args.destDir);
  std::error_code ec;
  if (!fs::is_directory(dest, ec)) return std::unexpected(std::string("Paste destination is not an existing folder."));

  const std::string dest_key = path_key(dest);
  for (const auto& source : files.paths) {
    struct ::stat st {};
    // Folders, links, FIFOs, sockets and devices are refused; a FIFO would block the copy.
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      run.fail(source, kNotRegularText);
      continue;
    }
    // Moving a file into the folder it is in would only clash with its own name and rename it. It
    // is passed over without an item and without being counted.
    if (run.result.wasMove && path_key(source.parent_path()) == dest_key) continue;
    if (run.result.wasMove) paste_move(run, source, dest);
    else paste_copy(run, source, dest);
  }
  // Only a list cut for this paste is taken off the clipboard, and only when all went.
  if (run.result.wasMove && files.move && !run.moved.empty() && run.result.failed == 0) empty_clipboard();
  // Runs even when some items failed, since the files that did move need their marks and records
  // at the new paths.
  carry_records(state, run.moved);
  return run.result;
}

// ---- reviewed transfer

Answer<PhotoTransferReply> photo_transfer(AppState& state, const PhotoTransferArgs& args) {
  if (state.export_running()) return std::unexpected(std::string("Wait for export to finish."));
  std::vector<fs::path> paths;
  paths.reserve(args.fileIds.size());
  for (uint64_t id : args.fileIds) {
    auto path = file_path_for_id(*state.file_ids, id);
    // One unknown id refuses the whole transfer, unlike clipboard_copy_cut, which leaves such ids
    // out.
    if (!path) return std::unexpected(std::string("Selection changed."));
    paths.push_back(std::move(*path));
  }
  // One transfer at a time; a second one answers at once, as a failed transfer.
  auto job = start_job(state.jobs, JobKind::transfer);
  // Answered as a normal reply with its failed flag set, not through the error side.
  if (!job) return PhotoTransferReply{std::string(job.error().text()), true, {}};
  ensure_link_log(state);
  PhotoTransferOutcome outcome = photo_transfer_blocking(paths, fs::path(args.folder), args.action, args.review, marks_follow(state));
  job->release();
  // Done before the outcome is looked at, so files moved by a transfer that then failed keep their
  // copy records. The marks were left to marks_follow above.
  carry_copy_records(state, outcome.moved);
  const bool failed = !outcome.message;
  std::string message = failed ? outcome.message.error().to_string() : std::move(*outcome.message);
  return PhotoTransferReply{std::move(message), failed, path_pairs_to_strings(outcome.moved)};
}

}  // namespace zs
