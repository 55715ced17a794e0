#pragma once
// Background image jobs: thumbnail warm-up and capture dates in the lowest
// lane of the image queue, and the launch-preview job in the first lane.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace zs {

struct AppState;
struct FileIdRegistry;
struct ImageCache;
struct ImageQueue;

inline constexpr size_t kWarmupBatchLimit = 12;

struct CaptureDateReply {
  uint64_t position = 0;
  std::optional<int64_t> capture_ms;
  uint64_t file_id = 0;
};
struct CaptureDateRecord {
  uint64_t fileId = 0;
  std::optional<int64_t> captureEpochMs;
};

// Pushes one warm-up job at a time into lane 3; answers the pairs handled.
uint64_t run_thumbnail_warmup(ImageQueue& queue, const std::shared_ptr<ImageCache>& cache, uint64_t revision,
                              const std::vector<std::pair<uint64_t, std::string>>& batch);
// Pushes every job before waiting; records in request order, dropped jobs left out.
std::vector<CaptureDateRecord> collect_capture_dates(ImageQueue& queue, const std::shared_ptr<ImageCache>& cache,
                                                     const std::shared_ptr<FileIdRegistry>& registry,
                                                     uint64_t generation, const std::vector<uint64_t>& ids);
std::string encode_capture_dates(const std::vector<CaptureDateRecord>& records);

// Registers the launch photo and fills the preview memory cache with its fast preview.
void preload_launch_preview_job(const std::string& path, const std::shared_ptr<FileIdRegistry>& registry,
                                const std::shared_ptr<ImageCache>& cache);
// Queues the launch-preview job in lane 0 when the launch target is a photo file.
void setup_launch_preview(AppState& state, ImageQueue& queue);

}  // namespace zs
