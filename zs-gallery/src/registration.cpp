/*
 * Builds the JSON bodies that register prepared photos, their ZIP archives and the gallery
 * settings, and reads the replies into plain maps and optionals. The client asset id ties the
 * steps together: it goes out with each batch item, comes back beside the service's asset id, and
 * the map made from those pairs then decides which photos enter a ZIP and which local paths can be
 * named as cover or recommendation. Photos and paths without an asset id are passed over rather
 * than reported. No request is sent here; callers send the bodies and hand in the replies.
 */
#include "zs/gallery/registration.hpp"

#include "answer_json.hpp"
#include "zs/win32/text.hpp"

namespace zs {

using nlohmann::json;

// The preview's type, orientation and colour profile are constants here, so the preview file must
// already have been made that way. The original's values come from the prepared photo.
json build_asset_registration_item(const PreparedPhoto& p) {
  json original = {{"filename", p.master_filename},   {"mime_type", std::string(p.mime_type)},
                   {"byte_size", p.master_byte_size}, {"sha256", p.master_sha256},
                   {"width_px", uint64_t{p.width_px}}, {"height_px", uint64_t{p.height_px}}};
  // With no capture time the member is left out altogether, not sent as null.
  if (p.captured_at) original["captured_at"] = *p.captured_at;
  json preview = {{"mime_type", "image/webp"},
                  {"byte_size", p.preview_byte_size},
                  {"sha256", p.preview_sha256},
                  {"width_px", uint64_t{p.preview_width_px}},
                  {"height_px", uint64_t{p.preview_height_px}},
                  {"orientation", 1},
                  {"color_profile", "sRGB"}};
  return {{"client_asset_id", p.client_asset_id},
          {"display_filename", p.display_filename},
          {"profile", kAssetProfile},
          {"original", std::move(original)},
          {"preview", std::move(preview)}};
}

json asset_registration_batch(const std::vector<PreparedPhoto>& photos) {
  // Starting from an array makes an empty photo list go out as "items": [] and not as null.
  json items = json::array();
  for (const auto& p : photos) items.push_back(build_asset_registration_item(p));
  return {{"items", std::move(items)}};
}

// Adds to `out` without clearing it, so the replies of several batches can be gathered in one
// outcome. A client id met again takes the later asset id.
void read_registration_reply(const json& reply, RegistrationOutcome& out) {
  const json* items = answer::member(reply, "items");
  if (!items || !items->is_array()) return;
  for (const auto& e : *items) {
    if (!e.is_object()) continue;
    std::string client = answer::text(e, "client_asset_id").value_or("");
    std::string asset = answer::text(e, "asset_id").value_or("");
    std::string preview = answer::text(e, "preview_upload_object_id").value_or("");
    bool duplicate = answer::boolean(e, "duplicate") == true;
    // An item is of use only as a pair of ids. One that lacks either is dropped, and the rest of
    // the reply still counts.
    if (client.empty() || asset.empty()) continue;
    out.assetIdsByClient[client] = asset;
    // An item without a preview upload object keeps its asset id; it just has no entry in this
    // map.
    if (!preview.empty()) out.previewUploadObjects[client] = preview;
    if (duplicate) out.duplicates.insert(client);
  }
}

std::string photo_path_text(const PreparedPhoto& photo) { return text::utf8_lossy(photo.source_path.native()); }

// Changes the key from client asset id to source path. The keys are in the lossy UTF-8 form of
// photo_path_text, so a lookup has to use the same form to match. If two photos share a path, the
// later one wins.
std::map<std::string, std::string> asset_ids_by_path(const std::vector<PreparedPhoto>& photos,
                                                     const std::map<std::string, std::string>& by_client) {
  std::map<std::string, std::string> out;
  for (const auto& p : photos)
    if (auto it = by_client.find(p.client_asset_id); it != by_client.end()) out[photo_path_text(p)] = it->second;
  return out;
}

namespace {

// Shared by the preview and original lists, which differ just in the name and source that `pick`
// returns. The order of `remaining` is kept, and photos without an asset id are skipped, so the
// result can be shorter than the input.
template <class Pick>
std::vector<ZipSourceEntry> entries(const std::vector<PreparedPhoto>& remaining,
                                    const std::map<std::string, std::string>& by_client, Pick pick) {
  std::vector<ZipSourceEntry> out;
  for (const auto& p : remaining) {
    auto it = by_client.find(p.client_asset_id);
    if (it == by_client.end()) continue;
    auto [name, source] = pick(p);
    out.push_back({it->second, name, source});
  }
  return out;
}

// `offsets` adds the byte offset of each entry's data: the originals' manifest carries it, the
// previews' does not.
json manifest(const std::vector<ZipEntryRecord>& records, bool offsets) {
  json list = json::array();
  for (const auto& r : records) {
    json e = {{"asset_id", r.key}, {"filename", r.name}, {"sha256", r.sha256}};
    if (offsets) e["byte_offset"] = r.data_offset;
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace

std::vector<ZipSourceEntry> preview_zip_entries(const std::vector<PreparedPhoto>& remaining,
                                                const std::map<std::string, std::string>& by_client) {
  return entries(remaining, by_client, [](const PreparedPhoto& p) { return std::pair{p.preview_filename, p.preview_path}; });
}

std::vector<ZipSourceEntry> original_zip_entries(const std::vector<PreparedPhoto>& remaining,
                                                 const std::map<std::string, std::string>& by_client) {
  return entries(remaining, by_client, [](const PreparedPhoto& p) { return std::pair{p.master_filename, p.master_path}; });
}

json previews_manifest_entries(const std::vector<ZipEntryRecord>& records) { return manifest(records, false); }
json originals_manifest_entries(const std::vector<ZipEntryRecord>& records) { return manifest(records, true); }

// `entries` is the manifest array, taken by value and moved into the body; the name hides the
// template above.
json archive_registration_body(const std::string& client_archive_id, uint64_t byte_size, const std::string& sha256,
                               json entries) {
  return {{"client_archive_id", client_archive_id},
          {"mime_type", "application/zip"},
          {"byte_size", byte_size},
          {"sha256", sha256},
          {"entries", std::move(entries)}};
}

std::optional<std::string> read_archive_registration_reply(const json& reply) {
  return answer::text(reply, "upload_object_id");
}

std::vector<std::string> pick_recommended_asset_ids(const std::vector<std::string>& paths,
                                                    const std::map<std::string, std::string>& by_path) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    // The limit counts ids found, not paths tried. Of seven paths with the second unknown, the
    // first, third, fourth, fifth and sixth are taken and the seventh is not looked up. A path
    // given twice uses two places.
    if (out.size() == 5) break;
    if (auto it = by_path.find(p); it != by_path.end()) out.push_back(it->second);
  }
  return out;
}

// A member is written just when there is something to set: an unknown cover path or a list that
// yields no ids leaves its member out, so the body can be {}.
json gallery_update_body(const std::optional<std::string>& cover_path, const std::vector<std::string>& recommended,
                         const std::map<std::string, std::string>& by_path) {
  json body = json::object();
  if (cover_path)
    if (auto it = by_path.find(*cover_path); it != by_path.end()) body["cover_asset_id"] = it->second;
  auto ids = pick_recommended_asset_ids(recommended, by_path);
  if (!ids.empty()) body["recommended_asset_ids"] = ids;
  return body;
}

// The choice rests on whether a password was given at all; an empty one still selects the password
// mode.
json access_policy_body(const std::optional<std::string>& password) {
  if (password) return {{"mode", "password"}, {"password", *password}};
  return {{"mode", "link"}};
}

// The two values are read independently, so a share link without an expiry is still returned.
// Without a "publication" object both stay empty.
PublicationReply read_publication_reply(const json& reply) {
  PublicationReply out;
  const json* pub = answer::member(reply, "publication");
  if (!pub || !pub->is_object()) return out;
  out.share_url = answer::text(*pub, "share_url");
  out.expires_at = answer::text(*pub, "expires_at");
  return out;
}

}  // namespace zs
