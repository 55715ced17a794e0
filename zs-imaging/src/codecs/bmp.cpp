// Own BMP reader: core and info headers (v1 to v5), 1/4/8-bit palettes, 16 and
// 32-bit bit fields, 24-bit BGR; bottom-up and top-down rows. RLE is refused.
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "codecs/codecs.hpp"
#include "file_io.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Sides are kept in 64 bits so that even the smallest 32-bit value can be negated. A negative
// height marks rows stored from the top down.
struct BmpHeader {
  uint32_t pixel_offset = 0;
  uint32_t header_size = 0;
  int64_t width = 0, height = 0;
  uint16_t bpp = 0;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  uint32_t masks[4] = {};
  size_t palette_offset = 0;
  unsigned palette_entry = 4;
};

Result<BmpHeader> parse_header(std::span<const uint8_t> b) {
  // 26 bytes are the 14-byte file header and the 12-byte core header, the smallest pair accepted.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M')
    return std::unexpected(std::string("not a BMP file"));
  BmpHeader h;
  h.pixel_offset = fio::le32(b.data() + 10);
  h.header_size = fio::le32(b.data() + 14);
  const uint8_t* d = b.data() + 14;
  // The core header has 16-bit sides and 3-byte palette entries. It returns early, so compression
  // and masks stay zero.
  if (h.header_size == 12) {
    h.width = fio::le16(d + 4);
    h.height = int16_t(fio::le16(d + 6));
    h.bpp = fio::le16(d + 10);
    h.palette_entry = 3;
    h.palette_offset = 14 + 12;
    return h;
  }
  if (h.header_size < 40 || b.size() < 14 + 40)
    return std::unexpected(std::string("unsupported BMP header"));
  h.width = int32_t(fio::le32(d + 4));
  h.height = int32_t(fio::le32(d + 8));
  h.bpp = fio::le16(d + 14);
  h.compression = fio::le32(d + 16);
  h.colors_used = fio::le32(d + 32);
  h.palette_offset = 14 + h.header_size;
  if (h.compression == 3 || h.compression == 6) {
    size_t count = h.compression == 6 ? 4 : 3;
    size_t at = 14 + 40;
    // Behind a 40-byte header the masks stand between header and palette and push the palette back
    // by 12 or 16 bytes. Longer headers contain them at the same offset 54, and from 56 bytes on
    // there is a fourth mask for alpha.
    if (h.header_size == 40)
      h.palette_offset += count * 4;
    else if (h.header_size >= 56)
      count = 4;
    if (b.size() < at + count * 4) return std::unexpected(std::string("truncated BMP bit fields"));
    for (size_t i = 0; i < count; ++i) h.masks[i] = fio::le32(b.data() + at + i * 4);
  }
  return h;
}

// Value of a bit field scaled to 8 bits.
inline uint8_t field8(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  unsigned shift = unsigned(std::countr_zero(mask));
  unsigned bits = unsigned(std::popcount(mask));
  uint32_t x = (v & mask) >> shift;
  uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  // Rounds to nearest. With mask 0x03E0 the value 0x0200 gives x = 16 and maxv = 31, so (4080 +
  // 15) / 31 = 132. A 32-bit field needs the 64-bit product.
  return uint8_t((uint64_t(x) * 255 + maxv / 2) / maxv);
}

}  // namespace

// Checks header, limits and data length before the output is allocated, then writes the rows top
// to bottom as RGB, or RGBA when there is an alpha mask.
Result<DynamicImage> decode_bmp(std::span<const uint8_t> b) {
  auto hr = parse_header(b);
  if (!hr) return std::unexpected(hr.error());
  BmpHeader h = *hr;
  if (h.compression == 1 || h.compression == 2)
    return std::unexpected(std::string("RLE-compressed BMP is not supported"));
  if (h.compression != 0 && h.compression != 3 && h.compression != 6)
    return std::unexpected(fmt::format("unsupported BMP compression {}", h.compression));
  bool top_down = h.height < 0;
  uint64_t w = uint64_t(h.width < 0 ? -h.width : h.width);
  uint64_t ht = uint64_t(h.height < 0 ? -h.height : h.height);
  if (h.width <= 0 || ht == 0) return std::unexpected(std::string("invalid BMP dimensions"));
  unsigned bpp = h.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return std::unexpected(fmt::format("unsupported BMP bit depth {}", bpp));
  bool bitfields = h.compression == 3 || h.compression == 6;
  // Without bit fields, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8. The zero alpha
  // mask means that the spare bits are ignored and the output has three channels.
  if (!bitfields) {
    if (bpp == 16) h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F, h.masks[3] = 0;
    if (bpp == 32) h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF, h.masks[3] = 0;
  }
  bool alpha = (bpp == 16 || bpp == 32) && h.masks[3] != 0;
  unsigned ch = alpha ? 4 : 3;
  if (auto msg = check_decode_limit(w, ht, ch)) return std::unexpected(*msg);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes.
  uint64_t stride = ((w * bpp + 31) / 32) * 4;
  // The offset is tested first so that the subtraction cannot wrap, and dividing by the stride
  // avoids an overflow in stride × height.
  if (h.pixel_offset > b.size() || (b.size() - h.pixel_offset) / stride < ht)
    return std::unexpected(std::string("truncated BMP pixel data"));
  std::vector<uint8_t> palette;
  if (bpp <= 8) {
    // Zero colours used stands for the full 2^bpp; larger counts are cut to 256.
    uint64_t n = h.colors_used ? h.colors_used : (1u << bpp);
    if (n > 256) n = 256;
    // All 256 entries exist and start black, so an index beyond the stored palette, or one cut off
    // by the end of the file, still reads valid memory.
    palette.assign(256 * 3, 0);
    for (uint64_t i = 0; i < n; ++i) {
      size_t at = h.palette_offset + size_t(i) * h.palette_entry;
      if (at + 3 > b.size()) break;
      palette[i * 3] = b[at + 2], palette[i * 3 + 1] = b[at + 1], palette[i * 3 + 2] = b[at];
    }
  }
  DynamicImage out{uint32_t(w), uint32_t(ht), uint8_t(ch), SampleType::u8,
                   std::vector<uint8_t>(w * ht * ch)};
  for (uint64_t y = 0; y < ht; ++y) {
    // Bottom-up files hold the last row first, so output row 0 comes from stored row ht - 1.
    const uint8_t* row = b.data() + h.pixel_offset + (top_down ? y : ht - 1 - y) * stride;
    uint8_t* o = out.data.data() + y * w * ch;
    for (uint64_t x = 0; x < w; ++x, o += ch) {
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          size_t bit = size_t(x) * bpp;
          // The leftmost pixel sits in the high bits. At 4 bits, x = 3 gives bit 12: byte 1, shift
          // 8 - 4 - 4 = 0, the low half.
          unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          std::memcpy(o, palette.data() + idx * 3, 3);
          break;
        }
        case 24:
          o[0] = row[x * 3 + 2], o[1] = row[x * 3 + 1], o[2] = row[x * 3];
          break;
        case 16:
        case 32: {
          uint32_t v = bpp == 16 ? fio::le16(row + x * 2) : fio::le32(row + x * 4);
          o[0] = field8(v, h.masks[0]), o[1] = field8(v, h.masks[1]), o[2] = field8(v, h.masks[2]);
          if (alpha) o[3] = field8(v, h.masks[3]);
          break;
        }
      }
    }
  }
  return out;
}

// Needs only the start of the file: the header parser looks at no more than the first 70 bytes.
Result<Dims> bmp_dimensions(std::span<const uint8_t> head) {
  auto h = parse_header(head);
  if (!h) return std::unexpected(h.error());
  int64_t w = h->width < 0 ? -h->width : h->width, ht = h->height < 0 ? -h->height : h->height;
  if (w > 0xFFFFFFFFll || ht > 0xFFFFFFFFll)
    return std::unexpected(std::string("invalid BMP dimensions"));
  return Dims{uint32_t(w), uint32_t(ht)};
}

}  // namespace zs::codec
