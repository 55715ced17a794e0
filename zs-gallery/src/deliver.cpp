/*
 * Delivers a set of photos to the service, either as a new gallery or as more photos for a live
 * one. Delivery::run checks the request, reads the server's limits, prepares the photos in a local
 * draft folder, then opens the target through new_gallery or open_live_gallery, and hands over to
 * the upload and publish step. Publication state is saved along the way under the local draft id,
 * so a later run with the same id can resume the server draft or finish a publication already
 * made. The gallery's ETag passes from one changing call to the next.
 */
#include "zs/gallery/deliver.hpp"

#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/gallery_ids.hpp"
#include "zs/gallery/gallery_prepare.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/publishing.hpp"
#include "zs/gallery/registration.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/upload_names.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/win32/log.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string choose_client_draft_id(const std::optional<std::string>& requested) {
  if (requested) {
    std::string_view id = text::trim_unicode_space(*requested);
    // A requested id that isn't a canonical UUID is replaced by a random one without an error, so
    // the caller must take the id in use from the result.
    if (is_canonical_uuid(id)) return std::string(id);
  }
  return random_uuid_v4();
}

// Serves both creating and updating a gallery. With create_with set, the body also carries the
// draft id and access mode; an update leaves both out, so it doesn't touch them.
Json gallery_settings_body(const GalleryUploadRequest& r, bool device_session,
                           const std::optional<std::string>& create_with) {
  Json body = Json::object();
  std::string_view title = text::trim_unicode_space(r.title);
  // A blank title falls back to the client name, and stays empty if that is blank too.
  if (title.empty()) title = text::trim_unicode_space(r.clientName);
  body["title"] = std::string(title);
  body["client_name"] = std::string(text::trim_unicode_space(r.clientName));
  body["description"] = r.description.value_or("");
  body["author_name"] = r.authorName.value_or("");
  auto locale = normalize_locale(r.locale);
  // A locale that can't be normalised becomes "en" rather than failing the delivery.
  body["locale"] = locale ? *locale : std::string("en");
  std::string_view category = text::trim_unicode_space(r.category);
  body["category"] = category.empty() ? std::string(default_draft_category()) : std::string(category);
  body["print_sales_requested"] = true;
  body["print_credit_minor"] = r.printCreditMinor;
  // Optional settings are left out when unset, instead of being sent as null or as a made-up
  // default.
  if (r.printCreditDays) body["print_credit_days"] = *r.printCreditDays;
  if (r.printCreditFirstOnly) body["print_credit_first_only"] = *r.printCreditFirstOnly;
  if (r.recipientEmail) {
    std::string_view email = text::trim_unicode_space(*r.recipientEmail);
    if (!email.empty()) body["recipient_email"] = std::string(email);
  }
  if (r.quickGallery) body["quick_gallery"] = *r.quickGallery;
  if (r.autoMarketingEnabled) body["auto_marketing_enabled"] = *r.autoMarketingEnabled;
  // Pricing goes out only for a signed-in user. Without a markup, the rounding and product prices
  // are dropped as well, since they travel inside the rule.
  if (r.markupBasisPoints && !device_session) {
    body["markup_basis_points"] = *r.markupBasisPoints;
    // The markup is sent twice: 2500 goes into markup_basis_points and again into a pricing rule
    // of mode "percent".
    Json rule = {{"mode", "percent"}, {"markup_basis_points", *r.markupBasisPoints}};
    if (r.roundToNine) rule["round_to_nine"] = *r.roundToNine;
    if (r.productPrices && !r.productPrices->empty()) rule["product_prices"] = *r.productPrices;
    body["pricing_rule"] = std::move(rule);
  }
  if (create_with) {
    body["client_draft_id"] = *create_with;
    body["access_mode"] = r.accessMode;
  }
  return body;
}

namespace {

GalleryError message(std::string text) { return GalleryError::message(std::move(text)); }

// Copies the request into the form kept on disk under the local draft id. The gallery password is
// not among the copied fields.
SavedGalleryDraft draft_of(const GalleryUploadRequest& r, const std::string& id) {
  SavedGalleryDraft d;
  d.version = 1;
  d.clientDraftId = id;
  d.targetGalleryId = r.targetGalleryId;
  d.sourceFolder = r.sourceFolder;
  d.photoPaths = r.photoPaths;
  d.coverPhotoPath = r.coverPhotoPath;
  d.recommendedPhotoPaths = r.recommendedPhotoPaths;
  d.title = r.title;
  d.clientName = r.clientName;
  d.authorName = r.authorName;
  d.description = r.description;
  d.locale = r.locale;
  d.category = r.category;
  d.accessMode = r.accessMode;
  d.markupBasisPoints = r.markupBasisPoints;
  d.roundToNine = r.roundToNine;
  d.productPrices = r.productPrices;
  d.printCreditMinor = r.printCreditMinor;
  d.printCreditDays = r.printCreditDays;
  d.printCreditFirstOnly = r.printCreditFirstOnly;
  d.recipientEmail = r.recipientEmail;
  d.quickGallery = r.quickGallery;
  d.autoMarketingEnabled = r.autoMarketingEnabled;
  d.useDeviceSession = r.useDeviceSession;
  d.updatedEpochSecs = 0;
  return d;
}

bool api_status(const GalleryError& e, uint16_t status) { return e.kind == GalleryErrorKind::Api && e.status == status; }

// The state of one delivery, shared by its steps. It holds references to the caller's context,
// request, control and sink, which must outlive it.
struct Delivery {
  Delivery(GalleryContext& c, const GalleryUploadRequest& r, const UploadControl& u, const GalleryUploadProgressSink& e)
      : ctx(c), request(r), control(u), emit(e) {}

  GalleryContext& ctx;
  const GalleryUploadRequest& request;
  const UploadControl& control;
  const GalleryUploadProgressSink& emit;
  fs::path connection_folder;
  std::string draft_id;  // the local draft: its folder and the ids of its photos and archives
  std::string server_draft_id;  // what the service knows the gallery's draft as
  fs::path folder;
  // Set when the request asks for the device session or no user is signed in; it then decides the
  // token of the gallery calls and whether pricing is sent.
  bool device = false;
  bool append = false;
  GalleryUploadProgress progress;
  SavedPublicationState publication;
  ServerCapabilities caps;
  std::vector<PreparedPhoto> photos;
  std::string gallery_id;
  // The last version of the gallery seen from the service; change() sends it as If-Match, so a
  // stale value can make the next change fail.
  std::optional<std::string> etag;
  std::optional<std::string> known_share_url, known_expires_at;

  // What the sink throws is swallowed, so a faulty progress display can't stop an upload.
  void send() {
    if (!emit) return;
    try {
      emit(progress);
    } catch (...) {
    }
  }
  // Takes its texts by value because callers may pass progress.stage itself, which is assigned
  // here.
  void step(std::string stage, std::string text) {
    progress.stage = std::move(stage);
    progress.message = std::move(text);
    send();
  }
  // Best effort: a state that couldn't be saved costs the chance to resume but doesn't fail the
  // delivery.
  void save() { (void)save_publication_state(connection_folder, publication); }
  void remove_folder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::expected<GalleryResponse, GalleryError> call(std::string_view method, const std::string& path,
                                                    std::optional<Json> body, const std::optional<std::string>& if_match) {
    return call_gallery_api(ctx, method, path, body, if_match, std::nullopt, device);
  }
  // A call that changes the gallery: the current ETag as If-Match, the reply's ETag taken.
  std::expected<GalleryResponse, GalleryError> change(std::string_view method, const std::string& path, Json body) {
    auto r = call(method, path, std::move(body), etag);
    // A reply without an ETag, or a failed call, leaves the known one in place.
    if (r && r->etag) etag = r->etag;
    return r;
  }
  std::string gallery_path(std::string_view tail = "") const { return fmt::format("/galleries/{}{}", gallery_id, tail); }
  PublishTarget target() const {
    return PublishTarget{draft_id, gallery_id, append, device, folder, known_share_url, known_expires_at};
  }
  std::optional<std::string> remembered_password() const {
    if (!ctx.connection) return std::nullopt;
    return saved_gallery_password(*ctx.connection, gallery_id);
  }

  std::expected<GalleryUploadResult, GalleryError> run();
  std::expected<std::optional<GalleryUploadResult>, GalleryError> new_gallery();
  std::expected<std::optional<GalleryUploadResult>, GalleryError> open_live_gallery();
  std::expected<void, GalleryError> refresh_resumed_draft();
  GalleryUploadResult finish_published(const GalleryResponse& reply);
  void clean_up_cancelled();
};

// Checks come first, from cheap to costly: the request itself, then the server's limits, then the
// prepared files. A step that returns an error ends the run there.
std::expected<GalleryUploadResult, GalleryError> Delivery::run() {
  if (request.photoPaths.empty()) return std::unexpected(message("Select at least one photo to share."));
  append = request.targetGalleryId.has_value();
  // Checked before anything is sent, not after the upload.
  if (!append) ZS_TRY_VOID(check_gallery_password(request));
  draft_id = choose_client_draft_id(request.clientDraftId);
  // The id becomes a folder name and part of the ids sent to the service, so it is checked before
  // either use.
  if (auto ok = check_path_segment(draft_id, "client_draft_id"); !ok)
    return std::unexpected(GalleryError::from_security(ok.error()));
  if (append)
    if (auto ok = check_path_segment(*request.targetGalleryId, "gallery_id"); !ok)
      return std::unexpected(GalleryError::from_security(ok.error()));
  if (!ctx.connection || ctx.connection->folder.empty())
    return std::unexpected(message("Gallery connection is not available."));
  connection_folder = ctx.connection->folder;
  server_draft_id = draft_id;
  device = request.useDeviceSession || !has_user_session(*ctx.connection);

  progress.totalPhotos = request.photoPaths.size();
  step("preparing", "Checking server capabilities\u2026");

  // Allows a device session whatever the delivery itself uses, as the limits are needed before
  // anything else is sent.
  auto offered = ZS_TRY(call_gallery_api(ctx, "GET", "/capabilities", std::nullopt, std::nullopt, std::nullopt, true));
  caps = ZS_TRY(fetch_server_capabilities(offered.body));
  // For an append the limit can't be judged yet, because the photos already in the gallery count
  // too; open_live_gallery checks it.
  if (!append && caps.max_assets_per_gallery && request.photoPaths.size() > *caps.max_assets_per_gallery)
    return std::unexpected(
        message(fmt::format("Selection exceeds the maximum {} photos per gallery.", *caps.max_assets_per_gallery)));

  auto dir = draft_dir_for_id(connection_folder, draft_id);
  if (!dir) return std::unexpected(GalleryError::from_io(dir.error()));
  folder = *dir;
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(GalleryError::from_io(os_error(ec.value())));
  }
  (void)save_gallery_draft(connection_folder, draft_of(request, draft_id));
  // State from an earlier run of this draft is taken over, which lets new_gallery resume it.
  // Without any, the fresh state just gets its id on the next line.
  if (auto saved = load_publication_state(connection_folder, draft_id)) publication = std::move(*saved);
  publication.clientDraftId = draft_id;

  photos = ZS_TRY(prepare_gallery_files(draft_id, request.photoPaths, folder, control, progress, emit));
  // Compared after preparation because the sizes are those of the prepared masters. One photo over
  // the limit fails the whole delivery before a gallery is created or changed.
  if (caps.max_original_bytes)
    for (const auto& p : photos)
      if (p.master_byte_size > *caps.max_original_bytes)
        return std::unexpected(message(fmt::format("'{}' ({} bytes) exceeds server limit of {} bytes per photo.",
                                                   p.master_filename, p.master_byte_size, *caps.max_original_bytes)));

  // Both openers answer in three ways: an error, a finished result that ends the run, or an empty
  // value meaning go on to the upload.
  auto early = append ? open_live_gallery() : new_gallery();
  if (!early) return std::unexpected(std::move(early).error());
  if (*early) return std::move(**early);

  auto result = register_and_upload_assets(ctx, request, target(), etag, publication, caps, photos, control, progress, emit);
  if (result) {
    publication.published = true;
    publication.stage = "done";
    publication.shareUrl = result->shareUrl;
    save();
    // A folder that stays is marked published, and the draft sweep removes it.
    remove_folder();
    return result;
  }
  // After other errors the folder and saved state stay, so the same draft id can pick up where
  // this run stopped.
  if (result.error().kind == GalleryErrorKind::Cancelled) clean_up_cancelled();
  return result;
}

// Creates the gallery, resumes the saved server draft, or finishes a
// publication that a stopped run already made; a value ends the run.
std::expected<std::optional<GalleryUploadResult>, GalleryError> Delivery::new_gallery() {
  step("registering", "Creating gallery draft\u2026");
  // The saved id is put into a request path, so it is checked first; a malformed one is treated as
  // absent.
  if (publication.galleryId && check_path_segment(*publication.galleryId, "gallery_id")) {
    gallery_id = *publication.galleryId;
    auto got = call("GET", gallery_path(), std::nullopt, std::nullopt);
    // If the gallery can't be read, the status is none, neither branch below matches, and a new
    // gallery is requested.
    std::optional<std::string> status = got ? answer::text(got->body, "status") : std::nullopt;
    if (status == "draft" && !publication.published) {
      step(progress.stage, "Resuming saved gallery draft\u2026");
      // The ETag just read is preferred, as the saved one may be older than the gallery.
      etag = got->etag ? got->etag : publication.etag;
      // An earlier run may have registered the draft under a second id, and a cancel must delete
      // it by the id the service knows.
      if (auto known = answer::text(got->body, "client_draft_id"); known && check_path_segment(*known, "client_draft_id"))
        server_draft_id = *known;
      ZS_TRY_VOID(refresh_resumed_draft());
      return std::nullopt;
    }
    // Stopped between the publish call and the end of the run: the gallery is
    // live, and making another one would publish the photos twice.
    if (status == "published" && (publication.published || publication.stage == "publishing"))
      return finish_published(*got);
    // The saved gallery can be neither resumed nor finished, so its id must not leak into later
    // paths.
    gallery_id.clear();
  }

  Json body = gallery_settings_body(request, device, draft_id);
  auto made = call("POST", "/galleries", body, std::nullopt);
  std::optional<std::string> status = made ? answer::text(made->body, "status") : std::nullopt;
  // The service may answer that this draft id is gone (410) or return a gallery that is past being
  // a draft, for example "published". Either way a second request goes out under a fresh id. A
  // reply with no status is accepted as new.
  if ((!made && api_status(made.error(), 410)) || (status && !status->empty() && *status != "draft")) {
    // Only the service's name of the draft changes: the local draft, its
    // folder and the ids of its photos stay, so a rerun finds this gallery.
    server_draft_id = random_uuid_v4();
    body["client_draft_id"] = server_draft_id;
    made = call("POST", "/galleries", body, std::nullopt);
  }
  if (!made) return std::unexpected(std::move(made).error());
  auto id = answer::text(made->body, "id");
  if (!id) return std::unexpected(message("Server did not return gallery id"));
  // The id comes from the service and is built into later paths, so it gets the same check as a
  // local one.
  if (auto ok = check_path_segment(*id, "gallery_id"); !ok) return std::unexpected(GalleryError::from_security(ok.error()));
  gallery_id = *id;
  etag = made->etag;
  // What an earlier gallery of this draft stored or published is not this one's.
  publication.previewsUploaded = false;
  publication.originalsUploaded = false;
  publication.published = false;
  publication.shareUrl.reset();
  publication.galleryId = gallery_id;
  publication.etag = etag;
  publication.stage = "registering";
  // Saved before any photo is uploaded, so a run stopped from here on finds this gallery again
  // instead of creating another.
  save();
  return std::nullopt;
}

// The resumed draft gets the current settings and loses the photos no longer
// selected; any failure ends the run rather than publish stale content.
std::expected<void, GalleryError> Delivery::refresh_resumed_draft() {
  // Passes no draft id, which keeps the creation-only fields out of the update.
  ZS_TRY_VOID(change("PATCH", gallery_path(), gallery_settings_body(request, device, std::nullopt)));
  std::set<std::string> keep;
  // Must hold the ids of all photos in this run, because each asset the listing returns is deleted
  // below.
  for (const auto& p : photos) keep.insert(p.client_asset_id);
  auto stale = ZS_TRY(list_gallery_assets(ctx, gallery_id, keep, etag, device));
  for (const auto& asset : stale) {
    auto gone = change("DELETE", gallery_path("/assets/" + asset), Json::object());
    // A 404 means the photo is already gone, which is the outcome wanted.
    if (!gone && !api_status(gone.error(), 404)) return std::unexpected(std::move(gone).error());
  }
  // Once photos have been removed, the record of uploaded archives no longer fits the gallery.
  // Clearing the flags and hashes keeps the upload step from relying on it.
  if (!stale.empty()) {
    publication.previewsUploaded = false;
    publication.originalsUploaded = false;
    publication.previewsArchiveSha256.reset();
    publication.originalsArchiveSha256.reset();
  }
  return {};
}

// Completes a run that stopped after publishing: it records the publication, marks the state done,
// removes the folder and builds the result without uploading anything.
GalleryUploadResult Delivery::finish_published(const GalleryResponse& reply) {
  if (reply.etag) etag = reply.etag;
  PublicationReply live = read_publication_reply(reply.body);
  std::string share_url = live.share_url.value_or("");
  auto by_path = asset_ids_by_path(photos, publication.assetIdsByClient);
  progress.stage = "done";
  record_publication(ctx, request, target(), share_url, by_path);
  progress.message = "Gallery is live!";
  send();
  publication.published = true;
  publication.stage = "done";
  publication.shareUrl = share_url;
  // Saved before the folder is removed, so a stop in between leaves a state that says published.
  save();
  remove_folder();
  GalleryUploadResult r;
  r.galleryId = gallery_id;
  r.clientDraftId = draft_id;
  r.shareUrl = std::move(share_url);
  r.expiresAt = live.expires_at;
  r.accessMode = request.accessMode;
  // A request in password mode carries the password; otherwise the one remembered for this gallery
  // is given, if there is one.
  r.password = request.accessMode == "password" ? request.password : remembered_password();
  // Counts the photos for which the saved state holds a service id: with 5 photos and ids for 4 of
  // them, the result says 4.
  for (const auto& p : photos)
    if (publication.assetIdsByClient.contains(p.client_asset_id)) ++r.uploadedCount;
  r.skippedDuplicates = progress.skippedDuplicates;
  r.appended = false;
  r.assetIdsByPath = std::move(by_path);
  r.etag = etag;
  return r;
}

// Opens the live gallery for more photos: the pending append cancelled, the
// photos it holds already dropped, the names made unique within it. A value
// ends the run (nothing left to add).
std::expected<std::optional<GalleryUploadResult>, GalleryError> Delivery::open_live_gallery() {
  gallery_id = *request.targetGalleryId;
  GalleryAppendState detail = ZS_TRY(fetch_gallery_detail(ctx, gallery_id, device));
  etag = detail.etag;
  known_share_url = detail.share_url;
  known_expires_at = detail.expires_at;
  if (detail.etag) {
    auto pre = change("POST", gallery_path("/append/cancel"), Json::object());
    // A failed cancel is logged and the append goes on. The gallery is read again because the ETag
    // may have moved, and the next change needs the current one.
    if (!pre) {
      log_warning(fmt::format("{}: gallery_id={} error={}", kPreflightWarning, gallery_id, pre.error().to_string()));
      if (auto fresh = call("GET", gallery_path(), std::nullopt, std::nullopt); fresh && fresh->etag) etag = fresh->etag;
    }
  }
  std::vector<PreparedPhoto> remaining;
  // Compares by content hash, so a photo renamed since its first upload is still recognised as
  // already there.
  for (auto& p : photos)
    if (!detail.published_hashes.contains(p.master_sha256)) remaining.push_back(std::move(p));
  // Must be computed before photos is replaced. Moving elements out leaves the vector's size
  // unchanged, so 10 selected with 7 remaining gives 3 dropped.
  const uint64_t dropped = photos.size() - remaining.size();
  photos = std::move(remaining);
  progress.skippedDuplicates = dropped;
  const uint64_t held = detail.published_hashes.size();
  // Only photos that are really new count: with a limit of 100 and 95 held, 5 more pass and 6 are
  // refused.
  if (caps.max_assets_per_gallery && held + photos.size() > *caps.max_assets_per_gallery)
    return std::unexpected(message(fmt::format("Adding {} photos would exceed the maximum {} photos per gallery (currently {}).",
                                               photos.size(), *caps.max_assets_per_gallery, held)));
  // Every photo is already in the gallery. That is a success with nothing uploaded, so the draft
  // folder goes and the result describes the live gallery.
  if (photos.empty()) {
    remove_folder();
    GalleryUploadResult r;
    r.galleryId = gallery_id;
    r.clientDraftId = draft_id;
    r.shareUrl = known_share_url.value_or("");
    r.expiresAt = known_expires_at;
    r.accessMode = request.accessMode;
    r.password = remembered_password();
    r.uploadedCount = 0;
    r.skippedDuplicates = dropped;
    r.appended = true;
    r.etag = etag;
    return r;
  }
  UploadNameSet used;
  // The live gallery's names go in first, so a new photo with a name already in use there gets
  // another one.
  for (const auto& name : detail.names_in_use) used.insert(name);
  for (auto& p : photos) p.master_filename = unique_upload_filename(p.master_filename, used);
  return std::nullopt;
}

// After a cancel: the server draft deleted (and watched going, without
// giving way to another cancel) or the pending append cancelled; the local
// folder goes either way. Failures here change nothing.
void Delivery::clean_up_cancelled() {
  if (!append) {
    // Uses the service's draft id, which differs from the local one if new_gallery had to register
    // again.
    auto deleted = call("DELETE", fmt::format("/gallery-drafts/{}", server_draft_id), Json{{"include_published", true}},
                        std::nullopt);
    // "purged" means the deletion is complete. Any other reply starts a watch that checks a fixed
    // number of times and then gives up.
    if (deleted && answer::text(deleted->body, "status") != "purged") {
      for (int i = 0; i < kDraftDeletePolls; ++i) {
        (void)sleep_cancellable(std::chrono::milliseconds(kDraftDeletePollMs), nullptr);
        auto got = call("GET", gallery_path(), std::nullopt, std::nullopt);
        // A failed read ends the watch, as it is what a gallery that has gone would give.
        if (!got) break;
        auto status = answer::text(got->body, "status");
        if (status == "deleted" || status == "purged") break;
      }
    }
  } else {
    (void)change("POST", gallery_path("/append/cancel"), Json::object());
  }
  remove_folder();
}

}  // namespace

std::expected<GalleryUploadResult, GalleryError> deliver_gallery(GalleryContext& ctx, const GalleryUploadRequest& request,
                                                                 const UploadControl& control,
                                                                 const GalleryUploadProgressSink& emit) {
  // Each call gets its own Delivery, so nothing carries over between deliveries except what was
  // saved on disk.
  Delivery d(ctx, request, control, emit);
  return d.run();
}

}  // namespace zs
