#pragma once
// Authenticated calls to the gallery service's own API, and two small helpers
// of the upload runs: the pause wait and the guard of a temporary folder.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

// Takes the token (gallery_access_token), sends, and on an Api 401 forces one
// refresh with the rejected token and sends once more; that answer is final.
// Blocking; safe to call from many threads on one context.
std::expected<GalleryResponse, GalleryError> call_gallery_api(GalleryContext& ctx, std::string_view method,
                                                              std::string_view path,
                                                              const std::optional<nlohmann::json>& body,
                                                              const std::optional<std::string>& if_match,
                                                              const std::optional<std::string>& idempotency_key,
                                                              bool allow_device_session);

// The two flags of a running upload, set by other threads.
struct UploadControl {
  const std::atomic<bool>& pause;
  const std::atomic<bool>& cancel;
};
inline constexpr int kPausePollMs = 120;

// Holds while paused (polling every 120 ms); Cancelled once the cancel flag is set.
std::expected<void, GalleryError> wait_while_paused(const UploadControl& control);

// Owns a temporary folder: deleted, with everything in it, when the guard goes
// while armed. Deletion failures are ignored.
class TempDirGuard {
 public:
  explicit TempDirGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TempDirGuard(TempDirGuard&& o) noexcept : dir_(std::move(o.dir_)), armed_(o.armed_) { o.armed_ = false; }
  TempDirGuard& operator=(TempDirGuard&&) = delete;
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  ~TempDirGuard();
  const std::filesystem::path& path() const { return dir_; }
  bool armed() const { return armed_; }

 private:
  friend void remove_temp_dir_on_drop(TempDirGuard guard);
  std::filesystem::path dir_;
  bool armed_ = true;
};

// Deletes the folder now and disarms the guard.
void remove_temp_dir_on_drop(TempDirGuard guard);

}  // namespace zs
