// The image queue, the cache pool, the decode tier and the zsimg request road.
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "zsimg_internal.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/render.hpp"
#include "zs/imaging/wic.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

// ---- ImageQueue ------------------------------------------------------------------

namespace {

// Runs once per queue, on the first accepted push, so a queue that is never used has no threads.
// The first `workers` indexes become decode threads and the rest helpers: with 3 workers and 2
// helpers, 0 to 2 are zsimg-decode-0 to 2, and 3 and 4 are zsimg-helper-0 and 1.
void start_workers(ImageQueueState& state) {
  std::call_once(state.started, [&state] {
    const size_t workers = state.workers;
    for (size_t i = 0; i < workers + state.helpers; ++i) {
      try {
        // The threads are detached, so each holds its own reference to the state; the locks and
        // lanes then outlive the ImageQueue that made them.
        std::thread t([state = state.shared_from_this(), i, workers] {
          const bool helper = i >= workers;
          std::string name =
              helper ? "zsimg-helper-" + std::to_string(i - workers) : "zsimg-decode-" + std::to_string(i);
          pthread_setname_np(pthread_self(), name.c_str());
          run_image_worker(state, helper);
        });
        t.detach();
      } catch (...) {
        // An exception leaving call_once would keep the flag unset, and the next push would run
        // the whole loop again on top of the threads already started. Ending the process rules
        // that out.
        std::fprintf(stderr, "start image worker\n");
        std::abort();
      }
    }
  });
}

}  // namespace

// Lanes are priorities, 0 first, and a lane number past the end falls into the last one. The
// helper flag picks a second set of lanes with its own threads and wake signal, so the two kinds
// of work do not hold each other up.
void push_to_lanes(ImageQueueState& state, size_t lane, ImageJob job, bool helper) {
  if (lane >= kImageLanes) lane = kImageLanes - 1;
  bool queued = false;
  {
    std::lock_guard g(state.lock);
    // No worker runs after shutdown: the job is released (below, unlocked), so
    // its responder answers as dropped instead of waiting forever.
    if (!state.shutdown) {
      (helper ? state.helper_lanes : state.lanes)[lane].push_back(std::move(job));
      queued = true;
    }
  }
  if (!queued) {
    job = nullptr;
    return;
  }
  // Done after the lock is released, since a new worker takes that lock at once. The job is
  // already in its lane, so a worker that starts late finds it on its first scan and needs no
  // wake.
  start_workers(state);
  // Counts accepted pushes only, with plain and helper jobs of one lane added together.
  state.pushes[lane].fetch_add(1);
  (helper ? state.helper_wake : state.wake).notify_one();
}

// Fills the plain lanes only; there is no bulk way into the helper lanes. The jobs keep their
// order within the lane.
void push_many_to_lanes(ImageQueueState& state, size_t lane, std::vector<ImageJob> jobs) {
  if (lane >= kImageLanes) lane = kImageLanes - 1;
  if (jobs.empty()) return;
  // One hold of the lock for the lot: pushing piecemeal against busy workers
  // starves the pusher and leaves the workers idle.
  bool queued = false;
  {
    std::lock_guard g(state.lock);
    if (!state.shutdown) {
      for (auto& job : jobs) state.lanes[lane].push_back(std::move(job));
      queued = true;
    }
  }
  if (!queued) return;  // released here, unrun
  start_workers(state);
  // The size is still right here: the loop moved out the contents of the jobs, not the elements of
  // the vector.
  state.pushes[lane].fetch_add(jobs.size());
  if (jobs.size() == 1) state.wake.notify_one();
  else state.wake.notify_all();
}

void ImageQueue::push_job(size_t lane, ImageJob job) { push_to_lanes(*state, lane, std::move(job)); }

void ImageQueue::push_jobs(size_t lane, std::vector<ImageJob> jobs) {
  push_many_to_lanes(*state, lane, std::move(jobs));
}

// True when nothing waits and nothing runs. A worker takes a job and raises `running` under this
// same lock, so a job cannot be missed on its way from lane to thread.
bool ImageQueue::idle() {
  std::lock_guard g(state->lock);
  for (auto& lane : state->lanes)
    if (!lane.empty()) return false;
  for (auto& lane : state->helper_lanes)
    if (!lane.empty()) return false;
  return state->running.load() == 0;
}

ImageQueue::~ImageQueue() { shut_down(); }

// Does not wait for the threads: a job already running finishes on its detached thread, which then
// sees the flag and leaves. A second call, such as the destructor's after an explicit one, finds
// the lanes empty and changes nothing.
void ImageQueue::shut_down() {
  // Declared outside the locked block so that the jobs are destroyed after the lock is released;
  // whatever their destructors run may then use the queue again without a deadlock.
  std::deque<ImageJob> dropped[kImageLanes], dropped_helper[kImageLanes];
  {
    std::lock_guard g(state->lock);
    // Set under the lock, so a worker is either before its check and sees the flag, or already
    // waiting and gets the wake below.
    state->shutdown = true;
    for (size_t i = 0; i < kImageLanes; ++i) {
      dropped[i].swap(state->lanes[i]);
      dropped_helper[i].swap(state->helper_lanes[i]);
    }
  }
  state->wake.notify_all();
  state->helper_wake.notify_all();
  // Waiting jobs are released here, unrun: their responders answer as dropped.
}

// The body of each queue thread: take the first job of the lowest filled lane, run it unlocked,
// repeat until shutdown. Because it takes the state by value, the thread's reference lasts as long
// as the loop.
void run_image_worker(std::shared_ptr<ImageQueueState> state, bool helper) {
  auto& lanes = helper ? state->helper_lanes : state->lanes;
  auto& wake = helper ? state->helper_wake : state->wake;
  while (true) {
    ImageJob job;
    {
      std::unique_lock g(state->lock);
      while (true) {
        // Checked ahead of the lanes and again after each wake, so shutdown wins over waiting
        // work.
        if (state->shutdown) return;
        bool found = false;
        // The scan starts at lane 0 for each job taken. A job in lane 2 therefore waits as long as
        // lanes 0 and 1 keep filling, while jobs within one lane run in the order they came.
        for (auto& lane : lanes) {
          if (!lane.empty()) {
            job = std::move(lane.front());
            lane.pop_front();
            found = true;
            break;
          }
        }
        if (found) break;
        wake.wait(g);
      }
      // Must stay inside the lock that covered the pop, or idle() could see empty lanes and a zero
      // count while this job is about to run.
      state->running.fetch_add(1);
    }
    try {
      // An exception that left the thread function would end the process. A failed job costs only
      // itself; a decode that throws has by then told its waiters through InFlightGuard.
      job();
    } catch (...) {
    }
    // Destroys the job and all it captured before the count drops, so an idle queue no longer
    // holds a finished request.
    job = nullptr;
    state->running.fetch_sub(1);
  }
}

// Only sets the numbers; the threads come with the first push. Zero workers is raised to one,
// since otherwise pushed jobs would never run, and there are never more helpers than workers.
std::shared_ptr<ImageQueue> start_image_queue(size_t workers) {
  auto queue = std::make_shared<ImageQueue>();
  if (workers == 0) workers = 1;
  queue->state->workers = workers;
  queue->state->helpers = std::min(workers, kImageHelperWorkers);
  return queue;
}

// Leaves one physical core free for the rest of the program: 8 cores give 7 workers, while 1 core,
// or a count of 0, gives 1.
size_t image_worker_count() {
  unsigned cores = physical_core_count();
  return cores > 1 ? cores - 1 : 1;
}

// ---- cache pool --------------------------------------------------------------------

CachePool::CachePool(size_t threads, std::string prefix) {
  // Unlike the queue's workers, these threads start at once and use the pool through `this`, which
  // is why the destructor deals with each of them before the members go away.
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name = prefix + std::to_string(i)] {
      pthread_setname_np(pthread_self(), name.c_str());
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock g(lock_);
          wake_.wait(g, [&] { return stop_ || !jobs_.empty(); });
          // Stop is tested before the job list, so jobs still waiting at destruction are not run.
          if (stop_) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
          ++running_;
        }
        try {
          job();
        } catch (...) {
        }
        // The job's captures are destroyed before the lock is taken again, so their destructors
        // can call spawn() or idle() without deadlocking on it.
        job = nullptr;
        std::lock_guard g(lock_);
        --running_;
      }
    });
  }
}

// Jobs still waiting are moved to a local, which is destroyed at the end of the function: they are
// released unrun, outside the lock and after the loop over the threads.
CachePool::~CachePool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard g(lock_);
    stop_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

// Once the pool is stopping, the job is not queued and is released unrun when the parameter is
// destroyed, which happens after the lock is let go.
void CachePool::spawn(std::function<void()> job) {
  {
    std::lock_guard g(lock_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool CachePool::idle() {
  std::lock_guard g(lock_);
  return jobs_.empty() && running_ == 0;
}

std::shared_ptr<CachePool> start_image_cache_pool() { return std::make_shared<CachePool>(4, "zsimg-cache-"); }

// ---- decode tier -------------------------------------------------------------------

namespace {

// Builds the 200 answer shared by the memory, stored and decode tiers; `status` names the tier
// that supplied the image. The full size is passed on only when both sides are known, that is, not
// zero.
ImageResponse image_answer(const CachedImage& img, const char* status, bool immutable) {
  ImageResponse r;
  r.status = 200;
  r.width = img.width;
  r.height = img.height;
  r.orientation = img.orientation;
  r.content_type = img.content_type;
  r.body = img.bytes;
  r.cache_status = status;
  r.immutable = immutable;
  // thumb_rendition_answer reads this note back: a note that is not empty marks the rendition made
  // from this answer as cut short too.
  if (img.cut_short) r.note = "cut short";
  if (img.full_width && img.full_height) {
    r.full_width = img.full_width;
    r.full_height = img.full_height;
  }
  return r;
}

// The thumbnail's rendition of `key.size`, made from its answer `base` and kept in
// the memory cache; the thumbnail itself when no rendition can be made of it.
ImageResponse thumb_rendition_answer(ImageCache& cache, const ThumbKey& key, ImageResponse base) {
  if (!key.size || base.status != 200 || !base.body) return base;
  // The rendition keeps the cache status of the thumbnail it belongs to, so the answer tells where
  // the thumbnail came from.
  if (auto hit = ram_thumb_get(cache, key)) return image_answer(*hit, base.cache_status.c_str(), base.immutable);
  // Already no larger than asked: the thumbnail is its own rendition.
  const uint32_t w = base.width.value_or(0), h = base.height.value_or(0);
  // A fit compares the longer side and a cover the shorter. With an edge of 200, a 300x200
  // thumbnail is returned as it is for a cover (200 <= 200) but rendered for a fit (300 > 200). If
  // either side is unknown, it goes on to render.
  if (w && h && (key.size->cover ? std::min(w, h) : std::max(w, h)) <= key.size->edge) return base;
  auto made = render_rendition(*base.body, base.orientation.value_or(1), key.size->edge, key.size->cover);
  if (!made) return base;
  // The thumbnail's orientation was handed to the renderer above, so the result is recorded with
  // orientation 1 and is not turned a second time.
  CachedImage img{std::make_shared<const std::vector<uint8_t>>(std::move(made->bytes)), made->content_type,
                  made->width, made->height, 1, !base.note.empty()};
  // Stored under the key with the size, beside the plain thumbnail, whose key has none.
  ram_cache_put(cache.thumb_cache, key, img);
  return image_answer(img, base.cache_status.c_str(), base.immutable);
}

// A 503 is the in-flight code's mark for a folder that changed, so it becomes the cancelled answer
// and its text is not used.
ImageResponse answer_of(const InFlightResult& result, const char* status, bool immutable) {
  if (result.ok) return image_answer(result.image, status, immutable);
  if (result.status == 503) return cancelled_response();
  return text_response(result.status, result.text);
}

InFlightResult failure(uint16_t status, std::string text) {
  InFlightResult r;
  r.ok = false;
  r.status = status;
  r.text = std::move(text);
  return r;
}

// The result is written before `done`, both under the slot's lock, so a waiter that sees `done`
// can copy a complete result. The slot comes by value and stays alive through the notify, even
// though the map has already let it go.
void publish(std::shared_ptr<InFlightSlot> slot, const InFlightResult& result) {
  {
    std::lock_guard g(slot->lock);
    slot->result = result;
    slot->done = true;
  }
  slot->wake.notify_all();
}

// Held by a leader; publishes "image decode aborted" if dropped uncompleted.
template <class Map>
struct InFlightGuard {
  std::mutex& lock;
  Map& map;
  typename Map::key_type key;
  bool completed = false;
  // Reached without completion when the renderer throws. Without this the entry would stay in the
  // map, and the present waiters and all later requests for the key would wait forever.
  ~InFlightGuard() {
    if (completed) return;
    std::lock_guard g(lock);
    auto it = map.find(key);
    if (it == map.end()) return;
    // Copied before the erase, which destroys the map's own reference and makes the iterator
    // invalid.
    auto slot = it->second;
    map.erase(it);
    publish(slot, failure(500, "image decode aborted"));
  }
  // Takes the slot out of the map and publishes under the map's lock. A later request finds no
  // slot and leads a new run, whose first step is to look in the memory cache that this run has
  // just filled if it succeeded.
  void complete(const InFlightResult& result) {
    std::lock_guard g(lock);
    auto it = map.find(key);
    if (it != map.end()) {
      auto slot = it->second;
      map.erase(it);
      publish(slot, result);
    }
    completed = true;
  }
};

// Test hooks: a delay, and a fault for one file name. The fault is thrown, not returned, so it
// takes the path of an unexpected crash in a renderer: the guard publishes a 500 and the worker
// swallows the exception.
void test_decode_seams(const fs::path& source) {
  if (auto delay = seams::test_int("decode_delay_ms"); delay && *delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  if (auto name = seams::test_value("decode_fault_name"); name && source.filename() == *name)
    throw std::runtime_error("renderer fault (test)");
}

// Turns the three outcomes of a renderer into one result: no renderer set gives a 500, a returned
// error is mapped to its status and text, and success fills the image. An exception passes through
// to the in-flight guard.
InFlightResult run_renderer(ImageCache& cache, const RenderFn& fn, const fs::path& source) {
  // Counted before the check for a missing renderer, so a call that finds none counts as well.
  cache.stats->renderer_calls.fetch_add(1);
  test_decode_seams(source);
  if (!fn) return failure(500, ImagingError::decode("renderer not available in this build").to_string());
  auto out = fn(source);
  if (!out) {
    auto [status, text] = io_error_response(out.error());
    return failure(status, std::move(text));
  }
  InFlightResult r;
  r.ok = true;
  r.image.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(out->bytes));
  r.image.content_type = out->content_type;
  r.image.width = out->width;
  r.image.height = out->height;
  r.image.orientation = out->orientation;
  r.image.cut_short = out->cut_short;
  r.image.full_width = out->full_width;
  r.image.full_height = out->full_height;
  // Kept beside the image, not in it: it only tells decode_and_answer whether the bytes are worth
  // storing, and cached copies do not carry it.
  r.passed_through = out->passed_through;
  return r;
}

// Lets simultaneous requests for one key share one run. The first inserts a slot and becomes the
// leader; the others find that slot and block their threads until it is published. If three ask at
// once, produce() runs once, one answer says "decode" and two say "coalesced".
template <class Map, class Produce>
ImageResponse coalesce(std::mutex& lock, Map& map, typename Map::key_type key, bool immutable, Produce produce) {
  std::shared_ptr<InFlightSlot> slot;
  {
    std::lock_guard g(lock);
    auto it = map.find(key);
    if (it != map.end()) {
      slot = it->second;
    } else {
      map.emplace(key, std::make_shared<InFlightSlot>());
    }
  }
  // Set only for a follower; the leader put its slot in the map and left this pointer null.
  if (slot) {
    InFlightResult copy;
    {
      std::unique_lock g(slot->lock);
      // The predicate also covers a result published before this wait began. The wait ends because
      // the leader publishes either through complete() or through its guard's destructor.
      slot->wake.wait(g, [&] { return slot->done; });
      copy = slot->result;
    }
    return answer_of(copy, "coalesced", immutable);
  }
  // Must exist before produce() runs, so that an exception there still frees the waiters.
  InFlightGuard<Map> guard{lock, map, key};
  InFlightResult result = produce();
  guard.complete(result);
  return answer_of(result, "decode", immutable);
}

}  // namespace

namespace {
// The preview route serves `size=` (fit) of the fast image; the raw decode and a
// cover (`fill=`) are always full size.
uint32_t preview_edge(const std::string& mode, const std::optional<RenditionSize>& size) {
  // 0 means full size. A fast preview fitted to 1600 gives 1600; the same request as a cover, or
  // in raw mode, gives 0 and so shares the full-size entry.
  return mode == "fast" && size && !size->cover ? size->edge : 0;
}
PreviewKey preview_key(const ImageRoute& route) {
  return PreviewKey{route.mode, route.file_id, route.v, preview_edge(route.mode, route.size)};
}
}  // namespace

// Runs on a worker thread, or on the caller's when there is nothing to queue on first. A request
// from an earlier folder generation is cancelled; the rest decode through coalesce, whose keys
// carry the generation so that a request for the new folder cannot join a decode begun for the old
// one.
ImageResponse decode_and_answer(ImageCache& cache, const DecodeRequest& req) {
  if (req.generation != cache.folder_generation.load()) return cancelled_response();
  if (!req.preview) {
    // Without a size: requests for different sizes of one photo share a single decode, and each
    // makes its own rendition afterwards.
    ThumbKey mkey{req.file_id, req.v};
    ImageResponse thumb = coalesce(cache.thumbs_in_flight_lock, cache.thumbs_in_flight,
                    ThumbFlightKey{req.generation, req.file_id, req.v}, req.immutable, [&]() -> InFlightResult {
                      // Looked up again because another leader may have filled the cache between
                      // this request's earlier lookup and its turn to lead.
                      if (auto hit = ram_thumb_get(cache, mkey)) {
                        InFlightResult r;
                        r.ok = true;
                        r.image = *hit;
                        return r;
                      }
                      if (req.generation != cache.folder_generation.load()) return failure(503, "");
                      InFlightResult r = run_renderer(cache, cache.renderers.thumbnail, req.source);
                      if (!r.ok) return r;
                      // A stream passed through from the photo is read from it again
                      // as cheaply as from the folder cache: it is not stored twice.
                      fs::path parent = req.source.parent_path();
                      // A stored thumbnail is matched by the photo's size and time, so one without
                      // a stamp is not written. The seconds can be cast to unsigned because
                      // answer_from_stored_cache has dropped negative stamps.
                      if (req.stamp && !parent.empty() && !r.passed_through) {
                        if (auto handle = folder_cache_for(cache, parent))
                          queue_thumbnail_write(cache, ThumbWriteJob{req.source, handle, r.image.bytes,
                                                                     req.stamp->size, uint64_t(req.stamp->seconds),
                                                                     req.stamp->nanos});
                      }
                      // Done before the slot leaves the map, so a request that comes just
                      // afterwards finds the image here and does not decode again.
                      ram_cache_put(cache.thumb_cache, mkey, r.image);
                      return r;
                    });
    return thumb_rendition_answer(cache, ThumbKey{req.file_id, req.v, req.size}, std::move(thumb));
  }
  const uint32_t edge = preview_edge(req.mode, req.size);
  PreviewKey mkey{req.mode, req.file_id, req.v, edge};
  return coalesce(cache.previews_in_flight_lock, cache.previews_in_flight,
                  PreviewFlightKey{req.generation, req.mode, req.file_id, req.v, edge}, req.immutable,
                  [&]() -> InFlightResult {
                    if (auto hit = ram_preview_get(cache, mkey)) {
                      InFlightResult r;
                      r.ok = true;
                      r.image = *hit;
                      return r;
                    }
                    if (req.generation != cache.folder_generation.load()) return failure(503, "");
                    InFlightResult r;
                    // Raw mode on a file that is not raw falls through to the original renderer,
                    // as its edge is 0.
                    if (req.raw && is_raw_file(req.source)) {
                      r = run_renderer(cache, cache.renderers.raw, req.source);
                    } else if (edge && cache.renderers.fitted) {
                      const FittedRenderFn& fitted = cache.renderers.fitted;
                      // Binds the edge so that the two-argument renderer fits the one-argument
                      // form run_renderer expects.
                      r = run_renderer(cache, [&](const fs::path& p) { return fitted(p, edge); }, req.source);
                    } else {
                      r = run_renderer(cache, cache.renderers.original, req.source);
                    }
                    // Failures are not cached, so the next request tries again.
                    if (r.ok) ram_cache_put(cache.preview_cache, mkey, r.image);
                    return r;
                  });
}

// ---- memory and stored tiers -------------------------------------------------------

std::optional<ImageResponse> answer_from_ram_cache(ImageCache& cache, const ImageRoute& route) {
  if (route.kind == ImageRoute::Kind::refused) return text_response(route.status, route.refusal);
  if (route.kind == ImageRoute::Kind::asset) return embedded_asset_response(route.name);
  std::optional<CachedImage> hit = route.kind == ImageRoute::Kind::thumb
                                       ? ram_thumb_get(cache, ThumbKey{route.file_id, route.v, route.size})
                                       : ram_preview_get(cache, preview_key(route));
  if (!hit) return std::nullopt;
  // A versioned address names fixed content, so only routes with a `v` are marked immutable.
  return image_answer(*hit, "ram", !route.v.empty());
}

// Returns either a final answer or the request that a decode needs. It looks in memory, then
// resolves the file id, then, for thumbnails only, reads the folder cache on disk.
std::variant<ImageResponse, DecodeRequest> answer_from_stored_cache(ImageCache& cache, const ImageRoute& route,
                                                                    uint64_t generation) {
  if (generation != cache.folder_generation.load()) return cancelled_response();
  if (route.kind == ImageRoute::Kind::refused) return text_response(route.status, route.refusal);
  if (route.kind == ImageRoute::Kind::asset) return embedded_asset_response(route.name);
  bool immutable = !route.v.empty();
  if (route.kind == ImageRoute::Kind::thumb) {
    const ThumbKey sized{route.file_id, route.v, route.size};
    if (auto hit = ram_thumb_get(cache, sized)) return image_answer(*hit, "ram", immutable);
    // The exact size is missing, but a plain thumbnail in memory is enough to make it, which saves
    // both the disk read and the decode.
    if (route.size) {
      if (auto hit = ram_thumb_get(cache, ThumbKey{route.file_id, route.v}))
        return thumb_rendition_answer(cache, sized, image_answer(*hit, "ram", immutable));
    }
  } else {
    if (auto hit = ram_preview_get(cache, preview_key(route)))
      return image_answer(*hit, "ram", immutable);
  }
  auto source = cache.file_ids ? file_path_for_id(*cache.file_ids, route.file_id) : std::nullopt;
  if (!source) return text_response(404, "file id not registered");
  DecodeRequest req;
  req.source = *source;
  req.file_id = route.file_id;
  req.v = route.v;
  req.generation = generation;
  req.immutable = immutable;
  req.size = route.size;
  // Previews have no stored tier, so they go straight to a decode and carry no stamp.
  if (route.kind == ImageRoute::Kind::preview) {
    req.preview = true;
    req.mode = route.mode;
    req.raw = route.mode == "raw";
    return req;
  }
  fs::path parent = source->parent_path();
  fs::path filename = source->filename();
  req.stamp = file_stamp(*source);
  // A time before 1970 would wrap in the unsigned cast: -1 would become 18446744073709551615.
  // Without a stamp the folder cache is neither read nor, later, written for this photo.
  if (req.stamp && req.stamp->seconds < 0) req.stamp.reset();
  if (req.stamp && !parent.empty() && !filename.empty()) {
    std::string name = path_to_string_lossy(filename);
    auto kind = thumb_kind_for(filename);
    if (auto handle = folder_cache_for(cache, parent)) {
      auto bytes = read_thumb_entry(cache, *handle, name, kind, req.stamp->size, uint64_t(req.stamp->seconds));
      // A truncated or unrecognised entry is passed over, and the photo is decoded as if nothing
      // had been stored.
      if (bytes && is_complete_stored_image(*bytes)) {
        if (auto size = sniff_image_size(*bytes)) {
          CachedImage img{std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)), size->content_type,
                          size->width, size->height, 1};
          ram_cache_put(cache.thumb_cache, ThumbKey{route.file_id, route.v}, img);
          return thumb_rendition_answer(cache, ThumbKey{route.file_id, route.v, route.size},
                                        image_answer(img, "sqlite", immutable));
        }
      }
    }
  }
  return req;
}

// ---- the road ----------------------------------------------------------------------

namespace {

// What the jobs of one request need after handle_image_request has returned. It holds the queue's
// state and not the ImageQueue, so waiting jobs do not keep the queue object from being destroyed
// and shut down.
struct Road {
  std::shared_ptr<ImageCache> cache;
  std::shared_ptr<ImageQueueState> queue;
  std::shared_ptr<std::atomic<uint64_t>> active_counter;
  std::string page_origin;
};

struct PendingRequest {
  ImageRoute route;
  std::optional<std::string> origin;
  uint64_t generation = 0;
  // The request's number from the active counter, starting at 1; requests that are not active keep
  // 0.
  uint64_t sequence = 0;
  ImageResponder responder;
};

void finish(const Road& road, PendingRequest& p, const ImageResponse& r) {
  p.responder.respond(build_image_response(r, p.origin, road.page_origin));
}

void grid_decode_job(const std::shared_ptr<Road>& road, const std::shared_ptr<PendingRequest>& p,
                     const DecodeRequest& req) {
  // Checked again here because the grid may have moved on while the job waited in its lane.
  if (is_stale_grid_request(*road->cache, p->route)) return finish(*road, *p, cancelled_response());
  finish(*road, *p, decode_and_answer(*road->cache, req));
}

// The road for requests that are neither active nor near. The disk lookup is done here, and only a
// miss takes a place in the decode queue, in lane 1.
void cache_pool_request_job(const std::shared_ptr<Road>& road, const std::shared_ptr<PendingRequest>& p) {
  ImageCache& cache = *road->cache;
  if (is_stale_grid_request(cache, p->route)) return finish(*road, *p, cancelled_response());
  auto stored = answer_from_stored_cache(cache, p->route, p->generation);
  if (auto* r = std::get_if<ImageResponse>(&stored)) return finish(*road, *p, *r);
  if (!road->queue) return finish(*road, *p, cancelled_response());
  const DecodeRequest& req = std::get<DecodeRequest>(stored);
  // Capturing `req` copies the request itself, though it is a reference here; `stored` is gone by
  // the time the job runs.
  push_to_lanes(*road->queue, 1, [road, p, req] { grid_decode_job(road, p, req); }, decodes_in_helper(req.source));
}

// The road for viewer images, active or near. Everything that could have changed during the wait
// is checked first, so outdated requests leave the lane cheaply before any disk read or decode.
void queued_image_request_job(const std::shared_ptr<Road>& road, const std::shared_ptr<PendingRequest>& p) {
  ImageCache& cache = *road->cache;
  if (p->generation != cache.folder_generation.load()) return finish(*road, *p, cancelled_response());
  if (is_stale_grid_request(cache, p->route)) return finish(*road, *p, cancelled_response());
  // Only the newest active request is worth decoding: if number 7 reaches a worker when the
  // counter stands at 8, it is cancelled.
  if (p->route.active && road->active_counter->load() != p->sequence) return finish(*road, *p, cancelled_response());
  if (auto r = answer_from_ram_cache(cache, p->route)) return finish(*road, *p, *r);
  auto stored = answer_from_stored_cache(cache, p->route, cache.folder_generation.load());
  if (auto* r = std::get_if<ImageResponse>(&stored)) return finish(*road, *p, *r);
  const DecodeRequest& req = std::get<DecodeRequest>(stored);
  // A helper's decode goes on on the helper threads, in the same lane.
  if (road->queue && decodes_in_helper(req.source))
    return push_to_lanes(*road->queue, p->route.active ? 0 : 2, [road, p, req] { grid_decode_job(road, p, req); },
                         true);
  finish(*road, *p, decode_and_answer(cache, req));
}

// Accepts tab and 0x20 to 0x7E; a line feed (0x0A) or a UTF-8 lead byte such as 0xC3 fails.
// Reading the bytes as unsigned keeps those above 0x7F from turning negative.
bool visible_ascii_header(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

// Answers at once from memory when it can; otherwise viewer requests go to the queue and the rest
// to the cache pool. The responder is used directly up to the point where it moves into the
// PendingRequest, and through finish() from there.
void handle_image_request(const std::shared_ptr<ImageSchemeState>& state, std::string_view label,
                          ImageRequestInfo request, ImageResponder responder) {
  if (label != "main") {
    responder.respond(build_image_response(text_response(403, "zsimg access restricted to main window"),
                                           std::nullopt, ""));
    return;
  }
  // An origin with other bytes is treated as if none had been sent.
  if (request.origin && !visible_ascii_header(*request.origin)) request.origin.reset();
  ImageRoute route = parse_image_route(request.path, request.query);
  // Test builds, ZS_TEST_SET=drop_near_previews=1: every neighbour preview is answered
  // as dropped, so each viewer step loads its photo cold (the culling benchmark).
  if (route.kind == ImageRoute::Kind::preview && route.near && !route.active &&
      seams::test_value("drop_near_previews") == "1") {
    responder.respond(build_image_response(cancelled_response(), request.origin, state->page_origin));
    return;
  }
  // Numbered before the memory lookup, so an active request answered from memory still supersedes
  // older ones waiting in the queue. A counter at 7 gives this request 8.
  uint64_t sequence = route.active ? state->active_counter->fetch_add(1) + 1 : 0;
  ImageCache& cache = *state->image_cache;
  if (auto r = answer_from_ram_cache(cache, route)) {
    responder.respond(build_image_response(*r, request.origin, state->page_origin));
    return;
  }
  auto road = std::make_shared<Road>(Road{state->image_cache, state->image_queue ? state->image_queue->state : nullptr,
                                          state->active_counter, state->page_origin});
  // Read out now, because the next statement moves the route away.
  bool active = route.active, near = route.near;
  auto p = std::make_shared<PendingRequest>(PendingRequest{std::move(route), std::move(request.origin),
                                                           cache.folder_generation.load(), sequence,
                                                           std::move(responder)});
  if (active || near) {
    if (!road->queue) return finish(*road, *p, cancelled_response());
    push_to_lanes(*road->queue, active ? 0 : 2, [road, p] { queued_image_request_job(road, p); });
    return;
  }
  // Without a pool the lookup runs on the calling thread.
  if (!state->cache_pool) return cache_pool_request_job(road, p);
  state->cache_pool->spawn([road, p] { cache_pool_request_job(road, p); });
}

// True when each part that exists has nothing waiting or running: the queue, the pool, both
// in-flight maps and the thumbnail writer. Parts that are not set up count as idle.
bool image_serving_idle(ImageSchemeState& state) {
  if (state.image_queue && !state.image_queue->idle()) return false;
  if (state.cache_pool && !state.cache_pool->idle()) return false;
  if (auto& c = state.image_cache) {
    {
      std::lock_guard g(c->thumbs_in_flight_lock);
      if (!c->thumbs_in_flight.empty()) return false;
    }
    {
      std::lock_guard g(c->previews_in_flight_lock);
      if (!c->previews_in_flight.empty()) return false;
    }
    if (c->thumb_writer && c->thumb_writer->waiting() != 0) return false;
    // The writer's list can be empty while a write is still going on, so the busy count is asked
    // as well.
    if (c->stats->writer_busy.load() != 0) return false;
  }
  return true;
}

}  // namespace zs
