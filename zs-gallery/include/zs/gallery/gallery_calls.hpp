#pragma once
// The photographer's galleries on the service: the list, deletion, the
// invitation e-mail, the sales preview, curated print offers, and the
// storing of a gallery draft on this PC.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

inline constexpr size_t kGalleryListMaxRequests = 20;

// "/galleries?limit=100", then "&cursor=" + the form-encoded cursor.
std::string gallery_list_path(const std::optional<std::string>& cursor);
// One answer page: items appended in order, skipping non-objects, ids that are
// not a non-empty text and ids seen before. Returns the next cursor (a
// non-empty "next_cursor" text), or none at the end.
std::optional<std::string> read_gallery_list_page(const nlohmann::json& page,
                                                  const std::map<std::string, std::string>& passwords,
                                                  std::set<std::string>& seen, std::vector<GallerySummary>& out);

nlohmann::json invitation_body(std::string_view recipient_email, bool test_only);
// "/galleries/sales-preview" with country (two ASCII letters, upper-cased),
// locale (normalised; an invalid one fails) and markup, each only when given.
std::expected<std::string, GalleryError> sales_preview_path(const std::optional<std::string>& country,
                                                            const std::optional<std::string>& locale,
                                                            const std::optional<int64_t>& markup_basis_points);
nlohmann::json curated_offer_body(const CuratedOfferRequest& request);

// Stores the draft as "drafts/<id>/draft.json" of the connection folder: an
// id that is not a canonical UUID (36 characters, hyphens at 8, 13, 18, 23,
// after trimming) is replaced by a new lower-case one; the id must then pass
// as a path segment (Security error otherwise). Returns the id stored.
std::expected<std::string, GalleryError> store_gallery_draft(const GalleryContext& context, SavedGalleryDraft draft);

// The calls below send through call_gallery_api; a gallery id in a path must
// pass check_path_segment("gallery_id") first, or nothing is sent. An answer
// that is passed on keeps the service's member order.

// At most 20 pages; a failed page is the listing's error. Remembered
// passwords fill `password` where the service gives none.
std::expected<std::vector<GallerySummary>, GalleryError> list_galleries(GalleryContext& ctx);
// DELETE "/galleries/{id}", then POST ".../cleanup" (its failure ignored); the DELETE's body.
std::expected<nlohmann::ordered_json, GalleryError> delete_gallery(GalleryContext& ctx, std::string_view gallery_id);
std::expected<nlohmann::ordered_json, GalleryError> send_gallery_invitation(GalleryContext& ctx,
                                                                            std::string_view gallery_id,
                                                                            std::string_view recipient_email,
                                                                            bool test_only);
std::expected<nlohmann::ordered_json, GalleryError> fetch_sales_preview(
    GalleryContext& ctx, const std::optional<std::string>& country, const std::optional<std::string>& locale,
    const std::optional<int64_t>& markup_basis_points);
// Only under a user session.
std::expected<nlohmann::ordered_json, GalleryError> create_curated_offer(GalleryContext& ctx,
                                                                         const CuratedOfferRequest& request);
// PUT "/price-book" with the payload as the body, as it is; only under a user session.
std::expected<nlohmann::ordered_json, GalleryError> save_price_book(GalleryContext& ctx, const nlohmann::json& payload);

}  // namespace zs
