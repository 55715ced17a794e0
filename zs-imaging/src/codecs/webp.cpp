// WebP through libwebp: a still image as RGB or RGBA, an animation's first frame as RGBA.
#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "codecs/codecs.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Turns WebP bytes into 8-bit pixels, or reads only the size from a file's head, and reports
// libwebp's status codes as error text. decode_webp parses the features first and lets them choose
// the path: an animation goes through the animation decoder for its first frame, while a still
// image is decoded straight into the result's own buffer. On both paths check_decode_limit has to
// pass before the output vector is allocated.
std::string status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP decoder ran out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid WebP parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated WebP data";
    default:
      return fmt::format("WebP error {}", int(s));
  }
}

}  // namespace

Result<DynamicImage> decode_webp(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures f;
  VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (st != VP8_STATUS_OK) return std::unexpected(status_text(st));
  if (f.width <= 0 || f.height <= 0) return std::unexpected(std::string("invalid WebP dimensions"));
  uint32_t w = uint32_t(f.width), h = uint32_t(f.height);
  if (f.has_animation) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opts;
    WebPAnimDecoderOptionsInit(&opts);
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return std::unexpected(std::string("invalid animated WebP"));
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // Starts out as the error, so every branch below falls through to the single
    // WebPAnimDecoderDelete instead of returning past it.
    Result<DynamicImage> result = std::unexpected(std::string("animated WebP holds no frame"));
    if (WebPAnimDecoderGetInfo(dec, &info)) {
      if (auto msg = check_decode_limit(info.canvas_width, info.canvas_height, 4)) {
        result = std::unexpected(*msg);
      } else if (WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame) {
        // The frame memory belongs to the decoder and is gone after the delete, so the pixels are
        // copied here. The frame covers the whole canvas with unpadded rows: 100 x 50 gives 20000
        // bytes. Widening to size_t first keeps the product from wrapping at 32 bits.
        size_t n = size_t(info.canvas_width) * info.canvas_height * 4;
        result = DynamicImage{info.canvas_width, info.canvas_height, 4, SampleType::u8,
                              std::vector<uint8_t>(frame, frame + n)};
      }
    }
    WebPAnimDecoderDelete(dec);
    return result;
  }
  unsigned channels = f.has_alpha ? 4 : 3;
  if (auto msg = check_decode_limit(w, h, channels)) return std::unexpected(*msg);
  DynamicImage out{w, h, uint8_t(channels), SampleType::u8,
                   std::vector<uint8_t>(size_t(w) * h * channels)};
  // Bytes per row without padding, matching the buffer size above: 101 RGB pixels give 303.
  int stride = int(w * channels);
  uint8_t* ok =
      f.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
  if (!ok) return std::unexpected(std::string("invalid WebP bitstream"));
  return out;
}

Result<Dims> webp_dimensions(std::span<const uint8_t> head) {
  // libwebp also accepts a bare VP8 stream without a container, so the RIFF header is tested here.
  // The length test comes first because the second compare reads bytes 8 to 11.
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "WEBP", 4) != 0)
    return std::unexpected(std::string("not a WebP file"));
  WebPBitstreamFeatures f;
  VP8StatusCode st = WebPGetFeatures(head.data(), head.size(), &f);
  if (st != VP8_STATUS_OK) return std::unexpected(status_text(st));
  return Dims{uint32_t(f.width), uint32_t(f.height)};
}

}  // namespace zs::codec
