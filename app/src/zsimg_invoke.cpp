// Start-up of the image scheme state and the zs-invoke image lines.
#include <pthread.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "zs/app/app_state.hpp"
#include "zs/app/rename_dialog.hpp"
#include "zs/core/digest.hpp"
#include "zsimg_internal.hpp"

namespace zs {

std::shared_ptr<ImageSchemeState> start_image_scheme(AppState& app) {
  // The image cache is shared with the AppState, while the cache pool and the queue are started
  // for this state alone.
  auto state = std::make_shared<ImageSchemeState>();
  state->image_cache = app.image_cache;
  state->cache_pool = start_image_cache_pool();
  state->image_queue = start_image_queue(image_worker_count());
  return state;
}

// Looks at the queue every 5 ms from a detached thread and shuts it down once at least `at` jobs
// wait in the ordinary lanes; running jobs and helper lanes do not count. The thread holds a
// shared pointer, so the queue stays alive until that count is reached.
void drop_image_queue_when_waiting(std::shared_ptr<ImageQueue> queue, size_t at,
                                   std::function<void(size_t waiting)> dropped) {
  std::thread([queue = std::move(queue), at, dropped = std::move(dropped)] {
    pthread_setname_np(pthread_self(), "zs-test-drop");
    while (true) {
      size_t waiting = 0;
      {
        std::lock_guard g(queue->state->lock);
        for (auto& lane : queue->state->lanes) waiting += lane.size();
      }
      if (waiting >= at) {
        // The lock's scope has ended, so the callback may use the queue itself.
        if (dropped) dropped(waiting);
        queue->shut_down();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
}

void invoke_image_line(const std::shared_ptr<ImageSchemeState>& state, const std::string& id_json,
                       const std::string& img, const std::string& label, std::optional<std::string> origin,
                       std::function<void(std::string)> emit, std::function<void()> done) {
  auto [path, query] = split_image_uri(img);
  // The responder owns copies of id_json, emit and done, so the answer may come after this
  // function has returned. If it is destroyed unanswered, the dropped-request answer is emitted
  // through the same callback.
  ImageResponder responder([id_json, emit, done](HttpAnswer a) {
    nlohmann::ordered_json j;
    j["status"] = a.status;
    nlohmann::json headers = nlohmann::json::array();
    for (auto& [k, v] : a.headers) headers.push_back({k, v});
    j["headers"] = headers;
    const std::vector<uint8_t> empty;
    const auto& body = a.body ? *a.body : empty;
    j["bytes"] = body.size();
    j["sha256"] = sha256_hex_bytes(std::span<const uint8_t>(body));
    // Only text bodies are quoted in full; others are represented by their length and digest.
    if (a.header("Content-Type").starts_with("text/")) j["text"] = std::string(body.begin(), body.end());
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would throw.
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Puts the id first by cutting the opening brace of text: with id 7, {"status":200,...}
    // becomes {"id":7,"status":200,...}. id_json is inserted as it stands, so it must already be
    // valid JSON.
    emit(R"({"id":)" + id_json + "," + text.substr(1));
    done();
  });
  handle_image_request(state, label, ImageRequestInfo{path, query, std::move(origin)}, std::move(responder));
}

std::string image_stats_json(ImageSchemeState& state) {
  nlohmann::ordered_json j;
  auto& c = *state.image_cache;
  j["generation"] = c.folder_generation.load();
  j["budgets"] = {{"thumbnails", c.thumbnail_budget}, {"previews", c.preview_budget}};
  {
    // Bytes and entries are read under one lock, so they agree with each other. The line as a
    // whole is not one snapshot, as the counters are loaded one by one.
    std::lock_guard g(c.thumb_cache.lock);
    j["thumbs"] = {{"bytes", c.thumb_cache.bytes}, {"entries", c.thumb_cache.size()}};
  }
  {
    std::lock_guard g(c.preview_cache.lock);
    j["previews"] = {{"bytes", c.preview_cache.bytes}, {"entries", c.preview_cache.size()}};
  }
  j["renderer_calls"] = c.stats->renderer_calls.load();
  j["writer_commits"] = c.stats->writer_commits.load();
  j["writes_dropped"] = c.stats->writes_dropped.load();
  j["stored_busy"] = c.stats->stored_busy.load();
  j["open_folder_caches"] = open_folder_cache_count(c);
#if ZS_TEST_SEAMS
  j["frame_file_decodes"] = frame_file_decodes();
#endif
  nlohmann::json lanes = nlohmann::json::array();
  if (state.image_queue)
    for (auto& n : state.image_queue->state->pushes) lanes.push_back(n.load());
  j["pushes"] = lanes;
  return j.dump();
}

}  // namespace zs
