#pragma once
// The zsimg scheme's contract with the host and the other components.
//
// The host calls `handle_image_request` on its main thread with the requesting
// view's label, an `ImageRequestInfo` and an `ImageResponder`. The responder is
// one-shot and may be finished from any thread; the host's callback posts the
// `HttpAnswer` to the main loop. A responder released unanswered calls the
// callback with `dropped_request_answer()`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs {

namespace fs = std::filesystem;

struct AppState;
struct FileIdRegistry;
struct ImageCache;
struct ImageQueue;
class CachePool;

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr std::string_view kDefaultPageOrigin = "zsapp://localhost";

// What the host hands to the web view: status, headers in order, body.
struct HttpAnswer {
  uint16_t status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  SharedBytes body;
  std::string header(std::string_view name) const;  // "" when absent
  bool has_header(std::string_view name) const;
};

// The answer given for a request whose job ended without answering.
HttpAnswer dropped_request_answer();

class ImageResponder {
 public:
  using Finish = std::function<void(HttpAnswer)>;
  ImageResponder() = default;
  explicit ImageResponder(Finish finish) : finish_(std::move(finish)) {}
  ImageResponder(ImageResponder&& other) noexcept : finish_(std::move(other.finish_)) { other.finish_ = nullptr; }
  ImageResponder& operator=(ImageResponder&& other) noexcept;
  ImageResponder(const ImageResponder&) = delete;
  ImageResponder& operator=(const ImageResponder&) = delete;
  ~ImageResponder();
  void respond(HttpAnswer answer);
  bool pending() const { return static_cast<bool>(finish_); }

 private:
  Finish finish_;
};

struct ImageRequestInfo {
  std::string path;                   // as received
  std::optional<std::string> query;   // after the first "?", never decoded
  std::optional<std::string> origin;  // raw Origin header
};

struct ImageSchemeState {
  std::shared_ptr<std::atomic<uint64_t>> active_counter = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<ImageCache> image_cache;
  std::shared_ptr<CachePool> cache_pool;
  std::shared_ptr<ImageQueue> image_queue;
  std::string page_origin = std::string(kDefaultPageOrigin);
};

void handle_image_request(const std::shared_ptr<ImageSchemeState>& state, std::string_view label,
                          ImageRequestInfo request, ImageResponder responder);

// Splits a URI into path and query the way the host does (query after the first "?").
std::pair<std::string, std::optional<std::string>> split_image_uri(std::string_view path_and_query);

// Everything idle: lanes, running jobs, cache pool, in-flight maps, writer channel.
bool image_serving_idle(ImageSchemeState& state);

// ---- the renderer hook -------------------------------------------------------------

struct DecodedImage {
  std::vector<uint8_t> bytes;
  std::string content_type;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 1;
  bool cut_short = false;  // answered with the note "cut short"
  uint32_t full_width = 0;  // a reduced rendition: the full image's size
  uint32_t full_height = 0;
  bool passed_through = false;  // the bytes are a stream of the photo file as it stands
};
using RenderFn = std::function<ImagingResult<DecodedImage>(const fs::path&)>;
using FittedRenderFn = std::function<ImagingResult<DecodedImage>(const fs::path&, uint32_t long_edge)>;
struct ImageRenderers {
  RenderFn thumbnail;  // at most 640 px, upright
  RenderFn original;   // the quickest full-size image ("fast")
  RenderFn raw;        // the full RAW decode as JPEG ("raw" of a RAW file)
  FittedRenderFn fitted = nullptr;  // "fast" within a long edge; none: `original`
};
// The renderers of this build (zs-imaging's, once installed).
ImageRenderers default_image_renderers();
// Installs the program's renderers (start-up).
void set_default_image_renderers(ImageRenderers renderers);

// ---- the image cache of a run -----------------------------------------------------

// Starts the writer thread "zsimg-writes"; fails the process with "start thumbnail writer".
std::shared_ptr<ImageCache> start_image_cache(std::shared_ptr<FileIdRegistry> file_ids,
                                              std::optional<fs::path> data_root, uint64_t thumbnail_budget,
                                              uint64_t preview_budget,
                                              std::optional<ImageRenderers> renderers = std::nullopt);
// The folder generation: a request or job of an older generation is cancelled.
std::atomic<uint64_t>& folder_generation(ImageCache& cache);
void update_grid_interest(ImageCache& cache, uint64_t revision, const std::vector<uint64_t>& ids);
// The main view committed a page load: revision 0, no ids.
void reset_grid_interest(ImageCache& cache);
// For the file operations: closes the open folder caches at or under a folder
// (before it is renamed or moved), and deletes the cached thumbnail rows of
// photos that are gone (failures ignored).
void forget_folder_caches_under(ImageCache& cache, const fs::path& folder);
void evict_cached_thumbnails(ImageCache& cache, const std::vector<fs::path>& paths);

// ---- start-up and the zs-invoke image lines ------------------------------------------

// The scheme state of a run: the app's ImageCache, a cache pool of 4 and a
// queue of max(cores - 1, 1) workers.
std::shared_ptr<ImageSchemeState> start_image_scheme(AppState& app);
// Test builds: shuts the image queue down once `waiting` jobs wait in its
// lanes, so the page sees its pending requests dropped; then calls `dropped`.
void drop_image_queue_when_waiting(std::shared_ptr<ImageQueue> queue, size_t waiting,
                                   std::function<void(size_t waiting)> dropped);

// Answers one image line {"id","img","label","origin"} asynchronously through
// `emit` (one JSON text; may run on any thread), then calls `done`.
void invoke_image_line(const std::shared_ptr<ImageSchemeState>& state, const std::string& id_json,
                       const std::string& img, const std::string& label, std::optional<std::string> origin,
                       std::function<void(std::string)> emit, std::function<void()> done);
// {"generation","budgets",...} (the test-build "stats" line).
std::string image_stats_json(ImageSchemeState& state);

}  // namespace zs
