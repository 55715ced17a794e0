// JPEG through the libjpeg API: the fast RGB decoder (dimension and scan
// limits) and the general library's JPEG codec share this reader.
#include <fmt/format.h>
#include <jpeglib.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "codecs/codecs.hpp"
#include "pixel_buffer.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Runs libjpeg with its fatal errors turned into return values. A public function sets up a
// Decoder, then calls a run helper that marks the jump target before it reads any data; on_error
// stores the text in ErrorMgr and jumps back there, and the helper answers false. Size refusals
// travel in a separate string. The jump does not unwind the frames it leaves, so objects with
// destructors belong to the outer function. pub has to stay the first member of these structs,
// because the callbacks cast libjpeg's pointer to the whole struct.
struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}
// libjpeg would otherwise print its warnings to stderr.
void on_message(j_common_ptr) {}

struct Progress {
  jpeg_progress_mgr pub;
  unsigned max_scans = 0;
};

// libjpeg calls this while it absorbs the scans of a progressive file. With max_scans at 100, the
// first call that sees scan 101 ends the decode through the same jump as on_error. This bounds the
// work that a small file with very many scans can cause.
void on_progress(j_common_ptr cinfo) {
  auto* p = reinterpret_cast<Progress*>(cinfo->progress);
  if (!cinfo->is_decompressor || p->max_scans == 0) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > int(p->max_scans)) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "progressive JPEG has more than %u scans",
                  p->max_scans);
    longjmp(err->jump, 1);
  }
}

// Source manager over a file descriptor with an 8 KiB buffer.
struct FdSource {
  jpeg_source_mgr pub;
  int fd;
  JOCTET buffer[8192];
};

void fd_init(j_decompress_ptr) {}
boolean fd_fill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<FdSource*>(cinfo->src);
  ssize_t n = ::read(s->fd, s->buffer, sizeof s->buffer);
  // A failed read is handled like the end of the file.
  if (n <= 0) {
    // Insert a fake EOI so that a short file ends the header read.
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = size_t(n);
  return TRUE;
}
// A skip may run past the buffer, so whole buffers are dropped first. With 3000 bytes left and a
// count of 10000, 7000 remain after the refill, and the read position moves 7000 into the new
// data. Past the end of the file each refill supplies two bytes, so the loop still finishes.
void fd_skip(j_decompress_ptr cinfo, long count) {
  auto* s = reinterpret_cast<FdSource*>(cinfo->src);
  while (count > long(s->pub.bytes_in_buffer)) {
    count -= long(s->pub.bytes_in_buffer);
    fd_fill(cinfo);
  }
  if (count > 0) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
  }
}
void fd_term(j_decompress_ptr) {}

// Product of two 0..255 values scaled back to 0..255 and rounded: 200 and 128 give 25727 / 255 =
// 100, and 255 with 255 stays 255.
inline uint8_t mul255(unsigned a, unsigned b) { return uint8_t((a * b + 127) / 255); }

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  Progress progress;
  // Keeps the destructor away from a struct that libjpeg has not set up yet.
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  void init(unsigned max_scans) {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    err.message[0] = 0;
    jpeg_create_decompress(&cinfo);
    created = true;
    progress.pub.progress_monitor = on_progress;
    progress.max_scans = max_scans;
    // Must follow the create call, which clears cinfo apart from its error manager and client
    // data.
    cinfo.progress = &progress.pub;
  }
};

std::string too_large(const JpegOptions& o, uint32_t w, uint32_t h) {
  return fmt::format("JPEG frame of {}x{} exceeds the {} px limit", w, h, o.max_dimension);
}

// Decoding into `out`; everything that longjmp may skip lives in the caller.
bool run_decode(Decoder& d, std::span<const uint8_t> bytes, const JpegOptions& o, DynamicImage& out,
                std::string& refusal, bool& cmyk_inverted) {
  if (setjmp(d.err.jump)) return false;
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  // Checked between the header and jpeg_start_decompress, so an oversized frame is refused before
  // libjpeg allocates its working buffers.
  if (o.max_dimension && (w > o.max_dimension || h > o.max_dimension)) {
    refusal = too_large(o, w, h);
    return false;
  }
  bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg can turn YCCK into CMYK but has no conversion from CMYK to RGB, so that last step is
  // done in the row loop. An Adobe marker is taken to mean that the inks are stored inverted.
  if (cmyk) {
    d.cinfo.out_color_space = JCS_CMYK;
    cmyk_inverted = d.cinfo.saw_Adobe_marker;
  } else if (o.rgb_output || d.cinfo.jpeg_color_space != JCS_GRAYSCALE) {
    d.cinfo.out_color_space = JCS_RGB;
  } else {
    d.cinfo.out_color_space = JCS_GRAYSCALE;
  }
  unsigned channels = cmyk ? 3 : d.cinfo.out_color_space == JCS_RGB ? 3 : 1;
  // CMYK counts as four bytes per pixel because its decoded rows hold four, although the result
  // has three.
  if (auto msg = check_decode_limit(w, h, cmyk ? 4 : channels)) {
    refusal = *msg;
    return false;
  }
  jpeg_start_decompress(&d.cinfo);
  out.width = d.cinfo.output_width;
  out.height = d.cinfo.output_height;
  out.channels = uint8_t(channels);
  out.sample = SampleType::u8;
  size_t in_stride = size_t(out.width) * d.cinfo.output_components;
  size_t out_stride = size_t(out.width) * channels;
  size_pixel_buffer(out.data, out_stride * out.height);
  // CMYK rows are decoded into a row of the decoder's own pool, then converted.
  JSAMPARRAY tmp = cmyk ? (*d.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.cinfo),
                                                       JPOOL_IMAGE, JDIMENSION(in_stride), 1)
                        : nullptr;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    size_t y = d.cinfo.output_scanline;
    if (!cmyk) {
      // Without CMYK the decoder writes straight into the image, with no copy in between.
      JSAMPROW rowp = out.data.data() + y * out_stride;
      jpeg_read_scanlines(&d.cinfo, &rowp, 1);
    } else {
      jpeg_read_scanlines(&d.cinfo, tmp, 1);
      uint8_t* dst = out.data.data() + y * out_stride;
      const uint8_t* src = tmp[0];
      for (uint32_t x = 0; x < out.width; ++x, src += 4, dst += 3) {
        unsigned c = src[0], m = src[1], yy = src[2], k = src[3];
        // Brings both conventions to 255 meaning no ink, so that a channel is ink times black.
        // Plain inks C=55 and K=127 become 200 and 128, which gives red 100.
        if (!cmyk_inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        dst[0] = mul255(c, k);
        dst[1] = mul255(m, k);
        dst[2] = mul255(yy, k);
      }
    }
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

bool run_header(Decoder& d, std::span<const uint8_t> bytes, Dims& dims) {
  if (setjmp(d.err.jump)) return false;
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  dims = {d.cinfo.image_width, d.cinfo.image_height};
  return true;
}

bool run_file_header(Decoder& d, FdSource& src, Dims& dims) {
  if (setjmp(d.err.jump)) return false;
  d.cinfo.src = &src.pub;
  jpeg_read_header(&d.cinfo, TRUE);
  dims = {d.cinfo.image_width, d.cinfo.image_height};
  return true;
}

}  // namespace

Result<DynamicImage> decode_jpeg(std::span<const uint8_t> bytes, const JpegOptions& options) {
  Decoder d;
  d.init(options.max_scans);
  DynamicImage out;
  std::string refusal;
  bool inverted = false;
  // A refusal leaves err.message unset, so the refusal text takes precedence over libjpeg's.
  if (!run_decode(d, bytes, options, out, refusal, inverted))
    return std::unexpected(refusal.empty() ? std::string(d.err.message) : refusal);
  return out;
}

Result<Dims> jpeg_header_dimensions(std::span<const uint8_t> bytes, const JpegOptions& options) {
  Decoder d;
  d.init(options.max_scans);
  Dims dims{};
  if (!run_header(d, bytes, dims)) return std::unexpected(std::string(d.err.message));
  if (options.max_dimension &&
      (dims.first > options.max_dimension || dims.second > options.max_dimension))
    return std::unexpected(too_large(options, dims.first, dims.second));
  return dims;
}

// Reads from the descriptor's current position and leaves it open, with its offset moved, for the
// caller.
Result<Dims> jpeg_file_dimensions(int fd) {
  Decoder d;
  d.init(0);
  // Zeroed, so bytes_in_buffer starts at 0 and libjpeg's first request goes to fd_fill.
  FdSource src{};
  src.fd = fd;
  src.pub.init_source = fd_init;
  src.pub.fill_input_buffer = fd_fill;
  src.pub.skip_input_data = fd_skip;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = fd_term;
  Dims dims{};
  if (!run_file_header(d, src, dims)) return std::unexpected(std::string(d.err.message));
  // src is destroyed before d, so the decoder drops its pointer to it.
  d.cinfo.src = nullptr;
  return dims;
}

}  // namespace zs::codec
