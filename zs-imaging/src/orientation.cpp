// EXIF orientation: reading it from JPEG headers and files, choosing it for
// embedded previews and applying it to pixels.
#include <cstring>

#include "file_io.hpp"
#include "zs/core/embedded.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/exif_reader.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

DynamicImage apply_exif_orientation(DynamicImage image, uint32_t orientation) {
  switch (orientation) {
    case 2:
      return flip_horizontal(image);
    case 3:
      return rotate180(image);
    case 4:
      return flip_vertical(image);
    case 5:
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
  if (orientation < 2 || orientation > 8) return image;
  DynamicImage out = apply_exif_orientation(from_rgb8(std::move(image)), orientation);
  if (out.channels == 3 && out.sample == SampleType::u8)
    return {out.width, out.height, std::move(out.data)};
  return to_rgb8(out);
}

namespace {

// Orientation of the IFD0 of an APP1 Exif payload's TIFF block, or 0.
uint16_t exif_block_orientation(const uint8_t* tiff, size_t len) {
  if (len < 14) return 0;
  bool le;
  if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0)
    le = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 0x2A)
    le = false;
  else
    return 0;
  auto u16 = [&](size_t o) { return le ? fio::le16(tiff + o) : fio::be16(tiff + o); };
  auto u32 = [&](size_t o) { return le ? fio::le32(tiff + o) : fio::be32(tiff + o); };
  uint64_t ifd = u32(4);
  if (ifd + 2 > len) return 0;
  unsigned count = u16(size_t(ifd));
  unsigned examined = std::min(count, 256u);
  for (unsigned i = 0; i < examined; ++i) {
    uint64_t e = ifd + 2 + uint64_t(i) * 12;
    if (e + 12 > len) break;
    if (u16(size_t(e)) == 274 && u16(size_t(e) + 2) == 3) {
      uint16_t v = u16(size_t(e) + 8);
      if (v >= 1 && v <= 8) return v;
    }
  }
  return 0;
}

}  // namespace

std::optional<JpegHeaderInfo> scan_jpeg_header(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  JpegHeaderInfo info;
  size_t pos = 2;
  const size_t n = b.size();
  while (pos + 2 <= n && b[pos] == 0xFF) {
    while (pos < n && b[pos] == 0xFF) ++pos;
    if (pos >= n) break;
    uint8_t marker = b[pos];
    ++pos;
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (pos + 2 > n) break;  // no room for the length
    size_t length = fio::be16(b.data() + pos);
    if (length < 2 || pos + length > n) break;
    const uint8_t* payload = b.data() + pos + 2;
    if (marker == 0xE1 && info.orientation == 0 && length >= 8 &&
        std::memcmp(payload, "Exif\0\0", 6) == 0) {
      info.orientation = exif_block_orientation(payload + 6, length - 8);
    } else if (marker == 0xEE && length >= 14 && std::memcmp(payload, "Adobe", 5) == 0) {
      info.adobe_app14 = true;
      info.adobe_transform = payload[11];
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
               marker != 0xCC && length >= 8 && info.width == 0) {
      info.height = fio::be16(payload + 1);
      info.width = fio::be16(payload + 3);
      info.components = payload[5];
    }
    pos += length;
  }
  return info;
}

namespace {

std::optional<uint32_t> primary_orientation(const ExifData& exif) {
  const ExifField* f = exif.first_primary(274);
  if (!f) return std::nullopt;
  if (f->type != ExifType::byte && f->type != ExifType::short_ && f->type != ExifType::long_)
    return std::nullopt;
  auto v = f->first_unsigned();
  if (!v || *v < 1 || *v > 8) return std::nullopt;
  return v;
}

}  // namespace

uint32_t read_file_orientation(const fs::path& path) {
  if (auto v = read_tiff_orientation(path); v && *v >= 1 && *v <= 8) return *v;
  if (auto blocks = open_cr3_exif_boxes(path); blocks && blocks->cmt1) {
    if (auto exif = parse_tiff_exif(*blocks->cmt1))
      if (auto v = primary_orientation(*exif)) return *v;
  }
  if (auto file = fio::open(path))
    if (auto exif = find_exif_in_file(file->fd(), 16ull << 20))
      if (auto v = primary_orientation(*exif)) return *v;
  return 0;
}

uint32_t effective_export_orientation(const fs::path& path, const EmbeddedPreview& preview) {
  const uint32_t o = preview_orientation(preview.orientation, preview.width, preview.height,
                                         [&] { return std::optional<uint32_t>(read_file_orientation(path)); });
  return o != 0 ? o : 1;
}

}  // namespace zs
