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

Decoded<BatchRenameJournal> decode_batch_rename_journal(std::string_view bytes) {
  return parse_rename_journal(bytes);
}

bool has_nul_in_path_members(const RenamePhotoInput& input) { return has_nul_character(input.path); }

bool has_nul_in_path_members(const std::vector<RenamePhotoInput>& inputs) {
  for (const auto& in : inputs)
    if (has_nul_in_path_members(in)) return true;
  return false;
}

bool has_nul_in_path_members(const ExportRequest& request) {
  if (has_nul_character(request.photoPaths)) return true;
  if (const auto* d = std::get_if<ExportDestShootExport>(&request.destination))
    return has_nul_character(d->shootDir) || has_nul_character(d->folderName);
  if (const auto* d = std::get_if<ExportDestPerPhotoSubdir>(&request.destination))
    return has_nul_character(d->subdirName);
  if (const auto* d = std::get_if<ExportDestCustom>(&request.destination)) return has_nul_character(d->path);
  return false;
}

namespace {
template <class R>
bool gallery_paths_have_nul(const R& r) {
  return has_nul_character(r.sourceFolder) || has_nul_character(r.photoPaths) ||
         has_nul_character(r.coverPhotoPath) || has_nul_character(r.recommendedPhotoPaths);
}
}  // namespace

bool has_nul_in_path_members(const GalleryUploadRequest& request) { return gallery_paths_have_nul(request); }
bool has_nul_in_path_members(const SavedGalleryDraft& draft) { return gallery_paths_have_nul(draft); }

bool is_path_argument(std::string_view key) {
  static constexpr std::string_view kPathKeys[] = {
      "path",   "paths",         "folder",         "destDir",    "parent", "folderPath",
      "source", "currentFolder", "descriptorPath", "photoPaths", "destination"};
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
