// JPEG (CMYK kept as CMYK, DCT-domain shrinking), ICO (first entry, BMP or
// PNG) and the general image library for PNG, GIF, BMP and WebP.
#include <setjmp.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <fmt/format.h>

#include "wic_frame.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "zs/imaging/exif_reader.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::wic {

// Turns JPEG, ICO and the formats of the general image library into a Frame: header facts first,
// then pixels if the request asks for them. read_jpeg drives libjpeg itself and can shrink while
// decoding. read_ico parses the container and unpacks bitmaps by hand, while embedded PNGs and the
// files of read_general go through decode_image_bytes and frame_from_dynamic. Damage found in a
// header is reported with a different stage and code than damage found while decoding pixels.
std::string platform_text(uint32_t code) {
  const char* msg = "Unspecified error";
  switch (code) {
    case kComponentNotFound: msg = "The component cannot be found."; break;
    case kBadHeader: msg = "The image header is unrecognized."; break;
    case kBadImage: msg = "The image is unrecognized."; break;
    default: break;
  }
  return msg;
}

std::optional<std::vector<uint8_t>> read_all(const Source& src) {
  // The cap comes before any allocation and also holds for files that are already in memory.
  if (src.size > kCappedReadLimit) return std::nullopt;
  if (!src.bytes.empty()) return std::vector<uint8_t>(src.bytes.begin(), src.bytes.end());
  std::vector<uint8_t> out(src.size);
  size_t got = 0;
  while (got < out.size()) {
    // pread takes its own offset, so the descriptor's position neither matters nor moves. A short
    // read just continues from got, and an interrupted one is repeated.
    ssize_t n = ::pread(src.fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The file ended before src.size, for instance because it was truncated meanwhile. The bytes
    // read so far are returned as a success, so callers must check the length they need.
    if (n == 0) break;
    got += size_t(n);
  }
  out.resize(got);
  return out;
}

uint32_t exif_color_space_of(const Source& src) {
  // 16u << 20 is 16 MiB. The in-memory branch takes the smaller of this and the span's size,
  // because first() must not be asked for more than the span holds.
  constexpr uint64_t kSearched = 16u << 20;
  // The EXIF the request's photo keeps, looked up once.
  auto exif = src.photo ? find_exif_in_photo(*src.photo, kSearched)
                        : find_exif_in_bytes(src.bytes.first(size_t(std::min<uint64_t>(src.bytes.size(), kSearched))));
  if (!exif) return 0;
  const ExifField* cs = exif->get(tiff::tag::kColorSpace, ExifContext::exif);
  if (!cs) return 0;
  auto v = cs->first_unsigned();
  return v ? *v : 0;
}

// ---- JPEG ----

namespace {

// mgr has to stay the first member: libjpeg only holds a pointer to it, and jpeg_error_exit casts
// that pointer back to the whole struct.
struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that this handler does not return. The text is formatted before the jump
// because the details of the error live in cinfo, which is destroyed at the landing point.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Drops warnings and traces, so damage that libjpeg can recover from neither prints anything nor
// stops the decode.
void jpeg_quiet(j_common_ptr, int) {}

// A stream from the start of the file over a duplicate descriptor.
std::expected<FILE*, Failure> stream_of(int fd) {
  // The later fclose closes its descriptor too, so it gets a duplicate and src.fd stays open for
  // its owner.
  int dup = ::dup(fd);
  if (dup < 0) return std::unexpected(Failure{Failure::decoder, kUnspecified, "dup failed"});
  FILE* file = ::fdopen(dup, "rb");
  if (!file) {
    ::close(dup);
    return std::unexpected(Failure{Failure::decoder, kUnspecified, "fdopen failed"});
  }
  // A duplicate shares its file position with the original, which may have been read already, so
  // the stream has to be rewound.
  std::fseek(file, 0, SEEK_SET);
  return file;
}

}  // namespace

FrameResult read_jpeg(const Source& src, const Request& req) {
  // The file's bytes when already in memory, else a stream.
  auto stream = src.bytes.empty() ? stream_of(src.fd) : std::expected<FILE*, Failure>(nullptr);
  if (!stream) return std::unexpected(stream.error());
  FILE* const file = *stream;
  jpeg_decompress_struct cinfo{};
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  Frame f;
  f.codec = "jpeg";
  bool started = false;
  std::vector<uint8_t>* data = &f.data;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (file) std::fclose(file);
    if (!started) {
      Failure failure = header_failure(err.message);
      // jpeg_read_header is called with TRUE, which makes libjpeg raise this code for a stream
      // that ends without an image.
      failure.no_picture = err.mgr.msg_code == JERR_NO_IMAGE;
      return std::unexpected(std::move(failure));
    }
    return std::unexpected(pixel_failure(err.message));
  }
  jpeg_create_decompress(&cinfo);
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, src.bytes.data(), static_cast<unsigned long>(src.bytes.size()));
  // ICC profiles travel in APP2 markers. libjpeg skips them unless told to keep them before the
  // header is read, and jpeg_read_icc_profile would then find nothing.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  started = true;
  f.width = cinfo.image_width;
  f.height = cinfo.image_height;
  bool cmyk = cinfo.num_components == 4;
  f.colors = cmyk ? 4 : (cinfo.num_components == 1 ? 1 : 3);
  f.cmyk_inverted = cmyk && cinfo.saw_Adobe_marker;
  f.format = format_name(f.colors, false, 8);
  JOCTET* icc = nullptr;
  unsigned icc_len = 0;
  // The profile is reassembled into a malloc'd buffer that belongs to the caller, hence the copy
  // and the free.
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len) && icc) {
    f.profile = std::vector<uint8_t>(icc, icc + icc_len);
    std::free(icc);
  }
  if (req.pixels && f.width > 0 && f.height > 0) {
    // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so four-component files stay CMYK
    // here.
    cinfo.out_color_space = cmyk ? JCS_CMYK : (f.colors == 1 ? JCS_GRAYSCALE : JCS_RGB);
    if (req.min_size) {
      // The smallest m/8 that keeps both sides at least the fitted size.
      for (unsigned m = 1; m <= 8; ++m) {
        // Rounds up as libjpeg does. For 4000x3000 and a minimum of 1000x750, m = 1 gives 500x375,
        // too small, and m = 2 gives 1000x750, so the scale is 2/8. If even m = 8 is too small,
        // the scale is left alone and the picture keeps its full size.
        uint64_t sw = (uint64_t(f.width) * m + 7) / 8, sh = (uint64_t(f.height) * m + 7) / 8;
        if (sw >= req.min_size->first && sh >= req.min_size->second) {
          cinfo.scale_num = m;
          cinfo.scale_denom = 8;
          break;
        }
      }
    }
    jpeg_start_decompress(&cinfo);
    // The scaled size is known only after jpeg_start_decompress. It replaces the header size, so
    // the frame describes the rows it really holds.
    f.width = cinfo.output_width;
    f.height = cinfo.output_height;
    size_t row = size_t(f.width) * cinfo.output_components;
    data->assign(row * f.height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
      // jpeg_read_scanlines advances output_scanline, which is why the row address is worked out
      // anew on each pass.
      JSAMPROW r = data->data() + row * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  if (file) std::fclose(file);
  f.exif_color_space = exif_color_space_of(src);
  return f;
}

// ---- general image library ----

namespace {

// Accepts one to four interleaved channels and leaves 8 or 16-bit samples in the frame; one or two
// channels count as grey.
Frame frame_from_dynamic(DynamicImage img) {
  Frame f;
  f.width = img.width;
  f.height = img.height;
  f.colors = img.channels <= 2 ? 1 : 3;
  f.alpha = img.has_alpha();
  if (img.sample == SampleType::f32) {
    f.bits = 16;
    size_t n = img.data.size() / 4;
    f.data.resize(n * 2);
    const float* s = reinterpret_cast<const float*>(img.data.data());
    auto* d = reinterpret_cast<uint16_t*>(f.data.data());
    // Values outside 0 to 1 are clipped, and adding 0.5 rounds to nearest: 0.5 becomes 32767.5 +
    // 0.5 = 32768.
    for (size_t i = 0; i < n; ++i) d[i] = uint16_t(std::clamp(s[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
  } else {
    f.bits = img.sample == SampleType::u16 ? 16 : 8;
    f.data = std::move(img.data);
  }
  // Named while colors is still 1, because format_name has separate names for grey with alpha:
  // 8-bit gives 32bppBGRA, where RGB with alpha gives 32bppRGBA.
  f.format = format_name(f.colors, f.alpha, f.bits);
  if (f.colors == 1 && f.alpha) {
    // Grey with alpha is delivered as RGBA, as the platform codecs do.
    size_t n = size_t(f.width) * f.height, b = f.bits / 8;
    std::vector<uint8_t> rgba(n * 4 * b);
    // A source pixel (g, a) becomes (g, g, g, a). b is the sample size in bytes, 1 or 2, so the
    // same loop serves both depths.
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < 4; ++c)
        std::memcpy(&rgba[(i * 4 + c) * b], &f.data[(i * 2 + (c == 3 ? 1 : 0)) * b], b);
    f.data = std::move(rgba);
    f.colors = 3;
  }
  return f;
}

// BMP header sizes exactly as stored (a 0x0 header is reported as such).
std::optional<std::pair<uint32_t, uint32_t>> bmp_header_size(std::span<const uint8_t> head) {
  // Bytes 18 to 25 hold the size in the longer headers, so 26 bytes are enough for either layout
  // below.
  if (head.size() < 26 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  auto le32 = [&](size_t o) { return uint32_t(head[o]) | uint32_t(head[o + 1]) << 8 | uint32_t(head[o + 2]) << 16 | uint32_t(head[o + 3]) << 24; };
  uint32_t hs = le32(14);
  // The 12-byte header stores 16-bit sizes, the longer ones signed 32-bit sizes.
  if (hs == 12) return std::pair<uint32_t, uint32_t>{uint32_t(head[18] | head[19] << 8), uint32_t(head[20] | head[21] << 8)};
  int32_t w = int32_t(le32(18)), h = int32_t(le32(22));
  // A negative height marks rows stored top to bottom, and only its magnitude is the size.
  // Negating in 64 bits keeps -2147483648 from overflowing.
  return std::pair<uint32_t, uint32_t>{uint32_t(w < 0 ? -int64_t(w) : w), uint32_t(h < 0 ? -int64_t(h) : h)};
}

}  // namespace

FrameResult read_general(const Source& src, const Request& req) {
  auto fmt = guess_image_format(src.head);
  if (!fmt) return std::unexpected(Failure{Failure::decoder, kComponentNotFound, "no codec"});
  Frame f;
  if (*fmt == ImageFormat::bmp) {
    auto sz = bmp_header_size(src.head);
    if (!sz) return std::unexpected(header_failure("BMP header"));
    f.width = sz->first;
    f.height = sz->second;
  } else {
    auto sz = src.photo ? read_image_dimensions(*src.photo, *fmt) : read_image_dimensions(src.path, *fmt);
    if (!sz) return std::unexpected(header_failure(sz.error()));
    f.width = sz->first;
    f.height = sz->second;
  }
  f.codec = std::string(image_format_name(*fmt));
  f.format = "32bppRGBA";
  if (*fmt == ImageFormat::png || *fmt == ImageFormat::webp)
    f.profile = src.photo ? read_embedded_icc_profile(*src.photo) : read_embedded_icc_profile(src.path);
  f.exif_color_space = exif_color_space_of(src);
  // A zero side returns the header frame without data even when pixels were requested, so the
  // caller has to look at the size before using data.
  if (!req.pixels || f.width == 0 || f.height == 0) {
    if (!req.pixels && f.width && f.height) {
      // Only the pixel layout needs the pixels: PNG and others say it in their header,
      // but the library exposes it on decode; a header-only caller does not need it.
    }
    return f;
  }
  auto bytes = read_all(src);
  if (!bytes) return std::unexpected(pixel_failure("read failed"));
  auto img = decode_image_bytes(*bytes);
  if (!img) return std::unexpected(pixel_failure(img.error()));
  // Size, depth and format now come from the decoded pixels instead of the header. Only the codec
  // name, profile and EXIF value are carried over.
  Frame d = frame_from_dynamic(std::move(*img));
  d.codec = f.codec;
  d.profile = std::move(f.profile);
  d.exif_color_space = f.exif_color_space;
  return d;
}

// ---- ICO ----

FrameResult read_ico(const Source& src, const Request& req) {
  auto bytes = read_all(src);
  // 22 bytes are the 6-byte directory plus one 16-byte entry, which covers the fixed offsets read
  // below.
  if (!bytes || bytes->size() < 22) return std::unexpected(header_failure("ICO header"));
  const auto& b = *bytes;
  auto le16 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8; };
  auto le32 = [&](size_t o) { return le16(o) | le16(o + 2) << 16; };
  if (le16(0) != 0 || le16(2) != 1 || le16(4) == 0) return std::unexpected(header_failure("ICO header"));
  // The first entry starts at byte 6, with its data size at +8 and its data offset at +12.
  uint32_t size = le32(6 + 8), off = le32(6 + 12);
  // off is checked first so that b.size() - off cannot wrap. The minimum of 16 bytes keeps the
  // signature comparison inside the entry.
  if (off > b.size() || size > b.size() - off || size < 16) return std::unexpected(header_failure("ICO entry"));
  std::span<const uint8_t> img(b.data() + off, size);
  Frame f;
  f.codec = "ico";
  static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(img.data(), png_sig, 8) == 0) {
    if (img.size() < 24) return std::unexpected(header_failure("ICO PNG"));
    // PNG stores these big-endian, unlike the rest of an ICO. They sit in the header chunk at
    // bytes 16 and 20, hence the 24-byte check.
    f.width = uint32_t(img[16]) << 24 | uint32_t(img[17]) << 16 | uint32_t(img[18]) << 8 | img[19];
    f.height = uint32_t(img[20]) << 24 | uint32_t(img[21]) << 16 | uint32_t(img[22]) << 8 | img[23];
    f.alpha = true;
    f.format = "32bppBGRA";
    if (!req.pixels) return f;
    auto dec = decode_image_bytes(img);
    if (!dec) return std::unexpected(pixel_failure(dec.error()));
    Frame d = frame_from_dynamic(std::move(*dec));
    d.codec = "ico";
    d.format = "32bppBGRA";
    return d;
  }
  // DIB: BITMAPINFOHEADER, height counts the XOR and AND masks together.
  auto s32 = [&](size_t o) { return int32_t(uint32_t(img[o]) | uint32_t(img[o + 1]) << 8 | uint32_t(img[o + 2]) << 16 | uint32_t(img[o + 3]) << 24); };
  if (img.size() < 40) return std::unexpected(header_failure("ICO DIB"));
  uint32_t hs = uint32_t(s32(0));
  int32_t w = s32(4), h2 = s32(8);
  uint32_t bpp = uint32_t(img[14] | img[15] << 8);
  uint32_t colors_used = uint32_t(s32(32));
  // h2 may reach 8192 because it covers two masks, which allows 4096 rows of picture, the same
  // limit as for the width.
  if (hs < 40 || hs > img.size() || w <= 0 || w > 4096 || h2 <= 0 || h2 > 8192 ||
      !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32))
    return std::unexpected(header_failure("ICO DIB header"));
  // A stored height of 64 means 32 rows. A stored height of 1 gives 0 and returns below without
  // pixels.
  uint32_t h = uint32_t(h2) / 2;
  f.width = uint32_t(w);
  f.height = h;
  f.alpha = true;
  f.format = "32bppBGRA";
  if (!req.pixels || h == 0) return f;
  // A colour count of zero means the full palette, such as 1 << 4 = 16 entries at 4 bits. Above 8
  // bits no palette is used.
  uint32_t pal_n = bpp <= 8 ? (colors_used ? colors_used : 1u << bpp) : 0;
  size_t pal_off = hs, xor_off = pal_off + size_t(pal_n) * 4;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
  // bytes for 9 bytes of colour.
  size_t xor_stride = ((size_t(w) * bpp + 31) / 32) * 4, and_stride = ((size_t(w) + 31) / 32) * 4;
  size_t and_off = xor_off + xor_stride * h;
  if (pal_n > 256 || xor_off > img.size() || xor_stride * h > img.size() - xor_off)
    return std::unexpected(pixel_failure("ICO DIB truncated"));
  // A missing or cut-off AND mask is not an error; the alpha set while reading the colours then
  // stays.
  bool have_and = and_off + and_stride * h <= img.size();
  f.colors = 3;
  f.bits = 8;
  f.data.assign(size_t(w) * h * 4, 0);
  bool any_alpha = false;
  for (uint32_t y = 0; y < h; ++y) {
    // Rows are stored bottom first, so output row 0 comes from stored row h - 1.
    const uint8_t* row = img.data() + xor_off + xor_stride * (h - 1 - y);
    uint8_t* out = f.data.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < uint32_t(w); ++x) {
      uint8_t r, g, bl, a = 255;
      if (bpp == 32) { bl = row[x * 4]; g = row[x * 4 + 1]; r = row[x * 4 + 2]; a = row[x * 4 + 3]; if (a) any_alpha = true; }
      else if (bpp == 24) { bl = row[x * 3]; g = row[x * 3 + 1]; r = row[x * 3 + 2]; }
      else {
        // The leftmost pixel is in the highest bits: at 4 bits x = 0 takes the upper half of the
        // byte, at 1 bit it takes bit 7.
        uint32_t idx = bpp == 8 ? row[x] : bpp == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
        // An index past a shortened palette falls back to entry 0, which keeps the lookup inside
        // the range checked above. pal_n is at least 1 here.
        if (idx >= pal_n) idx = 0;
        const uint8_t* p = img.data() + pal_off + idx * 4;
        bl = p[0]; g = p[1]; r = p[2];
      }
      out[x * 4] = r; out[x * 4 + 1] = g; out[x * 4 + 2] = bl; out[x * 4 + 3] = a;
    }
  }
  // The AND mask sets the alpha unless a 32-bit picture has some non-zero alpha of its own. A set
  // bit means transparent, a clear one opaque.
  if (!(bpp == 32 && any_alpha) && have_and) {
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = img.data() + and_off + and_stride * (h - 1 - y);
      for (uint32_t x = 0; x < uint32_t(w); ++x)
        f.data[(size_t(y) * w + x) * 4 + 3] = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
    }
  }
  return f;
}

}  // namespace zs::wic
