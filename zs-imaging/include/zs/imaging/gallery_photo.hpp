#pragma once
// One photo made ready for a gallery upload or a print order: its master (the
// user's own JPEG, TIFF or PNG, a RAW file's sibling JPEG, or a new sRGB JPEG
// in "masters") and, when asked for, a WebP preview of at most 2,500 pixels
// in "previews", with their digests, sizes and the capture time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zs/imaging/gallery_prep.hpp"
#include "zs/imaging/image.hpp"

namespace zs {

inline constexpr uint32_t kPreviewLongEdge = 2500;
inline constexpr float kPreviewWebpQuality = 88;
inline constexpr uint8_t kGalleryMasterQuality = 92;
inline constexpr uint8_t kOrderMasterQuality = 94;

struct PreparedPhoto {
  std::string client_asset_id;  // set by the gallery driver; empty from prepare_gallery_photo
  std::optional<int64_t> captured_at;
  std::filesystem::path source_path;
  std::string display_filename;
  std::filesystem::path master_path;
  std::string master_filename;
  std::string master_sha256;
  uint64_t master_byte_size = 0;
  std::string_view mime_type;  // "image/jpeg", "image/tiff" or "image/png"
  uint32_t width_px = 0;
  uint32_t height_px = 0;
  std::filesystem::path preview_path;  // empty without a preview
  std::string preview_filename;
  std::string preview_sha256;
  uint64_t preview_byte_size = 0;
  uint32_t preview_width_px = 0;
  uint32_t preview_height_px = 0;
};

// Files are named `output_stem` + ".jpg" / ".webp" under `work_folder`.
// Without a cache each RAW file's folder is indexed again.
ImagingResult<PreparedPhoto> prepare_gallery_photo(const std::filesystem::path& source, std::string_view output_stem,
                                                   const std::filesystem::path& work_folder, SiblingJpegCache* cache,
                                                   bool with_preview, uint8_t jpeg_quality);

// Decodes preparation has started in this process (tests and tools).
uint64_t prepare_decode_count();

}  // namespace zs
