#pragma once
// File ids: the numbers the web interface uses for photos, and the photo
// entry of one path.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/app/rw_lock.hpp"

namespace zs {

namespace fs = std::filesystem;

struct FileIdRegistry {
  std::atomic<uint64_t> next_id{1};  // advanced only under the write lock
  mutable ReaderWriterLock lock;
  std::unordered_map<uint64_t, fs::path> paths_by_id;
  std::unordered_map<std::string, uint64_t> ids_by_key;
};

std::shared_ptr<FileIdRegistry> new_file_id_registry();

uint64_t register_file_path(FileIdRegistry& registry, const fs::path& path);
std::optional<fs::path> file_path_for_id(const FileIdRegistry& registry, uint64_t id);
bool is_registered_path(const FileIdRegistry& registry, const fs::path& path);
std::vector<fs::path> registered_path_in_folder(const FileIdRegistry& registry, const fs::path& folder);
void forget_ids_under_folder(FileIdRegistry& registry, const fs::path& folder);
void forget_id_of_path(FileIdRegistry& registry, const std::vector<fs::path>& paths);
void trim_file_id_registry(FileIdRegistry& registry, const fs::path& folder, size_t limit);
size_t registered_id_count(const FileIdRegistry& registry);

// The registered paths of the ids in list order; unknown ids are dropped.
std::vector<fs::path> paths_for_ids(const FileIdRegistry& registry, const std::vector<uint64_t>& ids);

// The canonical parent folder and the entry of a readable photo file, with the
// photo registered; none for folders, links to folders, non-photos and
// missing files (nothing registered then).
std::optional<std::pair<fs::path, PhotoEntry>> photo_entry_for_path(const fs::path& path,
                                                                    FileIdRegistry& registry);

}  // namespace zs
