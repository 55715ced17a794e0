/*
 * Reads the asset ids out of a selection answer and writes the matching local files back into the
 * same JSON. selection_asset_ids brings the answer into object shape and lists the ids;
 * add_selection_files then takes the files found for those ids and changes the items in place.
 * Items without a string asset id are passed over by both.
 */
#include "zs/gallery/selection_files.hpp"

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

namespace zs {

namespace {

using nlohmann::json;

// The item's asset id: a string "asset_id" of an object item.
const std::string* asset_id_of(const json& item) {
  if (!item.is_object()) return nullptr;
  auto it = item.find("asset_id");
  if (it == item.end() || !it->is_string()) return nullptr;
  // Points into the item instead of copying, so it is valid only while that member exists.
  return &it->get_ref<const std::string&>();
}

}  // namespace

// Changes its argument: null becomes an object, and a missing "items" is added as null. Ids keep
// the items' order, repeats included.
std::expected<std::vector<std::string>, GalleryError> selection_asset_ids(json& selection) {
  if (selection.is_null()) selection = json::object();
  if (!selection.is_object()) return std::unexpected(GalleryError::message(std::string(kUnexpectedSelectionText)));
  auto items = selection.find("items");
  if (items == selection.end()) {
    selection["items"] = nullptr;
    return std::vector<std::string>{};
  }
  std::vector<std::string> ids;
  if (!items->is_array()) return ids;
  for (const json& item : *items)
    if (const std::string* id = asset_id_of(item)) ids.push_back(*id);
  return ids;
}

void add_selection_files(json& selection, const std::map<std::string, std::vector<std::string>>& files,
                         const RegisterLocalFile& register_file) {
  if (files.empty() || !selection.is_object()) return;
  auto items = selection.find("items");
  if (items == selection.end() || !items->is_array()) return;
  for (json& item : *items) {
    const std::string* id = asset_id_of(item);
    if (id == nullptr) continue;
    auto found = files.find(*id);
    if (found == files.end()) continue;
    json raw = json::array();
    json linked = json::array();
    for (const std::string& text : found->second) {
      const std::filesystem::path path(text);
      std::string display = path_to_string_lossy(path);
      // A raw file lands in both lists: here with its registration and version key, and below in
      // `linked` by its display path like any other file.
      if (is_raw_file(path)) {
        std::string version = file_version_key(file_meta_of(path)).version_key;
        raw.push_back(json::array({display, register_file(path), std::move(version)}));
      }
      linked.push_back(std::move(display));
    }
    // Earlier lists are replaced. A matched item without raw files gets an empty array, while an
    // unmatched item is left untouched.
    item["rawFiles"] = std::move(raw);
    item["linked"] = std::move(linked);
  }
}

}  // namespace zs
