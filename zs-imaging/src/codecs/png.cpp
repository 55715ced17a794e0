// PNG through libpng: grey, grey+alpha, RGB, RGBA at 8 or 16 bits; palettes
// and transparency chunks are expanded.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codecs/codecs.hpp"
#include "file_io.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Decodes in one pass from memory, with Reader serving both as libpng's input and as the place for
// its error text. decode_png checks the signature, creates the handles and calls run, where a
// libpng error jumps back to the setjmp and gives false. The image, the row pointers and the
// refusal text live in decode_png, because the jump would skip their destructors. png_dimensions
// only inspects fixed header offsets.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  char message[256] = {};
};

void on_read(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // libpng expects the full length or an error, so a short read ends the decode here.
  if (r->bytes.size() - r->pos < len) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, r->bytes.data() + r->pos, len);
  r->pos += len;
}
void on_error(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  // One byte less than the array is copied; message starts zeroed, so a long text stays
  // terminated.
  std::strncpy(r->message, msg, sizeof r->message - 1);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

constexpr png_uint_32 kMaxPngSide = 1u << 24;

struct Handles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Copes with a half-built pair: either pointer may still be null when creation fails.
  ~Handles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool run(Handles& h, Reader& r, DynamicImage& out, std::vector<png_bytep>& rows,
         std::string& refusal) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_read_fn(h.png, &r, on_read);
  // Sides up to 1 << 24 pass libpng; the decode limit below decides the rest.
  png_set_user_limits(h.png, kMaxPngSide, kMaxPngSide);
  png_read_info(h.png, h.info);
  png_uint_32 w = 0, hgt = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(h.png, h.info, &w, &hgt, &depth, &color, &interlace, nullptr, nullptr);
  // The declared size against the limit before png_read_update_info, which
  // allocates the row buffers: channels and sample size after expansion.
  {
    // A palette entry expands to three channels and a tRNS chunk adds one, so an 8-bit palette
    // image with transparency counts as 4 bytes per pixel.
    uint64_t ch = color == PNG_COLOR_TYPE_PALETTE ? 3 : png_get_channels(h.png, h.info);
    if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) ++ch;
    if (auto msg = check_decode_limit(w, hgt, ch * (depth == 16 ? 2 : 1))) {
      refusal = *msg;
      return false;
    }
  }
  png_set_expand(h.png);
  if (depth == 16) png_set_swap(h.png);  // native little-endian samples
  // Has to precede png_read_update_info; png_read_image then runs all the passes of an interlaced
  // file.
  png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  unsigned channels = png_get_channels(h.png, h.info);
  unsigned out_depth = png_get_bit_depth(h.png, h.info);
  uint64_t bpp = channels * (out_depth == 16 ? 2 : 1);
  // Repeated with the layout libpng reports after its transforms, since this one sizes the buffer.
  if (auto msg = check_decode_limit(w, hgt, bpp)) {
    refusal = *msg;
    return false;
  }
  out.width = w;
  out.height = hgt;
  out.channels = uint8_t(channels);
  out.sample = out_depth == 16 ? SampleType::u16 : SampleType::u8;
  size_t stride = size_t(w) * bpp;
  // The row pointers are spaced by stride, so a longer libpng row would write into the next row or
  // past the end.
  if (png_get_rowbytes(h.png, h.info) != stride) {
    refusal = "unexpected PNG row size";
    return false;
  }
  out.data.resize(stride * hgt);
  rows.resize(hgt);
  for (size_t y = 0; y < hgt; ++y) rows[y] = out.data.data() + y * stride;
  png_read_image(h.png, rows.data());
  return true;
}

}  // namespace

Result<DynamicImage> decode_png(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return std::unexpected(std::string("not a PNG file"));
  Reader r{bytes, 0};
  Handles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
  if (!h.png) return std::unexpected(std::string("out of memory"));
  h.info = png_create_info_struct(h.png);
  if (!h.info) return std::unexpected(std::string("out of memory"));
  DynamicImage out;
  std::vector<png_bytep> rows;
  std::string refusal;
  if (!run(h, r, out, rows, refusal))
    return std::unexpected(refusal.empty() ? std::string(r.message) : refusal);
  return out;
}

Result<Dims> png_dimensions(std::span<const uint8_t> head) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Bytes 0 to 7 are the signature, 8 to 11 the chunk length, 12 to 15 the chunk name, then width
  // at 16 and height at 20, both big-endian. Hence at least 24 bytes.
  if (head.size() < 24 || std::memcmp(head.data(), sig, 8) != 0 ||
      std::memcmp(head.data() + 12, "IHDR", 4) != 0)
    return std::unexpected(std::string("not a PNG file"));
  return Dims{fio::be32(head.data() + 16), fio::be32(head.data() + 20)};
}

}  // namespace zs::codec
