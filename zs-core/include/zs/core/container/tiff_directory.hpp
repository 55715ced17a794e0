#pragma once
// The TIFF directory reader (TIFF 6.0 section 2, Exif 2.32 section 4.6) over a byte
// source: byte order, directories with checked offset arithmetic, a visited set so
// each directory is read once. Standard library only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "zs/core/container/byte_source.hpp"

namespace zs::tiff {

// Field types.
inline constexpr uint16_t kByte = 1;
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;
inline constexpr uint16_t kSByte = 6;
inline constexpr uint16_t kUndefined = 7;
inline constexpr uint16_t kSShort = 8;
inline constexpr uint16_t kSLong = 9;
inline constexpr uint16_t kSRational = 10;
inline constexpr uint16_t kFloat = 11;
inline constexpr uint16_t kDouble = 12;
inline constexpr uint16_t kIfd = 13;

// Bytes of one value of `type`, 0 for an unknown type.
constexpr uint32_t type_size(uint16_t type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfd: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

// Tags (TIFF 6.0, TIFF/EP, DNG 1.6, Exif 2.32) used by the readers and writers.
namespace tag {
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometric = 262;
inline constexpr uint16_t kImageDescription = 270;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kResolutionUnit = 296;
inline constexpr uint16_t kSoftware = 305;
inline constexpr uint16_t kDateTime = 306;
inline constexpr uint16_t kArtist = 315;
inline constexpr uint16_t kSubIfds = 330;
inline constexpr uint16_t kJpegInterchangeFormat = 513;
inline constexpr uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr uint16_t kXmp = 700;
inline constexpr uint16_t kCopyright = 33432;
inline constexpr uint16_t kExposureTime = 33434;
inline constexpr uint16_t kFNumber = 33437;
inline constexpr uint16_t kExifIfd = 34665;
inline constexpr uint16_t kIccProfile = 34675;
inline constexpr uint16_t kGpsIfd = 34853;
inline constexpr uint16_t kIsoSpeed = 34855;
inline constexpr uint16_t kRecommendedExposureIndex = 34866;
inline constexpr uint16_t kExifVersion = 36864;
inline constexpr uint16_t kDateTimeOriginal = 36867;
inline constexpr uint16_t kDateTimeDigitized = 36868;
inline constexpr uint16_t kOffsetTime = 36880;
inline constexpr uint16_t kOffsetTimeOriginal = 36881;
inline constexpr uint16_t kOffsetTimeDigitized = 36882;
inline constexpr uint16_t kExposureBias = 37380;
inline constexpr uint16_t kMeteringMode = 37383;
inline constexpr uint16_t kFlash = 37385;
inline constexpr uint16_t kFocalLength = 37386;
inline constexpr uint16_t kSubSecTime = 37520;
inline constexpr uint16_t kSubSecTimeOriginal = 37521;
inline constexpr uint16_t kSubSecTimeDigitized = 37522;
inline constexpr uint16_t kColorSpace = 40961;
inline constexpr uint16_t kPixelXDimension = 40962;
inline constexpr uint16_t kPixelYDimension = 40963;
inline constexpr uint16_t kInteropIfd = 40965;
inline constexpr uint16_t kWhiteBalance = 41987;
inline constexpr uint16_t kFocalLengthIn35mmFilm = 41989;
inline constexpr uint16_t kBodySerialNumber = 42033;
inline constexpr uint16_t kLensModel = 42036;
inline constexpr uint16_t kLensSerialNumber = 42037;
}  // namespace tag

// Tags of the GPS directory.
namespace gps {
inline constexpr uint16_t kVersionId = 0;
inline constexpr uint16_t kLatitudeRef = 1;
inline constexpr uint16_t kLatitude = 2;
inline constexpr uint16_t kLongitudeRef = 3;
inline constexpr uint16_t kLongitude = 4;
inline constexpr uint16_t kAltitudeRef = 5;
inline constexpr uint16_t kAltitude = 6;
inline constexpr uint16_t kTimeStamp = 7;
inline constexpr uint16_t kDateStamp = 29;
}  // namespace gps

// Compression values that mean JPEG data.
inline constexpr uint32_t kCompressionOldJpeg = 6;
inline constexpr uint32_t kCompressionJpeg = 7;

struct ByteOrder {
  bool le = true;
  uint32_t u16(const uint8_t* p) const { return container::load_u16(p, le); }
  uint32_t u32(const uint8_t* p) const { return container::load_u32(p, le); }
};

// "II*\0" or "MM\0*" at the start of `h` (at least 4 bytes).
inline std::optional<ByteOrder> byte_order(std::span<const uint8_t> h) {
  if (h.size() < 4) return std::nullopt;
  if (std::memcmp(h.data(), "II\x2a\x00", 4) == 0) return ByteOrder{true};
  if (std::memcmp(h.data(), "MM\x00\x2a", 4) == 0) return ByteOrder{false};
  return std::nullopt;
}

// TIFF's marks, and ORF's ("IIRO", "IIRS", "MMOR"), whose directories follow TIFF's
// layout and hold the camera's EXIF.
inline std::optional<ByteOrder> raw_byte_order(std::span<const uint8_t> h) {
  if (auto bo = byte_order(h)) return bo;
  if (h.size() < 4) return std::nullopt;
  if (std::memcmp(h.data(), "IIRO", 4) == 0 || std::memcmp(h.data(), "IIRS", 4) == 0) return ByteOrder{true};
  if (std::memcmp(h.data(), "MMOR", 4) == 0) return ByteOrder{false};
  return std::nullopt;
}

// One 12-byte directory entry, copied out of the source.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t raw[4] = {};   // the value, or the offset of the value
  uint32_t value_u32 = 0;  // raw as a LONG (the value offset)
  uint32_t first = 0;      // raw's first value: a SHORT as SHORT, others as LONG
  // The one value of a count-1 SHORT, LONG or IFD entry.
  bool is_single_integer() const { return count == 1 && (type == kShort || type == kLong || type == kIfd); }
  uint64_t value_bytes() const { return uint64_t{count} * type_size(type); }
};

struct Directory {
  uint64_t offset = 0;  // of the entry count
  uint32_t count = 0;   // entries as stored
};

// The directory reader. `max_directories` bounds the visited set.
template <class Source>
class Reader {
 public:
  Reader(Source& src, ByteOrder order, uint32_t max_directories = 64)
      : src_(src), order_(order), max_directories_(max_directories) {}

  // The header at offset 0: byte order and the first directory's offset.
  // With `raw_marks` the camera-RAW marks of raw_byte_order() count too.
  static std::optional<std::pair<ByteOrder, uint64_t>> header(Source& src, bool raw_marks = false) {
    const uint8_t* h = src.view(0, 8);
    if (!h) return std::nullopt;
    const std::span<const uint8_t> head(h, 8);
    auto bo = raw_marks ? raw_byte_order(head) : byte_order(head);
    if (!bo) return std::nullopt;
    return std::pair<ByteOrder, uint64_t>{*bo, bo->u32(h + 4)};
  }

  ByteOrder order() const { return order_; }
  Source& source() { return src_; }

  // True the first time an offset is offered (and while under the directory bound):
  // the caller then reads that directory; loops and repeats are refused.
  bool first_visit(uint64_t offset) {
    if (visited_.size() >= max_directories_ || std::find(visited_.begin(), visited_.end(), offset) != visited_.end())
      return false;
    visited_.push_back(offset);
    return true;
  }

  // The entry count at `offset`.
  std::optional<Directory> directory(uint64_t offset) {
    if (offset > UINT64_MAX - 2) return std::nullopt;
    const uint8_t* c = src_.view(offset, 2);
    if (!c) return std::nullopt;
    return Directory{offset, order_.u16(c)};
  }

  // `n` entries from index 0 (and the next-directory link when `with_link`), in one view:
  // the caller walks them with entry_at(). None when they run past the source.
  const uint8_t* entries(const Directory& d, uint32_t n, bool with_link) {
    return src_.view(d.offset + 2, uint64_t{n} * 12 + (with_link ? 4 : 0));
  }

  // The entry at index i (one 12-byte view), or none past the source's end.
  std::optional<Entry> entry(const Directory& d, uint32_t i) {
    const uint8_t* e = src_.view(d.offset + 2 + uint64_t{i} * 12, 12);
    if (!e) return std::nullopt;
    return decode(e);
  }

  Entry decode(const uint8_t* e) const {
    Entry out;
    out.tag = static_cast<uint16_t>(order_.u16(e));
    out.type = static_cast<uint16_t>(order_.u16(e + 2));
    out.count = order_.u32(e + 4);
    std::memcpy(out.raw, e + 8, 4);
    out.value_u32 = order_.u32(e + 8);
    out.first = out.type == kShort ? order_.u16(e + 8) : out.value_u32;
    return out;
  }

  // The next-directory link after `n` entries, or none past the source's end.
  std::optional<uint64_t> next_link(const Directory& d) {
    const uint8_t* l = src_.view(d.offset + 2 + uint64_t{d.count} * 12, 4);
    if (!l) return std::nullopt;
    return order_.u32(l);
  }

  // The value bytes of `e`: inside the entry when they fit in four bytes, else at the
  // value offset, checked against the source. None for an unknown type, a size over
  // `max_bytes`, or a range past the end.
  std::optional<std::span<const uint8_t>> value(const Entry& e, uint64_t max_bytes) {
    const uint32_t ts = type_size(e.type);
    if (ts == 0) return std::nullopt;
    const uint64_t bytes = uint64_t{e.count} * ts;
    if (bytes > max_bytes) return std::nullopt;
    if (bytes <= 4) {
      scratch_.assign(e.raw, e.raw + bytes);
      return std::span<const uint8_t>(scratch_);
    }
    const uint8_t* v = src_.view(e.value_u32, bytes);
    if (!v) return std::nullopt;
    return std::span<const uint8_t>(v, static_cast<size_t>(bytes));
  }

 private:
  Source& src_;
  ByteOrder order_;
  uint32_t max_directories_;
  std::vector<uint64_t> visited_;
  std::vector<uint8_t> scratch_;
};

// The first directory's Orientation (1..8) over any source holding a TIFF structure at
// its start: the first entry tagged Orientation decides, and counts only as one SHORT
// with a value in 1..8. At most `max_entries` entries are looked at; with
// `whole_directory` the directory must fit in the source and hold at most that many.
template <class Source>
std::optional<uint32_t> first_directory_orientation(Source& src, uint32_t max_entries, bool whole_directory) {
  auto h = Reader<Source>::header(src);
  if (!h) return std::nullopt;
  Reader<Source> r(src, h->first);
  if (whole_directory && h->second == 0) return std::nullopt;
  auto d = r.directory(h->second);
  if (!d || d->count == 0) return std::nullopt;
  uint32_t n = d->count;
  if (n > max_entries) {
    if (whole_directory) return std::nullopt;
    n = max_entries;
  }
  const uint8_t* all = whole_directory ? r.entries(*d, n, false) : nullptr;
  if (whole_directory && !all) return std::nullopt;
  for (uint32_t i = 0; i < n; ++i) {
    std::optional<Entry> e;
    if (all) e = r.decode(all + uint64_t{i} * 12);
    else e = r.entry(*d, i);
    if (!e) return std::nullopt;
    if (e->tag == tag::kOrientation && e->type == kShort && e->count == 1) {
      if (e->first >= 1 && e->first <= 8) return e->first;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zs::tiff
