#pragma once
// The one state object of a run and the small shared objects it holds.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>
#include <unordered_map>
#include <utility>

#include "zs/app/file_ids.hpp"
#include "zs/app/guarded.hpp"
#include "zs/app/jobs.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/imaging/export_batch.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/settings_record.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint64_t kImageCacheMinBudget = 134217728;    // 128 MiB
inline constexpr uint64_t kImageCacheMaxBudget = 1073741824;   // 1 GiB
inline constexpr uint64_t kAssumedPhysicalMemory = 8589934592; // 8 GiB
inline constexpr uint64_t kImageCacheDivisor = 32;

struct ImageCacheBudget {
  uint64_t total = 0;
  uint64_t thumbnails = 0;  // the smaller half of an odd total
  uint64_t previews = 0;
};
ImageCacheBudget image_cache_budget(std::optional<uint64_t> physical_memory);

void run_draft_sweep(std::shared_ptr<GalleryContext> gallery);

// The connection folder: "Connections/zelnor-gallery" under the data root or
// the private temporary folder (empty when there is neither); a loopback
// origin gets "zelnor-gallery-local-<port>".
fs::path gallery_connection_folder(const std::optional<fs::path>& data_root, const fs::path& temp_folder,
                                   const GalleryOrigin& origin);

// The (source, copy folder) keys copies are running for.
using CopiesInProgress = Guarded<std::unordered_map<std::string, bool>>;
// Identities of the files the last expand_delete_targets listed, by path key.
using DeleteTargetSnapshot = Guarded<std::unordered_map<std::string, VolumeFileId>>;

// The active folder watch; releasing the handle stops it.
struct FolderWatch {
  std::shared_ptr<void> handle;
};

struct ImageCache;

// The folder open in the interface and the number of the opening that set it
// (a later opening wins).
struct ActiveCatalog {
  std::optional<fs::path> folder;
  uint64_t opening_applied = 0;
};

struct AppState {
  GalleryOrigin gallery_origin;
  std::optional<fs::path> data_root;
  // The private temporary folder; empty when there is a data root or it could not be made.
  fs::path temp_folder;
  std::shared_ptr<FileIdRegistry> file_ids;
  std::shared_ptr<ImageCache> image_cache;
  std::shared_ptr<CopiesInProgress> copies_in_progress;
  std::shared_ptr<DeleteTargetSnapshot> delete_targets;
  std::shared_ptr<GalleryContext> gallery;

  Guarded<AppSettings, std::shared_mutex> settings;
  Guarded<std::optional<MarksStore>> marks;

  // Problems found while the state was built (an unreadable marks store), for
  // the log and the interface; set once, before any command runs.
  std::vector<std::string> startup_warnings;
  // Warnings the interface has not been given yet: the start-up ones, then
  // those of operations that finished with one (a journal not synced to disk).
  // The command `startup_warnings` takes them.
  Guarded<std::vector<std::string>> unshown_warnings;

  Guarded<CopyHistory> copy_history;

  Guarded<ActiveCatalog, std::shared_mutex> active_catalog;
  std::atomic<uint64_t> catalog_openings{0};  // numbers taken by openings

  // The long operations: export, card import, transfer, gallery upload, sign-in.
  Jobs jobs;
  Guarded<std::optional<std::string>, std::shared_mutex> launch_target;
  Guarded<std::optional<FolderWatch>> folder_watch;

  // The settings' workflow folder suffixes.
  WorkflowSuffixes workflow_suffixes() const {
    return settings.read([](const AppSettings& s) { return s.workflowSuffixes; });
  }
  // Whether a background export runs.
  bool export_running() const { return job_running(jobs, JobGroup::export_batch); }
};

struct AppStateOptions {
  bool use_data_root = true;  // false: run as if no data root could be found
};

// Builds the state of the run; never fails. Ends the process with status 101
// only when the gallery client cannot be created.
std::unique_ptr<AppState> new_app_state(std::optional<std::string> launch_target,
                                        const AppStateOptions& options = {});

// The marks store as the journaled file operations carry marks through it,
// each call under the store's lock; nothing happens without a store. Errors
// are ignored, as after every file operation.
CarryMarks marks_follow(AppState& state);

// One change of the copy history, stored before this returns when `change`
// answers true (update_copy_history, merged with other processes' records);
// a failed save is also kept for `startup_warnings`. Without a data root only
// the history in memory changes.
IoResult<void> change_copy_history(AppState& state, const std::function<bool(CopyHistory&)>& change);

// "Journals" under the data root, else "ZelnorSelect-journals" in the private
// temporary folder: where batch-rename execution journals go.
fs::path journals_dir(const AppState& state);
// "Journals/last-batch-rename-undo.json" under the data root, else
// "ZelnorSelect-last-rename-undo.json" in the private temporary folder.
fs::path last_rename_undo_path(const AppState& state);

}  // namespace zs
