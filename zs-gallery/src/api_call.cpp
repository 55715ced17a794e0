/*
 * Sends authorised calls to the gallery service and holds small helpers for uploads: the pause and
 * cancel wait, and the removal of temp folders. A call that is refused for its token is repeated
 * once with a refreshed one.
 */
#include "zs/gallery/api_call.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "zs/gallery/session.hpp"

namespace zs {

std::expected<GalleryResponse, GalleryError> call_gallery_api(GalleryContext& ctx, std::string_view method,
                                                              std::string_view path,
                                                              const std::optional<nlohmann::json>& body,
                                                              const std::optional<std::string>& if_match,
                                                              const std::optional<std::string>& idempotency_key,
                                                              bool allow_device_session) {
  auto token = gallery_access_token(*ctx.connection, allow_device_session);
  if (!token) return std::unexpected(token.error());
  auto r = send_gallery_request(*ctx.client, method, path, token->token, body, if_match, idempotency_key);
  // Only a 401 from the service leads to a retry; success and other failures go straight back.
  if (r || r.error().kind != GalleryErrorKind::Api || r.error().status != 401) return r;
  auto fresh = refresh_gallery_session(*ctx.connection, token->is_device, true, token->token);
  if (!fresh) return std::unexpected(fresh.error());
  // Repeats the same body, If-Match and idempotency key. A second 401 is returned as it is, so
  // there is no loop.
  return send_gallery_request(*ctx.client, method, path, fresh->access_token, body, if_match, idempotency_key);
}

std::expected<void, GalleryError> wait_while_paused(const UploadControl& control) {
  while (control.pause.load()) {
    if (control.cancel.load()) return std::unexpected(GalleryError::cancelled());
    std::this_thread::sleep_for(std::chrono::milliseconds(kPausePollMs));
  }
  // Checked again because a cancel may come without a pause, or just as the pause ends.
  if (control.cancel.load()) return std::unexpected(GalleryError::cancelled());
  return {};
}

TempDirGuard::~TempDirGuard() {
  if (!armed_ || dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void remove_temp_dir_on_drop(TempDirGuard guard) {
  // Disarmed so that the guard's destructor doesn't remove the folder a second time.
  guard.armed_ = false;
  std::error_code ec;
  if (!guard.dir_.empty()) std::filesystem::remove_all(guard.dir_, ec);
}

}  // namespace zs
