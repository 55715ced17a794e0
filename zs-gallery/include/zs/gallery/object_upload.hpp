#pragma once
// One storage object sent as a resumable multipart upload: the session is
// opened (or resumed) at the service, the parts it claims are checked against
// the local file, the rest are hashed, signed in batches and sent by up to
// four worker threads, and the session is completed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/upload_progress.hpp"

namespace zs {

// Where an upload reports its bytes: a counter of the run's record, the run's
// total and speed, optionally the paused flag, then the progress event.
struct UploadProgressSink {
  enum class Counter { Previews, Originals };
  GalleryUploadProgress* record = nullptr;
  Counter counter = Counter::Originals;
  bool refresh_paused = false;
  uint64_t* run_total = nullptr;  // shared by every upload of the run
  std::chrono::steady_clock::time_point run_started = std::chrono::steady_clock::now();
  const std::atomic<bool>* pause = nullptr;
  GalleryUploadProgressSink emit;  // may be empty

  void report(uint64_t bytes);
};

// bytesPerSec of a run: total ÷ max(elapsed, 0.1 s), truncated and saturated.
uint64_t upload_rate(uint64_t total_bytes, double elapsed_secs);

struct PreparedPart {
  std::string sha256_text;
  std::string content_md5;
  std::string md5_text;
  uint64_t part_number = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

inline constexpr uint64_t kMaxStorageParts = 10000;
inline constexpr unsigned kPartUploadThreads = 4;
inline constexpr uint64_t kMaxPartsPerBatch = 16;
inline constexpr int64_t kResignMarginSecs = 30;

// Whether a presigned URL is signed again before use: it expires within the margin.
bool resign_due(std::optional<int64_t> expires_at, int64_t now_secs);

// The part layout of a session answer: part size and count, checked so that
// no part lies wholly past the end and the storage's part limit holds.
struct PartGeometry {
  uint64_t part_size = 0;
  uint64_t part_count = 0;
  uint64_t offset(uint64_t part) const { return (part - 1) * part_size; }
  uint64_t length(uint64_t part, uint64_t byte_size) const;
};
std::expected<PartGeometry, GalleryError> read_part_geometry(const nlohmann::json& session, uint64_t byte_size,
                                                             uint64_t default_part_size);

// The state the workers of one batch share; the calling thread owns it.
struct PartUploadBatch {
  GalleryContext* ctx = nullptr;
  std::string upload_id;
  bool allow_device = false;
  const std::vector<std::string>* upload_hosts = nullptr;
  const FileHandle* file = nullptr;
  const UploadControl* control = nullptr;
  SignedParts signed_urls;  // read-only while the workers run

  std::atomic<bool> stop{false};
  std::mutex error_lock;
  std::optional<GalleryError> first_error;
  std::mutex queue_lock;
  std::vector<PreparedPart> parts;
  size_t cursor = 0;
  std::mutex progress_lock;
  UploadProgressSink* progress = nullptr;

  void record(GalleryError e);
};

void run_part_upload_worker(PartUploadBatch& batch);

std::expected<void, GalleryError> upload_storage_object(GalleryContext& ctx, std::string_view upload_object_id,
                                                        const std::filesystem::path& file_path, uint64_t byte_size,
                                                        uint64_t default_part_size, uint64_t max_parts_per_request,
                                                        const std::vector<std::string>& upload_hosts,
                                                        bool allow_device, const UploadControl& control,
                                                        UploadProgressSink& progress);

}  // namespace zs
