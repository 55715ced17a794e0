// The service calls of the account, gallery, portal, selection, signing and
// published-gallery reads: each checks what goes into its path, sends through
// call_gallery_api and reads the answer with the readers beside it.
#include <fmt/format.h>

#include "zs/gallery/account_files.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_link.hpp"
#include "zs/gallery/session.hpp"

namespace zs {

namespace {

using nlohmann::json;

// Leaves the two optional arguments of call_gallery_api empty, as no call here needs them, and
// hands `allow_device` on unchanged.
std::expected<GalleryResponse, GalleryError> call(GalleryContext& ctx, std::string_view method, std::string_view path,
                                                  std::optional<json> body, bool allow_device) {
  return call_gallery_api(ctx, method, path, body, std::nullopt, std::nullopt, allow_device);
}

// Takes the response by value so that the body can be moved out; an error goes through as it is.
std::expected<json, GalleryError> body_of(std::expected<GalleryResponse, GalleryError> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(r->body);
}

// The answer as the service wrote it, for the calls whose answer is passed on unchanged.
std::expected<nlohmann::ordered_json, GalleryError> passed_on(std::expected<GalleryResponse, GalleryError> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return ordered_response_body(*r);
}

// Turns a failed segment check into a GalleryError. Callers run it before the request, because the
// id is then joined into the path as plain text.
std::expected<void, GalleryError> check_id(std::string_view id, std::string_view label) {
  if (auto ok = check_path_segment(id, label); !ok) return std::unexpected(GalleryError::from_security(ok.error()));
  return {};
}

// Joins without any escaping, so the id has to be checked beforehand. `rest` brings its own
// leading slash, as in "/cleanup".
std::string gallery_path(std::string_view id, std::string_view rest = {}) {
  return "/galleries/" + std::string(id) + std::string(rest);
}

// Every asset page of a gallery, in order: `on_page` sees each answer.
template <class OnPage>
std::expected<void, GalleryError> walk_asset_pages(GalleryContext& ctx, std::string_view gallery_id, bool allow_device,
                                                   OnPage on_page) {
  // The pager lives for the whole walk, and an empty cursor asks for the first page.
  AssetPager pager;
  std::optional<std::string> cursor;
  for (;;) {
    auto r = call(ctx, "GET", asset_page_path(gallery_id, cursor), std::nullopt, allow_device);
    if (!r) return std::unexpected(std::move(r).error());
    // The page is handed over before the pager has judged it. When the walk ends in an error,
    // `on_page` may already have seen some pages, so what it collected is incomplete.
    on_page(*r);
    auto next = pager.next(r->body);
    if (!next) return std::unexpected(std::move(next).error());
    // Two layers are tested here: the outer one tells failure from success, and an empty cursor
    // inside a success means the last page was reached.
    if (!*next) return {};
    cursor = std::move(*next);
  }
}

}  // namespace

// ---- account ---------------------------------------------------------------------

std::expected<GalleryAccountStatus, GalleryError> fetch_account_status(GalleryContext& ctx, bool ensure_device) {
  // With no saved session of either kind the signed-out status is returned without a request.
  // `ensure_device` skips this test, so the request goes out with a device session allowed.
  if (!ensure_device && !has_user_session(*ctx.connection) && !has_device_session(*ctx.connection))
    return signed_out_account_status();
  auto r = call(ctx, "GET", "/me", std::nullopt, true);
  if (!r) return std::unexpected(std::move(r).error());
  return account_status_from_profile(r->body);
}

std::expected<nlohmann::ordered_json, GalleryError> accept_gallery_terms(GalleryContext& ctx,
                                                                    std::string_view terms_version) {
  return passed_on(call(ctx, "POST", "/me/accept-terms",
                      json{{"accepted", true}, {"terms_version", std::string(terms_version)}}, true));
}

// ---- galleries -------------------------------------------------------------------

std::expected<std::vector<GallerySummary>, GalleryError> list_galleries(GalleryContext& ctx) {
  // Read once before the loop, so that all pages are matched against the same passwords.
  const auto passwords = gallery_passwords_map(*ctx.connection);
  std::set<std::string> seen;
  std::vector<GallerySummary> out;
  std::optional<std::string> cursor;
  // Bounds the number of requests even if the service keeps returning a cursor. Reaching the bound
  // is no error: the galleries gathered so far are returned.
  for (size_t i = 0; i < kGalleryListMaxRequests; ++i) {
    auto r = call(ctx, "GET", gallery_list_path(cursor), std::nullopt, true);
    if (!r) return std::unexpected(std::move(r).error());
    // `seen` and `out` outlive the single page, so the page reader can tell what earlier pages
    // brought and append to one list.
    cursor = read_gallery_list_page(r->body, passwords, seen, out);
    if (!cursor) break;
  }
  return out;
}

std::expected<nlohmann::ordered_json, GalleryError> delete_gallery(GalleryContext& ctx, std::string_view gallery_id) {
  if (auto ok = check_id(gallery_id, "gallery_id"); !ok) return std::unexpected(ok.error());
  auto deleted = passed_on(call(ctx, "DELETE", gallery_path(gallery_id), json::object(), true));
  // The cleanup is requested only after a successful deletion, and a failed deletion returns here
  // with its own error.
  if (!deleted) return deleted;
  (void)call(ctx, "POST", gallery_path(gallery_id, "/cleanup"), json::object(), true);  // its failure is not the deletion's
  return deleted;
}

std::expected<nlohmann::ordered_json, GalleryError> send_gallery_invitation(GalleryContext& ctx,
                                                                        std::string_view gallery_id,
                                                                        std::string_view recipient_email,
                                                                        bool test_only) {
  if (auto ok = check_id(gallery_id, "gallery_id"); !ok) return std::unexpected(ok.error());
  return passed_on(call(ctx, "POST", gallery_path(gallery_id, "/invitation"), invitation_body(recipient_email, test_only), true));
}

std::expected<nlohmann::ordered_json, GalleryError> fetch_sales_preview(
    GalleryContext& ctx, const std::optional<std::string>& country, const std::optional<std::string>& locale,
    const std::optional<int64_t>& markup_basis_points) {
  // The path builder can refuse the options, in which case nothing is sent.
  auto path = sales_preview_path(country, locale, markup_basis_points);
  if (!path) return std::unexpected(std::move(path).error());
  return passed_on(call(ctx, "GET", *path, std::nullopt, true));
}

std::expected<nlohmann::ordered_json, GalleryError> create_curated_offer(GalleryContext& ctx,
                                                                     const CuratedOfferRequest& request) {
  if (auto ok = check_id(request.galleryId, "gallery_id"); !ok) return std::unexpected(ok.error());
  // Unlike deletion and invitation, this call does not allow a device session; neither does saving
  // the price book.
  return passed_on(call(ctx, "POST", gallery_path(request.galleryId, "/curated-offers"), curated_offer_body(request), false));
}

std::expected<nlohmann::ordered_json, GalleryError> save_price_book(GalleryContext& ctx, const json& payload) {
  return passed_on(call(ctx, "PUT", "/price-book", payload, false));
}

// ---- portal and selection links ------------------------------------------------

std::expected<PortalTicket, GalleryError> open_portal_session(GalleryContext& ctx, std::string_view destination,
                                                              const std::optional<json>& parameters) {
  // The destination is used three times: for the body, for whether a device session may be used,
  // and for reading the ticket. All three need the same value.
  auto body = portal_request_body(destination, parameters);
  if (!body) return std::unexpected(std::move(body).error());
  auto r = call(ctx, "POST", "/me/portal-session", std::move(*body), portal_device_allowed(destination));
  if (!r) return std::unexpected(std::move(r).error());
  return read_portal_ticket(r->body, destination);
}

std::expected<json, GalleryError> resolve_selection_link(GalleryContext& ctx, std::string_view link_text) {
  // A link that does not parse ends here without a request. What is sent later is the token's
  // hash, not the token.
  auto link = parse_selection_link(link_text);
  if (!link) return std::unexpected(std::move(link).error());
  return body_of(call(ctx, "GET", selection_request_path(*link), std::nullopt, true));
}

// ---- signing ---------------------------------------------------------------------

std::expected<SignedParts, GalleryError> sign_upload_parts(GalleryContext& ctx, std::string_view upload_id,
                                                           const std::vector<PartToSign>& parts, bool allow_device) {
  // The upload id becomes part of the signing path, so it is checked before the parts are turned
  // into a request body.
  if (auto ok = check_id(upload_id, "upload_id"); !ok) return std::unexpected(ok.error());
  auto r = call(ctx, "POST", "/uploads/" + std::string(upload_id) + "/parts/sign", signing_request_body(parts), allow_device);
  if (!r) return std::unexpected(std::move(r).error());
  return read_signed_parts(r->body);
}

// ---- published galleries -------------------------------------------------------

std::expected<GalleryAppendState, GalleryError> fetch_gallery_detail(GalleryContext& ctx, std::string_view gallery_id,
                                                                     bool allow_device) {
  // Works in two stages: the gallery's own answer gives the share link and expiry, then the asset
  // pages fill in the assets. An error in either stage discards the state, so callers do not get a
  // half-read gallery.
  if (auto ok = check_id(gallery_id, "gallery_id"); !ok) return std::unexpected(ok.error());
  auto r = call(ctx, "GET", gallery_path(gallery_id), std::nullopt, allow_device);
  if (!r) return std::unexpected(std::move(r).error());
  GalleryAppendState state;
  // The starting value. Each asset page that carries an etag replaces it below, so the state ends
  // with the last one seen; a page without one leaves it alone.
  state.etag = r->etag;
  if (const json* pub = r->body.is_object() && r->body.contains("publication") ? &r->body["publication"] : nullptr;
      pub && pub->is_object()) {
    // `contains` has to come first: `pub` points to const JSON, where operator[] must not be used
    // with a key that is absent. The type test then keeps a null or a number from being read as
    // text.
    if (pub->contains("share_url") && (*pub)["share_url"].is_string()) state.share_url = (*pub)["share_url"].get<std::string>();
    if (pub->contains("expires_at") && (*pub)["expires_at"].is_string()) state.expires_at = (*pub)["expires_at"].get<std::string>();
  }
  auto pages = walk_asset_pages(ctx, gallery_id, allow_device, [&](const GalleryResponse& page) {
    if (page.etag) state.etag = page.etag;
    add_detail_assets(page.body, state);
  });
  if (!pages) return std::unexpected(std::move(pages).error());
  return state;
}

// Returns the asset ids as one list over all pages, with `keep` handed to the page reader. `etag`
// is both input and output: it keeps the caller's value until a page brings a new one, and a
// replacement stays in place even if a later page fails.
std::expected<std::vector<std::string>, GalleryError> list_gallery_assets(GalleryContext& ctx, std::string_view gallery_id,
                                                                          const std::set<std::string>& keep,
                                                                          std::optional<std::string>& etag, bool allow_device) {
  std::vector<std::string> out;
  auto pages = walk_asset_pages(ctx, gallery_id, allow_device, [&](const GalleryResponse& page) {
    if (page.etag) etag = page.etag;
    add_listed_assets(page.body, keep, out);
  });
  if (!pages) return std::unexpected(std::move(pages).error());
  return out;
}

std::expected<std::set<std::string>, GalleryError> fetch_published_hashes(GalleryContext& ctx, std::string_view gallery_id,
                                                                          bool device) {
  if (auto ok = check_id(gallery_id, "gallery_id"); !ok) return std::unexpected(ok.error());
  // Without a user session a device session is allowed even if the caller did not ask for it. With
  // a user session the caller's choice stands: `device` false then gives false.
  bool allow_device = device || !has_user_session(*ctx.connection);
  auto r = call(ctx, "GET", gallery_path(gallery_id, "/published-hashes"), std::nullopt, allow_device);
  if (!r) return std::unexpected(std::move(r).error());
  return read_published_hashes(r->body);
}

// Folds every failure into false: a refused id, a failed request and an answer that does not
// report receipt look the same. So true confirms the object, while false does not prove that it is
// missing.
bool upload_object_received(GalleryContext& ctx, std::string_view upload_object_id, bool allow_device) {
  if (!check_path_segment(upload_object_id, "upload_object_id")) return false;
  auto r = call(ctx, "POST", "/upload-objects/" + std::string(upload_object_id) + "/uploads", json::object(), allow_device);
  return r && object_received_from(r->body);
}

}  // namespace zs
