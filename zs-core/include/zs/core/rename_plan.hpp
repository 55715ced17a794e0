#pragma once
// The batch-rename planner: each photo's adjusted capture time, its place in
// the plan, its new name by template and the moves of the photo and its
// companion files. Planning reads the photos' folders and changes no file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zs/core/rename_records.hpp"

namespace zs {

namespace fs = std::filesystem;

// One input photo with the time that orders and names it.
struct PlannedPhoto {
  const RenamePhotoInput* input = nullptr;  // into the list given to the planner
  size_t position = 0;                      // index in that list
  int64_t adjustedMs = 0;
  bool missing = false;  // neither a capture time nor a manual date
  bool skipped = false;  // missing, and missing photos keep their names
};

std::optional<int64_t> manual_capture_ms_for(const RenamePhotoInput& input,
                                             const RenameConfig& config);
int64_t camera_offset_ms_for(std::string_view camera_id, const RenameConfig& config);
std::vector<PlannedPhoto> adjusted_capture_ms(const std::vector<RenamePhotoInput>& inputs,
                                              const RenameConfig& config, bool skip);

// The two plan orders; both end on the input position. `missing_last` puts
// photos without a time after all others (the skip and noDate modes).
bool compare_by_capture_time(const PlannedPhoto& a, const PlannedPhoto& b, bool missing_last);
bool compare_by_file_name(const PlannedPhoto& a, const PlannedPhoto& b);

// ---- companion files ----------------------------------------------------------

// One file of a listed folder.
struct FolderFileInfo {
  std::string entry;       // the name as listed; the path is the listing's folder / entry
  std::string name;        // display text
  bool validName = false;  // the entry's name is valid UTF-8
  std::string lowerName, lowerStem, lowerExtension;
  bool isRaw = false;
  bool isJpeg = false;
};

// Indices of listed files grouped by a text, each group in listing order:
// `first` holds a group's first index and `next` the one after each index.
struct FileGroups {
  static constexpr uint32_t kEnd = UINT32_MAX;
  std::unordered_map<std::string, uint32_t> first;
  std::vector<uint32_t> next;
  uint32_t head(const std::string& text) const {
    auto it = first.find(text);
    return it == first.end() ? kEnd : it->second;
  }
};

// A folder's files sorted by lower-cased name, with the lookups that find
// companions without a pass over the whole folder per photo.
struct FolderListing {
  std::string folder;
  std::vector<FolderFileInfo> files;
  FileGroups byLowerStem;
  // xmp/acr files named <prefix>.<part>.<ext>, by lower-cased prefix.
  FileGroups sidecarsByPrefix;
};
using FolderListings = std::unordered_map<std::string, FolderListing>;  // by folder key

// A file that takes the photo's new stem: `extension` is what follows the old stem in its name
// (leading dot included), in its on-disk case.
struct RenameCompanion {
  std::string path;  // as bytes
  std::string extension;
  std::string_view kind;         // "primary", "partner", "sidecar"
  uint32_t listed = kNotListed;  // index in the folder's listing
  static constexpr uint32_t kNotListed = UINT32_MAX;
};

// The folder part of a photo path as std::filesystem's parent_path gives it
// (empty for a bare name), and the folder listed for it ("." then).
std::string_view photo_parent(std::string_view photo);
std::string photo_folder(std::string_view photo);
// The listing of the photo's folder, read once per key; an unreadable folder
// lists as empty.
const FolderListing& list_folder_files(std::string_view photo, FolderListings& listings);
// The photo itself, then its RAW/JPEG partners, then its XMP/ACR sidecars.
// A listed file is the photo itself when its entry is the photo's last path
// component: both lie in the listed folder.
std::vector<RenameCompanion> find_companions(std::string_view photo, const FolderListing& listing);

std::string companion_label(const RenameCompanion& companion);
std::vector<std::string> companion_labels(const std::vector<RenameCompanion>& companions);

// ---- names --------------------------------------------------------------------

using LowerSet = std::unordered_set<std::string>;

// The first 8 characters that strip_illegal_name_chars keeps.
std::string clean_separator(std::string_view text);
// False when the lower-cased stem is taken, or stem + extension of any
// companion is not a valid file name or is taken.
bool validate_planned_name(const std::vector<RenameCompanion>& companions, std::string_view stem,
                           const LowerSet& used_stems, const LowerSet& used_names);

RenamePreview plan_batch_rename(const std::vector<RenamePhotoInput>& inputs,
                                const RenameConfig& config);

}  // namespace zs
