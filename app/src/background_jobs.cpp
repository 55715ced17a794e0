// Background image jobs: thumbnail warm-up and capture dates in lane 3, and the
// launch-preview job in lane 0.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "zs/app/app_state.hpp"
#include "zs/app/background_jobs.hpp"
#include "zsimg_internal.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

namespace {

constexpr size_t kBackgroundLane = 3;
constexpr size_t kActiveLane = 0;

uint64_t grid_revision(ImageCache& cache) {
  std::lock_guard lock(cache.grid_interest.lock);
  return cache.grid_interest.revision;
}

// Runs the memory, stored and decode tiers for one request and drops the answer.
void run_tiers(ImageCache& cache, const std::string& path, const std::string& query) {
  ImageRoute route = parse_image_route(path, query);
  if (answer_from_ram_cache(cache, route)) return;
  uint64_t generation = cache.folder_generation.load();
  auto stored = answer_from_stored_cache(cache, route, generation);
  if (auto* request = std::get_if<DecodeRequest>(&stored)) decode_and_answer(cache, *request);
}

// A one-shot reply slot: the job's sending end is its shared_ptr; a job
// released without replying makes `gone` true.
struct ReplySlot {
  std::mutex lock;
  std::condition_variable wake;
  bool replied = false;
  bool gone = false;
};
struct ReplySender {
  std::shared_ptr<ReplySlot> slot;
  bool sent = false;
  explicit ReplySender(std::shared_ptr<ReplySlot> s) : slot(std::move(s)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  void send() {
    std::lock_guard lock(slot->lock);
    slot->replied = true;
    sent = true;
    slot->wake.notify_all();
  }
  ~ReplySender() {
    if (sent) return;
    std::lock_guard lock(slot->lock);
    slot->gone = true;
    slot->wake.notify_all();
  }
};

// Replies of the capture-date jobs: one slot per position, written only by
// that position's job, so sending takes no lock. `senders` counts the live
// sending ends; the last one to go wakes the waiting body.
struct DateChannel {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<size_t> senders{0};
  std::vector<CaptureDateReply> slots;
  std::vector<uint8_t> filled;
};
struct DateSender {
  std::shared_ptr<DateChannel> channel;
  explicit DateSender(std::shared_ptr<DateChannel> c) : channel(std::move(c)) {
    channel->senders.fetch_add(1, std::memory_order_relaxed);
  }
  DateSender(const DateSender&) = delete;
  DateSender& operator=(const DateSender&) = delete;
  void send(CaptureDateReply r) {
    size_t at = r.position;
    channel->slots[at] = std::move(r);
    channel->filled[at] = 1;
  }
  ~DateSender() {
    if (channel->senders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Taking the lock orders this wake after the body's check of `senders`.
    { std::lock_guard lock(channel->lock); }
    channel->wake.notify_all();
  }
};

}  // namespace

uint64_t run_thumbnail_warmup(ImageQueue& queue, const std::shared_ptr<ImageCache>& cache, uint64_t revision,
                              const std::vector<std::pair<uint64_t, std::string>>& batch) {
  uint64_t count = 0;
  size_t n = std::min<size_t>(batch.size(), kWarmupBatchLimit);
  for (size_t i = 0; i < n; ++i) {
    if (grid_revision(*cache) != revision) break;
    auto slot = std::make_shared<ReplySlot>();
    auto sender = std::make_shared<ReplySender>(slot);
    uint64_t id = batch[i].first;
    std::string vk = batch[i].second;
    queue.push_job(kBackgroundLane, [sender, cache, revision, id, vk]() mutable {
      if (grid_revision(*cache) == revision) {
        run_tiers(*cache, "/thumb/" + std::to_string(id), "v=" + vk);
      }
      sender->send();
      sender.reset();
    });
    sender.reset();  // the job holds the only sending end now
    std::unique_lock lock(slot->lock);
    slot->wake.wait(lock, [&] { return slot->replied || slot->gone; });
    if (!slot->replied) break;
    ++count;
  }
  return count;
}

std::vector<CaptureDateRecord> collect_capture_dates(ImageQueue& queue, const std::shared_ptr<ImageCache>& cache,
                                                     const std::shared_ptr<FileIdRegistry>& registry,
                                                     uint64_t generation, const std::vector<uint64_t>& ids) {
  auto channel = std::make_shared<DateChannel>();
  channel->slots.resize(ids.size());
  channel->filled.assign(ids.size(), 0);
  {
    DateSender own(channel);
    std::vector<ImageJob> jobs;
    jobs.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      auto sender = std::make_shared<DateSender>(channel);
      uint64_t id = ids[i];
      jobs.push_back([sender, cache, registry, generation, id, i]() mutable {
        if (cache->folder_generation.load() != generation) {
          sender.reset();
          return;
        }
        auto path = file_path_for_id(*registry, id);
        CaptureDateReply r{i, std::nullopt, id};
        if (path) r.capture_ms = read_capture_time_quick(*path);
        sender->send(r);
        sender.reset();
      });
    }
    // All jobs go in before any reply is awaited, so every worker can take one.
    queue.push_jobs(kBackgroundLane, std::move(jobs));
  }
  {
    std::unique_lock lock(channel->lock);
    channel->wake.wait(lock, [&] { return channel->senders.load(std::memory_order_acquire) == 0; });
  }
  // Slots are in request order already: the positions' order.
  std::vector<CaptureDateRecord> out;
  out.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    if (channel->filled[i]) out.push_back({channel->slots[i].file_id, channel->slots[i].capture_ms});
  return out;
}

void preload_launch_preview_job(const std::string& path, const std::shared_ptr<FileIdRegistry>& registry,
                                const std::shared_ptr<ImageCache>& cache) {
  auto entry = photo_entry_for_path(fs::path(path), *registry);
  if (!entry) return;
  run_tiers(*cache, "/preview/" + std::to_string(entry->second.fileId), "mode=fast&v=" + entry->second.versionKey);
}

void setup_launch_preview(AppState& state, ImageQueue& queue) {
  std::optional<std::string> target = state.launch_target.get();
  if (!target || !is_photo_file(fs::path(*target))) return;
  auto registry = state.file_ids;
  auto cache = state.image_cache;
  queue.push_job(kActiveLane, [path = *target, registry, cache] { preload_launch_preview_job(path, registry, cache); });
}

std::string encode_capture_dates(const std::vector<CaptureDateRecord>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    out += "{\"fileId\":" + std::to_string(records[i].fileId) + ",\"captureEpochMs\":" +
           (records[i].captureEpochMs ? std::to_string(*records[i].captureEpochMs) : std::string("null")) + "}";
  }
  return out + "]";
}

}  // namespace zs
