/*
 * Keeps a two-way table between photo paths and numeric ids, so that callers can pass a number and
 * get the path back. One map leads from path key to id, the other from id to the path as last
 * spelled; both change together under the registry's write lock, while lookups share a read lock.
 * Registering a known key keeps its id, and a path that was forgotten and comes back gets a new
 * one. The last function checks a file on disk, registers it and builds its catalog entry.
 */
#include "zs/app/file_ids.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

// The folder's key and the prefix of everything below it.
std::pair<std::string, std::string> folder_key_and_prefix(const fs::path& folder) {
  std::string key = path_key(folder);
  std::string prefix = key;
  // The closing separator keeps sibling folders apart: with '/' as separator, key "/a/b" gives
  // prefix "/a/b/", which "/a/bc/x" does not match. A root key that already ends in one is left
  // alone.
  if (prefix.empty() || prefix.back() != kPathSeparator) prefix.push_back(kPathSeparator);
  return {key, prefix};
}

}  // namespace

std::shared_ptr<FileIdRegistry> new_file_id_registry() { return std::make_shared<FileIdRegistry>(); }

uint64_t register_file_path(FileIdRegistry& registry, const fs::path& given) {
  fs::path path = strip_verbatim_prefix(given);
  std::string key = path_key(path);
  {
    std::shared_lock read(registry.lock);
    auto it = registry.ids_by_key.find(key);
    if (it != registry.ids_by_key.end()) {
      // Two spellings can share one key, so the stored path is compared too; a different spelling
      // goes on to the write path.
      auto p = registry.paths_by_id.find(it->second);
      if (p != registry.paths_by_id.end() && p->second.native() == path.native()) return it->second;
    }
  }
  std::unique_lock write(registry.lock);
  // Looked up again because another thread may have registered the same key between the two locks.
  auto it = registry.ids_by_key.find(key);
  if (it != registry.ids_by_key.end()) {
    registry.paths_by_id[it->second] = std::move(path);
    return it->second;
  }
  uint64_t id = registry.next_id.fetch_add(1);
  registry.ids_by_key.emplace(std::move(key), id);
  registry.paths_by_id.emplace(id, std::move(path));
  return id;
}

std::optional<fs::path> file_path_for_id(const FileIdRegistry& registry, uint64_t id) {
  std::shared_lock read(registry.lock);
  auto it = registry.paths_by_id.find(id);
  if (it == registry.paths_by_id.end()) return std::nullopt;
  return it->second;
}

std::vector<fs::path> paths_for_ids(const FileIdRegistry& registry, const std::vector<uint64_t>& ids) {
  std::vector<fs::path> out;
  out.reserve(ids.size());
  std::shared_lock read(registry.lock);
  for (uint64_t id : ids) {
    // Unknown ids are skipped, so the result can be shorter than the input and must not be matched
    // to it by index.
    auto it = registry.paths_by_id.find(id);
    if (it != registry.paths_by_id.end()) out.push_back(it->second);
  }
  return out;
}

bool is_registered_path(const FileIdRegistry& registry, const fs::path& path) {
  // The key has to be built as in register_file_path, stripped first, or the lookup would miss.
  std::string key = path_key(strip_verbatim_prefix(path));
  std::shared_lock read(registry.lock);
  return registry.ids_by_key.contains(key);
}

std::vector<fs::path> registered_path_in_folder(const FileIdRegistry& registry, const fs::path& folder) {
  std::string key = path_key(folder);
  std::vector<fs::path> out;
  std::shared_lock read(registry.lock);
  for (const auto& [id, path] : registry.paths_by_id) {
    // A root is its own parent path and would otherwise be listed as its own child.
    if (!path.has_relative_path()) continue;
    fs::path parent = path.parent_path();
    if (parent.empty()) continue;
    if (path_key(parent) == key) out.push_back(path);
  }
  return out;
}

void forget_ids_under_folder(FileIdRegistry& registry, const fs::path& folder) {
  auto [key, prefix] = folder_key_and_prefix(folder);
  std::unique_lock write(registry.lock);
  for (auto it = registry.ids_by_key.begin(); it != registry.ids_by_key.end();) {
    // The id entry goes first, because the iterator holding the id is gone after the second erase.
    if (it->first == key || it->first.starts_with(prefix)) {
      registry.paths_by_id.erase(it->second);
      it = registry.ids_by_key.erase(it);
    } else {
      ++it;
    }
  }
}

void forget_id_of_path(FileIdRegistry& registry, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(path_key(strip_verbatim_prefix(p)));
  std::unique_lock write(registry.lock);
  for (const auto& key : keys) {
    auto it = registry.ids_by_key.find(key);
    if (it == registry.ids_by_key.end()) continue;
    registry.paths_by_id.erase(it->second);
    registry.ids_by_key.erase(it);
  }
}

size_t registered_id_count(const FileIdRegistry& registry) {
  std::shared_lock read(registry.lock);
  return registry.paths_by_id.size();
}

void trim_file_id_registry(FileIdRegistry& registry, const fs::path& folder, size_t limit) {
  {
    std::shared_lock read(registry.lock);
    // A cheap check under the shared lock; it is repeated under the write lock, as the count may
    // change in between.
    if (registry.paths_by_id.size() <= limit) return;
  }
  auto prefix = folder_key_and_prefix(folder).second;
  std::unique_lock write(registry.lock);
  size_t count = registry.paths_by_id.size();
  if (count <= limit) return;
  std::vector<std::pair<uint64_t, const std::string*>> outside;
  for (const auto& [key, id] : registry.ids_by_key)
    if (!key.starts_with(prefix)) outside.emplace_back(id, &key);
  // Ids are handed out in rising order, so the paths registered longest ago go first.
  std::sort(outside.begin(), outside.end());
  // With 120 entries and a limit of 100, 50 outside the folder lose 20, but if only 15 are
  // outside, 15 go and 105 stay.
  size_t remove = std::min(count - limit, outside.size());
  std::vector<std::string> keys;
  keys.reserve(remove);
  for (size_t i = 0; i < remove; ++i) {
    registry.paths_by_id.erase(outside[i].first);
    // The key is copied because the pointer leads into the map entry that is erased below.
    keys.push_back(*outside[i].second);
  }
  for (const auto& k : keys) registry.ids_by_key.erase(k);
}

std::optional<std::pair<fs::path, PhotoEntry>> photo_entry_for_path(const fs::path& given,
                                                                    FileIdRegistry& registry) {
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::nullopt;
  fs::path path = strip_verbatim_prefix(canonical);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!is_photo_file(path)) return std::nullopt;
  if (!path.has_relative_path() || path.parent_path().empty()) return std::nullopt;
  fs::path parent = path.parent_path();
  int64_t secs = st.st_mtim.tv_sec;
  int64_t nanos = st.st_mtim.tv_nsec;
  // Times before 1970 become zero in both parts, so the version key starts with "0_0_".
  if (secs < 0) secs = nanos = 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t id = register_file_path(registry, path);
  if (!path.has_filename()) return std::nullopt;
  PhotoEntry e;
  e.fileId = id;
  e.fileName = path.filename().native();
  e.displayPath = path.native();
  e.isRaw = is_raw_file(path);
  e.sizeBytes = size;
  e.mtimeSecs = secs;
  // A change of time or size gives a new key: 1700000000 s, 5 ns and 42 bytes make
  // "1700000000_5_42".
  e.versionKey = std::to_string(secs) + "_" + std::to_string(nanos) + "_" + std::to_string(size);
  return std::make_pair(parent, std::move(e));
}

}  // namespace zs
