/*
 * Tells whether a photo is named in a Lightroom transfer request that has no result yet. The walk
 * over the Transfers folder takes an id from each request's file name, skips the request when a
 * result file with that id exists, and otherwise looks for the photo's key among the keys of the
 * request's paths. Parsed key sets stay in a process-wide map behind one mutex, so an unchanged
 * file is not parsed again. A folder or request that cannot be read counts as not listing the
 * photo.
 */
#include "zs/win32/lightroom_transfers.hpp"

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

using KeyFnPtr = std::string (*)(std::string_view);

// Follows symbolic links, so a link to a regular file passes. `out` is written only on success.
bool regular_file_at(const fs::path& p, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out != nullptr) *out = st;
  return true;
}

// The request's id when `name` is a transfer request file.
std::optional<std::string> request_id(const std::string& name) {
  std::string lower = text::ascii_lower(name);
  if (!lower.ends_with(".json") || lower == "app.json" || lower == "plugin.json" || lower.ends_with(".result.json"))
    return std::nullopt;
  // Both "A.request.json" and "A.json" give the id "A"; 5 is the length of ".json". The id keeps
  // its original case.
  size_t ending = lower.ends_with(".request.json") ? std::string_view(".request.json").size() : 5;
  return name.substr(0, name.size() - ending);
}

// The keys of a request's photo paths; none when it does not parse.
std::optional<std::unordered_set<std::string>> request_keys(const fs::path& file, const PathKeyFn& key) {
  auto text = read_exchange_file(file);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  std::unordered_set<std::string> keys;
  // Valid JSON of the wrong shape gives an empty set, which can be cached, unlike the nullopt of a
  // failed parse.
  if (!doc.is_object()) return keys;
  auto photos = doc.find("photos");
  if (photos == doc.end() || !photos->is_array()) return keys;
  for (const auto& p : *photos) {
    if (!p.is_object()) continue;
    auto path = p.find("path");
    if (path != p.end() && path->is_string()) keys.insert(key(path->get_ref<const std::string&>()));
  }
  return keys;
}

// Parsed requests by file, valid while the file's identity, size and mtime
// and the key function stay the same.
struct CachedRequest {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  // Part of the match because another key function would turn the same paths into different keys.
  KeyFnPtr key = nullptr;
  std::unordered_set<std::string> keys;
};
constexpr size_t kCacheLimit = 4096;

std::mutex& cache_lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, CachedRequest>& cache() {
  static std::unordered_map<std::string, CachedRequest> c;
  return c;
}

bool same_file(const CachedRequest& c, const struct stat& st, KeyFnPtr key) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
         c.mtime.tv_nsec == st.st_mtim.tv_nsec && c.key == key;
}

bool request_lists(const fs::path& file, const struct stat& st, const std::string& target, const PathKeyFn& key) {
  if (static_cast<uint64_t>(st.st_size) > kLightroomReadLimit) return false;
  // Only a plain function pointer can be compared later; a callable of another type bypasses the
  // cache.
  const KeyFnPtr* plain = key.target<KeyFnPtr>();
  if (plain == nullptr || *plain == nullptr) {
    auto keys = request_keys(file, key);
    return keys && keys->contains(target);
  }
  {
    // The lock is dropped before parsing, so two threads may parse the same file and the later one
    // stores its set.
    std::lock_guard g(cache_lock());
    auto it = cache().find(file.native());
    if (it != cache().end() && same_file(it->second, st, *plain)) return it->second.keys.contains(target);
  }
  auto keys = request_keys(file, key);
  if (!keys) return false;
  const bool found = keys->contains(target);
  std::lock_guard g(cache_lock());
  if (cache().size() >= kCacheLimit) cache().clear();
  // The stamp was taken before the read, so a file changed since then no longer matches and is
  // parsed again.
  cache()[file.native()] = CachedRequest{st.st_dev, st.st_ino, st.st_size, st.st_mtim, *plain, std::move(*keys)};
  return found;
}

}  // namespace

bool photo_in_unsent_transfer(const fs::path& lightroom_root, const fs::path& photo, const PathKeyFn& key) {
  const fs::path transfers = lightroom_root / "Transfers";
  const std::string target = key(photo.native());
  std::error_code ec;
  fs::directory_iterator it(transfers, ec);
  if (ec) return false;
  // An error while advancing ends the walk, and the answer is then false.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& file = it->path();
    auto id = request_id(file.filename().native());
    struct stat st {};
    if (!id || !regular_file_at(file, &st) || regular_file_at(transfers / (*id + ".result.json"))) continue;
    if (request_lists(file, st, target, key)) return true;
  }
  return false;
}

}  // namespace zs
