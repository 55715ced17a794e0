#pragma once
// Per-folder thumbnail cache: ".korvid-cache" in the photo folder, with a
// fallback database under the data root when the folder file is not writable.
// Best effort throughout: nothing here reports an error.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/storage/sqlite_db.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr const char* kFolderCacheFileName = ".korvid-cache";
inline constexpr uint32_t kFolderCacheApplicationId = 0x4B564443;  // "KVDC"
inline constexpr int kFolderCacheUserVersion = 1;
inline constexpr size_t kMaxCacheEntryBytes = 8388608;
inline constexpr int kCacheLengthLimit = 8454144;

struct FolderCache {
  fs::path db_path;
  SqliteDb conn;                        // all writes go here
  std::optional<SqliteDb> folder_conn;  // read-only folder file beside a fallback
  bool read_only = false;
  bool is_fallback = false;
};

struct NewCacheRow {
  std::string name;
  int64_t size = 0;
  int64_t mt = 0;
  int64_t ns = 0;
  std::shared_ptr<const std::vector<uint8_t>> data;
};

struct FileStamp {
  uint64_t size = 0;
  int64_t seconds = 0;
  uint32_t nanos = 0;
};

std::optional<FolderCache> open_folder_cache(const fs::path& folder, const std::optional<fs::path>& data_root);
// One connection's row, when its size equals `size` and its mt is less than 3 s from `seconds`.
std::optional<std::vector<uint8_t>> get_cache_entry(const SqliteDb& conn, std::string_view name,
                                                    std::string_view kind, uint64_t size, int64_t seconds);
// Lookup order of a cache: the folder file first when it stands beside a fallback.
std::optional<std::vector<uint8_t>> lookup_cache_entry(const FolderCache& cache, std::string_view name,
                                                       std::string_view kind, uint64_t size, int64_t seconds);

// Read-only connections to the files of one folder cache, for lookups that run
// beside one another and beside the cache's own connection while it writes:
// with a rollback journal, readers proceed until a commit takes the file. Each
// reader holds its lookup statements, prepared once; readers open on first
// need, up to `limit`. Safe to use from several threads at once.
class FolderCacheReaders {
 public:
  enum class Outcome {
    found,
    absent,
    busy,         // a commit holds a file, or no reader came free in time
    unavailable,  // no reader could read: look up through the cache's own connections
  };
  struct Lookup {
    Outcome outcome = Outcome::absent;
    std::vector<uint8_t> bytes;  // when found
  };

  FolderCacheReaders(const FolderCache& cache, size_t limit);
  ~FolderCacheReaders();
  FolderCacheReaders(const FolderCacheReaders&) = delete;
  FolderCacheReaders& operator=(const FolderCacheReaders&) = delete;

  // The row of lookup_cache_entry, in its order. Waits up to `wait` while all
  // `limit` readers are in use, never for a commit.
  Lookup lookup(std::string_view name, std::string_view kind, uint64_t size, int64_t seconds,
                std::chrono::milliseconds wait);
  size_t opened();  // readers open now

 private:
  struct Reader;
  std::unique_ptr<Reader> open_reader(bool& busy) const;  // busy: a commit held a file

  std::vector<fs::path> files_;  // lookup order
  std::mutex lock_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Reader>> idle_;
  size_t opened_ = 0;
  size_t limit_;
};

void put_cache_entries(FolderCache& cache, const std::vector<NewCacheRow>& rows);
size_t move_cache_entries(FolderCache& cache, const std::vector<std::pair<std::string, std::string>>& pairs);
// Deletes every row of the names in one transaction; failures are ignored.
void delete_cache_entries(FolderCache& cache, const std::vector<std::string>& names);
void carry_cache_entries(const std::vector<std::pair<fs::path, fs::path>>& moves,
                         const std::optional<fs::path>& data_root);
// "thumb640-v2" for .jpg/.jpeg (ASCII case-insensitive), else "thumb640-v1".
std::string_view thumb_kind_for(const fs::path& name);
std::optional<FileStamp> file_stamp(const fs::path& path);

// Lower-hex SHA-256 of the folder's path key, plus ".sqlite".
std::string folder_cache_fallback_name(const fs::path& folder);

}  // namespace zs
