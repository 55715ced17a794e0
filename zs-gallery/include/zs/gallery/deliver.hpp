#pragma once
// A whole gallery upload: the service's limits, the local draft saved,
// the photos prepared, then a new gallery on the service (or the saved
// server draft resumed, or a live gallery opened for an append), and the
// hand-over to publishing. The local draft folder keeps everything a
// later run with the same draft id needs to go on where this one stopped.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/upload_progress.hpp"

namespace zs {

inline constexpr int kDraftDeletePolls = 8;
inline constexpr int kDraftDeletePollMs = 350;
inline constexpr std::string_view kPreflightWarning =
    "append/cancel pre-flight returned error (continuing with latest ETag)";

// The request's draft id when it is a canonical UUID after trimming (kept as
// written), else a new lower-case random one.
std::string choose_client_draft_id(const std::optional<std::string>& requested);

// The gallery settings: trimmed texts with their fallbacks, the pricing keys
// only without the device session, `client_draft_id` and `access_mode` only
// when `create_with` names the draft id of a new gallery.
nlohmann::json gallery_settings_body(const GalleryUploadRequest& request, bool device_session,
                                     const std::optional<std::string>& create_with);

// Blocking; events go to `emit` (failures ignored). Cancelled once the
// control's cancel flag stops the preparation or the upload.
std::expected<GalleryUploadResult, GalleryError> deliver_gallery(GalleryContext& ctx, const GalleryUploadRequest& request,
                                                                 const UploadControl& control,
                                                                 const GalleryUploadProgressSink& emit);

}  // namespace zs
