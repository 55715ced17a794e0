#pragma once
// The decoder-independent half of zs_raw_decode: source bit depth, output depth,
// the conversion of developed linear pixels to sRGB integers and the orientation.
// A decoder is reached only through RawDecoder, so the rules run on synthetic images.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zs::raw {

// A developed pixel above white that the u16 samples hold clipped: its linear RGB
// (1.0 = white) and its position y * row_pixels + x.
struct AboveWhite {
  uint32_t index = 0;
  float rgb[3] = {0, 0, 0};
};

// The develop stage's image: `channels` is 1 (grey), 3 (RGB) or 4 (RGB + ignored);
// `stride` samples per pixel in memory (>= channels). Exactly one of f32 / u16 is set;
// u16 samples mean value / 65535, except for the RGB pixels listed in above_white
// (sorted by index), which take the listed values.
struct DevelopedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  uint32_t stride = 3;
  uint32_t row_pixels = 0;  // pixels per stored row; 0 means width
  const float* f32 = nullptr;
  const uint16_t* u16 = nullptr;
  std::span<const AboveWhite> above_white;
  // The u16 samples are read once, by the conversion, and freed after it: the whole
  // pages of rows it has passed go back to the system as it goes, so the image and
  // the output never need their full size at once.
  bool discard_converted = false;
};

class RawDecoder {
 public:
  virtual ~RawDecoder() = default;
  // Each step answers the decoder's reason on failure.
  virtual std::optional<std::string> open(std::span<const uint8_t> file) = 0;
  virtual std::optional<std::string> unpack() = 0;
  // Bits per sample as the decoder reports them (0 when it does not).
  virtual uint32_t bits_per_sample() const = 0;
  // First white level of the sensor data, if any.
  virtual std::optional<uint32_t> white_level() const = 0;
  // EXIF orientation 1..8 (anything else counts as 1).
  virtual uint32_t orientation() const = 0;
  virtual std::optional<std::string> develop(DevelopedImage& out) = 0;
  // Frees the developed image.
  virtual void release() = 0;
};

struct DecodeResult {
  uint32_t width = 0, height = 0, bits = 0, source_bits = 0;
  uint8_t* data = nullptr;  // malloc'd, exactly len bytes
  size_t len = 0;
};

// 1 with a message on a decode failure; throws on a fault (the caller's boundary
// turns that into status 2). Never hands out a buffer unless it answers 0.
// `unpacked`, when set, runs once the decoder holds the sensor data: the file's
// bytes are not needed from then on (a decoder may still read them again).
int run_decode(RawDecoder& decoder, std::span<const uint8_t> file, uint32_t requested_bits, DecodeResult& out,
               std::string& message, const std::function<void()>& unpacked = {});


uint32_t source_bit_depth(uint32_t decoder_bits, std::optional<uint32_t> white_level);

// One pixel's conversion (channels 1, 3 or 4; the 4th ignored) to 8- or 16-bit values.
void convert_pixel_8(const float* px, uint32_t channels, uint8_t out[3]);
void convert_pixel_16(const float* px, uint32_t channels, uint16_t out[3]);

// Destination (column, row) of source (x, y) in a w x h image for EXIF orientation o.
void oriented_position(uint32_t o, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t& dx, uint32_t& dy);

// Lookup tables over every u16 input for a channel that skips the roll-off;
// must equal the direct conversion of value / 65535 bit for bit.
void build_channel_lut_8(uint8_t* lut /*65536*/);
void build_channel_lut_16(uint16_t* lut /*65536*/);
// Smallest u16 value v with v / 65535 above the knee.
uint32_t knee_u16();

// The 8-bit step (clamp, sRGB, scale, round) by thresholds instead of powf:
// t[k] is the smallest float in [0, 1] whose 8-bit value is at least k, and
// base[b] the value of the first float of bucket b (float bits >> 16). Exact
// because the direct step never decreases as the float grows (checked over every
// float in [0, 1] by the tests).
struct Quant8 {
  uint32_t t[257];
  uint8_t base[0x3F81];
};
void build_quant8(Quant8& q);
uint8_t quant8(const Quant8& q, float c);
uint8_t quant8_direct(float c);

}  // namespace zs::raw
