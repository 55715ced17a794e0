#pragma once
// The wait for the service's checks of an uploaded gallery: the processing
// state polled until it is ready, rejected, cancelled or six hours have passed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/upload_progress.hpp"

namespace zs {

inline constexpr uint64_t kVerificationDeadlineSecs = 21600;

// What one processing answer means: done (ready), failed, or a progress text
// (none: the display stays as it is).
struct ProcessingVerdict {
  bool ready = false;
  std::optional<GalleryError> failure;
  std::optional<std::string> text;
};
ProcessingVerdict evaluate_processing(const nlohmann::json& answer);

// stage "verifying", message `text`, then the event; nothing else changes.
void set_verifying_progress(GalleryUploadProgress& progress, const GalleryUploadProgressSink& emit, std::string text);

// Test builds take the deadline from ZS_TEST_SET=verify_deadline_secs=N.
std::expected<void, GalleryError> await_gallery_verification(GalleryContext& ctx, std::string_view gallery_id,
                                                             bool allow_device, const UploadControl& control,
                                                             GalleryUploadProgress& progress,
                                                             const GalleryUploadProgressSink& emit);

}  // namespace zs
