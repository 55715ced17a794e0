#pragma once
// The journaled move of a shoot folder's photos and sidecars into its
// Originals subfolder, and the files that belong to one photo.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/core/rename_journal.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

struct MoveToOriginalsResult {
  std::string originalsFolder;
  uint64_t movedCount = 0;
  std::vector<std::pair<std::string, std::string>> mappings;  // (old, new) display paths
  bool operator==(const MoveToOriginalsResult&) const = default;
};

// Moves the folder's photos and their sidecars (xmp, acr, aae, dop, pp3, cos)
// into `name` inside it under "originals-move-journal.json", rolling back on
// a failed move; carries ".korvid-cache" along, then the marks, before the
// journal is committed. Holds the journal lock.
IoResult<MoveToOriginalsResult> move_into_originals(const std::filesystem::path& shoot_folder,
                                                    std::string_view name,
                                                    const std::filesystem::path& data_root,
                                                    const CarryMarks& carry = {});

// The photo, its RAW or JPEG partner of the same stem and their xmp/acr
// sidecars, sorted component-wise by UTF-8 bytes. Never fails.
std::vector<std::filesystem::path> collect_sidecars(const std::filesystem::path& path);

}  // namespace zs
