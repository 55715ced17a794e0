#pragma once
// Reads of a gallery already on the service: its state for an append run,
// the assets to remove, the digests of its published photos, and whether a
// storage object has arrived.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

inline constexpr size_t kAssetPageLimit = 1000;
inline constexpr std::string_view kAssetListingLoopText = "Gallery asset listing did not terminate.";
inline constexpr std::string_view kPublishedHashesText = "Cannot verify published photos. Check the server version.";

struct GalleryAppendState {
  std::optional<std::string> etag;
  std::optional<std::string> share_url;
  std::optional<std::string> expires_at;  // unparsed
  std::set<std::string> published_hashes;
  std::set<std::string> names_in_use;
};

// "/galleries/{id}/assets", later pages "?cursor=" + the form-encoded cursor.
std::string asset_page_path(std::string_view gallery_id, const std::optional<std::string>& cursor);

// Follows "next_cursor" from page to page. A cursor that comes back, or a
// listing longer than 1,000 pages, fails with "Gallery asset listing did not
// terminate." instead of paging forever.
class AssetPager {
 public:
  // The cursor of the next page from this answer: none at the end.
  std::expected<std::optional<std::string>, GalleryError> next(const nlohmann::json& page);

 private:
  std::set<std::string> seen_;
  size_t pages_ = 0;
};

// The ready assets of one page: their hashes ("sha256", else the original's
// when "sha256" is absent) and file names.
void add_detail_assets(const nlohmann::json& page, GalleryAppendState& state);
// The asset ids of one page to remove: not "deleted", client id not kept, id a valid path segment.
void add_listed_assets(const nlohmann::json& page, const std::set<std::string>& keep, std::vector<std::string>& out);
// "hashes": 64 hex digits each, lower-cased; any other answer fails.
std::expected<std::set<std::string>, GalleryError> read_published_hashes(const nlohmann::json& body);
// "status" "verifying" or "complete".
bool object_received_from(const nlohmann::json& body);

// GET "/galleries/{id}" and every asset page; a failed page fails the read.
std::expected<GalleryAppendState, GalleryError> fetch_gallery_detail(GalleryContext& ctx, std::string_view gallery_id,
                                                                     bool allow_device);
// The asset ids to remove, page by page; `etag` takes each page's ETag. A
// failed page is the listing's error, not a shorter list.
std::expected<std::vector<std::string>, GalleryError> list_gallery_assets(GalleryContext& ctx, std::string_view gallery_id,
                                                                          const std::set<std::string>& keep,
                                                                          std::optional<std::string>& etag, bool allow_device);
// A device session may carry it when `device` is set or no user session exists.
std::expected<std::set<std::string>, GalleryError> fetch_published_hashes(GalleryContext& ctx, std::string_view gallery_id,
                                                                          bool device);
// POST "/upload-objects/{id}/uploads": true for "verifying" or "complete";
// false for any other answer, a failure or an id that is not a path segment.
bool upload_object_received(GalleryContext& ctx, std::string_view upload_object_id, bool allow_device);

}  // namespace zs
