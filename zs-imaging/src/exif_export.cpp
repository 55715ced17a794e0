// Export EXIF: the record filled from a parsed EXIF, its entry lists and the
// TIFF IFD writer.
#include "zs/imaging/exif_export.hpp"

#include <algorithm>
#include <variant>

#include "zs/win32/text.hpp"
#include "zs/core/container/tiff_directory.hpp"

namespace zs {

namespace {

// Carries EXIF from a parsed source into an export record and from there into TIFF directory
// bytes. One table of tags and record members drives both reading and listing, while ISO, GPS
// references and the output's own values follow separate rules. Reading fills ExportExifFields,
// collect_exif_ifd_entries turns that into three entry lists, and write_tiff_ifd serialises one
// list at a time. write_exif_block joins these steps into a complete little-endian block, patching
// the directory pointers last. Values that are absent or unusable stay unset and yield no entry,
// apart from a few listed fallbacks.
ExifContext context_of(ExifIfdKind k) {
  switch (k) {
    case ExifIfdKind::exif: return ExifContext::exif;
    case ExifIfdKind::gps: return ExifContext::gps;
    case ExifIfdKind::primary: break;
  }
  return ExifContext::tiff;
}

// Takes only the first value. A missing field, another type, no values or a zero denominator all
// give nullopt, so callers can pass a lookup result unchecked.
std::optional<ExifRational> first_rational(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.empty() || f->rationals[0].den == 0) return std::nullopt;
  return ExifRational{uint32_t(f->rationals[0].num), uint32_t(f->rationals[0].den)};
}
// The signed counterpart accepts only SRATIONAL, so an unsigned field under the same tag is
// ignored.
std::optional<ExifSRational> first_srational(const ExifField* f) {
  if (!f || f->type != ExifType::srational || f->rationals.empty() || f->rationals[0].den == 0) return std::nullopt;
  return ExifSRational{int32_t(f->rationals[0].num), int32_t(f->rationals[0].den)};
}
// Values that do not fit are dropped and not truncated: 65536 gives nullopt, where a plain cast
// would give 0.
std::optional<uint16_t> first_u16(const ExifField* f) {
  if (!f) return std::nullopt;
  auto v = f->first_unsigned();
  if (!v || *v >= 65536) return std::nullopt;
  return uint16_t(*v);
}
// All or nothing: one zero denominator among the first three rejects the whole triple. Further
// values are ignored.
std::optional<ExifRational3> three_rationals(const ExifField* f) {
  if (!f || f->type != ExifType::rational || f->rationals.size() < 3) return std::nullopt;
  ExifRational3 r;
  for (int i = 0; i < 3; ++i) {
    if (f->rationals[i].den == 0) return std::nullopt;
    r[i] = {uint32_t(f->rationals[i].num), uint32_t(f->rationals[i].den)};
  }
  return r;
}

// Every string of an ASCII field, invalid UTF-8 replaced, each trimmed, joined by one blank.
std::optional<std::string> lossy_text(const ExifField* f) {
  if (!f || f->type != ExifType::ascii) return std::nullopt;
  std::string out;
  for (const auto& s : f->ascii) {
    std::string d = text::utf8_lossy(s);
    std::string_view t = text::trim_unicode_space(text::trim_nul(d));
    // Skipping empty parts prevents doubled blanks: "A ", "" and "B" become "A B". The view t
    // points into d, so it is used up within this iteration.
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Merges several lambdas into one callable, so std::visit picks the one whose parameter matches
// the held member pointer type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;


using Fields = ExportExifFields;
using TextMember = std::optional<std::string> Fields::*;
using RationalMember = std::optional<ExifRational> Fields::*;
using SRationalMember = std::optional<ExifSRational> Fields::*;
using U16Member = std::optional<uint16_t> Fields::*;
using Rational3Member = std::optional<ExifRational3> Fields::*;
using Member = std::variant<TextMember, RationalMember, SRationalMember, U16Member, Rational3Member>;

// The plain tags of the record: read from one field, written back as one entry.
// ISO, the GPS references, the altitude reference and the output's own values
// have their own rules below. Ascending tags within each directory.
struct ExportTag {
  ExifIfdKind ifd;
  uint16_t tag;
  // The pointer's type decides both how the field is read and which TIFF type is written, so no
  // separate type column is needed.
  Member member;
};

// A further plain field needs only a row here and its record member, as long as it has one of the
// five member types. Both directions then pick it up.
const ExportTag kExportTags[] = {
    {ExifIfdKind::primary, tiff::tag::kImageDescription, &Fields::image_description},
    {ExifIfdKind::primary, tiff::tag::kMake, &Fields::make},
    {ExifIfdKind::primary, tiff::tag::kModel, &Fields::model},
    {ExifIfdKind::primary, tiff::tag::kDateTime, &Fields::date_time},
    {ExifIfdKind::primary, tiff::tag::kArtist, &Fields::artist},
    {ExifIfdKind::primary, tiff::tag::kCopyright, &Fields::copyright},
    {ExifIfdKind::exif, tiff::tag::kExposureTime, &Fields::exposure_time},
    {ExifIfdKind::exif, tiff::tag::kFNumber, &Fields::f_number},
    {ExifIfdKind::exif, tiff::tag::kDateTimeOriginal, &Fields::date_time_original},
    {ExifIfdKind::exif, tiff::tag::kDateTimeDigitized, &Fields::date_time_digitized},
    {ExifIfdKind::exif, tiff::tag::kOffsetTimeOriginal, &Fields::offset_time_original},
    {ExifIfdKind::exif, tiff::tag::kExposureBias, &Fields::exposure_bias_value},
    {ExifIfdKind::exif, tiff::tag::kMeteringMode, &Fields::metering_mode},
    {ExifIfdKind::exif, tiff::tag::kFlash, &Fields::flash},
    {ExifIfdKind::exif, tiff::tag::kFocalLength, &Fields::focal_length},
    {ExifIfdKind::exif, tiff::tag::kSubSecTimeOriginal, &Fields::sub_sec_time_original},
    {ExifIfdKind::exif, tiff::tag::kColorSpace, &Fields::color_space},
    {ExifIfdKind::exif, tiff::tag::kWhiteBalance, &Fields::white_balance},
    {ExifIfdKind::exif, tiff::tag::kFocalLengthIn35mmFilm, &Fields::focal_length_in_35mm_film},
    {ExifIfdKind::exif, tiff::tag::kBodySerialNumber, &Fields::body_serial_number},
    {ExifIfdKind::exif, tiff::tag::kLensModel, &Fields::lens_model},
    {ExifIfdKind::exif, tiff::tag::kLensSerialNumber, &Fields::lens_serial_number},
    {ExifIfdKind::gps, tiff::gps::kLatitude, &Fields::gps_latitude},
    {ExifIfdKind::gps, tiff::gps::kLongitude, &Fields::gps_longitude},
    {ExifIfdKind::gps, tiff::gps::kAltitude, &Fields::gps_altitude},
    {ExifIfdKind::gps, tiff::gps::kTimeStamp, &Fields::gps_time_stamp},
    {ExifIfdKind::gps, tiff::gps::kDateStamp, &Fields::gps_date_stamp},
};

// ISO: 34855 first, a LONG above 65535 moving to 34866 (EXIF files); or any
// non-zero 34855 below 65536, with a non-zero 34866 overriding (CR3 blocks).
void read_iso(ExportExifFields& r, const ExportExifSource& s) {
  const ExifField* iso = s.field(ExifIfdKind::exif, tiff::tag::kIsoSpeed);
  const ExifField* rei = s.field(ExifIfdKind::exif, tiff::tag::kRecommendedExposureIndex);
  // In this mode zero counts as absent. A 34855 of 70000 goes to the recommended index alone and
  // leaves the sensitivity unset; a non-zero 34866 then replaces that index.
  if (s.iso == ExportExifSource::IsoRule::cr3) {
    if (iso)
      if (auto v = iso->first_unsigned(); v && *v != 0) {
        if (*v < 65536) r.photographic_sensitivity = uint16_t(*v);
        else r.recommended_exposure_index = *v;
      }
    if (rei)
      if (auto v = rei->first_unsigned(); v && *v != 0) r.recommended_exposure_index = *v;
    return;
  }
  if (iso && iso->first_unsigned()) {
    uint32_t v = *iso->first_unsigned();
    // A LONG of 102400 is stored as sensitivity 65535 plus index 102400, and 34866 is not
    // consulted. In the other branch the value is capped at 65535 and the index comes from 34866,
    // if present.
    if (iso->type == ExifType::long_ && v > 65535) {
      r.photographic_sensitivity = 65535;
      r.recommended_exposure_index = v;
    } else {
      r.photographic_sensitivity = uint16_t(std::min<uint32_t>(v, 65535));
      if (rei) r.recommended_exposure_index = rei->first_unsigned();
    }
  } else if (rei) {
    // Reached when 34855 is missing or holds no unsigned value, so the index can be set while the
    // sensitivity stays empty.
    r.recommended_exposure_index = rei->first_unsigned();
  }
}

}  // namespace

// Applies the same cleanup as the export record, so a single tag read here matches what
// collect_export_exif_fields would store.
std::optional<std::string> exif_text_field(const ExifData& exif, uint16_t tag, ExifIfdKind ifd) {
  return lossy_text(exif.get(tag, context_of(ifd)));
}

// Only the first letter after trimming counts, so " north" with 'N' and 'S' gives "N". The text is
// upper-cased before comparison, so first and second must be capitals. Any other letter gives
// nullopt, which later suppresses the coordinate.
std::optional<std::string> normalize_gps_ref(std::optional<std::string_view> text, char first, char second) {
  if (!text) return std::nullopt;
  std::string t = text::ascii_upper(text::trim_unicode_space(*text));
  if (!t.empty() && t[0] == first) return std::string(1, first);
  if (!t.empty() && t[0] == second) return std::string(1, second);
  return std::nullopt;
}

// Works on any source that supplies a field lookup and a text rule. The lookup may return null,
// which the readers accept as absent.
ExportExifFields read_export_exif_fields(const ExportExifSource& s) {
  ExportExifFields r;
  // Set from a constant and not read from the source, so the source's own software tag does not
  // reach the record.
  r.software = kExportSoftware;
  for (const ExportTag& t : kExportTags) {
    const ExifField* f = s.field(t.ifd, t.tag);
    std::visit(Overloaded{[&](TextMember m) { r.*m = s.text(f); },
                          [&](RationalMember m) { r.*m = first_rational(f); },
                          [&](SRationalMember m) { r.*m = first_srational(f); },
                          [&](U16Member m) { r.*m = first_u16(f); },
                          [&](Rational3Member m) { r.*m = three_rationals(f); }},
               t.member);
  }
  // Has to follow the loop, which reads the original time. For sources with this rule, a fraction
  // of a second is dropped when there is no time it belongs to.
  if (s.sub_sec_needs_original && !r.date_time_original) r.sub_sec_time_original.reset();
  read_iso(r, s);
  auto ref = [&](uint16_t tag, char a, char b) {
    auto t = s.text(s.field(ExifIfdKind::gps, tag));
    // The view points into t, which lives until the call returns; the result is a string of its
    // own.
    return normalize_gps_ref(t ? std::optional<std::string_view>(*t) : std::nullopt, a, b);
  };
  r.gps_latitude_ref = ref(tiff::gps::kLatitudeRef, 'N', 'S');
  r.gps_longitude_ref = ref(tiff::gps::kLongitudeRef, 'E', 'W');
  // The exact rule accepts only 1 as below sea level, the other looks at the lowest bit: a stored
  // 3 gives 0 under the first and 1 under the second.
  if (const ExifField* f = s.field(ExifIfdKind::gps, tiff::gps::kAltitudeRef))
    if (auto v = f->first_unsigned())
      r.gps_altitude_ref = s.altitude_ref_exact ? uint8_t(*v == 1 ? 1 : 0) : uint8_t(*v & 1);
  return r;
}

ExportExifFields collect_export_exif_fields(const ExifData& x) {
  ExportExifSource s;
  // The lambda holds x by reference, which is fine because s is not kept beyond this call.
  s.field = [&x](ExifIfdKind ifd, uint16_t tag) { return x.get(tag, context_of(ifd)); };
  s.text = lossy_text;
  return read_export_exif_fields(s);
}

// Turns each set member into an entry for its directory, then adds the values that have no table
// row. A list stays empty when nothing was set for it, and callers use that to leave the directory
// out.
ExifIfdLists collect_exif_ifd_entries(const ExportExifFields& f) {
  using namespace exif_value;
  ExifIfdLists l;
  auto list = [&l](ExifIfdKind ifd) -> std::vector<ExifEntry>& {
    return ifd == ExifIfdKind::primary ? l.primary : ifd == ExifIfdKind::exif ? l.exif : l.gps;
  };
  for (const ExportTag& t : kExportTags) {
    auto& v = list(t.ifd);
    std::visit(Overloaded{[&](TextMember m) {
                            // DateTime and DateTimeDigitized fall back to DateTimeOriginal.
                            const auto& s = (t.tag == tiff::tag::kDateTime || t.tag == tiff::tag::kDateTimeDigitized) && !(f.*m) ? f.date_time_original : f.*m;
                            if (s) v.push_back({t.tag, Ascii{*s}});
                          },
                          [&](RationalMember m) {
                            if (!(f.*m)) return;
                            // The altitude reference is written only together with an altitude.
                            // When the source gave none, 0 stands for above sea level.
                            if (t.tag == tiff::gps::kAltitude) v.push_back({tiff::gps::kAltitudeRef, Byte{{f.gps_altitude_ref.value_or(0)}}});
                            v.push_back({t.tag, Rational{*(f.*m)}});
                          },
                          [&](SRationalMember m) {
                            if (f.*m) v.push_back({t.tag, SRational{*(f.*m)}});
                          },
                          [&](U16Member m) {
                            if (f.*m) v.push_back({t.tag, Short{*(f.*m)}});
                          },
                          [&](Rational3Member m) {
                            if (!(f.*m)) return;
                            if (t.tag == tiff::gps::kLatitude || t.tag == tiff::gps::kLongitude) {  // a position goes only with its reference
                              const auto& ref = t.tag == tiff::gps::kLatitude ? f.gps_latitude_ref : f.gps_longitude_ref;
                              // Latitude and longitude are judged separately, so one missing
                              // reference drops just its own coordinate.
                              if (!ref) return;
                              v.push_back({t.tag == tiff::gps::kLatitude ? tiff::gps::kLatitudeRef : tiff::gps::kLongitudeRef, Ascii{*ref}});
                            }
                            v.push_back({t.tag, Rational3{*(f.*m)}});
                          }},
               t.member);
  }
  if (f.software) l.primary.push_back({tiff::tag::kSoftware, Ascii{*f.software}});
  if (f.photographic_sensitivity) l.exif.push_back({tiff::tag::kIsoSpeed, Short{*f.photographic_sensitivity}});
  if (f.recommended_exposure_index) l.exif.push_back({tiff::tag::kRecommendedExposureIndex, Long{*f.recommended_exposure_index}});
  if (f.pixel_x_dimension) l.exif.push_back({tiff::tag::kPixelXDimension, Long{*f.pixel_x_dimension}});
  if (f.pixel_y_dimension) l.exif.push_back({tiff::tag::kPixelYDimension, Long{*f.pixel_y_dimension}});
  auto by_tag = [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; };
  for (auto* v : {&l.primary, &l.exif, &l.gps}) std::stable_sort(v->begin(), v->end(), by_tag);
  // Added only when the list already holds something; otherwise the version alone would create a
  // directory. It lands behind the sorted entries, which write_tiff_ifd tolerates because it sorts
  // again.
  if (!l.exif.empty()) l.exif.push_back({tiff::tag::kExifVersion, Undefined{{'0', '2', '3', '2'}}});
  if (!l.gps.empty()) l.gps.push_back({tiff::gps::kVersionId, Byte{{2, 3, 0, 0}}});
  return l;
}

namespace {

// Overwrites existing bytes, as does le32, so the caller must have sized the buffer already.
// push32 is the one that appends.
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

// A value ready for writing. count is in units of the TIFF type and not in bytes: three rationals
// have count 3 and 24 bytes.
struct Encoded {
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> bytes;
};

Encoded encode(const ExifValue& value) {
  using namespace exif_value;
  Encoded e{};
  // The branches are resolved at compile time for each alternative. One without a branch would
  // compile and leave type, count and bytes empty, so a new alternative in ExifValue needs a
  // branch here.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Byte>) {
          e = {tiff::kByte, uint32_t(v.v.size()), v.v};
        } else if constexpr (std::is_same_v<T, Ascii>) {
          // The count includes the terminating zero pushed on the next line, as TIFF demands for
          // ASCII: "abc" has count 4.
          e = {tiff::kAscii, uint32_t(v.v.size() + 1), std::vector<uint8_t>(v.v.begin(), v.v.end())};
          e.bytes.push_back(0);
        } else if constexpr (std::is_same_v<T, Short>) {
          e = {tiff::kShort, 1, {uint8_t(v.v), uint8_t(v.v >> 8)}};
        } else if constexpr (std::is_same_v<T, Long>) {
          e = {tiff::kLong, 1, {}};
          push32(e.bytes, v.v);
        } else if constexpr (std::is_same_v<T, Rational>) {
          e = {tiff::kRational, 1, {}};
          push32(e.bytes, v.v.num);
          push32(e.bytes, v.v.den);
        } else if constexpr (std::is_same_v<T, Rational3>) {
          e = {tiff::kRational, 3, {}};
          for (const auto& r : v.v) {
            push32(e.bytes, r.num);
            push32(e.bytes, r.den);
          }
        } else if constexpr (std::is_same_v<T, Undefined>) {
          e = {tiff::kUndefined, uint32_t(v.v.size()), v.v};
        } else if constexpr (std::is_same_v<T, SRational>) {
          e = {tiff::kSRational, 1, {}};
          // The conversion to unsigned keeps the bit pattern, so -1 is stored as FF FF FF FF.
          push32(e.bytes, uint32_t(v.v.num));
          push32(e.bytes, uint32_t(v.v.den));
        }
      },
      value);
  return e;
}

}  // namespace

// Appends one directory to buf, followed by the values too long for its entries. Offsets are base
// plus the position in buf, where base is the file offset at which buf will begin. Returns where
// the directory starts within buf, without base.
size_t write_tiff_ifd(std::vector<uint8_t>& buf, uint32_t base, std::vector<ExifEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  size_t pos = buf.size();
  // The whole table is laid out before any value is appended, so entries keep their places: three
  // entries take 2 + 36 + 4 = 42 bytes. The zero fill also supplies the closing link, meaning no
  // further directory, and the unused bytes of short values.
  buf.resize(pos + 2 + 12 * entries.size() + 4, 0);
  le16(buf, pos, uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = pos + 2 + 12 * i;
    Encoded e = encode(entries[i].value);
    le16(buf, at, entries[i].tag);
    le16(buf, at + 2, e.type);
    le32(buf, at + 4, e.count);
    // Up to four bytes go straight into the entry, aligned to its start: a SHORT fills two bytes
    // and leaves two zeros.
    if (e.bytes.size() <= 4) {
      std::copy(e.bytes.begin(), e.bytes.end(), buf.begin() + ptrdiff_t(at + 8));
    } else {
      // Taken before the insert, while the buffer's end is still where this value will begin.
      le32(buf, at + 8, uint32_t(base + buf.size()));
      buf.insert(buf.end(), e.bytes.begin(), e.bytes.end());
      // Keeps the next value or directory on an even offset, as TIFF expects.
      if (e.bytes.size() & 1) buf.push_back(0);
    }
  }
  return pos;
}

std::vector<uint8_t> write_exif_block(const ExportExifFields& fields) {
  // Byte order mark, the number 42 and the offset 8, so the primary directory has to follow
  // immediately.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  ExifIfdLists l = collect_exif_ifd_entries(fields);
  // Orientation 1 means the pixels are shown as stored. It is fixed here and not taken from the
  // source.
  l.primary.push_back({tiff::tag::kOrientation, exif_value::Short{1}});
  // The pointers start as 0 because the sub-directories come later and their positions are not yet
  // known. The entries must exist now, since the table cannot grow once written.
  if (!l.exif.empty()) l.primary.push_back({tiff::tag::kExifIfd, exif_value::Long{0}});
  if (!l.gps.empty()) l.primary.push_back({tiff::tag::kGpsIfd, exif_value::Long{0}});
  // The base is 0 because b begins with the TIFF header, so positions in b are already file
  // offsets.
  size_t primary = write_tiff_ifd(b, 0, std::move(l.primary));
  std::optional<size_t> exif_pos, gps_pos;
  if (!l.exif.empty()) exif_pos = write_tiff_ifd(b, 0, std::move(l.exif));
  if (!l.gps.empty()) gps_pos = write_tiff_ifd(b, 0, std::move(l.gps));
  // The list was moved away and sorted while writing, so the finished directory is scanned to find
  // where the pointer entries ended up.
  uint16_t n = uint16_t(b[primary] | b[primary + 1] << 8);
  for (size_t i = 0; i < n; ++i) {
    size_t at = primary + 2 + 12 * i;
    uint16_t tag = uint16_t(b[at] | b[at + 1] << 8);
    // The value field starts 8 bytes into an entry, after tag, type and count.
    if (tag == tiff::tag::kExifIfd && exif_pos) le32(b, at + 8, uint32_t(*exif_pos));
    if (tag == tiff::tag::kGpsIfd && gps_pos) le32(b, at + 8, uint32_t(*gps_pos));
  }
  return b;
}

}  // namespace zs
