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

#include "zs/app/file_ids.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/settings_record.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace fs = std::filesystem;

// Progress of the running memory-card import: 0..100, 101 once a stop was asked.
inline std::atomic<uint64_t> CARD_IMPORT_PROGRESS{0};

inline constexpr uint64_t kImageCacheMinBudget = 134217728;    // 128 MiB
inline constexpr uint64_t kImageCacheMaxBudget = 1073741824;   // 1 GiB
inline constexpr uint64_t kAssumedPhysicalMemory = 8589934592; // 8 GiB
inline constexpr uint64_t kImageCacheDivisor = 32;
inline constexpr uint64_t kDraftSweepMaxAgeSecs = 1209600;     // fourteen days

struct ImageCacheBudget {
  uint64_t total = 0;
  uint64_t thumbnails = 0;  // the smaller half of an odd total
  uint64_t previews = 0;
};
ImageCacheBudget image_cache_budget(std::optional<uint64_t> physical_memory);

// The gallery service client (its requests are built by the gallery code).
struct GalleryHttpClient {
  GalleryOrigin origin;
  fs::path diagnostics_path;
};
struct GalleryConnection {
  fs::path folder;
  std::shared_ptr<GalleryHttpClient> client;
  std::atomic<uint8_t> state{0};
};
struct GalleryContext {
  std::shared_ptr<GalleryHttpClient> client;
  std::shared_ptr<GalleryConnection> connection;
};
// Removes stale gallery drafts under the connection folder; failures are silent.
void sweep_stale_drafts(const fs::path& connection_folder, uint64_t max_age_secs);
void run_draft_sweep(std::shared_ptr<GalleryContext> gallery);

// The connection folder: "Connections/zelnor-gallery" under the data root or
// the private temporary folder (empty when there is neither); a loopback
// origin gets "zelnor-gallery-local-<port>".
fs::path gallery_connection_folder(const std::optional<fs::path>& data_root, const fs::path& temp_folder,
                                   const GalleryOrigin& origin);

struct UploadControl {
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};
struct ExportControl {
  std::atomic<bool> cancelled{false};
};

struct CopiesInProgress {
  std::mutex lock;
  std::unordered_map<std::string, bool> keys;
};
// Identities of the files the last expand_delete_targets listed, by path key.
struct DeleteTargetSnapshot {
  std::mutex lock;
  std::unordered_map<std::string, VolumeFileId> identities;
};

// The active folder watch; releasing the handle stops it.
struct FolderWatch {
  std::shared_ptr<void> handle;
};

struct ImageCache;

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

  mutable std::shared_mutex settings_lock;
  AppSettings settings;

  std::mutex marks_lock;
  std::optional<MarksStore> marks;

  // Problems found while the state was built (an unreadable marks store), for
  // the log and the interface; set once, before any command runs.
  std::vector<std::string> startup_warnings;

  std::mutex copy_history_lock;
  CopyHistory copy_history;

  mutable std::shared_mutex active_catalog_lock;
  std::optional<fs::path> active_catalog;
  uint64_t catalog_opening_applied = 0;        // under active_catalog_lock
  std::atomic<uint64_t> catalog_openings{0};  // numbers taken by openings

  std::mutex upload_control_lock;
  std::shared_ptr<UploadControl> upload_control;

  std::mutex sign_in_cancel_lock;
  std::shared_ptr<std::atomic<bool>> sign_in_cancel;

  std::mutex export_control_lock;
  std::shared_ptr<ExportControl> export_control;

  mutable std::shared_mutex launch_target_lock;
  std::optional<std::string> launch_target;

  std::mutex folder_watch_lock;
  std::optional<FolderWatch> folder_watch;
};

struct AppStateOptions {
  bool use_data_root = true;  // false: run as if no data root could be found
};

// Builds the state of the run; never fails. Ends the process with status 101
// only when the gallery client cannot be created.
std::unique_ptr<AppState> new_app_state(std::optional<std::string> launch_target,
                                        const AppStateOptions& options = {});

// "Journals/last-batch-rename-undo.json" under the data root, else
// "ZelnorSelect-last-rename-undo.json" in the private temporary folder.
fs::path last_rename_undo_path(const AppState& state);

}  // namespace zs
