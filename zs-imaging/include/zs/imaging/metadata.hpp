#pragma once
// EXIF summary of one photo file: the full reader, the fast capture-time read,
// the CR3/CRM box walk, the private APP4 names and the per-photo summaries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/photo_source.hpp"
#include "zs/core/rename_records.hpp"
#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/exif_reader.hpp"

namespace zs {

namespace fs = std::filesystem;

struct PhotoMetadata {
  std::optional<int64_t> capture_ms;
  std::optional<int64_t> capture_utc_secs;
  std::optional<std::string> make, model, body_serial, lens_model;
  std::optional<std::string> exposure_time, f_number, iso, focal_length, exposure_bias;
  std::optional<std::string> capture_time_text, utc_offset, color_space;
  std::optional<uint32_t> bits_per_sample;
};

struct Cr3ExifBlocks {
  std::optional<std::vector<uint8_t>> cmt1, cmt2, cmt4;
};

struct XiaomiCameraNames {
  std::optional<std::string> make, model;
};

struct ParsedExifTime {
  std::string text;  // "2024-05-17 · 14:03:22"
  int64_t capture_ms = 0;
};

PhotoMetadata read_photo_metadata(const fs::path& path);
// The same over a photo already open.
PhotoMetadata read_photo_metadata(PhotoSource& photo);
std::optional<int64_t> read_capture_time_quick(const fs::path& path);
PhotoMetadata extract_exif_fields(const ExifData& exif);
std::optional<std::string> exif_ascii_value(const ExifField* field);
std::optional<std::string> camera_display_name(std::optional<std::string_view> make,
                                               std::optional<std::string_view> model);
std::optional<Cr3ExifBlocks> open_cr3_exif_boxes(const fs::path& path);
// The same over a photo already open (its path gives the extension), through its box index.
std::optional<Cr3ExifBlocks> cr3_exif_boxes(PhotoSource& photo);
// `length` bytes of the photo at `offset`, taking what it holds already.
std::optional<std::vector<uint8_t>> read_bytes_at(PhotoSource& photo, uint64_t offset, size_t length);
std::optional<ParsedExifTime> parse_exif_datetime(std::string_view date, std::optional<std::string_view> subsec);
int64_t subsec_millis(std::string_view text);
std::optional<int64_t> parse_utc_offset(std::string_view text);
std::optional<std::string> format_exposure_time(uint32_t num, uint32_t den);
std::optional<XiaomiCameraNames> read_xiaomi_camera_block(const fs::path& path);
std::optional<ExportExifFields> export_exif_from_bytes(std::span<const uint8_t> bytes);

struct PhotoSearchText {
  uint64_t file_id = 0;
  std::string text;
};
PhotoSearchText photo_search_text(uint64_t file_id, const fs::path& path);

// One photo of the batch-rename dialog: the rename engine's input and its file.
struct RenameContextItem {
  uint64_t fileId = 0;
  std::string fileName;
  std::string versionKey;
  RenamePhotoInput input;
};
RenameContextItem build_rename_context_item(uint64_t file_id, const fs::path& path);
inline RenameContextItem rename_context_item_for_photo(uint64_t file_id, const fs::path& path) {
  return build_rename_context_item(file_id, path);
}

// The JPEG bytes of a RAW file's full-size embedded preview, or none.
std::optional<std::vector<uint8_t>> full_size_preview_jpeg(const fs::path& path);
std::optional<std::vector<uint8_t>> full_size_preview_jpeg(PhotoSource& photo);

}  // namespace zs
