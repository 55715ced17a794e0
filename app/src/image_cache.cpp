// ImageCache: the two memory caches, grid interest, open folder caches and the
// thumbnail writer thread.
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "zsimg_internal.hpp"
#include "zs/core/path_key.hpp"
#include "zs/imaging/raw_decode.hpp"
#include "zs/imaging/render.hpp"

namespace zs {

// Tests against the distance to the maximum, because a + b itself would already have wrapped.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a < b ? 0 : a - b; }

template <class Key>
std::optional<CachedImage> ImageLru<Key>::get(const Key& key) {
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  // Moves the entry to the front as the most recently used. splice relinks the node without
  // copying it, so the iterator held in the index stays valid. The caller must hold the lock,
  // since even a lookup changes the order.
  order.splice(order.begin(), order, it->second);
  return it->second->second;
}

template <class Key>
void ImageLru<Key>::put(const Key& key, CachedImage image) {
  uint64_t size = image.bytes ? image.bytes->size() : 0;
  // An image larger than the whole budget is not stored; keeping it would push out the other
  // entries and still break the limit.
  if (size > budget) return;
  auto it = index.find(key);
  if (it != index.end()) {
    // The old image's size comes off here and the new one's is added below, so replacing a key
    // doesn't count it twice.
    bytes = saturating_sub(bytes, it->second->second.bytes ? it->second->second.bytes->size() : 0);
    it->second->second = std::move(image);
    order.splice(order.begin(), order, it->second);
  } else {
    // A capacity of zero sets no limit here. Otherwise a new key in a full cache first pushes out
    // the entry used longest ago. The index entry goes before the list node, because the key is
    // read from that node.
    if (capacity > 0 && index.size() >= capacity) {
      auto& last = order.back();
      bytes = saturating_sub(bytes, last.second.bytes ? last.second.bytes->size() : 0);
      index.erase(last.first);
      order.pop_back();
    }
    order.emplace_front(key, std::move(image));
    index.emplace(key, order.begin());
  }
  bytes = saturating_add(bytes, size);
  // Drops from the back until both limits hold, but keeps the entry just stored. With a budget of
  // 100 and entries of 60 (oldest) and 30, storing 50 makes 140; dropping the 60 leaves 80.
  while (index.size() > 1 && (bytes > budget || index.size() > max_entries)) {
    auto& last = order.back();
    bytes = saturating_sub(bytes, last.second.bytes ? last.second.bytes->size() : 0);
    index.erase(last.first);
    order.pop_back();
  }
}

// The member bodies are in this source file, so the key types used elsewhere must be instantiated
// here or they won't link.
template struct ImageLru<ThumbKey>;
template struct ImageLru<PreviewKey>;

template <class Key>
void ram_cache_put(ImageLru<Key>& lru, const Key& key, CachedImage image) {
  // ImageLru's get and put take no lock themselves; these wrappers do it for them.
  std::lock_guard g(lru.lock);
  lru.put(key, std::move(image));
}
template void ram_cache_put<ThumbKey>(ImageLru<ThumbKey>&, const ThumbKey&, CachedImage);
template void ram_cache_put<PreviewKey>(ImageLru<PreviewKey>&, const PreviewKey&, CachedImage);

// Returns a copy of the entry, so the caller can go on using it after the lock is released and the
// entry is pushed out.
std::optional<CachedImage> ram_thumb_get(ImageCache& cache, const ThumbKey& key) {
  std::lock_guard g(cache.thumb_cache.lock);
  return cache.thumb_cache.get(key);
}
std::optional<CachedImage> ram_preview_get(ImageCache& cache, const PreviewKey& key) {
  std::lock_guard g(cache.preview_cache.lock);
  return cache.preview_cache.get(key);
}

// ---- channel ------------------------------------------------------------------

bool ThumbWriteChannel::try_send(ThumbWriteJob job) {
  {
    std::lock_guard g(lock_);
    // A sender is not made to wait for room: a full or closed queue gives false at once and the
    // job is dropped.
    if (closed_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken receiver doesn't run straight into it.
  cv_.notify_one();
  return true;
}

std::optional<ThumbWriteJob> ThumbWriteChannel::receive() {
  std::unique_lock g(lock_);
  // Jobs still queued at close are handed out first; nullopt comes when the channel is closed and
  // empty.
  cv_.wait(g, [&] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return std::nullopt;
  ThumbWriteJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// Here nullopt can mean either that the deadline passed or that the channel is closed and empty.
// The writer needs no distinction: it writes what it has and learns of the close at its next
// receive.
std::optional<ThumbWriteJob> ThumbWriteChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(lock_);
  cv_.wait_until(g, deadline, [&] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return std::nullopt;
  ThumbWriteJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void ThumbWriteChannel::close() {
  {
    std::lock_guard g(lock_);
    // Set under the lock; otherwise a receiver that has just tested the condition could go to
    // sleep and miss the notification.
    closed_ = true;
  }
  cv_.notify_all();
}

size_t ThumbWriteChannel::waiting() {
  std::lock_guard g(lock_);
  return jobs_.size();
}

// ---- writer ---------------------------------------------------------------------

namespace {

// Cache rows are stored under the bare file name, so a path that ends in none, or in a dot entry,
// has no row.
std::optional<std::string> plain_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path_to_string_lossy(name);
}

}  // namespace

// Waits without limit for a first job, gathers more until the batch is full or the gathering time
// is over, then stores the rows folder by folder. It ends once the channel is closed and its last
// jobs are written.
void run_thumbnail_writer(std::shared_ptr<ThumbWriteChannel> channel, std::shared_ptr<ImageCacheStats> stats) {
  using clock = std::chrono::steady_clock;
  while (true) {
    auto first = channel->receive();
    if (!first) return;
    // Declared inside the loop, so the jobs and the cache handles they hold are released before
    // the next long wait.
    std::vector<ThumbWriteJob> batch;
    batch.push_back(std::move(*first));
    stats->writer_busy.fetch_add(1);
    auto start = clock::now();
    while (batch.size() < kThumbWriteBatch) {
      auto elapsed = clock::now() - start;
      if (elapsed < clock::duration::zero()) elapsed = clock::duration::zero();
      if (elapsed > std::chrono::milliseconds(kThumbWriteGatherMs)) break;
      // The deadline is counted from the first job and not from the latest one, so a steady stream
      // can't put off the write.
      auto next = channel->receive_until(start + std::chrono::milliseconds(kThumbWriteGatherMs));
      if (!next) break;
      batch.push_back(std::move(*next));
      stats->writer_busy.fetch_add(1);
    }
    std::vector<std::pair<SharedFolderCache, std::vector<NewCacheRow>>> groups;
    for (auto& job : batch) {
      struct stat st {};
      if (::stat(job.source.c_str(), &st) != 0) continue;
      // A time before 1970 would turn into a huge number in the unsigned comparison below.
      if (st.st_mtim.tv_sec < 0) continue;
      // The photo must still be the one the thumbnail was made from. If its size or time changed
      // while the job was queued, the row is skipped, so an old picture is not stored for new
      // content.
      if (uint64_t(st.st_size) != job.size || uint64_t(st.st_mtim.tv_sec) != job.seconds ||
          uint32_t(st.st_mtim.tv_nsec) != job.nanos)
        continue;
      auto name = plain_name(job.source);
      if (!name || !job.folder_cache) continue;
      // Grouped by handle, so the jobs of one folder share a single lock and a single put. A
      // linear search will do, as a batch has at most kThumbWriteBatch jobs.
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](auto& gr) { return gr.first.get() == job.folder_cache.get(); });
      if (g == groups.end()) {
        groups.emplace_back(job.folder_cache, std::vector<NewCacheRow>{});
        g = std::prev(groups.end());
      }
      g->second.push_back(NewCacheRow{*name, int64_t(job.size), int64_t(job.seconds), int64_t(job.nanos), job.bytes});
    }
    for (auto& [handle, rows] : groups) {
      {
        // Held for this folder's rows alone, so work on other folders' caches goes on.
        std::lock_guard lock(handle->lock);
        put_cache_entries(handle->cache, rows);
      }
      stats->writer_commits.fetch_add(1);
      stats->writer_rows.fetch_add(rows.size());
    }
    groups.clear();
    // Takes off the whole batch, skipped jobs included, to match the one added for each job
    // received.
    stats->writer_busy.fetch_sub(batch.size());
  }
}

// ---- renderers ---------------------------------------------------------------------

namespace {
std::mutex g_renderers_lock;
// Empty means the built-in renderers are used.
std::optional<ImageRenderers> g_renderers;

DecodedImage decoded_of(EncodedPhoto out) {
  return DecodedImage{std::move(out.bytes), std::move(out.content_type), out.width, out.height, out.orientation,
                      out.cut_short, out.full_width, out.full_height, out.passed_through};
}

// Turns a plain render function into the form the cache stores. An error is passed on unchanged,
// and just a successful result is converted.
RenderFn wrap(ImagingResult<EncodedPhoto> (*fn)(const fs::path&)) {
  return [fn](const fs::path& path) -> ImagingResult<DecodedImage> {
    auto out = fn(path);
    if (!out) return std::unexpected(std::move(out.error()));
    return decoded_of(std::move(*out));
  };
}
}  // namespace

ImageRenderers default_image_renderers() {
  std::lock_guard g(g_renderers_lock);
  if (g_renderers) return *g_renderers;
  return ImageRenderers{wrap(render_thumbnail_or_preview), wrap(serve_original_image), wrap(raw_to_jpeg_bytes),
                        [](const fs::path& path, uint32_t edge) -> ImagingResult<DecodedImage> {
                          auto out = serve_screen_preview(path, edge);
                          if (!out) return std::unexpected(std::move(out.error()));
                          return decoded_of(std::move(*out));
                        }};
}

// A cache copies its renderers when it starts, so a replacement reaches caches started later and
// not those already running.
void set_default_image_renderers(ImageRenderers renderers) {
  std::lock_guard g(g_renderers_lock);
  g_renderers = std::move(renderers);
}

// ---- ImageCache --------------------------------------------------------------------

ImageCache::~ImageCache() {
  // Lets the writer finish the queued jobs and leave. The destructor doesn't wait for it: the
  // thread holds its own references to the channel and the counters.
  if (thumb_writer) thumb_writer->close();
}

// Callers may hand in their own renderers; otherwise the current defaults are copied. The channel
// must exist before the thread starts, because the thread takes its reference from it.
std::shared_ptr<ImageCache> start_image_cache(std::shared_ptr<FileIdRegistry> file_ids,
                                              std::optional<fs::path> data_root, uint64_t thumbnail_budget,
                                              uint64_t preview_budget, std::optional<ImageRenderers> renderers) {
  auto cache = std::make_shared<ImageCache>(thumbnail_budget, preview_budget);
  cache->file_ids = std::move(file_ids);
  cache->data_root = std::move(data_root);
  cache->renderers = renderers ? std::move(*renderers) : default_image_renderers();
  cache->thumb_writer = std::make_shared<ThumbWriteChannel>(kThumbWriteCapacity);
  try {
    // The thread captures the channel and the counters but not the cache. A reference to the cache
    // would keep it alive, and the destructor that closes the channel would not run.
    std::thread writer([ch = cache->thumb_writer, stats = cache->stats] {
      // Linux allows thread names of up to 15 characters; this one has 12.
      pthread_setname_np(pthread_self(), "zsimg-writes");
      run_thumbnail_writer(ch, stats);
    });
    writer.detach();
  } catch (...) {
    // With no receiver the queue would fill and stay full, so a failed start ends the process.
    std::fprintf(stderr, "start thumbnail writer\n");
    std::abort();
  }
  return cache;
}

// False means the job was dropped, either because there is no writer or because the queue was full
// or closed. The drop is counted, and the caller need not wait.
bool queue_thumbnail_write(ImageCache& cache, ThumbWriteJob job) {
  if (!cache.thumb_writer || !cache.thumb_writer->try_send(std::move(job))) {
    cache.stats->writes_dropped.fetch_add(1);
    return false;
  }
  return true;
}

// The list is kept with the latest used folder first. It stays locked during the open, so two
// callers for one folder get the same handle. A failed open gives nullptr and is not remembered,
// so the next call tries again.
SharedFolderCache folder_cache_for(ImageCache& cache, const fs::path& folder) {
  std::string key = path_key(folder);
  std::lock_guard g(cache.folder_caches_lock);
  for (auto it = cache.folder_caches.begin(); it != cache.folder_caches.end(); ++it) {
    if (it->first == key) {
      cache.folder_caches.splice(cache.folder_caches.begin(), cache.folder_caches, it);
      return cache.folder_caches.front().second;
    }
  }
  auto opened = open_folder_cache(folder, cache.data_root);
  if (!opened) return nullptr;
  auto handle = std::make_shared<FolderCacheHandle>();
  handle->cache = std::move(*opened);
  // Built from the cache in its final place inside the handle, so the move above has to come
  // first.
  handle->readers = std::make_unique<FolderCacheReaders>(handle->cache, kFolderCacheReaders);
  // A folder pushed off the end of the list isn't closed under a user: a queued job or a running
  // read keeps its own reference to the handle.
  cache.folder_caches.emplace_front(key, handle);
  while (cache.folder_caches.size() > kFolderCacheSlots) cache.folder_caches.pop_back();
  return handle;
}

size_t open_folder_cache_count(ImageCache& cache) {
  std::lock_guard g(cache.folder_caches_lock);
  return cache.folder_caches.size();
}

// Waits a limited time and gives nullopt both when there is no row and when the cache was busy;
// the stored_busy count tells the two apart. The row must fit the given size and seconds.
std::optional<std::vector<uint8_t>> read_thumb_entry(ImageCache& cache, FolderCacheHandle& handle, std::string_view name,
                                                     std::string_view kind, uint64_t size, uint64_t seconds) {
  if (handle.readers) {
    auto got = handle.readers->lookup(name, kind, size, int64_t(seconds), kStoredReadWait);
    switch (got.outcome) {
      case FolderCacheReaders::Outcome::found:
        return std::move(got.bytes);
      case FolderCacheReaders::Outcome::absent:
        return std::nullopt;
      // Ends here instead of trying the cache's own connection, which could double the wait.
      case FolderCacheReaders::Outcome::busy:
        cache.stats->stored_busy.fetch_add(1);
        return std::nullopt;
      case FolderCacheReaders::Outcome::unavailable:
        // The readers can't serve this cache, so the cache's own connection is tried below.
        break;
    }
  }
  std::unique_lock held(handle.lock, kStoredReadWait);
  if (!held.owns_lock()) {
    cache.stats->stored_busy.fetch_add(1);
    return std::nullopt;
  }
  return lookup_cache_entry(handle.cache, name, kind, size, int64_t(seconds));
}

// The prefix ends in a separator, so "/p/Trip" takes "/p/Trip/Trip Originals" with it but leaves
// "/p/Trip2" open.
void forget_folder_caches_under(ImageCache& cache, const fs::path& folder) {
  auto [key, prefix] = path_key_with_separator(folder);
  std::lock_guard g(cache.folder_caches_lock);
  for (auto it = cache.folder_caches.begin(); it != cache.folder_caches.end();) {
    if (it->first == key || it->first.starts_with(prefix)) {
      // Moved out first, so the handle outlives its list entry. Taking its lock then waits for a
      // write or read in progress. The list stays locked meanwhile, so code that holds a handle's
      // lock must not call folder_cache_for, or the two would wait for each other.
      SharedFolderCache handle = std::move(it->second);
      it = cache.folder_caches.erase(it);
      { std::lock_guard wait(handle->lock); }
    } else {
      ++it;
    }
  }
}

void evict_cached_thumbnails(ImageCache& cache, const std::vector<fs::path>& paths) {
  // One transaction per folder.
  std::map<fs::path, std::vector<std::string>> names_by_folder;
  // The names are gathered by folder first, so each cache is looked up and locked once however
  // many of its photos are named.
  for (const auto& path : paths) {
    fs::path parent = path.parent_path();
    auto name = plain_name(path);
    if (parent.empty() || !name) continue;
    names_by_folder[parent].emplace_back(*name);
  }
  for (const auto& [folder, names] : names_by_folder) {
    auto handle = folder_cache_for(cache, folder);
    // A folder whose cache can't be opened is passed over, and the others are still handled.
    if (!handle) continue;
    std::lock_guard g(handle->lock);
    delete_cache_entries(handle->cache, names);
  }
}

// Looks the photo up by its present size and time, so a photo changed since the thumbnail was
// stored finds no row. Unlike read_thumb_entry, it waits for a busy cache without a limit and
// doesn't count the wait.
std::optional<std::vector<uint8_t>> read_cached_thumbnail(ImageCache& cache, const fs::path& path) {
  fs::path parent = path.parent_path();
  auto name = plain_name(path);
  if (parent.empty() || !name) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  auto kind = thumb_kind_for(fs::path(*name));
  auto handle = folder_cache_for(cache, parent);
  if (!handle) return std::nullopt;
  if (handle->readers) {
    auto got = handle->readers->lookup(*name, kind, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec), kStoredReadWait);
    if (got.outcome == FolderCacheReaders::Outcome::found) return std::move(got.bytes);
    // The readers could look and found no row, so asking the other connection would bring nothing
    // new.
    if (got.outcome == FolderCacheReaders::Outcome::absent) return std::nullopt;
  }
  // Busy or unreadable: the cache's own connection, once the writer lets go.
  std::lock_guard g(handle->lock);
  return lookup_cache_entry(handle->cache, *name, kind, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec));
}

// ---- grid interest -------------------------------------------------------------------

std::atomic<uint64_t>& folder_generation(ImageCache& cache) { return cache.folder_generation; }

void put_ram_thumbnail(ImageCache& cache, uint64_t file_id, std::string v, SharedBytes bytes,
                       std::string content_type, uint32_t width, uint32_t height, uint32_t orientation) {
  ram_cache_put(cache.thumb_cache, ThumbKey{file_id, std::move(v)},
                CachedImage{std::move(bytes), std::move(content_type), width, height, orientation});
}

// Holds the caller back until the queue has room, where queue_thumbnail_write alone would drop the
// job. It needs a started cache, since the writer channel is used without a test.
bool write_thumbnail_when_room(ImageCache& cache, const fs::path& photo, SharedBytes bytes) {
  auto stamp = file_stamp(photo);
  if (!stamp) return false;
  auto folder = folder_cache_for(cache, photo.parent_path());
  if (!folder) return false;
  // Carries the photo's size and time as they are now; the writer compares them with the file
  // again before it stores the row.
  ThumbWriteJob job{photo, std::move(folder), std::move(bytes), stamp->size, uint64_t(stamp->seconds), stamp->nanos};
  // Another sender can take the free place between this test and the send, so the result can still
  // be false.
  while (cache.thumb_writer->waiting() >= kThumbWriteCapacity)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return queue_thumbnail_write(cache, std::move(job));
}

ThumbWriterCounts thumbnail_writer_counts(const ImageCache& cache) {
  // The two counters are read one after the other, so a commit in between can show in one and not
  // in the other.
  return {cache.stats->writer_rows.load(), cache.stats->writer_commits.load()};
}

void update_grid_interest(ImageCache& cache, uint64_t revision, const std::vector<uint64_t>& ids) {
  std::lock_guard g(cache.grid_interest.lock);
  // Updates can arrive out of order, so one with a lower revision is ignored. An equal revision
  // replaces the set.
  if (revision < cache.grid_interest.revision) return;
  cache.grid_interest.revision = revision;
  cache.grid_interest.ids = std::set<uint64_t>(ids.begin(), ids.end());
}

void reset_grid_interest(ImageCache& cache) {
  std::lock_guard g(cache.grid_interest.lock);
  // Back to zero so that a new count of revisions can begin low; otherwise its first updates would
  // be ignored as old.
  cache.grid_interest.revision = 0;
  cache.grid_interest.ids.clear();
}

bool is_stale_grid_request(ImageCache& cache, const ImageRoute& route) {
  if (!route.grid || route.kind != ImageRoute::Kind::thumb) return false;
  std::lock_guard g(cache.grid_interest.lock);
  // Both tests must hold. With revision 7 and ids 3 and 4, a request from revision 6 for id 9 is
  // stale, one from 6 for id 3 is still wanted, and one from 7 for id 9 is kept.
  return *route.grid < cache.grid_interest.revision && !cache.grid_interest.ids.contains(route.file_id);
}

}  // namespace zs
