/*
 * Turns JSON command arguments into typed records, finds unusable path texts in them, and words
 * the messages for bad arguments. Decoding and path checking are separate steps: a decode function
 * looks at shape and types, and path_member_problem then takes the finished record. The path
 * checks share one convention: they stop at the first problem and return its text, or nullopt when
 * there is none. The message builders only join their parts, so the order of their arguments
 * matters.
 */
#include "zs/app/json_boundary.hpp"

#include "zs/core/rename_journal.hpp"

namespace zs {

Decoded<ExportRequest> decode_export_request(const nlohmann::json& value) {
  return json::decode_value<ExportRequest>(value);
}

Decoded<AppSettings> decode_app_settings_value(const nlohmann::json& value) {
  return json::decode_value<AppSettings>(value);
}

Decoded<RenameConfig> decode_rename_config(const nlohmann::json& value) {
  return json::decode_value<RenameConfig>(value);
}

Decoded<RenamePhotoInput> decode_rename_photo_input(const nlohmann::json& value) {
  return json::decode_value<RenamePhotoInput>(value);
}

Decoded<std::vector<RenamePhotoInput>> decode_rename_photo_inputs(const nlohmann::json& value) {
  return json::decode_value<std::vector<RenamePhotoInput>>(value);
}

Decoded<GalleryUploadRequest> decode_gallery_upload_request(const nlohmann::json& value) {
  return json::decode_value<GalleryUploadRequest>(value);
}

Decoded<CuratedOfferRequest> decode_curated_offer_request(const nlohmann::json& value) {
  return json::decode_value<CuratedOfferRequest>(value);
}

Decoded<SavedGalleryDraft> decode_saved_gallery_draft(const nlohmann::json& value) {
  return json::decode_value<SavedGalleryDraft>(value);
}

// Unlike the decoders above, this one starts from raw bytes, so the core journal parser also deals
// with text that is not JSON.
Decoded<BatchRenameJournal> decode_batch_rename_journal(std::string_view bytes) {
  return parse_rename_journal(bytes);
}

// The NUL test comes first and holds for both rules, so a relative path with a NUL reports the
// NUL. Empty text passes under either rule. "Export" passes as a name but is a relative path under
// PathRule::path.
std::optional<std::string_view> path_text_problem(std::string_view text, PathRule rule) {
  if (text.find('\0') != std::string_view::npos) return kNulInPathText;
  if (rule == PathRule::path && !text.empty() && text.front() != '/') return kRelativePathText;
  return std::nullopt;
}

std::optional<std::string_view> path_member_problem(const RenamePhotoInput& input) { return path_problem(input.path); }

// The first bad entry in list order decides the answer; an empty list has no problem.
std::optional<std::string_view> path_member_problem(const std::vector<RenamePhotoInput>& inputs) {
  for (const auto& in : inputs)
    if (auto p = path_member_problem(in)) return p;
  return std::nullopt;
}

// Photo paths are checked before the destination, so their problem wins when both are bad.
std::optional<std::string_view> path_member_problem(const ExportRequest& request) {
  if (auto p = path_problem(request.photoPaths)) return p;
  if (const auto* d = std::get_if<ExportDestShootExport>(&request.destination)) {
    if (auto p = path_problem(d->shootDir)) return p;
    // A folder name has no leading slash, so the path rule would refuse an ordinary "Export". Only
    // a NUL is refused here.
    return path_text_problem(d->folderName, PathRule::name);
  }
  if (const auto* d = std::get_if<ExportDestPerPhotoSubdir>(&request.destination))
    return path_text_problem(d->subdirName, PathRule::name);
  if (const auto* d = std::get_if<ExportDestCustom>(&request.destination)) return path_problem(d->path);
  return std::nullopt;
}

namespace {
// One body serves the upload request and the saved draft, which share these four member names. The
// lambda picks its branch from the member's type at compile time; anything but a string or
// optional string must be a range of strings.
template <class R>
std::optional<std::string_view> gallery_path_problem(const R& r) {
  // Drafts keep what the page had, which may be no path yet: only a NUL is refused.
  auto nul = [](const auto& v) -> std::optional<std::string_view> {
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::string>) {
      return path_text_problem(v, PathRule::name);
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      return v ? path_text_problem(*v, PathRule::name) : std::nullopt;
    } else {
      for (const auto& s : v)
        if (auto p = path_text_problem(s, PathRule::name)) return p;
      return std::nullopt;
    }
  };
  if (auto p = nul(r.sourceFolder)) return p;
  if (auto p = nul(r.coverPhotoPath)) return p;
  if (auto p = nul(r.photoPaths)) return p;
  return nul(r.recommendedPhotoPaths);
}
}  // namespace

std::optional<std::string_view> path_member_problem(const GalleryUploadRequest& request) {
  return gallery_path_problem(request);
}
std::optional<std::string_view> path_member_problem(const SavedGalleryDraft& draft) {
  return gallery_path_problem(draft);
}

std::optional<std::string_view> path_member_problem(const AppSettings& settings) {
  if (auto p = path_problem(settings.lastBrowseFolder)) return p;
  if (auto p = path_problem(settings.favoriteFolders)) return p;
  if (auto p = path_problem(settings.copyDestination)) return p;
  if (auto p = path_problem(settings.originalsDeclinedFolders)) return p;
  // Both sides of the map are folders, so the key needs the same check as the value.
  for (const auto& [folder, destination] : settings.copyDestinationsByFolder) {
    if (auto p = path_problem(folder)) return p;
    if (auto p = path_problem(destination)) return p;
  }
  return std::nullopt;
}

// One known key is enough, and values are not looked at. An empty object gives false.
bool holds_a_settings_key(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  return std::apply(
      [&](const auto&... field) { return (value.contains(std::string(field.key)) || ...); },
      json::Record<AppSettings>::fields);
}

// Matching is exact and case-sensitive. The key comes first and the command second, the reverse of
// missing_key_text; both are string views, so swapped arguments still compile.
bool is_path_argument(std::string_view key, std::string_view command) {
  static constexpr std::string_view kPathKeys[] = {
      "path",   "paths",         "folder",         "destDir",    "parent", "folderPath",
      "source", "currentFolder", "descriptorPath", "photoPaths", "destination"};
  // The portal's destination is a page of the service, not a path.
  if (key == "destination" && command.starts_with("gallery_")) return false;
  for (auto k : kPathKeys)
    if (k == key) return true;
  return false;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Key "path", command "open" and detail "x" give: invalid args `path` for command `open`: x.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key);
  s.append("` for command `");
  s.append(command);
  s.append("`: ");
  s.append(detail);
  return s;
}

}  // namespace zs
