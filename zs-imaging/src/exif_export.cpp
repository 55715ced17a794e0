// Export EXIF: the record filled from a parsed EXIF, its entry lists and the
// TIFF IFD writer.
#include "zs/imaging/exif_export.hpp"

#include <algorithm>

#include "text_util.hpp"

namespace zs {

namespace {

ExifContext context_of(ExifIfdKind k) {
  switch (k) {
    case ExifIfdKind::exif: return ExifContext::exif;
    case ExifIfdKind::gps: return ExifContext::gps;
    case ExifIfdKind::primary: break;
  }
  return ExifContext::tiff;
}

std::optional<ExifRational> first_rational(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.empty() || f->rationals[0].den == 0) return std::nullopt;
  return ExifRational{uint32_t(f->rationals[0].num), uint32_t(f->rationals[0].den)};
}
std::optional<ExifSRational> first_srational(const ExifField* f) {
  if (!f || f->type != ExifType::srational || f->rationals.empty() || f->rationals[0].den == 0) return std::nullopt;
  return ExifSRational{int32_t(f->rationals[0].num), int32_t(f->rationals[0].den)};
}
std::optional<uint16_t> first_u16(const ExifField* f) {
  if (!f) return std::nullopt;
  auto v = f->first_unsigned();
  if (!v || *v >= 65536) return std::nullopt;
  return uint16_t(*v);
}
std::optional<ExifRational3> three_rationals(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.size() < 3) return std::nullopt;
  ExifRational3 r;
  for (int i = 0; i < 3; ++i) {
    if (f->rationals[i].den == 0) return std::nullopt;
    r[i] = {uint32_t(f->rationals[i].num), uint32_t(f->rationals[i].den)};
  }
  return r;
}

}  // namespace

std::optional<std::string> exif_text_field(const ExifData& exif, uint16_t tag, ExifIfdKind ifd) {
  const ExifField* f = exif.get(tag, context_of(ifd));
  if (!f || f->type != ExifType::ascii) return std::nullopt;
  std::string out;
  for (const auto& s : f->ascii) {
    std::string d = text::utf8_lossy(s);
    std::string_view t = text::trim(text::trim_nul(d));
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> normalize_gps_ref(std::optional<std::string_view> text, char first, char second) {
  if (!text) return std::nullopt;
  std::string t = text::ascii_upper(text::trim(*text));
  if (!t.empty() && t[0] == first) return std::string(1, first);
  if (!t.empty() && t[0] == second) return std::string(1, second);
  return std::nullopt;
}

ExportExifFields collect_export_exif_fields(const ExifData& x) {
  ExportExifFields r;
  r.software = kExportSoftware;
  auto prim = [&](uint16_t tag) { return exif_text_field(x, tag, ExifIfdKind::primary); };
  auto ex = [&](uint16_t tag) { return exif_text_field(x, tag, ExifIfdKind::exif); };
  r.image_description = prim(270);
  r.make = prim(271);
  r.model = prim(272);
  r.date_time = prim(306);
  r.artist = prim(315);
  r.copyright = prim(33432);
  r.date_time_original = ex(36867);
  r.date_time_digitized = ex(36868);
  r.offset_time_original = ex(36881);
  if (r.date_time_original) r.sub_sec_time_original = ex(37521);
  r.body_serial_number = ex(42033);
  r.lens_model = ex(42036);
  r.lens_serial_number = ex(42037);
  auto E = [&](uint16_t tag) { return x.get(tag, ExifContext::exif); };
  auto G = [&](uint16_t tag) { return x.get(tag, ExifContext::gps); };
  r.exposure_time = first_rational(E(33434));
  r.f_number = first_rational(E(33437));
  r.focal_length = first_rational(E(37386));
  r.exposure_bias_value = first_srational(E(37380));
  r.focal_length_in_35mm_film = first_u16(E(41989));
  r.flash = first_u16(E(37385));
  r.metering_mode = first_u16(E(37383));
  r.white_balance = first_u16(E(41987));
  r.color_space = first_u16(E(40961));
  if (const ExifField* iso = E(34855); iso && iso->first_unsigned()) {
    uint32_t v = *iso->first_unsigned();
    if (iso->type == ExifType::long_ && v > 65535) {
      r.photographic_sensitivity = 65535;
      r.recommended_exposure_index = v;
    } else {
      r.photographic_sensitivity = uint16_t(std::min<uint32_t>(v, 65535));
      if (const ExifField* rei = E(34866)) r.recommended_exposure_index = rei->first_unsigned();
    }
  } else if (const ExifField* rei = E(34866)) {
    r.recommended_exposure_index = rei->first_unsigned();
  }
  auto gps_text = [&](uint16_t tag) { return exif_text_field(x, tag, ExifIfdKind::gps); };
  auto lat_ref = gps_text(1), lon_ref = gps_text(3);
  r.gps_latitude_ref = normalize_gps_ref(lat_ref ? std::optional<std::string_view>(*lat_ref) : std::nullopt, 'N', 'S');
  r.gps_longitude_ref = normalize_gps_ref(lon_ref ? std::optional<std::string_view>(*lon_ref) : std::nullopt, 'E', 'W');
  r.gps_latitude = three_rationals(G(2));
  r.gps_longitude = three_rationals(G(4));
  r.gps_time_stamp = three_rationals(G(7));
  if (const ExifField* f = G(5); f && f->first_unsigned()) r.gps_altitude_ref = uint8_t(*f->first_unsigned() & 1);
  r.gps_altitude = first_rational(G(6));
  r.gps_date_stamp = gps_text(29);
  return r;
}

ExifIfdLists collect_exif_ifd_entries(const ExportExifFields& f) {
  using namespace exif_value;
  ExifIfdLists l;
  auto ascii = [](std::vector<ExifEntry>& v, uint16_t tag, const std::optional<std::string>& s) {
    if (s) v.push_back({tag, Ascii{*s}});
  };
  ascii(l.primary, 270, f.image_description);
  ascii(l.primary, 271, f.make);
  ascii(l.primary, 272, f.model);
  ascii(l.primary, 305, f.software);
  ascii(l.primary, 306, f.date_time ? f.date_time : f.date_time_original);
  ascii(l.primary, 315, f.artist);
  ascii(l.primary, 33432, f.copyright);

  auto& e = l.exif;
  if (f.exposure_time) e.push_back({33434, Rational{*f.exposure_time}});
  if (f.f_number) e.push_back({33437, Rational{*f.f_number}});
  if (f.photographic_sensitivity) e.push_back({34855, Short{*f.photographic_sensitivity}});
  if (f.recommended_exposure_index) e.push_back({34866, Long{*f.recommended_exposure_index}});
  ascii(e, 36867, f.date_time_original);
  ascii(e, 36868, f.date_time_digitized ? f.date_time_digitized : f.date_time_original);
  ascii(e, 36881, f.offset_time_original);
  if (f.exposure_bias_value) e.push_back({37380, SRational{*f.exposure_bias_value}});
  if (f.metering_mode) e.push_back({37383, Short{*f.metering_mode}});
  if (f.flash) e.push_back({37385, Short{*f.flash}});
  if (f.focal_length) e.push_back({37386, Rational{*f.focal_length}});
  ascii(e, 37521, f.sub_sec_time_original);
  if (f.color_space) e.push_back({40961, Short{*f.color_space}});
  if (f.pixel_x_dimension) e.push_back({40962, Long{*f.pixel_x_dimension}});
  if (f.pixel_y_dimension) e.push_back({40963, Long{*f.pixel_y_dimension}});
  if (f.white_balance) e.push_back({41987, Short{*f.white_balance}});
  if (f.focal_length_in_35mm_film) e.push_back({41989, Short{*f.focal_length_in_35mm_film}});
  ascii(e, 42033, f.body_serial_number);
  ascii(e, 42036, f.lens_model);
  ascii(e, 42037, f.lens_serial_number);
  if (!e.empty()) e.push_back({36864, Undefined{{'0', '2', '3', '2'}}});

  auto& g = l.gps;
  if (f.gps_latitude_ref && f.gps_latitude) {
    g.push_back({1, Ascii{*f.gps_latitude_ref}});
    g.push_back({2, Rational3{*f.gps_latitude}});
  }
  if (f.gps_longitude_ref && f.gps_longitude) {
    g.push_back({3, Ascii{*f.gps_longitude_ref}});
    g.push_back({4, Rational3{*f.gps_longitude}});
  }
  if (f.gps_altitude) {
    g.push_back({5, Byte{{f.gps_altitude_ref.value_or(0)}}});
    g.push_back({6, Rational{*f.gps_altitude}});
  }
  if (f.gps_time_stamp) g.push_back({7, Rational3{*f.gps_time_stamp}});
  ascii(g, 29, f.gps_date_stamp);
  if (!g.empty()) g.push_back({0, Byte{{2, 3, 0, 0}}});
  return l;
}

namespace {

void le16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void push32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct Encoded {
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> bytes;
};

Encoded encode(const ExifValue& value) {
  using namespace exif_value;
  Encoded e{};
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Byte>) {
          e = {1, uint32_t(v.v.size()), v.v};
        } else if constexpr (std::is_same_v<T, Ascii>) {
          e = {2, uint32_t(v.v.size() + 1), std::vector<uint8_t>(v.v.begin(), v.v.end())};
          e.bytes.push_back(0);
        } else if constexpr (std::is_same_v<T, Short>) {
          e = {3, 1, {uint8_t(v.v), uint8_t(v.v >> 8)}};
        } else if constexpr (std::is_same_v<T, Long>) {
          e = {4, 1, {}};
          push32(e.bytes, v.v);
        } else if constexpr (std::is_same_v<T, Rational>) {
          e = {5, 1, {}};
          push32(e.bytes, v.v.num);
          push32(e.bytes, v.v.den);
        } else if constexpr (std::is_same_v<T, Rational3>) {
          e = {5, 3, {}};
          for (const auto& r : v.v) {
            push32(e.bytes, r.num);
            push32(e.bytes, r.den);
          }
        } else if constexpr (std::is_same_v<T, Undefined>) {
          e = {7, uint32_t(v.v.size()), v.v};
        } else if constexpr (std::is_same_v<T, SRational>) {
          e = {10, 1, {}};
          push32(e.bytes, uint32_t(v.v.num));
          push32(e.bytes, uint32_t(v.v.den));
        }
      },
      value);
  return e;
}

}  // namespace

size_t write_tiff_ifd(std::vector<uint8_t>& buf, uint32_t base, std::vector<ExifEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  size_t pos = buf.size();
  buf.resize(pos + 2 + 12 * entries.size() + 4, 0);
  le16(buf, pos, uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = pos + 2 + 12 * i;
    Encoded e = encode(entries[i].value);
    le16(buf, at, entries[i].tag);
    le16(buf, at + 2, e.type);
    le32(buf, at + 4, e.count);
    if (e.bytes.size() <= 4) {
      std::copy(e.bytes.begin(), e.bytes.end(), buf.begin() + ptrdiff_t(at + 8));
    } else {
      le32(buf, at + 8, uint32_t(base + buf.size()));
      buf.insert(buf.end(), e.bytes.begin(), e.bytes.end());
      if (e.bytes.size() & 1) buf.push_back(0);
    }
  }
  return pos;
}

std::vector<uint8_t> write_exif_block(const ExportExifFields& fields) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  ExifIfdLists l = collect_exif_ifd_entries(fields);
  l.primary.push_back({274, exif_value::Short{1}});
  if (!l.exif.empty()) l.primary.push_back({34665, exif_value::Long{0}});
  if (!l.gps.empty()) l.primary.push_back({34853, exif_value::Long{0}});
  size_t primary = write_tiff_ifd(b, 0, std::move(l.primary));
  std::optional<size_t> exif_pos, gps_pos;
  if (!l.exif.empty()) exif_pos = write_tiff_ifd(b, 0, std::move(l.exif));
  if (!l.gps.empty()) gps_pos = write_tiff_ifd(b, 0, std::move(l.gps));
  uint16_t n = uint16_t(b[primary] | b[primary + 1] << 8);
  for (size_t i = 0; i < n; ++i) {
    size_t at = primary + 2 + 12 * i;
    uint16_t tag = uint16_t(b[at] | b[at + 1] << 8);
    if (tag == 34665 && exif_pos) le32(b, at + 8, uint32_t(*exif_pos));
    if (tag == 34853 && gps_pos) le32(b, at + 8, uint32_t(*gps_pos));
  }
  return b;
}

}  // namespace zs
