// The source EXIF of a photo in its export form.
#include "file_io.hpp"
#include "text_util.hpp"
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

std::optional<ExifRational> rational(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.empty() || f->rationals[0].den == 0) return std::nullopt;
  return ExifRational{uint32_t(f->rationals[0].num), uint32_t(f->rationals[0].den)};
}
std::optional<ExifRational3> rational3(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.size() < 3) return std::nullopt;
  ExifRational3 r;
  for (int i = 0; i < 3; ++i) {
    if (f->rationals[i].den == 0) return std::nullopt;
    r[i] = {uint32_t(f->rationals[i].num), uint32_t(f->rationals[i].den)};
  }
  return r;
}
std::optional<uint16_t> u16_below(const ExifField* f) {
  if (!f) return std::nullopt;
  auto v = f->first_unsigned();
  if (!v || *v >= 65536) return std::nullopt;
  return uint16_t(*v);
}
std::optional<std::string> gps_ref(const ExifField* f, char a, char b) {
  auto t = exif_ascii_value(f);
  if (!t) return std::nullopt;
  std::string u = text::ascii_upper(*t);
  if (!u.empty() && (u[0] == a || u[0] == b)) return std::string(1, u[0]);
  return std::nullopt;
}

// The record from CR3 CMT blocks, or none when nothing identifying was found.
std::optional<ExportExifFields> export_from_cr3(const Cr3ExifBlocks& blocks) {
  std::optional<ExifData> c1, c2, c4;
  if (blocks.cmt1) c1 = parse_tiff_exif(*blocks.cmt1);
  if (blocks.cmt2) c2 = parse_tiff_exif(*blocks.cmt2);
  if (blocks.cmt4) c4 = parse_tiff_exif(*blocks.cmt4);
  ExportExifFields r;
  r.software = kExportSoftware;
  bool found = false;
  if (c1) {
    auto t = [&](uint16_t tag) { return exif_ascii_value(c1->first_primary(tag)); };
    r.make = t(271);
    r.model = t(272);
    r.artist = t(315);
    r.copyright = t(33432);
    r.image_description = t(270);
    r.date_time = t(306);
    found |= r.make || r.model || r.artist || r.copyright || r.date_time;
  }
  if (c2) {
    auto F = [&](uint16_t tag) { return c2->first_primary(tag); };
    auto t = [&](uint16_t tag) { return exif_ascii_value(F(tag)); };
    r.date_time_original = t(36867);
    r.date_time_digitized = t(36868);
    r.offset_time_original = t(36881);
    r.sub_sec_time_original = t(37521);
    r.body_serial_number = t(42033);
    r.lens_model = t(42036);
    r.lens_serial_number = t(42037);
    r.exposure_time = rational(F(33434));
    r.f_number = rational(F(33437));
    r.focal_length = rational(F(37386));
    if (const ExifField* f = F(37380);
        f && f->type == ExifType::srational && !f->rationals.empty() && f->rationals[0].den != 0)
      r.exposure_bias_value = ExifSRational{int32_t(f->rationals[0].num), int32_t(f->rationals[0].den)};
    if (const ExifField* f = F(34855)) {
      if (auto v = f->first_unsigned(); v && *v != 0) {
        if (*v < 65536) r.photographic_sensitivity = uint16_t(*v);
        else r.recommended_exposure_index = *v;
      }
    }
    if (const ExifField* f = F(34866))
      if (auto v = f->first_unsigned(); v && *v != 0) r.recommended_exposure_index = *v;
    r.focal_length_in_35mm_film = u16_below(F(41989));
    r.flash = u16_below(F(37385));
    r.metering_mode = u16_below(F(37383));
    r.white_balance = u16_below(F(41987));
    r.color_space = u16_below(F(40961));
    found |= r.date_time_original || r.exposure_time;
  }
  if (c4) {
    auto F = [&](uint16_t tag) { return c4->first_primary(tag); };
    r.gps_latitude_ref = gps_ref(F(1), 'N', 'S');
    r.gps_longitude_ref = gps_ref(F(3), 'E', 'W');
    r.gps_latitude = rational3(F(2));
    r.gps_longitude = rational3(F(4));
    r.gps_time_stamp = rational3(F(7));
    if (const ExifField* f = F(5))
      if (auto v = f->first_unsigned()) r.gps_altitude_ref = uint8_t(*v == 1 ? 1 : 0);
    r.gps_altitude = rational(F(6));
    r.gps_date_stamp = exif_ascii_value(F(29));
    found |= bool(r.gps_latitude);
  }
  if (!found) return std::nullopt;
  return r;
}

}  // namespace

std::optional<ExportExifFields> build_export_exif(const fs::path& path) {
  std::optional<ExportExifFields> result;
  bool from_file = false;
  if (auto file = fio::open(path)) {
    if (auto x = find_exif_in_file(file->fd())) {
      result = collect_export_exif_fields(*x);
      from_file = true;
    }
  }
  if (!from_file) {
    if (auto blocks = open_cr3_exif_boxes(path)) result = export_from_cr3(*blocks);
    if (!result && is_raw_file(path))
      if (auto jpeg = full_size_preview_jpeg(path)) result = export_exif_from_bytes(*jpeg);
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
