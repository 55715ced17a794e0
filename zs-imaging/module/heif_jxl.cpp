// libzs_codecs.so: HEIF/HEIC/AVIF through libheif (which applies irot/imir itself)
// and JPEG XL through libjxl (its own orientation applied). Both decode at full size.
#include <jxl/decode.h>
#include <libheif/heif.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "wic/codec_module.hpp"

namespace zs::wic {

namespace {

// Owns the three libheif objects of one decode. They are released in reverse order of creation,
// image, handle, then context, and each is tested because heif() can return before the later ones
// exist.
struct HeifCtx {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  ~HeifCtx() {
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    if (ctx) heif_context_free(ctx);
  }
};

// AV1 images go to libaom when it is there: libheif's dav1d glue keeps the
// data it handed to the decoder when the decoder refuses it, so every damaged
// AV1 image leaked. Other codecs do not know the name and take their default.
const char* av1_decoder_id() {
  // The initializer runs once per process, and the list of decoders is not searched again. A null
  // result leaves the choice of decoder to libheif.
  static const char* id = []() -> const char* {
    const heif_decoder_descriptor* d[8];
    int n = heif_get_decoder_descriptors(heif_compression_AV1, d, 8);
    for (int i = 0; i < n; ++i)
      if (std::strcmp(heif_decoder_descriptor_get_id_name(d[i]), "aom") == 0) return "aom";
    return nullptr;
  }();
  return id;
}

// libheif reads the file through the open descriptor, by positional reads.
struct FdStream {
  // State behind the reader callbacks below. The position lives here and not in the descriptor,
  // because pread takes an explicit offset and leaves the descriptor's own offset alone.
  int fd = -1;
  uint64_t size = 0;
  int64_t pos = 0;
};

// The callbacks are, in order: tell, read, seek and wait for size. The file is complete from the
// start, so the last one never waits: a target up to and including the size is reached, a larger
// or negative one lies beyond the end.
const heif_reader kFdReader = {
    1,
    [](void* u) -> int64_t { return static_cast<FdStream*>(u)->pos; },
    [](void* data, size_t size, void* u) -> int {
      auto* s = static_cast<FdStream*>(u);
      size_t done = 0;
      // pread may deliver less than asked, so the loop goes on until the whole block is there. An
      // interrupted call is repeated; end of file before the block is full counts as an error,
      // like a failed read.
      while (done < size) {
        ssize_t n = ::pread(s->fd, static_cast<uint8_t*>(data) + done, size - done, off_t(s->pos) + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += size_t(n);
      }
      // Moves only after a complete read, so a failed one leaves the position where it was.
      s->pos += int64_t(size);
      return 0;
    },
    [](int64_t position, void* u) -> int {
      static_cast<FdStream*>(u)->pos = position;
      return 0;
    },
    [](int64_t target, void* u) -> heif_reader_grow_status {
      return target < 0 || uint64_t(target) > static_cast<FdStream*>(u)->size ? heif_reader_grow_status_size_beyond_eof
                                                                                : heif_reader_grow_status_size_reached;
    },
};

// Opens the container, fills the frame's description from the primary image's handle and, when
// pixels are wanted, decodes to interleaved RGB or RGBA and copies the rows out tightly packed.
// Failures up to the handle are reported as header failures, those from the decode on as pixel
// failures.
FrameResult heif(const Source& src, const Request& req) {
  FdStream stream{src.fd, src.size, 0};  // outlives the context, which reads as it decodes
  HeifCtx h;
  if (!h.ctx) return std::unexpected(Failure{Failure::decoder, kUnspecified, "heif_context_alloc"});
  // Without bytes in memory the file is read through the descriptor. Otherwise libheif works on
  // the caller's bytes without a copy, so they must stay in place until the context is freed.
  heif_error e = src.bytes.empty() ? heif_context_read_from_reader(h.ctx, &kFdReader, &stream, nullptr)
                                   : heif_context_read_from_memory_without_copy(h.ctx, src.bytes.data(), src.bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(header_failure(e.message ? e.message : "heif read"));
  e = heif_context_get_primary_image_handle(h.ctx, &h.handle);
  if (e.code != heif_error_Ok) return std::unexpected(header_failure(e.message ? e.message : "heif handle"));
  Frame f;
  f.codec = "heif";
  f.width = uint32_t(heif_image_handle_get_width(h.handle));
  f.height = uint32_t(heif_image_handle_get_height(h.handle));
  f.alpha = heif_image_handle_has_alpha_channel(h.handle) != 0;
  int luma = heif_image_handle_get_luma_bits_per_pixel(h.handle);
  // Samples deeper than 8 bits travel in 16: a 10-bit picture gets bits = 16 and is stretched to
  // the full range after the decode.
  f.bits = luma > 8 ? 16 : 8;
  // Fixed at three because the decode below asks for RGB whatever the source holds, grey included.
  f.colors = 3;
  f.format = format_name(3, f.alpha, f.bits);
  auto ptype = heif_image_handle_get_color_profile_type(h.handle);
  // Only these two types are ICC data; a colour description by code numbers (nclx) leaves the
  // profile unset. A profile that cannot be read is left out and does not fail the decode.
  if (ptype == heif_color_profile_type_prof || ptype == heif_color_profile_type_rICC) {
    size_t n = heif_image_handle_get_raw_color_profile_size(h.handle);
    if (n > 0) {
      std::vector<uint8_t> p(n);
      if (heif_image_handle_get_raw_color_profile(h.handle, p.data()).code == heif_error_Ok) f.profile = std::move(p);
    }
  }
  // A request for the description alone ends here, before any pixel work.
  if (!req.pixels || f.width == 0 || f.height == 0) return f;

  heif_chroma chroma = f.bits == 16 ? (f.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (f.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                  heif_decoding_options_free);
  if (!options) return std::unexpected(Failure{Failure::decoder, kUnspecified, "heif_decoding_options_alloc"});
  options->decoder_id = av1_decoder_id();
  e = heif_decode_image(h.handle, &h.image, heif_colorspace_RGB, chroma, options.get());
  if (e.code != heif_error_Ok) return std::unexpected(pixel_failure(e.message ? e.message : "heif decode"));
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
  int iw = heif_image_get_width(h.image, heif_channel_interleaved);
  int ih = heif_image_get_height(h.image, heif_channel_interleaved);
  if (!plane || iw <= 0 || ih <= 0) return std::unexpected(pixel_failure("heif plane missing"));
  // The decoded plane has the last word on the size, since the row length and the buffer are
  // computed from it.
  f.width = uint32_t(iw);
  f.height = uint32_t(ih);
  size_t row = size_t(iw) * f.channels() * (f.bits / 8);
  f.data.resize(row * size_t(ih));
  // libheif may pad its rows, so the stride can exceed the row length. For 5 RGBA pixels of 16
  // bits, 5 × 4 × 2 = 40 bytes are copied per row and the padding is dropped.
  for (int y = 0; y < ih; ++y) std::memcpy(f.data.data() + row * size_t(y), plane + size_t(stride) * size_t(y), row);
  if (f.bits == 16) {
    // libheif hands high-bit-depth samples at their own depth (10 or 12 bits).
    int depth = heif_image_get_bits_per_pixel_range(h.image, heif_channel_interleaved);
    if (depth > 8 && depth < 16) {
      auto* s = reinterpret_cast<uint16_t*>(f.data.data());
      size_t n = f.data.size() / 2;
      uint32_t maxv = (1u << depth) - 1;
      // Rounded scaling to 0..65535. At 10 bits maxv is 1023, so 1023 becomes 65535 and 512
      // becomes (33553920 + 511) / 1023 = 32800. The product fits 32 bits for any 16-bit sample.
      for (size_t i = 0; i < n; ++i) s[i] = uint16_t((uint32_t(s[i]) * 65535u + maxv / 2) / maxv);
    }
  }
  return f;
}

// Runs libjxl as an event loop: basic info settles size and layout, the colour event brings the
// profile, then a buffer is handed over and filled. The order matters, since the buffer size
// depends on the layout set by the first event.
FrameResult jxl(std::span<const uint8_t> bytes, const Request& req) {
  std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
  if (!dec) return std::unexpected(Failure{Failure::decoder, kUnspecified, "JxlDecoderCreate"});
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | (req.pixels ? JXL_DEC_FULL_IMAGE : 0);
  if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS)
    return std::unexpected(Failure{Failure::decoder, kUnspecified, "subscribe"});
  JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
  // Tells the decoder that no more input follows. The whole file was given at once, which is why
  // the loop treats a call for more input as a failure.
  JxlDecoderCloseInput(dec.get());
  Frame f;
  f.codec = "jxl";
  JxlBasicInfo info{};
  JxlPixelFormat fmt{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool have_info = false, have_color = false;
  for (;;) {
    JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
    if (st == JXL_DEC_ERROR || st == JXL_DEC_NEED_MORE_INPUT) {
      if (!have_info) return std::unexpected(header_failure("jxl header"));
      if (!req.pixels && have_color) return f;
      return std::unexpected(pixel_failure("jxl decode"));
    }
    if (st == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return std::unexpected(header_failure("jxl info"));
      have_info = true;
      // Orientations from transpose upwards exchange the axes. If the info carries one of them,
      // 4000 × 3000 is recorded as 3000 × 4000, the size of the upright pixels.
      bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
      f.width = swap ? info.ysize : info.xsize;
      f.height = swap ? info.xsize : info.ysize;
      f.colors = info.num_color_channels == 1 ? 1 : 3;
      f.alpha = info.alpha_bits > 0;
      f.bits = info.bits_per_sample > 8 ? 16 : 8;
      f.format = format_name(f.colors, f.alpha, f.bits);
      // The output format must agree with the frame's channels and bits, because the buffer size
      // and the final length check both rest on them.
      fmt.num_channels = f.channels();
      fmt.data_type = f.bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
    } else if (st == JXL_DEC_COLOR_ENCODING) {
      have_color = true;
      size_t n = 0;
      // The profile asked for is that of the pixels as they are handed out. When there is none, or
      // it cannot be fetched, the frame simply goes without.
      if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &n) == JXL_DEC_SUCCESS && n > 0) {
        std::vector<uint8_t> p(n);
        if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, p.data(), n) ==
            JXL_DEC_SUCCESS)
          f.profile = std::move(p);
      }
      // The profile is the last thing a description needs, so such a request stops here and not
      // already at the basic info.
      if (!req.pixels) return f;
    } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t n = 0;
      if (JxlDecoderImageOutBufferSize(dec.get(), &fmt, &n) != JXL_DEC_SUCCESS)
        return std::unexpected(pixel_failure("jxl buffer size"));
      f.data.assign(n, 0);
      // The decoder keeps this pointer and writes through it during later calls, so f.data must
      // not be resized or moved before the image is complete.
      if (JxlDecoderSetImageOutBuffer(dec.get(), &fmt, f.data.data(), n) != JXL_DEC_SUCCESS)
        return std::unexpected(pixel_failure("jxl buffer"));
    } else if (st == JXL_DEC_FULL_IMAGE || st == JXL_DEC_SUCCESS) {
      // Also catches a stream that ends without ever asking for a buffer: the data is then empty
      // and too short. The 64-bit product keeps large sides from wrapping. An animation ends here
      // with its first full frame.
      if (f.data.size() < uint64_t(f.width) * f.height * f.channels() * (f.bits / 8))
        return std::unexpected(pixel_failure("jxl short image"));
      return f;
    }
  }
}

}  // namespace

}  // namespace zs::wic

// Exported under its plain C name so that it can be looked up in the loaded library. The table is
// static, so the pointer holds for as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const zs::wic::CodecModule* zs_codec_module() {
  static const zs::wic::CodecModule module{zs::wic::kCodecModuleVersion, zs::wic::heif, zs::wic::jxl};
  return &module;
}
