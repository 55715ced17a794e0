#pragma once
// A client's selection tied back to the files on this computer: the service's
// answer to a selection link gains, for each item whose asset was published
// from here, its local files as the photo link log knows them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"

namespace zs {

inline constexpr std::string_view kUnexpectedSelectionText = "Unexpected answer to the Zelnor Dorazer selection link";

// Makes the answer ready for its files: null becomes an empty object and an
// object without "items" gets "items" null; any other value fails (Message).
// Returns the string "asset_id" of every object item, in item order with
// repeats kept; none when "items" is not an array.
std::expected<std::vector<std::string>, GalleryError> selection_asset_ids(nlohmann::json& selection);

// The file id of a local file, entered into the registry when it is new.
using RegisterLocalFile = std::function<uint64_t(const std::filesystem::path&)>;

// For each object item whose string "asset_id" has an entry in `files` (asset
// id -> local paths, in order): "rawFiles" gets [display path, file id,
// version key] of each RAW file and "linked" the display paths of all files,
// replacing members of those names. Only RAW files are registered. Other
// items and members stay as they are.
void add_selection_files(nlohmann::json& selection, const std::map<std::string, std::vector<std::string>>& files,
                         const RegisterLocalFile& register_file);

}  // namespace zs
