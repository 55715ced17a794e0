#pragma once
// The second half of a gallery upload: the photos registered in batches,
// "Previews.zip" and "Originals.zip" packed in the draft folder and sent as
// storage objects (an archive the service already stores from an earlier run
// of the draft is skipped), the service's checks awaited, then the gallery
// published or the append completed, and the password, the folder's gallery
// and the link-log records written. State saves and those records never stop
// the run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/upload_progress.hpp"
#include "zs/imaging/gallery_photo.hpp"

namespace zs {

inline constexpr std::string_view kPreviewsArchiveName = "Previews.zip";
inline constexpr std::string_view kOriginalsArchiveName = "Originals.zip";
inline constexpr size_t kMinGalleryPasswordChars = 8;

// The gallery a run delivers to, and what the caller already knows of it.
struct PublishTarget {
  std::string client_draft_id;
  std::string gallery_id;
  bool append = false;  // photos added to a live gallery
  bool use_device_session = false;
  std::filesystem::path draft_folder;  // where the archives are written
  std::optional<std::string> known_share_url;   // append mode: the live gallery's
  std::optional<std::string> known_expires_at;
};

// Unicode scalar values of UTF-8 text.
size_t unicode_scalar_count(std::string_view utf8);

// Removes "Previews.partial-*" and "Originals.partial-*" that a stopped run
// left in the draft folder; failures are ignored.
void remove_partial_archives(const std::filesystem::path& draft_folder);

// Password mode ("password" exactly) needs a password of at least 8
// characters: Message "Gallery password must be at least 8 characters.".
std::expected<void, GalleryError> check_gallery_password(const GalleryUploadRequest& request);

// The records of a published gallery: its password remembered (password mode,
// not for an append), the source folder's gallery, a link-log record per
// photo. Failures are ignored.
void record_publication(GalleryContext& ctx, const GalleryUploadRequest& request, const PublishTarget& target,
                        const std::string& share_url, const std::map<std::string, std::string>& asset_ids_by_path);

// `etag` and `publication` are updated in place as the run goes; the
// publication state is saved after each milestone (a failed save is ignored).
std::expected<GalleryUploadResult, GalleryError> register_and_upload_assets(
    GalleryContext& ctx, const GalleryUploadRequest& request, const PublishTarget& target,
    std::optional<std::string>& etag, SavedPublicationState& publication, const ServerCapabilities& capabilities,
    const std::vector<PreparedPhoto>& photos, const UploadControl& control, GalleryUploadProgress& progress,
    const GalleryUploadProgressSink& emit);

}  // namespace zs
