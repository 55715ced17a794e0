/*
 * Takes prepared photos to a live gallery, either a new one or an append to an existing one.
 * register_and_upload_assets builds a Run, whose go() registers the photos, packs the archives,
 * uploads previews and then originals, waits for verification, and publishes or completes.
 * Changing calls hand the current ETag on from one to the next, so they must run one after
 * another. The publication state is saved along the way for a run that gets stopped, and local
 * records are written once the gallery is live.
 */
#include "zs/gallery/publishing.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "zs/core/link_log.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/gallery_ids.hpp"
#include "zs/gallery/object_upload.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/registration.hpp"
#include "zs/gallery/verification.hpp"
#include "zs/gallery/zip_writer.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx), which gives one per character:
// "é" is C3 A9 and counts 1. The count is right only for valid UTF-8.
size_t unicode_scalar_count(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Clears leftovers of packing: an archive name X.zip gives the prefix "X.partial-". Errors are
// swallowed, so a missing folder simply leaves nothing to do.
void remove_partial_archives(const fs::path& draft_folder) {
  const std::string prefixes[] = {fs::path(kPreviewsArchiveName).stem().string() + ".partial-",
                                  fs::path(kOriginalsArchiveName).stem().string() + ".partial-"};
  std::error_code ec;
  // Collected first and deleted afterwards, because the standard leaves open whether a running
  // iterator sees a change to its folder.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(draft_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (const auto& prefix : prefixes)
      if (name.starts_with(prefix)) stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove(p, ec);
}

namespace {

// What differs between the two archives.
struct ArchiveKind {
  std::string_view kind;     // of the client archive id
  std::string_view route;    // under the gallery (or its append routes)
  std::string_view missing;  // the reply lacks its upload object id
  std::string_view stage;    // of the publication state once registered
  bool previews = false;
  // The pointers to members let one upload_archive serve both archives: publication.*k.sha256 is
  // previewsArchiveSha256 with kPreviews and originalsArchiveSha256 with kOriginals.
  bool SavedPublicationState::*uploaded;
  std::optional<std::string> SavedPublicationState::*client_archive_id;
  std::optional<std::string> SavedPublicationState::*object_id;
  std::optional<std::string> SavedPublicationState::*sha256;
  uint64_t GalleryUploadProgress::*uploaded_bytes;
};

// Filled by position, so the values must keep the order of the fields in ArchiveKind; two swapped
// pointers of the same type would still compile.
const ArchiveKind kPreviews{"previews",
                            "/preview-archives",
                            "Missing preview upload_object_id",
                            "uploading_previews",
                            true,
                            &SavedPublicationState::previewsUploaded,
                            &SavedPublicationState::previewsClientArchiveId,
                            &SavedPublicationState::previewsUploadObjectId,
                            &SavedPublicationState::previewsArchiveSha256,
                            &GalleryUploadProgress::previewsUploadedBytes};
const ArchiveKind kOriginals{"originals",
                             "/archives",
                             "Missing originals upload_object_id",
                             "uploading_originals",
                             false,
                             &SavedPublicationState::originalsUploaded,
                             &SavedPublicationState::originalsClientArchiveId,
                             &SavedPublicationState::originalsUploadObjectId,
                             &SavedPublicationState::originalsArchiveSha256,
                             &GalleryUploadProgress::originalsUploadedBytes};

GalleryError message(std::string text) { return GalleryError::message(std::move(text)); }

struct Run {
  // These refer to the caller's objects: changes to etag, publication and progress reach the
  // caller even when the run fails, and a Run must not outlive them.
  GalleryContext& ctx;
  const GalleryUploadRequest& request;
  const PublishTarget& target;
  std::optional<std::string>& etag;
  SavedPublicationState& publication;
  const ServerCapabilities& caps;
  const UploadControl& control;
  GalleryUploadProgress& progress;
  const GalleryUploadProgressSink& emit;
  // Grows over all registration batches; later steps take asset ids, duplicates and preview upload
  // objects from it.
  RegistrationOutcome outcome;

  void send() {
    if (emit) emit(progress);
  }
  void step(std::string stage, std::string text) {
    progress.stage = std::move(stage);
    progress.message = std::move(text);
    send();
  }
  // A failed save leaves the previous state on disk; the run goes on.
  void save() {
    if (ctx.connection) (void)save_publication_state(ctx.connection->folder, publication);
  }
  std::string path(std::string_view tail, bool append_route) const {
    return fmt::format("/galleries/{}{}{}", target.gallery_id, append_route ? "/append" : "", tail);
  }
  // A call that changes the gallery: the current ETag as If-Match, the reply's ETag taken.
  std::expected<GalleryResponse, GalleryError> change(std::string_view method, const std::string& p, Json body) {
    auto r = call_gallery_api(ctx, method, p, body, etag, std::nullopt, target.use_device_session);
    // A failed call or a reply without an ETag leaves the last known one in place for the next
    // If-Match.
    if (r && r->etag) etag = r->etag;
    return r;
  }
  std::optional<std::string> remembered_password() const {
    if (!ctx.connection) return std::nullopt;
    return saved_gallery_password(*ctx.connection, target.gallery_id);
  }

  std::expected<void, GalleryError> upload_archive(const PackedZipArchive& archive, const ArchiveKind& k,
                                                   UploadProgressSink& sink) {
    // An upload is skipped only for a new gallery, when the saved state has it as done with the
    // same hash and the service confirms the object. The question to the service stands last, so
    // it is asked only when the saved state already matches.
    if (!target.append && publication.*k.uploaded && publication.*k.sha256 == archive.sha256 &&
        publication.*k.object_id &&
        upload_object_received(ctx, *(publication.*k.object_id), target.use_device_session)) {
      // Counts the skipped archive as sent, so its progress reaches the total.
      progress.*k.uploaded_bytes = archive.size;
      send();
      return {};
    }
    std::string id = client_archive_id(k.kind, target.client_draft_id, archive.sha256);
    Json manifest = k.previews ? previews_manifest_entries(archive.entries) : originals_manifest_entries(archive.entries);
    auto reply = ZS_TRY(change("POST", path(k.route, target.append),
                               archive_registration_body(id, archive.size, archive.sha256, std::move(manifest))));
    auto object = read_archive_registration_reply(reply.body);
    if (!object) return std::unexpected(message(std::string(k.missing)));
    // Saved before the upload starts, so that the object id and hash are on disk if the run stops.
    // The uploaded flag is set after the transfer has succeeded, and go() writes it with its next
    // save.
    publication.etag = etag;
    publication.stage = k.stage;
    publication.*k.client_archive_id = id;
    publication.*k.object_id = *object;
    publication.*k.sha256 = archive.sha256;
    if (k.previews) publication.assetIdsByClient = outcome.assetIdsByClient;
    save();
    ZS_TRY_VOID(upload_storage_object(ctx, *object, archive.path, archive.size, caps.part_size_bytes,
                                      caps.max_signed_parts_per_request, caps.upload_hosts, target.use_device_session,
                                      control, sink));
    publication.*k.uploaded = true;
    return {};
  }

  std::expected<PackedZipArchive, GalleryError> pack(std::string_view name, const std::vector<ZipSourceEntry>& entries,
                                                     std::optional<DosDateTime> fixed_time, std::string_view label) {
    auto packed = write_zip_archive(target.draft_folder / name, entries, &control.cancel, fixed_time);
    if (!packed) {
      // The flag is looked at as well as the error kind, so that a cancel that surfaces as another
      // I/O error isn't reported as a disk failure.
      if (packed.error().kind == IoErrorKind::interrupted || control.cancel.load())
        return std::unexpected(GalleryError::cancelled());
      return std::unexpected(GalleryError::from_io(packed.error()));
    }
    // The packed size is known only now, so the limit is checked after writing but before the
    // archive is registered. Without a server limit no size is refused.
    if (caps.max_archive_bytes && packed->size > *caps.max_archive_bytes)
      return std::unexpected(message(fmt::format("{} archive ({} bytes) exceeds server limit ({} bytes).", label,
                                                 packed->size, *caps.max_archive_bytes)));
    return std::move(*packed);
  }

  GalleryUploadResult result(std::map<std::string, std::string> by_path, uint64_t uploaded, std::string share_url,
                             std::optional<std::string> expires_at, std::optional<std::string> password) const {
    GalleryUploadResult r;
    r.galleryId = target.gallery_id;
    r.clientDraftId = target.client_draft_id;
    r.shareUrl = std::move(share_url);
    r.expiresAt = std::move(expires_at);
    r.accessMode = request.accessMode;
    r.password = std::move(password);
    r.uploadedCount = uploaded;
    r.skippedDuplicates = progress.skippedDuplicates;
    r.appended = target.append;
    r.assetIdsByPath = std::move(by_path);
    r.etag = etag;
    return r;
  }

  std::expected<GalleryUploadResult, GalleryError> go(const std::vector<PreparedPhoto>& photos);
};

std::expected<GalleryUploadResult, GalleryError> Run::go(const std::vector<PreparedPhoto>& photos) {
  const bool append = target.append;
  const bool device = target.use_device_session;
  step("registering", fmt::format("Registering {} photos\u2026", photos.size()));

  // The lower bound of 1 keeps the loop moving if the server says 0. With a batch size of 100, 250
  // photos go as 100, 100 and 50.
  const size_t per_batch = static_cast<size_t>(std::clamp<uint64_t>(caps.max_assets_per_request, 1, kMaxAssetsPerRequest));
  for (size_t first = 0; first < photos.size(); first += per_batch) {
    ZS_TRY_VOID(wait_while_paused(control));
    std::vector<PreparedPhoto> batch(photos.begin() + static_cast<std::ptrdiff_t>(first),
                                     photos.begin() + static_cast<std::ptrdiff_t>(std::min(photos.size(), first + per_batch)));
    auto reply = ZS_TRY(change("POST", path("/assets/batch", append), asset_registration_batch(batch)));
    read_registration_reply(reply.body, outcome);
  }

  progress.skippedDuplicates += outcome.duplicates.size();
  auto by_path = asset_ids_by_path(photos, outcome.assetIdsByClient);
  std::vector<PreparedPhoto> remaining;
  for (const auto& p : photos)
    if (!outcome.duplicates.contains(p.client_asset_id)) remaining.push_back(p);

  // When every photo is a duplicate, an append is cancelled and reported as done with the link
  // known before, while a new gallery would be empty and fails. The result of the cancel call is
  // ignored, as the run ends here either way.
  if (remaining.empty()) {
    if (!append) return std::unexpected(message("No uploadable photos remained after server registration."));
    (void)change("POST", path("/cancel", true), Json::object());
    step("done", "All selected photos are already in this gallery.");
    return result(std::move(by_path), 0, target.known_share_url.value_or(""), target.known_expires_at,
                  remembered_password());
  }
  // A photo the service answered without an asset id would be in neither archive.
  for (const auto& p : remaining)
    if (!outcome.assetIdsByClient.contains(p.client_asset_id))
      return std::unexpected(message(fmt::format("Server did not register {}.", p.display_filename)));

  step("packing", "Packing Previews.zip & Originals.zip\u2026");
  // Runs before either archive is packed, so that it can't hit a file of this run.
  remove_partial_archives(target.draft_folder);
  auto preview_entries = preview_zip_entries(remaining, outcome.assetIdsByClient);
  auto original_entries = original_zip_entries(remaining, outcome.assetIdsByClient);
  std::optional<PackedZipArchive> previews;
  // The fixed time keeps the moment of packing out of the previews archive. The same previews can
  // then give the same hash again, which upload_archive needs to skip a finished upload.
  if (caps.preview_archive_uploads)
    previews = ZS_TRY(pack(kPreviewsArchiveName, preview_entries, kPreviewsZipTime, "Previews"));
  ZS_TRY_VOID(wait_while_paused(control));
  PackedZipArchive originals = ZS_TRY(pack(kOriginalsArchiveName, original_entries, std::nullopt, "Originals"));

  ZS_TRY_VOID(wait_while_paused(control));
  if (previews) {
    progress.previewsTotalBytes = previews->size;
  } else {
    // Without a previews archive the previews go up one by one, so the total is the sum of their
    // sizes.
    uint64_t sum = 0;
    for (const auto& p : remaining) sum += p.preview_byte_size;
    progress.previewsTotalBytes = sum;
  }
  progress.originalsTotalBytes = originals.size;
  send();
  // The sinks of both uploads share this total and one start time. They hold its address, so it
  // must live until the last upload is done.
  uint64_t run_total = 0;
  const auto started = std::chrono::steady_clock::now();
  auto sink = [&](UploadProgressSink::Counter counter, bool refresh_paused) {
    UploadProgressSink s;
    s.record = &progress;
    s.counter = counter;
    s.refresh_paused = refresh_paused;
    s.run_total = &run_total;
    s.run_started = started;
    s.pause = &control.pause;
    s.emit = emit;
    return s;
  };

  step("uploading_previews", "Uploading gallery previews\u2026");
  if (previews) {
    UploadProgressSink s = sink(UploadProgressSink::Counter::Previews, true);
    ZS_TRY_VOID(upload_archive(*previews, kPreviews, s));
    save();
  } else {
    UploadProgressSink s = sink(UploadProgressSink::Counter::Previews, false);
    for (const auto& p : remaining) {
      auto object = outcome.previewUploadObjects.find(p.client_asset_id);
      // A photo for which the service named no preview upload object is passed over without an
      // error.
      if (object == outcome.previewUploadObjects.end()) continue;
      ZS_TRY_VOID(upload_storage_object(ctx, object->second, p.preview_path, p.preview_byte_size, caps.part_size_bytes,
                                        caps.max_signed_parts_per_request, caps.upload_hosts, device, control, s));
    }
  }

  step("uploading_originals", "Uploading Originals.zip\u2026");
  {
    UploadProgressSink s = sink(UploadProgressSink::Counter::Originals, true);
    ZS_TRY_VOID(upload_archive(originals, kOriginals, s));
  }

  // The save below also puts the originals' uploaded flag on disk, which was set after
  // upload_archive's own save.
  publication.stage = "verifying";
  save();
  step("verifying", "Verifying gallery files on server\u2026");
  // Publishing waits until this call succeeds; on an error the run ends with the stage left at
  // "verifying".
  ZS_TRY_VOID(await_gallery_verification(ctx, target.gallery_id, device, control, progress, emit));

  step("publishing", append ? "Adding photos to live gallery\u2026" : "Publishing client gallery\u2026");
  const bool password_mode = request.accessMode == "password";
  std::string share_url;
  std::optional<std::string> expires_at;
  if (!append) {
    std::optional<std::string> policy_password;
    if (password_mode) {
      // A missing or short password stops the run here, ahead of the policy call.
      ZS_TRY_VOID(check_gallery_password(request));
      policy_password = request.password;
    }
    // Access policy, cover and recommended photos go in before the publish call, so the gallery
    // goes live with them in place.
    ZS_TRY_VOID(change("PUT", path("/access-policy", false), access_policy_body(policy_password)));
    Json update = gallery_update_body(request.coverPhotoPath, request.recommendedPhotoPaths, by_path);
    if (!update.empty()) ZS_TRY_VOID(change("PATCH", path("", false), std::move(update)));
    // A run stopped after this point finishes the publication instead of making a second gallery.
    publication.stage = "publishing";
    save();
    auto reply = ZS_TRY(change("POST", path("/publish", false), Json{{"send_email", false}}));
    auto pub = read_publication_reply(reply.body);
    share_url = pub.share_url.value_or("");
    expires_at = pub.expires_at;
  } else {
    // The live gallery may have changed during upload and verification, which would make the held
    // ETag stale and the If-Match fail. If this read fails, the old ETag is tried.
    if (auto fresh = call_gallery_api(ctx, "GET", path("", false), std::nullopt, std::nullopt, std::nullopt, device);
        fresh && fresh->etag)
      etag = fresh->etag;
    auto reply = ZS_TRY(change("POST", path("/complete", true), Json::object()));
    auto pub = read_publication_reply(reply.body);
    share_url = pub.share_url ? *pub.share_url : target.known_share_url.value_or("");
    expires_at = pub.expires_at ? pub.expires_at : target.known_expires_at;
  }

  // Not sent yet: the local records are written first, and one send then shows stage and message
  // together.
  progress.stage = "done";
  record_publication(ctx, request, target, share_url, by_path);
  progress.message = "Gallery is live!";
  send();
  // The password just set for a new gallery, otherwise the remembered one, which needs a
  // connection.
  std::optional<std::string> password = !append && password_mode ? request.password : remembered_password();
  return result(std::move(by_path), remaining.size(), std::move(share_url), std::move(expires_at), std::move(password));
}

}  // namespace

std::expected<void, GalleryError> check_gallery_password(const GalleryUploadRequest& request) {
  if (request.accessMode != "password") return {};
  // Characters are counted, not bytes: "pässwor" takes 8 bytes but has 7 characters and is
  // refused.
  if (!request.password || unicode_scalar_count(*request.password) < kMinGalleryPasswordChars)
    return std::unexpected(message("Gallery password must be at least 8 characters."));
  return {};
}

// The gallery is already live when go() calls this, so failures to save the password or folder
// mapping are ignored. Those two need a connection, the export records don't.
void record_publication(GalleryContext& ctx, const GalleryUploadRequest& request, const PublishTarget& target,
                        const std::string& share_url, const std::map<std::string, std::string>& asset_ids_by_path) {
  // An append leaves the gallery's access as it was, and so its remembered password.
  if (!target.append && request.accessMode == "password" && request.password && !request.password->empty() &&
      ctx.connection)
    (void)remember_gallery_password(*ctx.connection, target.gallery_id, target.client_draft_id, *request.password);
  if (request.sourceFolder && !request.sourceFolder->empty() && ctx.connection) {
    std::string_view title = text::trim_unicode_space(request.title);
    // A title that is blank after trimming gives way to the client's name.
    if (title.empty()) title = text::trim_unicode_space(request.clientName);
    std::optional<std::string> mapped_url;
    if (!share_url.empty()) mapped_url = share_url;
    (void)save_folder_mapping(*ctx.connection, fs::path(*request.sourceFolder), target.gallery_id, title, mapped_url);
  }
  for (const auto& [photo, asset] : asset_ids_by_path) record_gallery_export(fs::path(photo), asset);
}

std::expected<GalleryUploadResult, GalleryError> register_and_upload_assets(
    GalleryContext& ctx, const GalleryUploadRequest& request, const PublishTarget& target,
    std::optional<std::string>& etag, SavedPublicationState& publication, const ServerCapabilities& capabilities,
    const std::vector<PreparedPhoto>& photos, const UploadControl& control, GalleryUploadProgress& progress,
    const GalleryUploadProgressSink& emit) {
  // The id goes into every path of the run.
  if (auto ok = check_path_segment(target.gallery_id, "gallery_id"); !ok)
    return std::unexpected(GalleryError::from_security(ok.error()));
  // Filled in the order of Run's members; the last {} is the outcome, which starts empty for each
  // run.
  Run run{ctx, request, target, etag, publication, capabilities, control, progress, emit, {}};
  return run.go(photos);
}

}  // namespace zs
