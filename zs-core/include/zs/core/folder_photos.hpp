#pragma once
// Which photos a folder shows (JPEG companions hidden behind their RAW file),
// which RAW belongs to a JPEG, and which photos a pasted list of picks names.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct FolderPhotoList {
  fs::path folder;               // the resolved folder that was listed
  std::vector<fs::path> photos;  // folder / name, natural order, companions removed
  size_t index = 0;              // position of the requested photo (or its RAW), else 0
};

// Lists the folder of `path` (or `path` itself when it is a folder).
IoResult<FolderPhotoList> list_folder_photos(const fs::path& path);

// The RAW file beside a JPEG whose comparison stem equals the JPEG's.
std::optional<fs::path> find_raw_partner(const fs::path& path);

// The file name's stem (before its last dot; the whole name when it has no dot
// or only a leading one), lossy UTF-8, full Unicode lower case.
std::string lowercase_file_stem(const fs::path& path);

struct NameListMatch {
  std::string token;               // as it stood in the text
  std::vector<size_t> positions;   // indices into the name list, in list order
  friend bool operator==(const NameListMatch&, const NameListMatch&) = default;
};

// Matches pasted text (picks by name or number, with quantities) against the
// file names of the photos in view.
std::vector<NameListMatch> match_filename_list(const std::vector<std::string>& names, std::string_view text);

}  // namespace zs
