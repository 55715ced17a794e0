#pragma once
// Opening a folder as the current catalog, the folder tree's commands, photo
// information commands and the folder watcher.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zs/app/json_boundary.hpp"
#include "zs/app/records.hpp"
#include "zs/imaging/photo_details.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct AppState;

inline constexpr size_t kFileIdRegistryLimit = 50000;
inline constexpr size_t kCoverFolderLimit = 48;
inline constexpr size_t kCoverEntryLimit = 250;
inline constexpr size_t kSearchFieldBatch = 64;

struct OpenedCatalog {
  std::string directory;
  std::string folderName;
  uint64_t selectedIndex = 0;
  uint64_t totalSizeBytes = 0;
  std::vector<PhotoEntry> photos;
};
// The answer text, members in record order.
std::string encode_opened_catalog(const OpenedCatalog& catalog);

// The folder generation of the state's image cache.
std::atomic<uint64_t>& folder_generation_of(AppState& state);

// Each opening takes a number on entry; only a number above the last applied
// one may replace the active folder (overlapping openings).
uint64_t take_catalog_opening_number(AppState& state);
// Step 3 of an opening: true when the folder became the active catalog.
bool apply_catalog_folder(AppState& state, uint64_t number, const fs::path& folder);

// Blocking: run them off the runtime's workers. The opening number is taken by
// the caller when the call arrives (later opening wins); without one, here.
Decoded<OpenedCatalog> open_catalog_body(AppState& state, const std::string& path,
                                         std::optional<uint64_t> number = std::nullopt);
Decoded<SinglePhoto> open_single_photo_body(AppState& state, const std::string& path,
                                            std::optional<uint64_t> number = std::nullopt);

IoResult<std::vector<FolderEntry>> list_subfolders_body(const std::string& path);
std::vector<FolderEntry> list_root_folders_body();
IoResult<std::vector<FolderCover>> folder_covers_body(AppState& state, const std::string& path);
std::vector<bool> check_paths_exist_body(const std::vector<std::string>& paths);
std::string session_history_body(const std::string& folder);

// Sets the photo link log up under the data root (once per run).
void ensure_link_log(const AppState& state);

Decoded<PhotoDetails> get_photo_details_body(AppState& state, uint64_t file_id, bool full_raw);
// At most the first 64 ids; unknown ids are left out.
std::vector<SearchFieldEntry> read_search_fields_body(AppState& state, const std::vector<uint64_t>& ids);
// The search text of one photo's metadata fields.
std::string search_text(const std::vector<std::optional<std::string>>& fields);
std::string related_version_reason(bool present, const std::string& label,
                                   const std::optional<std::string>& serial_a, const std::optional<std::string>& serial_b,
                                   const std::optional<std::string>& model_a, const std::optional<std::string>& model_b,
                                   std::optional<int64_t> time_a, std::optional<int64_t> time_b);
Decoded<std::vector<RelatedVersion>> related_versions_body(AppState& state, uint64_t file_id);
Decoded<bool> decide_version_body(AppState& state, uint64_t file_id, uint64_t other_id, const std::string& token,
                                  bool accept);

// ---- folder watcher -------------------------------------------------------------

using FolderEventSink = std::function<void(std::string_view event, std::string payload_json)>;

// True when the change names only the program's own working files.
bool is_own_working_file(std::string_view file_name);

// Replaces the active watch; null when `path` is not a folder (nothing changes).
Decoded<std::monostate> watch_folder_body(AppState& state, const std::string& path, FolderEventSink emit);
// Open inotify descriptors of the watches alive now (tests).
size_t live_folder_watch_count();

}  // namespace zs
