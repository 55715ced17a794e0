// Embedded ICC profiles: descriptions, extraction from JPEG/PNG/TIFF/WebP/ISO-BMFF
// files, engine profiles and in-place transforms through Little CMS.
#include "zs/imaging/icc.hpp"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "file_io.hpp"
#include "icc_jpeg.hpp"
#include "zs/core/container/bmff_boxes.hpp"
#include "zs/core/container/chunks.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/win32/text.hpp"

namespace zs {

using fio::be16;
using fio::be32;

// Looks for known words anywhere in the name, ignoring case, and the first match decides: "Display
// P3" gives displayP3 and "ROMM RGB" gives proPhotoRgb. A missing or unknown name is treated as
// sRGB.
TargetColorSpace color_space_from_profile_name(std::optional<std::string_view> text) {
  if (!text) return TargetColorSpace::srgb;
  std::string s = text::ascii_lower(*text);
  if (s.find("adobe") != std::string::npos) return TargetColorSpace::adobeRgb;
  if (s.find("p3") != std::string::npos) return TargetColorSpace::displayP3;
  if (s.find("prophoto") != std::string::npos) return TargetColorSpace::proPhotoRgb;
  if (s.find("romm") != std::string::npos) return TargetColorSpace::proPhotoRgb;
  return TargetColorSpace::srgb;
}

namespace {
std::string clean_text(std::string_view s) { return std::string(text::trim_unicode_space(text::trim_nul(s))); }
}  // namespace

// Returns the first usable description in the profile's tag table, from either the older "desc"
// type or the multilingual "mluc" type. An empty text moves on to the next tag, while a range
// outside the profile or invalid UTF-8 ends the search with none.
std::optional<std::string> icc_profile_description(std::span<const uint8_t> p) {
  // The tag table follows a 128-byte header and a 4-byte tag count, so its first 12-byte entry
  // starts at 132.
  if (p.size() < 132) return std::nullopt;
  // The stated count is limited to 256 and to the entries that fit. A profile of 180 bytes has
  // room for (180 - 132) / 12 = 4, whatever it claims.
  uint64_t count = std::min<uint64_t>({be32(p.data() + 128), 256, (p.size() - 132) / 12});
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = p.data() + 132 + 12 * i;
    if (std::memcmp(e, "desc", 4) != 0) continue;
    // Held in 64 bits so that adding two 32-bit values cannot wrap and pass the range check.
    uint64_t off = be32(e + 4), size = be32(e + 8);
    if (off + size > p.size()) return std::nullopt;
    // Both types need their first 12 bytes, and the size - 12 below would wrap for anything
    // shorter.
    if (size <= 11) continue;
    const uint8_t* t = p.data() + off;
    if (std::memcmp(t, "desc", 4) == 0) {
      // The stated text length is cut to the bytes the tag really holds.
      uint64_t n = std::min<uint64_t>(size - 12, be32(t + 8));
      std::string_view raw(reinterpret_cast<const char*>(t + 12), n);
      if (!text::is_valid_utf8(raw)) return std::nullopt;
      std::string s = clean_text(raw);
      if (!s.empty()) return s;
    } else if (std::memcmp(t, "mluc", 4) == 0) {
      // The first name record ends at byte 28: 16 bytes of header and 12 of record. Only that
      // record is used, whatever its language.
      if (size <= 27 || be32(t + 8) == 0) continue;
      uint64_t len = be32(t + 20), so = be32(t + 24);
      // The text offset counts from the start of the tag, so it is checked against the tag's size
      // and not the profile's.
      if (so + len > size) return std::nullopt;
      // An odd last byte is dropped, since the text consists of 16-bit units.
      len &= ~uint64_t(1);
      const uint8_t* units = t + so;  // UTF-16 big-endian
      std::string s = clean_text(text::utf16_units_to_utf8(
          size_t(len) / 2, [&](size_t k) { return char32_t(units[2 * k] << 8 | units[2 * k + 1]); }));
      if (!s.empty()) return s;
    }
  }
  return std::nullopt;
}

namespace {

}  // namespace

std::optional<std::vector<uint8_t>> jpeg_icc_profile(std::span<const uint8_t> b) {
  container::SpanSource src{b};
  return icc_detail::jpeg_icc_chunks(src);
}

namespace {

std::optional<std::vector<uint8_t>> jpeg_photo_icc(const PhotoSource& photo) {
  container::FileWindowSource<FileReadAt> src(photo_reader(photo), 0, photo.size, 8192);
  return icc_detail::jpeg_icc_chunks(src);
}

// Output stops at cap, and reaching it counts as success. A caller that must tell a full result
// from one that was cut passes a cap one above its limit, as png_photo_icc does. Corrupt data
// gives none.
std::optional<std::vector<uint8_t>> inflate_capped(std::span<const uint8_t> in, size_t cap) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  std::array<uint8_t, 16384> buf;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = buf.data();
    zs.avail_out = uInt(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    size_t got = buf.size() - zs.avail_out;
    // Keeps the output from passing cap: with 8 bytes held, a cap of 10 and 5 new bytes, only 2
    // are added.
    if (out.size() + got > cap) got = cap - out.size();
    out.insert(out.end(), buf.data(), buf.data() + got);
    if (out.size() >= cap) break;
    if (got == 0 && zs.avail_in == 0 && rc != Z_STREAM_END) {  // truncated stream
      inflateEnd(&zs);
      return std::nullopt;
    }
  }
  inflateEnd(&zs);
  return out;
}

using PhotoBytes = container::FileWindowSource<FileReadAt>;

// The photo as a byte source: each structure read exactly, served from what it holds.
PhotoBytes photo_bytes(const PhotoSource& photo) { return PhotoBytes(photo_reader(photo), 0, photo.size, 0); }

// The view points into memory held by the source, so the bytes are copied to outlive it. Gives
// none if the range cannot be read.
std::optional<std::vector<uint8_t>> copy_of(PhotoBytes& src, uint64_t offset, uint64_t length) {
  const uint8_t* v = src.view(offset, length);
  if (!v) return std::nullopt;
  return std::vector<uint8_t>(v, v + length);
}

std::optional<std::vector<uint8_t>> png_photo_icc(const PhotoSource& photo) {
  PhotoBytes src = photo_bytes(photo);
  if (!chunks::is_png(src)) return std::nullopt;
  std::optional<std::vector<uint8_t>> data;
  // Returning false from the callback ends the walk and true goes on to the next chunk. PNG places
  // iCCP before the image data, so nothing is sought past the first IDAT.
  chunks::for_each_png_chunk(src, [&](const chunks::Chunk& c) {
    if (c.is("IDAT") || c.is("IEND")) return false;
    if (!c.is("iCCP") || c.length < 3 || c.length > kMaxIccProfileBytes) return true;
    data = copy_of(src, c.data, c.length);
    return false;
  });
  if (!data) return std::nullopt;
  auto nul = std::find(data->begin(), data->end(), uint8_t(0));
  // The chunk holds a profile name, a NUL, a compression method that must be 0, and then the zlib
  // stream. Each test guards the byte that the next one looks at, and at least one stream byte
  // must remain.
  if (nul == data->end() || nul + 1 == data->end() || nul[1] != 0 || nul + 2 == data->end()) return std::nullopt;
  // One byte above the limit is allowed so that an oversized profile shows up as too long in the
  // next check instead of passing as a shortened one.
  auto prof = inflate_capped({&*(nul + 2), size_t(data->end() - (nul + 2))}, kMaxIccProfileBytes + 1);
  if (!prof || prof->size() < kMinIccProfileBytes || prof->size() > kMaxIccProfileBytes) return std::nullopt;
  return prof;
}

std::optional<std::vector<uint8_t>> tiff_photo_icc(const PhotoSource& photo) {
  PhotoBytes src = photo_bytes(photo);
  auto h = tiff::Reader<PhotoBytes>::header(src);
  // Offsets below 8 would place the directory inside the TIFF header.
  if (!h || h->second < 8) return std::nullopt;
  tiff::Reader<PhotoBytes> r(src, h->first);
  auto dir = r.directory(h->second);
  if (!dir || dir->count < 1 || dir->count > 4096) return std::nullopt;
  const uint8_t* view = r.entries(*dir, dir->count, false);
  if (!view) return std::nullopt;
  const std::vector<uint8_t> entries(view, view + size_t{dir->count} * 12);
  for (uint32_t i = 0; i < dir->count; ++i) {
    const tiff::Entry e = r.decode(entries.data() + 12 * i);
    // Only a byte-typed entry with a plausible length is accepted. A profile is too long for the
    // entry's own 4 value bytes, so those bytes give its offset in the file.
    if (e.tag == tiff::tag::kIccProfile && (e.type == tiff::kByte || e.type == tiff::kUndefined) &&
        e.count >= kMinIccProfileBytes && e.count <= kMaxIccProfileBytes)
      return copy_of(src, e.value_u32, e.count);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> webp_photo_icc(const PhotoSource& photo) {
  PhotoBytes src = photo_bytes(photo);
  if (!chunks::is_riff(src, "WEBP")) return std::nullopt;
  std::optional<std::vector<uint8_t>> found;
  chunks::for_each_riff_chunk(src, [&](const chunks::Chunk& c) {
    // A profile chunk of implausible size is skipped and the walk goes on, so a later one can
    // still be used.
    if (!c.is("ICCP") || c.length < kMinIccProfileBytes || c.length > kMaxIccProfileBytes) return true;
    found = copy_of(src, c.data, c.length);
    return false;
  });
  return found;
}

// "a.JPG" gives "jpg". A name without a dot, or with its only dot in front, has no extension,
// while "a." gives an empty one.
std::optional<std::string> lower_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return text::ascii_lower(name.substr(dot + 1));
}

}  // namespace

// Scans the photo's box index for a colr box that carries an ICC profile. Boxes that are
// incomplete, too deep or inside a container not listed here are passed over.
std::optional<std::vector<uint8_t>> find_bmff_icc_profile(PhotoSource& photo) {
  static constexpr const char* kSearched[] = {"meta", "iprp", "ipco", "moov", "trak", "mdia", "minf", "stbl"};
  const bmff::BoxIndex& idx = photo_boxes(photo);
  PhotoBytes src = photo_bytes(photo);
  for (const bmff::Box& b : idx.boxes) {
    if (!b.is("colr") || b.depth >= 7 || !idx.whole(b) || !idx.enclosed_by(b, kSearched)) continue;
    // The payload starts with a 4-byte colour type, and the profile is whatever follows it.
    if (b.payload_size() <= 4) continue;
    const uint8_t* ct = src.view(b.payload, 4);
    if (!ct) return std::nullopt;
    const uint64_t n = b.payload_size() - 4;
    // Only these two colour types hold an ICC profile. Others, such as nclx, carry coded values
    // instead, so the search moves on to the next box.
    if ((!std::memcmp(ct, "rICC", 4) || !std::memcmp(ct, "prof", 4)) && n >= kMinIccProfileBytes &&
        n <= kMaxIccProfileBytes)
      return copy_of(src, b.payload + 4, n);
  }
  return std::nullopt;
}

// The format is looked up from the extension first, so a file type without readable metadata is
// never opened.
std::optional<std::vector<uint8_t>> read_embedded_icc_profile(const fs::path& path) {
  auto ext = lower_extension(path);
  const FormatRow* f = ext ? format_of_extension(*ext) : nullptr;
  if (!f || f->metadata == Metadata::none) return std::nullopt;
  auto photo = open_photo_source(path);
  if (!photo) return std::nullopt;
  return read_embedded_icc_profile(*photo);
}

// Picks the reader by the format that the extension implies, not by the content. The result is
// stored in the photo, so repeated calls on the same photo search only once.
std::optional<std::vector<uint8_t>> read_embedded_icc_profile(PhotoSource& photo) {
  const fs::path& path = photo.path;
  auto ext = lower_extension(path);
  if (!ext) return std::nullopt;
  const FormatRow* f = format_of_extension(*ext);
  if (!f || f->metadata == Metadata::none) return std::nullopt;
  // The outer optional records that a search was made and the inner one whether it found a
  // profile, so a photo without a profile is not searched again either.
  if (!photo.icc_profile) {
    switch (f->metadata) {
      case Metadata::jpeg_segments: photo.icc_profile = jpeg_photo_icc(photo); break;
      case Metadata::png_chunks: photo.icc_profile = png_photo_icc(photo); break;
      case Metadata::tiff_directories: photo.icc_profile = tiff_photo_icc(photo); break;
      case Metadata::riff_chunks: photo.icc_profile = webp_photo_icc(photo); break;
      case Metadata::bmff_items: photo.icc_profile = find_bmff_icc_profile(photo); break;
      case Metadata::none: break;
    }
  }
  return *photo.icc_profile;
}

// ---- engine limits ---------------------------------------------------------

namespace {

// Saturating product for lookup-table sizes.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  // Dividing first detects the overflow before it happens. The result then stays at the maximum,
  // so later comparisons with a limit still fail.
  if (a && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Byte length of a curv/para curve at `off` within [0, end), checking its length; 0 = refuse.
uint64_t curve_bytes(std::span<const uint8_t> p, uint64_t off, uint64_t end) {
  if (off + 12 > end) return 0;
  const uint8_t* t = p.data() + off;
  if (!std::memcmp(t, "curv", 4)) {
    // A sampled curve has 12 bytes of header and 2 per point, padded to a multiple of 4: one point
    // makes 14 bytes, stored as 16.
    uint64_t n = be32(t + 8);
    if (n > kCmsMaxCurveLength) return 0;
    return (12 + 2 * n + 3) & ~uint64_t(3);
  }
  if (!std::memcmp(t, "para", 4)) {
    // Number of 4-byte parameters for function types 0 to 4. Type 3 has 5 of them, so the curve
    // takes 12 + 20 = 32 bytes.
    static constexpr int kParams[5] = {1, 3, 4, 5, 7};
    uint16_t fn = be16(t + 8);
    if (fn > 4) return 0;
    return (12 + 4 * uint64_t(kParams[fn]) + 3) & ~uint64_t(3);
  }
  return 0;
}

// Walks n curves stored back to back, using each length to find the next. An offset of 0 means the
// tag has no such set. The walk stops at the first curve that cannot be measured, since the next
// one's position is then unknown.
bool curve_set_ok(std::span<const uint8_t> p, uint64_t tag, uint64_t tag_end, uint32_t rel, unsigned n) {
  if (rel == 0) return true;
  uint64_t off = tag + rel;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t len = curve_bytes(p, off, tag_end);
    if (len == 0) {
      // An unparsable curve is for the engine to refuse; only an over-long curv is ours.
      if (off + 12 <= tag_end && !std::memcmp(p.data() + off, "curv", 4)) return false;
      return true;
    }
    off += len;
  }
  return true;
}

// Answers false only for tables above the size limits. Tags that are too short or of another type
// pass, because judging whether they are well formed is left to the engine. The caller has checked
// that off + size lies inside the profile.
bool tag_within_limits(std::span<const uint8_t> p, uint64_t off, uint64_t size) {
  if (size < 12) return true;
  const uint8_t* t = p.data() + off;
  uint64_t end = off + size;
  if (!std::memcmp(t, "curv", 4)) return be32(t + 8) <= kCmsMaxCurveLength;
  if (!std::memcmp(t, "mft1", 4) || !std::memcmp(t, "mft2", 4)) {
    // The 16-bit form needs 52 bytes because its table lengths are at bytes 48 and 50.
    if (size < 52 && !std::memcmp(t, "mft2", 4)) return true;
    if (size < 48) return true;
    uint8_t in = t[8], out = t[9], grid = t[10];
    uint64_t clut = 1;
    // The colour table has grid points along each input channel and one value per output channel:
    // 3 inputs, 33 points and 3 outputs make 33 * 33 * 33 * 3 = 107,811.
    for (unsigned i = 0; i < in; ++i) clut = mul_sat(clut, grid);
    clut = mul_sat(clut, out);
    if (clut > kCmsMaxClutSize) return false;
    if (!std::memcmp(t, "mft2", 4)) {
      if (be16(t + 48) > kCmsMaxCurveLength || be16(t + 50) > kCmsMaxCurveLength) return false;
    }
    return true;
  }
  if (!std::memcmp(t, "mAB ", 4) || !std::memcmp(t, "mBA ", 4)) {
    if (size < 32) return true;
    bool ab = t[1] == 'A';
    uint8_t in = t[8], out = t[9];
    uint32_t b_off = be32(t + 12), m_off = be32(t + 20), clut_off = be32(t + 24), a_off = be32(t + 28);
    if (clut_off) {
      uint64_t c = off + clut_off;
      // The colour table begins with a 20-byte header whose first 16 bytes give the grid points of
      // each input channel, so at most 16 channels are multiplied.
      if (c + 20 <= end) {
        uint64_t n = 1;
        for (unsigned i = 0; i < in && i < 16; ++i) n = mul_sat(n, p[c + i]);
        n = mul_sat(n, out);
        if (n > kCmsMaxClutSize) return false;
      }
    }
    // In mAB the A curves stand on the input side and the B curves on the output side; mBA has
    // them the other way round.
    unsigned a_n = ab ? in : out, b_n = ab ? out : in;
    return curve_set_ok(p, off, end, b_off, b_n) && curve_set_ok(p, off, end, m_off, out) &&
           curve_set_ok(p, off, end, a_off, a_n);
  }
  return true;
}

}  // namespace

// Checks the table sizes stated in a profile before Little CMS is asked to open it. A profile too
// short to have a tag table passes here and is left for the engine to judge.
bool icc_profile_within_limits(std::span<const uint8_t> p) {
  if (p.size() > kCmsMaxProfileBytes) return false;
  if (p.size() < 132) return true;
  uint64_t count = std::min<uint64_t>(be32(p.data() + 128), (p.size() - 132) / 12);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = p.data() + 132 + 12 * i;
    uint64_t off = be32(e + 4), size = be32(e + 8);
    if (off + size > p.size()) continue;  // the engine refuses or skips it
    if (!tag_within_limits(p, off, size)) return false;
  }
  return true;
}

// Closes the profile held so far and empties the source, so that each handle is closed once. The
// self-assignment test keeps it from closing the handle it is about to keep.
CmsProfile& CmsProfile::operator=(CmsProfile&& o) noexcept {
  if (this != &o) {
    if (handle_) cmsCloseProfile(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}
CmsProfile::~CmsProfile() {
  if (handle_) cmsCloseProfile(handle_);
}

// The limits are checked before the engine sees the bytes. Empty input, an exceeded limit and an
// engine refusal all give none; on success the returned object owns the handle.
std::optional<CmsProfile> parse_icc_profile_limited(std::span<const uint8_t> p) {
  if (p.empty() || !icc_profile_within_limits(p)) return std::nullopt;
  cmsHPROFILE h = cmsOpenProfileFromMem(p.data(), cmsUInt32Number(p.size()));
  if (!h) return std::nullopt;
  return CmsProfile(h);
}

namespace {

struct Primaries {
  double r[3], g[3], b[3];
};
// The rows follow the order of TargetColorSpace, because cms_builtin_profile uses the enum value
// as the index. A change to that order must be made here too.
constexpr Primaries kPrimaries[4] = {
    {{0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}},
    {{0.6097559, 0.3111242, 0.0194811}, {0.2052401, 0.625656, 0.0608902}, {0.149224, 0.0632197, 0.7448387}},
    {{0.515102, 0.241182, -0.0010494}, {0.291965, 0.692236, 0.0418818}, {0.157153, 0.0665819, 0.784378}},
    {{0.7976749, 0.2880402, 0}, {0.1351917, 0.7118741, 0}, {0.0313534, 0.0000857, 0.82521}},
};

// Divides X and Y by the sum of all three values. The first red, with a sum of about 0.6725, gives
// x = 0.648 and y = 0.331. The result describes only the hue and purity of a primary, so its
// brightness is set to 1.
cmsCIExyY to_xyY(const double* xyz) {
  double s = xyz[0] + xyz[1] + xyz[2];
  return {xyz[0] / s, xyz[1] / s, 1.0};
}

}  // namespace

CmsProfile cms_builtin_profile(TargetColorSpace space) {
  if (space == TargetColorSpace::srgb) return CmsProfile(cmsCreate_sRGBProfile());
  const Primaries& pr = kPrimaries[size_t(space) & 3];
  cmsCIExyYTRIPLE prim{to_xyY(pr.r), to_xyY(pr.g), to_xyY(pr.b)};
  cmsToneCurve* curve;
  if (space == TargetColorSpace::adobeRgb) {
    curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  } else if (space == TargetColorSpace::proPhotoRgb) {
    // Little CMS curve type 4 computes (a * x + b) to the power g from the last parameter upwards
    // and c * x below it. Here that is x to the power 1.8 from 0.03125 and x / 16 below; both give
    // about 0.00195 at the join.
    const double params[5] = {1.8, 1.0, 0.0, 0.0625, 0.03125};
    curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  } else {
    // The sRGB curve: a power of 2.4 with an offset from 0.04045 upwards, and a straight line x /
    // 12.92 below.
    const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  }
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(cmsD50_xyY(), &prim, curves);
  // The curve is freed once although all three channels point to it. The profile keeps its own
  // copy, so this must come after the profile is created.
  cmsFreeToneCurve(curve);
  return CmsProfile(h);
}

// Prefers the profile built by build_icc_profile, which is also the source of the bytes embedded
// in prepared photos, and turns to the engine's construction only if that one cannot be parsed.
CmsProfile cms_profile_for_space(TargetColorSpace space) {
  std::vector<uint8_t> bytes = build_icc_profile(space);
  if (auto p = parse_icc_profile_limited(bytes)) return std::move(*p);
  return cms_builtin_profile(space);
}

namespace {

// Transforms between two of the program's own profiles, per thread. Creating one
// costs lcms about 8 ms (it inverts the sampled output curve), far more than
// building and parsing the two profiles or running it over a preview-sized image;
// the cached transform is the same one a fresh build would give. Never shared
// between threads.
class OwnTransformCache {
 public:
  // The cache is thread_local in run_transform, so its transforms are released when the thread
  // ends.
  ~OwnTransformCache() {
    for (auto& e : entries_)
      if (e.transform) cmsDeleteTransform(e.transform);
  }
  cmsHTRANSFORM get(TargetColorSpace from, TargetColorSpace to, cmsUInt32Number format, cmsUInt32Number flags) {
    for (const auto& e : entries_)
      if (e.from == from && e.to == to && e.format == format && e.flags == flags) return e.transform;
    // Both profiles close when this function returns. A Little CMS transform does not need them
    // once it has been created.
    CmsProfile src = cms_profile_for_space(from);
    CmsProfile dst = cms_profile_for_space(to);
    cmsHTRANSFORM xf = nullptr;
    if (src && dst)
      xf = cmsCreateTransform(src.handle(), format, dst.handle(), format, INTENT_RELATIVE_COLORIMETRIC, flags);
    // Failures are not remembered: a null result goes to the caller, and the next call with the
    // same key tries again.
    if (xf) entries_.push_back({from, to, format, flags, xf});
    return xf;
  }

 private:
  struct Entry {
    TargetColorSpace from, to;
    cmsUInt32Number format, flags;
    cmsHTRANSFORM transform;
  };
  std::vector<Entry> entries_;
};

template <class Sample>
void apply(cmsHTRANSFORM xf, std::span<Sample> pixels, unsigned channels) {
  // Only whole pixels are converted. Ten samples of three channels make 3 pixels, and the tenth
  // sample keeps its value.
  size_t count = pixels.size() / channels;
  // The engine writes to a separate zeroed buffer that is then copied back. RGBA callers pass the
  // copy-alpha flag, without which the alpha copied back would be 0.
  std::vector<Sample> out(pixels.size(), Sample(0));
  if (count) cmsDoTransform(xf, pixels.data(), out.data(), cmsUInt32Number(count));
  std::copy(out.begin(), out.begin() + ptrdiff_t(count * channels), pixels.begin());
}

// Converts in place, from the embedded profile if it is usable and from the assumed space
// otherwise. If no transform can be built the pixels stay as they were and the caller is not told.
template <class Sample>
void run_transform(std::span<Sample> pixels, std::optional<std::span<const uint8_t>> embedded,
                   TargetColorSpace assumed, TargetColorSpace target, cmsUInt32Number format,
                   unsigned channels, cmsUInt32Number flags) {
  if (pixels.empty()) return;
  // This shortcut needs the absence of an embedded profile. When one is given, even one that
  // proves unusable, the pixels still go through a transform.
  if (!embedded && assumed == target) return;
  CmsProfile src;
  if (embedded && embedded->size() >= kMinIccProfileBytes)
    if (auto p = parse_icc_profile_limited(*embedded)) src = std::move(*p);
  if (!src) {
    static thread_local OwnTransformCache cache;
    if (cmsHTRANSFORM xf = cache.get(assumed, target, format, flags)) apply(xf, pixels, channels);
    return;
  }
  // A transform from a photo's own profile is built for this call and deleted after use; only
  // those between the program's own spaces are cached.
  CmsProfile dst = cms_profile_for_space(target);
  if (!dst) return;
  cmsHTRANSFORM xf =
      cmsCreateTransform(src.handle(), format, dst.handle(), format, INTENT_RELATIVE_COLORIMETRIC, flags);
  if (!xf) return;
  apply(xf, pixels, channels);
  cmsDeleteTransform(xf);
}

}  // namespace

void icc_transform_rgb8(std::span<uint8_t> px, std::optional<std::span<const uint8_t>> emb, TargetColorSpace a,
                        TargetColorSpace t) {
  run_transform(px, emb, a, t, TYPE_RGB_8, 3, 0);
}
void icc_transform_rgba8(std::span<uint8_t> px, std::optional<std::span<const uint8_t>> emb, TargetColorSpace a,
                         TargetColorSpace t) {
  run_transform(px, emb, a, t, TYPE_RGBA_8, 4, cmsFLAGS_COPY_ALPHA);
}
void icc_transform_rgb16(std::span<uint16_t> px, std::optional<std::span<const uint8_t>> emb, TargetColorSpace a,
                         TargetColorSpace t) {
  run_transform(px, emb, a, t, TYPE_RGB_16, 3, 0);
}
void icc_transform_rgba16(std::span<uint16_t> px, std::optional<std::span<const uint8_t>> emb,
                          TargetColorSpace a, TargetColorSpace t) {
  run_transform(px, emb, a, t, TYPE_RGBA_16, 4, cmsFLAGS_COPY_ALPHA);
}

// Blends each pixel with white by its alpha and drops the alpha channel. Bytes after the last
// whole pixel are ignored, and 16-bit or premultiplied input is not handled.
std::vector<uint8_t> composite_rgba_on_white(std::span<const uint8_t> rgba) {
  size_t n = rgba.size() / 4;
  std::vector<uint8_t> out(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgba.data() + 4 * i;
    uint8_t* o = out.data() + 3 * i;
    unsigned a = p[3];
    for (int c = 0; c < 3; ++c) {
      // The first two cases give the same results as the formula and skip the division. Adding 127
      // rounds to nearest: a value of 100 with alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
      if (a == 0) o[c] = 255;
      else if (a == 255) o[c] = p[c];
      else o[c] = uint8_t((p[c] * a + (255 - a) * 255 + 127) / 255);
    }
  }
  return out;
}

}  // namespace zs
