// The source EXIF of a photo in its export form.
#include "file_io.hpp"
#include "zs/win32/text.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

std::optional<ExportExifFields> export_exif_from_bytes(std::span<const uint8_t> bytes) {
  auto x = find_exif_in_bytes(bytes);
  if (!x) return std::nullopt;
  return collect_export_exif_fields(*x);
}

namespace {

// The record from CR3 CMT blocks (CMT1 the primary tags, CMT2 the Exif tags,
// CMT4 the GPS tags, each matched in its block's first directory), or none
// when nothing identifying was found.
std::optional<ExportExifFields> export_from_cr3(const Cr3ExifBlocks& blocks) {
  std::optional<ExifData> c1, c2, c4;
  if (blocks.cmt1) c1 = parse_tiff_exif(*blocks.cmt1);
  if (blocks.cmt2) c2 = parse_tiff_exif(*blocks.cmt2);
  if (blocks.cmt4) c4 = parse_tiff_exif(*blocks.cmt4);
  ExportExifSource s;
  s.field = [&](ExifIfdKind ifd, uint16_t tag) -> const ExifField* {
    const auto& block = ifd == ExifIfdKind::primary ? c1 : ifd == ExifIfdKind::exif ? c2 : c4;
    return block ? block->first_primary(tag) : nullptr;
  };
  s.text = exif_ascii_value;
  s.iso = ExportExifSource::IsoRule::cr3;
  s.sub_sec_needs_original = false;
  s.altitude_ref_exact = true;
  ExportExifFields r = read_export_exif_fields(s);
  bool found = r.make || r.model || r.artist || r.copyright || r.date_time || r.date_time_original ||
               r.exposure_time || r.gps_latitude;
  if (!found) return std::nullopt;
  return r;
}

}  // namespace

std::optional<ExportExifFields> build_export_exif(const fs::path& path) {
  std::optional<ExportExifFields> result;
  bool from_file = false;
  auto photo = open_photo_source(path);
  if (photo) {
    if (auto x = find_exif_in_photo(*photo)) {
      result = collect_export_exif_fields(*x);
      from_file = true;
    }
  }
  if (!from_file && photo) {
    if (auto blocks = cr3_exif_boxes(*photo)) result = export_from_cr3(*blocks);
    if (!result && is_raw_file(path))
      if (auto jpeg = full_size_preview_jpeg(*photo)) result = export_exif_from_bytes(*jpeg);
  }
  if (result && result->make && result->model) return result;
  if (is_jpeg_file(path)) {
    if (auto n = read_xiaomi_camera_block(path)) {
      if (!result) {
        result = ExportExifFields{};
        result->software = kExportSoftware;
      }
      if (!result->make) result->make = n->make;
      if (!result->model) result->model = n->model;
    }
  }
  return result;
}

}  // namespace zs
