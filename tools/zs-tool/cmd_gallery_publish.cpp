// The registration and publishing half of a gallery delivery:
// `zs-tool gallery publish --draft D --gallery G --request JSON PREPARED.json
// [--events FILE] [--device]` runs it on the start-up connection for the
// photos `zs-tool prepare` listed (append mode when the request names
// targetGalleryId); `registration-item`, `read-registration` and `manifest`
// show its bodies and readers on their own.
#include <fstream>

#include "gallery_verbs.hpp"
#include "zs/core/link_log.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/publishing.hpp"
#include "zs/gallery/registration.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A photo in the form `zs-tool prepare` prints it.
std::optional<PreparedPhoto> prepared_photo(const nlohmann::json& j) {
  // The types a prepared photo may carry. Line by line the reader assigns the matching entry of
  // this static table, not the parsed string, so mime_type cannot end up referring to a local even
  // if it is a view.
  static constexpr std::string_view kTypes[] = {"image/jpeg", "image/tiff", "image/png"};
  if (!j.is_object()) return std::nullopt;
  try {
    PreparedPhoto p;
    p.client_asset_id = j.at("client_asset_id").get<std::string>();
    // The one optional key: absent and null both leave captured_at unset. The other keys go
    // through at(), which throws when they are missing, and get() throws on a wrong type; either
    // one ends in the catch below.
    if (j.contains("captured_at") && !j["captured_at"].is_null()) p.captured_at = j["captured_at"].get<int64_t>();
    p.source_path = j.at("source_path").get<std::string>();
    p.display_filename = j.at("display_filename").get<std::string>();
    p.master_path = j.at("master_path").get<std::string>();
    p.master_filename = j.at("master_filename").get<std::string>();
    p.master_sha256 = j.at("master_sha256").get<std::string>();
    p.master_byte_size = j.at("master_byte_size").get<uint64_t>();
    std::string type = j.at("mime_type").get<std::string>();
    // A type outside the table leaves mime_type empty, so "image/webp" makes the whole photo
    // unreadable while "image/png" passes.
    for (auto t : kTypes)
      if (t == type) p.mime_type = t;
    if (p.mime_type.empty()) return std::nullopt;
    p.width_px = j.at("width_px").get<uint32_t>();
    p.height_px = j.at("height_px").get<uint32_t>();
    p.preview_path = j.at("preview_path").get<std::string>();
    p.preview_filename = j.at("preview_filename").get<std::string>();
    p.preview_sha256 = j.at("preview_sha256").get<std::string>();
    p.preview_byte_size = j.at("preview_byte_size").get<uint64_t>();
    p.preview_width_px = j.at("preview_width_px").get<uint32_t>();
    p.preview_height_px = j.at("preview_height_px").get<uint32_t>();
    return p;
  } catch (const nlohmann::json::exception&) {
    // A missing key and a wrongly typed value look the same to the callers: no photo, without a
    // word on which key it was.
    return std::nullopt;
  }
}

// {"photos": [...]} as `zs-tool prepare` prints it, or the bare list.
std::optional<std::vector<PreparedPhoto>> prepared_list(const nlohmann::json& j) {
  // An object without "photos" falls through as itself and then fails the array test, so it is
  // refused rather than read as an empty list.
  const nlohmann::json& list = j.is_object() && j.contains("photos") ? j["photos"] : j;
  if (!list.is_array()) return std::nullopt;
  std::vector<PreparedPhoto> out;
  for (const auto& e : list) {
    auto p = prepared_photo(e);
    // One unreadable entry refuses the whole list, so a run cannot go ahead with part of the
    // photos. An empty array is still a valid, empty list.
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  return out;
}

// An unreadable file and malformed JSON both give nullopt. Parsing with exceptions off yields a
// discarded value instead of throwing, hence the is_discarded test.
std::optional<nlohmann::json> json_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Runs in two phases: arguments, request and photo list are checked first, so a usage error needs
// no connection; then it collects target, capabilities, gallery detail and saved state and hands
// them all to register_and_upload_assets.
int verb_publish(const Args& a) {
  const char* usage =
      "usage: gallery publish --draft D --gallery G --request JSON PREPARED.json [--events FILE] [--device]";
  auto p = parse_args(a, {"draft", "gallery", "request", "events"});
  auto draft = p.option("draft"), gallery = p.option("gallery"), request_text = p.option("request");
  // The verb itself is positional[0], so two positionals mean exactly one file, found at
  // positional[1].
  if (p.positional.size() != 2 || !draft || !gallery || !request_text) return usage_error(usage);
  auto request_json = json_argument(*request_text);
  if (!request_json) return usage_error("--request is not JSON");
  auto request = json::decode_value<GalleryUploadRequest>(*request_json);
  if (!request) return usage_error("--request: " + request.error());
  auto listed = json_file(p.positional[1]);
  auto photos = listed ? prepared_list(*listed) : std::nullopt;
  if (!photos) return usage_error("cannot read the prepared photos in " + p.positional[1]);

  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // Without a data root the run simply goes on and the link log is not initialised.
  if (auto root = app_data_root()) init_link_log(*root);
  // The connection's folder is the base for both the draft directory and the saved publication
  // state, so the two belong to the same connection.
  const fs::path conn = (*ctx)->connection->folder;
  auto dir = draft_dir_for_id(conn, *draft);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; a directory that already exists is no
  // error.
  fs::create_directories(*dir, ec);

  PublishTarget target;
  target.client_draft_id = *draft;
  target.gallery_id = *gallery;
  // Only the presence of targetGalleryId selects append mode. The gallery that is worked on is the
  // one named by --gallery.
  target.append = request->targetGalleryId.has_value();
  // Either the request or the --device flag is enough; the flag cannot switch off what the request
  // asks for.
  target.use_device_session = request->useDeviceSession || p.has_flag("device");
  target.draft_folder = *dir;
  // The capabilities are needed before registration, as the run takes them as its limits, and a
  // failed call or an unreadable answer ends the verb before anything is registered.
  auto caps_answer = call_gallery_api(**ctx, "GET", "/capabilities", std::nullopt, std::nullopt, std::nullopt, true);
  if (!caps_answer) return fail_gallery(caps_answer.error());
  auto caps = fetch_server_capabilities(caps_answer->body);
  if (!caps) return fail_gallery(caps.error());
  auto detail = fetch_gallery_detail(**ctx, *gallery, target.use_device_session);
  if (!detail) return fail_gallery(detail.error());
  // Only an append run passes on the share link and expiry the gallery already has; otherwise both
  // stay unset in the target.
  if (target.append) {
    target.known_share_url = detail->share_url;
    target.known_expires_at = detail->expires_at;
  }
  // The etag comes from the detail read just above and goes into the run as a local copy of its
  // own.
  std::optional<std::string> etag = detail->etag;
  // A draft with no loadable state starts from an empty one. The two ids are then set in either
  // case, so the state names this draft and this gallery whatever was saved.
  SavedPublicationState publication = load_publication_state(conn, *draft).value_or(SavedPublicationState{});
  publication.clientDraftId = *draft;
  publication.galleryId = *gallery;

  // The callback from event_lines holds a reference to this stream, so the stream has to be
  // declared before it and outlive the run. Without --events it is never opened and each event is
  // dropped.
  std::ofstream events;
  auto emit = event_lines(events, p.option("events"));
  // This verb never sets either flag itself; they are here because the upload control needs them.
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress progress;
  progress.totalPhotos = photos->size();
  auto r = register_and_upload_assets(**ctx, *request, target, etag, publication, *caps, *photos, control, progress,
                                      emit);
  if (!r) return fail_gallery(r.error());
  return print_answer(*r);
}

// registration-item PREPARED-PHOTO-JSON|-
int verb_registration_item(const Args& a) {
  // The verb name is a[0] and the JSON a[1], hence a size of 2.
  if (a.size() != 2) return usage_error("usage: gallery registration-item JSON|-");
  auto j = json_argument(a[1]);
  auto photo = j ? prepared_photo(*j) : std::nullopt;
  if (!photo) return usage_error("not a prepared photo");
  // The item goes through its text form to become the ordered_json printed here, keeping the key
  // order of that text.
  return print_json(ordered_json::parse(build_asset_registration_item(*photo).dump()));
}

// read-registration [--archive] REPLY|-: a registration reply (or a list of
// them, read in order) as the run's outcome, or an archive registration reply.
int verb_read_registration(const Args& a) {
  auto p = parse_args(a, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery read-registration [--archive] JSON|-");
  auto j = json_argument(p.positional[1]);
  if (!j) return usage_error("not JSON");
  if (p.has_flag("archive")) {
    // A reply from which no object id can be read prints as {"upload_object_id": null}, not as a
    // failure.
    auto object = read_archive_registration_reply(*j);
    return print_json(ordered_json{{"upload_object_id", object ? ordered_json(*object) : ordered_json(nullptr)}});
  }
  // One outcome is handed to each reply in turn, so a list of replies prints as a single combined
  // result, as it would after several registration requests in one run.
  RegistrationOutcome out;
  if (j->is_array())
    for (const auto& reply : *j) read_registration_reply(reply, out);
  else
    read_registration_reply(*j, out);
  return print_json(ordered_json{{"assetIdsByClient", out.assetIdsByClient},
                                 {"previewUploadObjects", out.previewUploadObjects},
                                 {"duplicates", out.duplicates}});
}

// manifest previews|originals PACKED-JSON|-: the "entries" of the archive
// registration for the archive `zs-tool zip` printed.
int verb_manifest(const Args& a) {
  const char* usage = "usage: gallery manifest previews|originals JSON|-";
  if (a.size() != 3 || (a[1] != "previews" && a[1] != "originals")) return usage_error(usage);
  auto j = json_argument(a[2]);
  // contains() is false for anything but an object, so a bare list or a number ends in the usage
  // message here instead of throwing below.
  if (!j || !j->contains("entries") || !(*j)["entries"].is_array()) return usage_error(usage);
  std::vector<ZipEntryRecord> records;
  try {
    // All four keys are required in every entry. One missing key or wrong type discards the whole
    // list, so a manifest is never printed with entries left out.
    for (const auto& e : (*j)["entries"]) {
      ZipEntryRecord r;
      r.key = e.at("key").get<std::string>();
      r.name = e.at("name").get<std::string>();
      r.sha256 = e.at("sha256").get<std::string>();
      r.data_offset = e.at("data_offset").get<uint64_t>();
      records.push_back(std::move(r));
    }
  } catch (const nlohmann::json::exception&) {
    return usage_error(usage);
  }
  // The word was checked above to be one of two, so anything that is not "previews" is "originals"
  // here.
  auto entries = a[1] == "previews" ? previews_manifest_entries(records) : originals_manifest_entries(records);
  return print_json(ordered_json::parse(entries.dump()));
}

}  // namespace

// The name registered here is also what a verb finds as its first argument, which is why the
// argument counts above are one higher than the usage texts suggest.
ZS_GALLERY_VERB("publish", verb_publish,
                "publish --draft D --gallery G --request JSON PREPARED.json [--events FILE] [--device]");
ZS_GALLERY_VERB("registration-item", verb_registration_item, "registration-item JSON|-");
ZS_GALLERY_VERB("read-registration", verb_read_registration, "read-registration [--archive] JSON|-");
ZS_GALLERY_VERB("manifest", verb_manifest, "manifest previews|originals JSON|-");

}  // namespace zs::tool
