#pragma once
// Inside the zsimg scheme: route grammar, answers, memory caches, the
// thumbnail writer, the image queue, the cache pool and the request tiers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <variant>

#include "zs/app/file_ids.hpp"
#include "zs/app/image_cache_access.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/storage/folder_cache.hpp"

namespace zs {

// ---- answers ---------------------------------------------------------------

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kCancelledText = "cancelled: stale folder generation";

struct ImageResponse {
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> orientation;
  std::string content_type;
  SharedBytes body;
  std::string cache_status;
  uint16_t status = 200;
  bool immutable = false;
  std::string note;  // X-Photo-Note: "cut short" for a partly decodable JPEG
  // X-Photo-Full-Width/-Height: a reduced rendition's full-size image.
  std::optional<uint32_t> full_width;
  std::optional<uint32_t> full_height;
};

// A smaller rendition asked for by the query: `size=N` fits the picture inside
// N × N, `fill=N` covers N × N (its shorter side becomes N); never scaled up.
// N is 1..kMaxRenditionEdge; any other value, or both keys, asks for none.
struct RenditionSize {
  uint32_t edge = 0;
  bool cover = false;
  auto operator<=>(const RenditionSize&) const = default;
};
inline constexpr uint32_t kMaxRenditionEdge = 16384;

// A request's route, parsed once from its path and query (both undecoded).
struct ImageRoute {
  enum class Kind { thumb, preview, asset, refused } kind = Kind::thumb;
  uint64_t file_id = 0;
  std::string mode;  // preview: "fast" or "raw"
  std::string v;     // the revision: the first `v=` value, "" when absent
  std::string name;  // asset
  // The grid revision of a "/thumb/<id>" request (`grid=`, first value, decimal).
  std::optional<uint64_t> grid;
  bool active = false;  // some query piece is exactly "active=1"
  bool near = false;    // some query piece is exactly "near=1"
  std::optional<RenditionSize> size;  // thumb and preview
  uint16_t status = 200;       // refused: 404 or 400
  std::string_view refusal;    // refused: the answer's text
};

std::optional<std::string> query_value(const std::optional<std::string>& query, std::string_view key);
// Decimal u64, one leading "+" allowed, nothing else.
std::optional<uint64_t> parse_strict_u64(std::string_view text);
ImageRoute parse_image_route(std::string_view path, const std::optional<std::string>& query);
// Routes parsed so far in this process (each request's route is parsed once).
uint64_t image_route_parse_count();
ImageResponse text_response(uint16_t status, std::string_view message);
ImageResponse cancelled_response();
ImageResponse embedded_asset_response(std::string_view name);
struct SniffedSize {
  std::string content_type;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<SniffedSize> sniff_image_size(const std::vector<uint8_t>& bytes);
// A complete PNG (IHDR then IDAT) or a JPEG with a frame header.
bool is_complete_stored_image(const std::vector<uint8_t>& bytes);
std::pair<uint16_t, std::string> io_error_response(const ImagingError& error);
// `page_origin`: the interface page's origin, allowed as ACAO; empty: no ACAO at all.
HttpAnswer build_image_response(const ImageResponse& response, const std::optional<std::string>& origin,
                                std::string_view page_origin = kDefaultPageOrigin);

// ---- memory caches -----------------------------------------------------------

struct ThumbKey {
  uint64_t file_id = 0;
  std::string v;
  std::optional<RenditionSize> size = std::nullopt;  // a rendition of the thumbnail; none: the thumbnail itself
  bool operator<(const ThumbKey& o) const {
    return std::tie(file_id, v, size) < std::tie(o.file_id, o.v, o.size);
  }
  bool operator==(const ThumbKey& o) const = default;
};
struct PreviewKey {
  std::string mode;
  uint64_t file_id = 0;
  std::string v;
  uint32_t edge = 0;  // the fast image fitted within this long edge; 0: full size
  bool operator<(const PreviewKey& o) const {
    return std::tie(mode, file_id, v, edge) < std::tie(o.mode, o.file_id, o.v, o.edge);
  }
  bool operator==(const PreviewKey& o) const = default;
};

struct CachedImage {
  SharedBytes bytes;
  std::string content_type;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 1;
  bool cut_short = false;
  uint32_t full_width = 0;  // a reduced rendition: the full image's size
  uint32_t full_height = 0;
};

// LRU map with fixed capacity and a byte budget; the caller holds `lock`.
template <class Key>
struct ImageLru {
  std::mutex lock;
  size_t capacity = 0;
  uint64_t bytes = 0;
  uint64_t budget = 0;
  uint64_t max_entries = 0;
  std::list<std::pair<Key, CachedImage>> order;  // front = most recent
  std::map<Key, typename std::list<std::pair<Key, CachedImage>>::iterator> index;

  ImageLru(size_t cap, uint64_t budget_bytes) : capacity(cap), budget(budget_bytes), max_entries(cap) {}
  std::optional<CachedImage> get(const Key& key);
  void put(const Key& key, CachedImage image);  // the insert rule
  size_t size() const { return index.size(); }
};

uint64_t saturating_add(uint64_t a, uint64_t b);
uint64_t saturating_sub(uint64_t a, uint64_t b);

// ---- folder caches and the writer --------------------------------------------

struct FolderCacheHandle {
  // The cache's own connections: every write, and a lookup when the readers cannot read.
  std::timed_mutex lock;
  FolderCache cache;
  std::unique_ptr<FolderCacheReaders> readers;  // lookups, without `lock`
};
// Readers per folder cache: as many as the cache pool's threads.
inline constexpr size_t kFolderCacheReaders = 4;
// How long a thumbnail lookup waits for a free reader, or for `lock` when the
// readers cannot read, before the request decodes instead.
inline constexpr std::chrono::milliseconds kStoredReadWait{500};
using SharedFolderCache = std::shared_ptr<FolderCacheHandle>;

struct ThumbWriteJob {
  fs::path source;
  SharedFolderCache folder_cache;
  SharedBytes bytes;
  uint64_t size = 0;
  uint64_t seconds = 0;
  uint32_t nanos = 0;
};

// Bounded many-to-one channel.
class ThumbWriteChannel {
 public:
  explicit ThumbWriteChannel(size_t capacity) : capacity_(capacity) {}
  bool try_send(ThumbWriteJob job);  // false when full or closed
  // Waits for a job; nothing once closed and empty.
  std::optional<ThumbWriteJob> receive();
  std::optional<ThumbWriteJob> receive_until(std::chrono::steady_clock::time_point deadline);
  void close();
  size_t waiting();

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<ThumbWriteJob> jobs_;
  size_t capacity_;
  bool closed_ = false;
};

inline constexpr size_t kThumbWriteCapacity = 96;
inline constexpr size_t kThumbWriteBatch = 32;
inline constexpr int kThumbWriteGatherMs = 12;
inline constexpr size_t kThumbCacheEntries = 4096;
inline constexpr size_t kPreviewCacheEntries = 16;
inline constexpr size_t kFolderCacheSlots = 8;

// ---- ImageCache ------------------------------------------------------------------

struct ImageCacheStats {
  std::atomic<uint64_t> renderer_calls{0};
  std::atomic<uint64_t> writer_commits{0};
  std::atomic<uint64_t> writer_rows{0};
  std::atomic<uint64_t> writes_dropped{0};
  std::atomic<uint64_t> stored_busy{0};  // lookups given up to a commit or a full set of readers
  std::atomic<uint64_t> writer_busy{0};  // jobs the writer is working on
};

struct GridInterest {
  std::mutex lock;
  uint64_t revision = 0;
  std::set<uint64_t> ids;
};

struct InFlightResult {
  bool ok = false;
  CachedImage image;
  bool passed_through = false;  // the photo file holds these very bytes
  uint16_t status = 500;
  std::string text;
};
struct InFlightSlot {
  std::mutex lock;
  bool done = false;
  InFlightResult result;
  std::condition_variable wake;
};
using ThumbFlightKey = std::tuple<uint64_t, uint64_t, std::string>;
using PreviewFlightKey = std::tuple<uint64_t, std::string, uint64_t, std::string, uint32_t>;

struct ImageCache {
  std::shared_ptr<ThumbWriteChannel> thumb_writer;
  std::optional<fs::path> data_root;
  std::shared_ptr<FileIdRegistry> file_ids;
  GridInterest grid_interest;
  ImageLru<ThumbKey> thumb_cache;
  ImageLru<PreviewKey> preview_cache;
  std::mutex thumbs_in_flight_lock;
  std::map<ThumbFlightKey, std::shared_ptr<InFlightSlot>> thumbs_in_flight;
  std::mutex previews_in_flight_lock;
  std::map<PreviewFlightKey, std::shared_ptr<InFlightSlot>> previews_in_flight;
  std::mutex folder_caches_lock;
  std::list<std::pair<std::string, SharedFolderCache>> folder_caches;  // front = most recent
  std::atomic<uint64_t> folder_generation{1};
  ImageRenderers renderers;
  std::shared_ptr<ImageCacheStats> stats = std::make_shared<ImageCacheStats>();
  uint64_t thumbnail_budget = 0;
  uint64_t preview_budget = 0;

  ImageCache(uint64_t thumb_budget, uint64_t preview_budget_bytes)
      : thumb_cache(kThumbCacheEntries, thumb_budget),
        preview_cache(kPreviewCacheEntries, preview_budget_bytes),
        thumbnail_budget(thumb_budget),
        preview_budget(preview_budget_bytes) {}
  ~ImageCache();
};

std::optional<CachedImage> ram_thumb_get(ImageCache& cache, const ThumbKey& key);
std::optional<CachedImage> ram_preview_get(ImageCache& cache, const PreviewKey& key);
template <class Key>
void ram_cache_put(ImageLru<Key>& lru, const Key& key, CachedImage image);
bool queue_thumbnail_write(ImageCache& cache, ThumbWriteJob job);
SharedFolderCache folder_cache_for(ImageCache& cache, const fs::path& folder);
// The stored row of a thumbnail, read beside other lookups and the writer's
// transaction; nothing while a commit holds the file (counted in stored_busy),
// so the request decodes instead of queueing behind it.
std::optional<std::vector<uint8_t>> read_thumb_entry(ImageCache& cache, FolderCacheHandle& handle, std::string_view name,
                                                     std::string_view kind, uint64_t size, uint64_t seconds);
// The stored thumbnail of `path`, for the similar-frame search: it waits out a
// commit instead of giving up.
std::optional<std::vector<uint8_t>> read_cached_thumbnail(ImageCache& cache, const fs::path& path);
void run_thumbnail_writer(std::shared_ptr<ThumbWriteChannel> channel, std::shared_ptr<ImageCacheStats> stats);
size_t open_folder_cache_count(ImageCache& cache);

bool is_stale_grid_request(ImageCache& cache, const ImageRoute& route);

// ---- ImageQueue --------------------------------------------------------------------

using ImageJob = std::function<void()>;
inline constexpr size_t kImageLanes = 4;

// The workers start with the first job pushed: a process that never serves a
// picture starts none of them.
struct ImageQueueState : std::enable_shared_from_this<ImageQueueState> {
  size_t workers = 1;   // "zsimg-decode-N"
  size_t helpers = 0;   // "zsimg-helper-N"
  std::once_flag started;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<ImageJob> lanes[kImageLanes];
  // Decodes that run in a decoder helper wait here for threads of their own, so
  // that helpers that hang never hold the threads every other photo needs.
  std::condition_variable helper_wake;
  std::deque<ImageJob> helper_lanes[kImageLanes];
  bool shutdown = false;
  std::atomic<uint64_t> pushes[kImageLanes] = {};
  std::atomic<uint64_t> running{0};
};

// The owner handle: its destruction shuts the workers down; waiting jobs are
// released unrun.
struct ImageQueue {
  std::shared_ptr<ImageQueueState> state = std::make_shared<ImageQueueState>();
  ImageQueue() = default;
  ImageQueue(const ImageQueue&) = delete;
  ImageQueue& operator=(const ImageQueue&) = delete;
  ~ImageQueue();
  // Stops the workers after their running jobs; waiting and later jobs are
  // released unrun.
  void shut_down();
  void push_job(size_t lane, ImageJob job);
  // Many jobs into one lane, in order, taking the queue's lock a few times only.
  void push_jobs(size_t lane, std::vector<ImageJob> jobs);
  bool idle();  // no waiting and no running job
};
// `helper`: the job decodes in a decoder helper (decodes_in_helper) and runs on the helper threads.
void push_to_lanes(ImageQueueState& state, size_t lane, ImageJob job, bool helper = false);
void push_many_to_lanes(ImageQueueState& state, size_t lane, std::vector<ImageJob> jobs);

// The helper decodes' threads "zsimg-helper-N" (kImageHelperWorkers, at most the
// queue's workers) take the jobs pushed with `helper`.
inline constexpr size_t kImageHelperWorkers = 2;
void run_image_worker(std::shared_ptr<ImageQueueState> state, bool helper = false);

// ---- cache pool --------------------------------------------------------------------

// Fixed pool of threads "<prefix>N" running closures in order.
class CachePool {
 public:
  CachePool(size_t threads, std::string prefix);
  ~CachePool();
  void spawn(std::function<void()> job);
  bool idle();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  size_t running_ = 0;
  std::vector<std::thread> threads_;
};
std::shared_ptr<CachePool> start_image_cache_pool();  // 4 threads "zsimg-cache-"

// ---- request road ------------------------------------------------------------------

struct DecodeRequest {
  bool preview = false;
  std::optional<FileStamp> stamp;
  fs::path source;
  uint64_t file_id = 0;
  std::string v;
  uint64_t generation = 0;
  bool immutable = false;
  std::string mode;
  bool raw = false;
  std::optional<RenditionSize> size;  // thumb: answered as this rendition of the thumbnail
};

// The refusal and asset answers, or a memory hit.
std::optional<ImageResponse> answer_from_ram_cache(ImageCache& cache, const ImageRoute& route);
std::variant<ImageResponse, DecodeRequest> answer_from_stored_cache(ImageCache& cache, const ImageRoute& route,
                                                                    uint64_t generation);
ImageResponse decode_and_answer(ImageCache& cache, const DecodeRequest& request);

}  // namespace zs
