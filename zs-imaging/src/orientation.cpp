// EXIF orientation: reading it from JPEG headers and files, choosing it for
// embedded previews and applying it to pixels.
#include <cstring>

#include "file_io.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "zs/core/embedded.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/exif_reader.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

// Turns stored pixels upright for the EXIF values 2 to 8; 1, 0 and unknown values return the image
// unchanged. Values 5 to 8 include a quarter turn, so a 4000x3000 image comes out as 3000x4000.
DynamicImage apply_exif_orientation(DynamicImage image, uint32_t orientation) {
  switch (orientation) {
    case 2:
      return flip_horizontal(image);
    case 3:
      return rotate180(image);
    case 4:
      return flip_vertical(image);
    case 5:
      // The order matters: rotating comes first and mirroring second. Mirroring first would give
      // the result of case 7.
      return flip_horizontal(rotate90(image));
    case 6:
      return rotate90(image);
    case 7:
      return flip_horizontal(rotate270(image));
    case 8:
      return rotate270(image);
    default:
      return image;
  }
}

Rgb8Image apply_orientation_rgb8(Rgb8Image image, uint32_t orientation) {
  // Values that change nothing return early and skip the conversion to DynamicImage and back.
  if (orientation < 2 || orientation > 8) return image;
  DynamicImage out = apply_exif_orientation(from_rgb8(std::move(image)), orientation);
  // If the result is still 8-bit with three channels, its buffer is moved out; any other layout is
  // converted.
  if (out.channels == 3 && out.sample == SampleType::u8)
    return {out.width, out.height, std::move(out.data)};
  return to_rgb8(out);
}

namespace {

// Orientation of the IFD0 of an APP1 Exif payload's TIFF block, or 0: the first of
// its first 256 entries that is a SHORT Orientation with a value in 1..8.
uint16_t exif_block_orientation(std::span<const uint8_t> block) {
  if (block.size() < 14) return 0;
  container::SpanSource src{block};
  auto h = tiff::Reader<container::SpanSource>::header(src);
  if (!h) return 0;
  tiff::Reader<container::SpanSource> r(src, h->first);
  auto dir = r.directory(h->second);
  if (!dir) return 0;
  const uint32_t examined = std::min(dir->count, 256u);
  for (uint32_t i = 0; i < examined; ++i) {
    auto e = r.entry(*dir, i);
    if (!e) break;
    if (e->tag == tiff::tag::kOrientation && e->type == tiff::kShort && e->first >= 1 && e->first <= 8)
      return uint16_t(e->first);
  }
  return 0;
}

}  // namespace

std::optional<JpegHeaderInfo> scan_jpeg_header(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != jpeg::kSOI) return std::nullopt;
  JpegHeaderInfo info;
  container::SpanSource src{b};
  // The callback always returns true, so the walk does not end early once one item is found;
  // orientation, Adobe data and frame size may come in any order.
  jpeg::for_each_header_segment(src, [&](const jpeg::Segment& seg) {
    const uint8_t marker = seg.marker;
    const uint8_t* payload = b.data() + seg.payload;
    // The first valid orientation wins. An Exif segment without one leaves the value at 0, so a
    // later Exif segment can still supply it.
    if (marker == jpeg::kAPP1 && info.orientation == 0 && jpeg::is_exif_payload(payload, seg.payload_len)) {
      info.orientation = exif_block_orientation(b.subspan(seg.payload + jpeg::kExifIdSize, seg.payload_len - jpeg::kExifIdSize));
    } else if (marker == jpeg::kAPP14 && seg.payload_len >= 12 && std::memcmp(payload, jpeg::kAdobeId, 5) == 0) {
      info.adobe_app14 = true;
      info.adobe_transform = payload[11];
    } else if (info.width == 0 && seg.payload_len >= jpeg::kFrameHeaderBytes) {
      if (auto f = jpeg::frame_header(seg, payload)) {
        info.height = f->height;
        info.width = f->width;
        info.components = f->components;
      }
    }
    return true;
  });
  return info;
}

namespace {

std::optional<uint32_t> primary_orientation(const ExifData& exif) {
  const ExifField* f = exif.first_primary(tiff::tag::kOrientation);
  if (!f) return std::nullopt;
  // Only unsigned integer types are accepted, which is wider than exif_block_orientation, where
  // the type must be SHORT.
  if (f->type != ExifType::byte && f->type != ExifType::short_ && f->type != ExifType::long_)
    return std::nullopt;
  auto v = f->first_unsigned();
  if (!v || *v < 1 || *v > 8) return std::nullopt;
  return v;
}

}  // namespace

uint32_t read_file_orientation(PhotoSource& photo) {
  // Sources are tried in turn, and a value outside 1..8 counts as missing, so the next one gets
  // its chance. After the first directory come the CR3 CMT1 block and then a general EXIF search
  // limited to 16 MiB.
  if (auto v = first_directory_orientation(photo); v && *v >= 1 && *v <= 8) return *v;
  if (auto blocks = cr3_exif_boxes(photo); blocks && blocks->cmt1) {
    if (auto exif = parse_tiff_exif(*blocks->cmt1))
      if (auto v = primary_orientation(*exif)) return *v;
  }
  if (auto exif = find_exif_in_photo(photo, 16ull << 20))
    if (auto v = primary_orientation(*exif)) return *v;
  // 0 means that no orientation was found, which callers can tell apart from a recorded 1.
  return 0;
}

uint32_t read_file_orientation(const fs::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return 0;
  return read_file_orientation(*photo);
}

uint32_t effective_export_orientation(PhotoSource& photo, const EmbeddedPreview& preview) {
  // The file's orientation is passed as a callback, so it is read only if preview_orientation asks
  // for it.
  const uint32_t o = preview_orientation(preview.orientation, preview.width, preview.height,
                                         [&] { return std::optional<uint32_t>(read_file_orientation(photo)); });
  // An unknown orientation becomes 1, upright.
  return o != 0 ? o : 1;
}

uint32_t effective_export_orientation(const fs::path& path, const EmbeddedPreview& preview) {
  // Here even opening the file is left to the callback. A file that cannot be opened counts as
  // orientation 0.
  const uint32_t o = preview_orientation(preview.orientation, preview.width, preview.height, [&] {
    auto photo = open_photo_source(path);
    return std::optional<uint32_t>(photo ? read_file_orientation(*photo) : 0);
  });
  return o != 0 ? o : 1;
}

}  // namespace zs
