// JPEG, WebP and PNG encoding, the header dimension probe and 16-bit unpacking.
#include "zs/imaging/encode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "codecs/codecs.hpp"
#include "file_io.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs {

// ---- JPEG ----

namespace {

// Encodes 8-bit RGB or RGBA rows as JPEG, WebP or PNG, passes TIFF samples to the codec layer,
// finds image dimensions and unpacks 16-bit samples. The encoders check the buffer size first
// where they drive a C library themselves, and report failures as ImagingError values. libjpeg and
// libpng leave on error by longjmp, so their state is set up where it outlives the jump, and
// allocation failures in their callbacks are turned into library errors. The dimension probes
// choose a reader by file extension.
struct JpegErr {
  // Must stay the first member: libjpeg hands back a pointer to it, which jpeg_on_error casts to
  // the whole JpegErr.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// libjpeg does not expect error_exit to return. The text is formatted first, while cinfo still
// holds the error, then control jumps back into run_encode.
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}
// Replaces the default handler, which would print to stderr.
void jpeg_on_message(j_common_ptr) {}

// While encoding runs, the vector's size is the writable area and not the number of bytes
// produced; dest_term cuts it down at the end. pub must stay first because the callbacks cast from
// it.
struct VectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};
constexpr size_t kDestChunk = 64 * 1024;

// Allocation failures inside libjpeg's callbacks become its own error exit.
template <class F>
void or_out_of_memory(j_compress_ptr cinfo, F f) {
  // A C++ exception must not unwind through libjpeg's C frames. Since error_exit jumps away, the
  // callers need no failure check after this.
  try {
    f();
  } catch (const std::bad_alloc&) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
}

void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  // Uses all the capacity reserved beforehand, or 64 KiB if that is larger, so no reallocation is
  // needed at the start.
  or_out_of_memory(cinfo, [&] { d->out->resize(std::max(d->out->capacity(), kDestChunk)); });
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}
// libjpeg calls this when the buffer is completely full, so the whole size counts as used. It
// grows by half, at least 64 KiB: 65,536 becomes 131,072 and 3,000,000 becomes 4,500,000. Resizing
// may move the storage, so the write pointer is taken anew.
boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  size_t used = d->out->size();
  or_out_of_memory(cinfo, [&] { d->out->resize(used + std::max(used / 2, kDestChunk)); });
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  // FALSE would tell libjpeg to suspend output.
  return TRUE;
}
void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  // Drops the unwritten tail: with 65,536 bytes of room and 5,536 free, 60,000 remain.
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Lives in encode_jpeg_impl, outside the function that calls setjmp, so its destructor releases
// the libjpeg state on success and after an error jump alike.
struct Compressor {
  jpeg_compress_struct cinfo;
  JpegErr err;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// Kept apart so that setjmp sits in a frame whose locals have no destructors for a jump to skip.
// Returns false once jpeg_on_error has jumped, with the reason in c.err.message.
bool run_encode(Compressor& c, const Rgb8Image& im, int quality, VectorDest& dest) {
  if (setjmp(c.err.jump)) return false;
  c.cinfo.dest = &dest.pub;
  c.cinfo.image_width = im.width;
  c.cinfo.image_height = im.height;
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and reset quality and sampling, so this call stands
  // between them.
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  // Factors of 1 for every component keep colour at full resolution; the default would halve it in
  // both directions.
  for (int i = 0; i < c.cinfo.num_components; ++i) {
    c.cinfo.comp_info[i].h_samp_factor = 1;
    c.cinfo.comp_info[i].v_samp_factor = 1;
  }
  // The standard Huffman tables need one pass, so libjpeg does not have to hold the image's
  // coefficients in memory.
  c.cinfo.optimize_coding = FALSE;
  jpeg_start_compress(&c.cinfo, TRUE);
  size_t stride = size_t(im.width) * 3;
  // jpeg_write_scanlines advances next_scanline itself. The cast only satisfies its non-const row
  // type.
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(im.pixels.data() + size_t(c.cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

}  // namespace

namespace {

ImagingResult<std::vector<uint8_t>> encode_jpeg_impl(const Rgb8Image& image, uint8_t quality) {
  // Quality 0 becomes 1, and anything above 100 becomes 100.
  int q = std::clamp<int>(quality, 1, 100);
  // Widening the first factor makes the whole product 64-bit. A larger buffer than needed is
  // accepted.
  uint64_t need = uint64_t(image.width) * image.height * 3;
  if (image.pixels.size() < need)
    return std::unexpected(ImagingError::encode(
        fmt::format("source buffer holds {} bytes, expected {}", image.pixels.size(), need)));
  std::vector<uint8_t> out;
  uint64_t px = uint64_t(image.width) * image.height;
  // A first guess of a quarter byte per pixel: 4000 x 3000 reserves 3,000,000 bytes. dest_empty
  // covers larger results.
  if (px > 3) out.reserve(size_t(px / 4));
  Compressor c;
  std::memset(&c.cinfo, 0, sizeof c.cinfo);
  // jpeg_std_error fills the whole handler table, so the two replacements must follow it.
  // jpeg_create_compress keeps this err pointer while clearing the rest of the struct.
  c.cinfo.err = jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = jpeg_on_error;
  c.err.pub.output_message = jpeg_on_message;
  c.err.message[0] = 0;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  VectorDest dest{};
  dest.out = &out;
  dest.pub.init_destination = dest_init;
  dest.pub.empty_output_buffer = dest_empty;
  dest.pub.term_destination = dest_term;
  if (!run_encode(c, image, q, dest)) return std::unexpected(ImagingError::encode(c.err.message));
  return out;
}

}  // namespace

ImagingResult<std::vector<uint8_t>> encode_jpeg_rgb8(const Rgb8Image& image, uint8_t quality) {
  try {
    return encode_jpeg_impl(image, quality);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImagingError::encode("out of memory"));
  }
}

// ---- WebP ----

namespace {

// RGB (3) or RGBA (4) samples, rows back to back.
ImagingResult<std::vector<uint8_t>> encode_webp_pixels(const std::vector<uint8_t>& pixels, uint32_t width,
                                                       uint32_t height, int channels, float quality, bool lossless) {
  if (width == 0 || height == 0) return std::unexpected(ImagingError::encode("cannot encode empty image"));
  if (width > 16383 || height > 16383)
    return std::unexpected(ImagingError::encode(
        fmt::format("WebP dimensions {}x{} exceed format maximum of 16383 px", width, height)));
  uint64_t need = uint64_t(width) * height * channels;
  if (pixels.size() < need)
    return std::unexpected(ImagingError::encode(
        fmt::format("source buffer holds {} bytes, expected {}", pixels.size(), need)));
  WebPConfig config;
  if (!WebPConfigInit(&config))
    return std::unexpected(ImagingError::encode("libwebp version mismatch"));
  if (lossless) {
    config.lossless = 1;
    // In lossless mode this number sets compression effort, not fidelity, and the caller's quality
    // is ignored.
    config.quality = 75.0f;
  } else {
    config.quality = quality >= 1.0f ? std::min(quality, 100.0f) : 1.0f;  // NaN counts as 1
  }
  WebPPicture pic;
  if (!WebPPictureInit(&pic))
    return std::unexpected(ImagingError::encode("libwebp version mismatch"));
  // Must be set before the import, which converts to ARGB or YUV accordingly.
  pic.use_argb = lossless ? 1 : 0;
  pic.width = int(width);
  pic.height = int(height);
  // The last argument is the row stride in bytes; the width limit above keeps it well within int.
  int imported = channels == 4 ? WebPPictureImportRGBA(&pic, pixels.data(), int(width * 4))
                               : WebPPictureImportRGB(&pic, pixels.data(), int(width * 3));
  if (!imported) {
    WebPPictureFree(&pic);
    return std::unexpected(ImagingError::encode("libwebp could not import the picture"));
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  int ok = WebPEncode(&config, &pic);
  int code = pic.error_code;
  // The encoded bytes live in writer.mem, separate from the picture, so the picture can go now.
  // Each later path has to release writer.mem itself.
  WebPPictureFree(&pic);
  if (!ok) {
    WebPFree(writer.mem);
    return std::unexpected(
        ImagingError::encode(fmt::format("libwebp encoder failed (error {})", code)));
  }
  if (writer.size == 0) {
    WebPFree(writer.mem);
    return std::unexpected(ImagingError::encode("libwebp encoder returned an empty buffer"));
  }
  // Declared outside the try block so that a failed copy still reaches the WebPFree below.
  ImagingResult<std::vector<uint8_t>> out;
  try {
    out = std::vector<uint8_t>(writer.mem, writer.mem + writer.size);
  } catch (const std::bad_alloc&) {
    out = std::unexpected(ImagingError::encode("out of memory"));
  }
  WebPFree(writer.mem);
  return out;
}

}  // namespace

ImagingResult<std::vector<uint8_t>> encode_webp(const Rgb8Image& image, float quality,
                                                bool lossless) {
  return encode_webp_pixels(image.pixels, image.width, image.height, 3, quality, lossless);
}

ImagingResult<std::vector<uint8_t>> encode_webp_for_export(const Rgba8Image& image, float quality, bool lossless) {
  return encode_webp_pixels(image.pixels, image.width, image.height, 4, quality, lossless);
}

// ---- PNG ----

namespace {

// One object serves as both error and output pointer for libpng. The message is copied in because
// the caller reads it after the jump.
struct PngWriteState {
  std::vector<uint8_t>* out;
  char message[256];
};

}  // namespace

ImagingResult<std::vector<uint8_t>> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                               uint32_t channels, const PngEncodeOptions& options) {
  if (width == 0 || height == 0 || (channels != 3 && channels != 4) ||
      pixels.size() < uint64_t(width) * height * channels)
    return std::unexpected(ImagingError::encode("PNG encoder: bad image size"));
  std::vector<uint8_t> out;
  PngWriteState state{&out, {}};
  // The error callback must not return, so it stores the text and jumps. Warnings are ignored.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &state,
      [](png_structp p, png_const_charp msg) {
        auto* st = static_cast<PngWriteState*>(png_get_error_ptr(p));
        std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG encoder failed");
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    // Accepts null pointers, so this one call covers a failure of either creation step.
    png_destroy_write_struct(&png, &info);
    return std::unexpected(ImagingError::encode("PNG encoder: out of memory"));
  }
  try {
    out.reserve(size_t(width) * height / 2);
  } catch (const std::bad_alloc&) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(ImagingError::encode("out of memory"));
  }
  // Errors from the libpng calls below come back here, so this must precede them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(ImagingError::encode(state.message[0] ? state.message : "PNG encoder failed"));
  }
  png_set_write_fn(
      png, &state,
      [](png_structp p, png_bytep data, size_t n) {
        auto* st = static_cast<PngWriteState*>(png_get_io_ptr(p));
        // Turns an allocation failure into a libpng error, so that no exception unwinds through
        // the library's frames.
        try {
          st->out->insert(st->out->end(), data, data + n);
        } catch (const std::bad_alloc&) {
          png_error(p, "out of memory");
        }
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options.level);
  // With all filters allowed, libpng picks one per row by trial; fixing Sub saves that work.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options.adaptive_filter ? PNG_ALL_FILTERS : PNG_FILTER_SUB);
  png_write_info(png, info);
  const size_t row = size_t(width) * channels;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- TIFF ----

ImagingResult<std::vector<uint8_t>> encode_tiff(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                uint32_t channels, uint32_t bits, TiffCompressionMode compression) {
  uint16_t code = compression == TiffCompressionMode::lzw   ? 5   // LZW
                  : compression == TiffCompressionMode::zip ? 8   // Adobe Deflate
                                                            : 1;  // none
  try {
    // The codec reports its own failures through the result and memory shortage by exception; both
    // end up as ImagingError.
    auto out = codec::encode_tiff(samples, width, height, uint16_t(channels), uint16_t(bits), code);
    if (!out) return std::unexpected(ImagingError::encode(out.error()));
    return std::move(*out);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImagingError::encode("out of memory"));
  }
}

// ---- dimension probe ----

namespace {

using Dims = std::pair<uint32_t, uint32_t>;

// Tries the header parser on at most the first 512 KiB, then the marker walk. Anything but a
// regular file gives no result.
std::optional<Dims> probe_jpeg(PhotoSource& photo) {
  struct stat st {};
  if (::fstat(photo.file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<uint8_t> copy;
  std::span<const uint8_t> head;
  const size_t want = size_t(std::min<uint64_t>(photo.size, 524288));
  // Bytes already loaded are reused. Otherwise they are read into copy, which is declared outside
  // this branch because head keeps pointing into it.
  if (photo.head.size() >= want) {
    head = std::span<const uint8_t>(photo.head).first(want);
  } else {
    copy.resize(want);
    if (!photo_reader(photo)(0, copy)) return std::nullopt;
    head = copy;
  }
  codec::JpegOptions limits{.max_dimension = 16384, .max_scans = 100, .rgb_output = true};
  // A zero width or height counts as a failure and leads on to the marker walk.
  if (auto d = codec::jpeg_header_dimensions(head, limits); d && d->first && d->second) return *d;
  // The marker walk over the file itself: bytes between segments passed over.
  if (auto f = photo_frame_header(photo)) return Dims{f->width, f->height};
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> probe_image_dimensions(
    const std::filesystem::path& path) {
  const FormatRow* f = format_of_extension(lowercase_extension(path));
  if (!f || f->probe == Probe::none) return std::nullopt;
  if (f->probe == Probe::jpeg_markers) {
    auto photo = open_photo_source(path);
    if (!photo) return std::nullopt;
    return probe_jpeg(*photo);
  }
  // If the directory reader finds nothing usable, control falls through to the built-in reader,
  // provided the format row names one.
  if (f->probe == Probe::tiff_directory) {
    if (auto d = codec::tiff_file_dimensions(path); d && d->first && d->second) return *d;
  }
  if (!f->builtin) return std::nullopt;
  auto d = read_image_dimensions(path, *f->builtin);
  if (!d || d->first == 0 || d->second == 0) return std::nullopt;
  return *d;
}

// For JPEG this works on the photo already open; other formats go back through the path.
std::optional<std::pair<uint32_t, uint32_t>> probe_image_dimensions(PhotoSource& photo) {
  const FormatRow* f = format_of_extension(lowercase_extension(photo.path));
  if (f && f->probe == Probe::jpeg_markers) return probe_jpeg(photo);
  return probe_image_dimensions(photo.path);
}

// ---- 16-bit samples ----

std::vector<uint16_t> collect_rgb16_samples(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> out;
  out.reserve(bytes.size() / 2);
  // Pairs are little-endian: 0x34, 0x12 gives 0x1234. A leftover odd byte is dropped, so five
  // bytes yield two samples. Comparing i + 1 avoids the wrap that size() - 1 would cause on empty
  // input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
  return out;
}

// Unpacking does not depend on the channel count, so both layouts share one loop.
std::vector<uint16_t> collect_rgba16_samples(std::span<const uint8_t> bytes) {
  return collect_rgb16_samples(bytes);
}

}  // namespace zs
