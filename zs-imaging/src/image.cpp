/*
 * Builds and words imaging errors, converts decoded images of varying channel count and sample
 * type into fixed layouts, and applies flips and quarter turns. Conversions read through a
 * per-sample helper that rescales to 8 or 16 bits, with shortcuts when the layout already fits.
 * The flips and turns each pass a source-to-destination coordinate map to one shared copy loop.
 * The converting loops and the copy loop first compare the pixel buffer with the size its
 * dimensions imply, and return a zero-filled result of full size if it is too short.
 */
#include "zs/imaging/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace zs {

// Each factory fills only the field that belongs to its kind; to_string and debug_string pick the
// field to read by kind, so the two must be set together.
ImagingError ImagingError::from_io(IoError e) {
  ImagingError r;
  r.kind = ImagingErrorKind::Io;
  r.io = std::move(e);
  return r;
}
ImagingError ImagingError::no_embedded_preview() {
  ImagingError r;
  r.kind = ImagingErrorKind::NoEmbeddedPreview;
  return r;
}
ImagingError ImagingError::file_too_large(uint64_t length) {
  ImagingError r;
  r.kind = ImagingErrorKind::FileTooLarge;
  r.length = length;
  return r;
}
static ImagingError with_text(ImagingErrorKind kind, std::string text) {
  ImagingError r;
  r.kind = kind;
  r.text = std::move(text);
  return r;
}
ImagingError ImagingError::decode(std::string text) {
  return with_text(ImagingErrorKind::Decode, std::move(text));
}
ImagingError ImagingError::resize(std::string text) {
  return with_text(ImagingErrorKind::Resize, std::move(text));
}
ImagingError ImagingError::encode(std::string text) {
  return with_text(ImagingErrorKind::Encode, std::move(text));
}

// The switch has no default, which lets the compiler warn about an unhandled kind. A value outside
// the enum falls through to an empty string.
std::string ImagingError::to_string() const {
  switch (kind) {
    case ImagingErrorKind::Io:
      return "I/O error: " + io.to_string();
    case ImagingErrorKind::NoEmbeddedPreview:
      return "no embedded JPEG preview found in RAW file";
    case ImagingErrorKind::FileTooLarge:
      return fmt::format("file exceeds preview size limit ({} bytes)", length);
    case ImagingErrorKind::Decode:
      return "image decode error: " + text;
    case ImagingErrorKind::Resize:
      return "image resize error: " + text;
    case ImagingErrorKind::Encode:
      return "image encode error: " + text;
  }
  return {};
}

// Gives the kind's name with its payload in parentheses, such as FileTooLarge(1024), where
// to_string gives a sentence.
std::string ImagingError::debug_string() const {
  switch (kind) {
    case ImagingErrorKind::Io:
      return "Io(" + io.to_string() + ")";
    case ImagingErrorKind::NoEmbeddedPreview:
      return "NoEmbeddedPreview";
    case ImagingErrorKind::FileTooLarge:
      return fmt::format("FileTooLarge({})", length);
    case ImagingErrorKind::Decode:
      return "Decode(" + text + ")";
    case ImagingErrorKind::Resize:
      return "Resize(" + text + ")";
    case ImagingErrorKind::Encode:
      return "Encode(" + text + ")";
  }
  return {};
}

// The channel count indexes the prefix table: 3 channels of u16 give "rgb16", 1 of f32 gives
// "l32f". Counts above 4 use the empty prefix, leaving the depth alone.
std::string DynamicImage::layout_name() const {
  static const char* names[] = {"", "l", "la", "rgb", "rgba"};
  const char* depth = sample == SampleType::u8 ? "8" : sample == SampleType::u16 ? "16" : "32f";
  return std::string(names[channels < 5 ? channels : 0]) + depth;
}

namespace {

// Sample `c` of pixel `i` as an 8-bit value.
inline uint8_t sample8(const DynamicImage& im, size_t i, unsigned c) {
  size_t idx = i * im.channels + c;
  switch (im.sample) {
    case SampleType::u8:
      return im.data[idx];
    case SampleType::u16: {
      uint16_t v;
      // The buffer holds plain bytes with no alignment promise for wider types, so the sample is
      // copied out. idx counts samples, hence the factor of 2.
      std::memcpy(&v, im.data.data() + idx * 2, 2);
      // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, while 129 gives
      // 65662 / 65535 = 1. The largest product fits easily in 32 bits.
      return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
    }
    case SampleType::f32: {
      float v;
      std::memcpy(&v, im.data.data() + idx * 4, 4);
      // Written as a negated comparison so that NaN also becomes 0 and never reaches lround.
      if (!(v > 0.0f)) return 0;
      if (v >= 1.0f) return 255;
      return uint8_t(std::lround(v * 255.0f));
    }
  }
  return 0;
}

inline uint16_t sample16(const DynamicImage& im, size_t i, unsigned c) {
  size_t idx = i * im.channels + c;
  switch (im.sample) {
    case SampleType::u8:
      // 65535 is 255 * 257, so this widening is exact at both ends: 0 stays 0 and 255 becomes
      // 65535.
      return uint16_t(im.data[idx] * 257u);
    case SampleType::u16: {
      uint16_t v;
      std::memcpy(&v, im.data.data() + idx * 2, 2);
      return v;
    }
    case SampleType::f32: {
      float v;
      std::memcpy(&v, im.data.data() + idx * 4, 4);
      if (!(v > 0.0f)) return 0;
      if (v >= 1.0f) return 65535;
      return uint16_t(std::lround(v * 65535.0f));
    }
  }
  return 0;
}

// OutC must be 3 or 4. With 3, alpha is dropped without blending the colour against a background.
template <unsigned OutC>
std::vector<uint8_t> convert8(const DynamicImage& im) {
  size_t n = size_t(im.width) * im.height;
  std::vector<uint8_t> out(n * OutC);
  // Checked once here so that the loop can index without bounds tests.
  if (im.data.size() < n * im.pixel_bytes()) return out;
  bool grey = im.channels <= 2;
  bool alpha = im.has_alpha();
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = out.data() + i * OutC;
    if (grey) {
      o[0] = o[1] = o[2] = sample8(im, i, 0);
    } else {
      o[0] = sample8(im, i, 0);
      o[1] = sample8(im, i, 1);
      o[2] = sample8(im, i, 2);
    }
    // Alpha is read from the last channel, index 1 for grey with alpha and 3 for RGBA. Images
    // without it become opaque.
    if constexpr (OutC == 4) o[3] = alpha ? sample8(im, i, im.channels - 1) : 255;
  }
  return out;
}

// map takes a source position and returns where that pixel lands. It must be one-to-one and stay
// within the output size, which is transposed when swap is set; otherwise pixels are missed or
// written out of bounds.
template <class Map>
DynamicImage remap(const DynamicImage& im, bool swap, Map map) {
  DynamicImage out;
  out.channels = im.channels;
  out.sample = im.sample;
  out.width = swap ? im.height : im.width;
  out.height = swap ? im.width : im.height;
  size_t pb = im.pixel_bytes();
  out.data.resize(size_t(im.width) * im.height * pb);
  if (im.data.size() < out.data.size()) return out;
  // Fixed pixel sizes copy without a call; 64 × 64 tiles keep a transpose's
  // scattered writes within the cache.
  auto run = [&](auto pixel_bytes) {
    // P is the pixel size known at compile time, or 0 to use the runtime value pb.
    constexpr size_t P = decltype(pixel_bytes)::value;
    const size_t n = P == 0 ? pb : P;
    constexpr uint32_t kTile = 64;
    for (uint32_t ty = 0; ty < im.height; ty += kTile) {
      // Edge tiles are cut to the image: a width of 100 gives columns 0 to 63 and 64 to 99.
      const uint32_t ey = std::min(im.height, ty + kTile);
      for (uint32_t tx = 0; tx < im.width; tx += kTile) {
        const uint32_t ex = std::min(im.width, tx + kTile);
        for (uint32_t y = ty; y < ey; ++y) {
          const uint8_t* src = im.data.data() + size_t(y) * im.width * n;
          for (uint32_t x = tx; x < ex; ++x) {
            auto [ox, oy] = map(x, y);
            std::memcpy(out.data.data() + (size_t(oy) * out.width + ox) * n, src + size_t(x) * n,
                        P == 0 ? n : P);
          }
        }
      }
    }
  };
  if (pb == 3)
    run(std::integral_constant<size_t, 3>{});
  else if (pb == 4)
    run(std::integral_constant<size_t, 4>{});
  else
    run(std::integral_constant<size_t, 0>{});
  return out;
}

}  // namespace

Rgb8Image to_rgb8(const DynamicImage& image) {
  // Already in the target layout, so the buffer is copied unchanged.
  if (image.channels == 3 && image.sample == SampleType::u8)
    return {image.width, image.height, image.data};
  return {image.width, image.height, convert8<3>(image)};
}

Rgba8Image to_rgba8(const DynamicImage& image) {
  if (image.channels == 4 && image.sample == SampleType::u8)
    return {image.width, image.height, image.data};
  return {image.width, image.height, convert8<4>(image)};
}

// Unless one of the two matching-layout shortcuts applies, out_channels must be 3 or 4, because
// the general loop writes three colour samples per pixel.
std::vector<uint16_t> to_samples16(const DynamicImage& im, unsigned out_channels) {
  size_t n = size_t(im.width) * im.height;
  std::vector<uint16_t> out(n * out_channels);
  if (im.data.size() < n * im.pixel_bytes()) return out;
  if (im.sample == SampleType::u16 && im.channels == out_channels) {
    std::memcpy(out.data(), im.data.data(), out.size() * 2);
    return out;
  }
  if (im.sample == SampleType::u8 && im.channels == out_channels) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(im.data[i] * 257u);
    return out;
  }
  bool grey = im.channels <= 2;
  bool alpha = im.has_alpha();
  for (size_t i = 0; i < n; ++i) {
    uint16_t* o = out.data() + i * out_channels;
    if (grey) {
      o[0] = o[1] = o[2] = sample16(im, i, 0);
    } else {
      o[0] = sample16(im, i, 0);
      o[1] = sample16(im, i, 1);
      o[2] = sample16(im, i, 2);
    }
    if (out_channels == 4) o[3] = alpha ? sample16(im, i, im.channels - 1) : 65535;
  }
  return out;
}

// The image is taken by value, so a caller that moves it in hands over the pixels without a copy.
DynamicImage from_rgb8(Rgb8Image image) {
  return {image.width, image.height, 3, SampleType::u8, std::move(image.pixels)};
}
DynamicImage from_rgba8(Rgba8Image image) {
  return {image.width, image.height, 4, SampleType::u8, std::move(image.pixels)};
}

DynamicImage flip_horizontal(const DynamicImage& im) {
  uint32_t w = im.width;
  return remap(im, false, [w](uint32_t x, uint32_t y) { return std::pair{w - 1 - x, y}; });
}
DynamicImage flip_vertical(const DynamicImage& im) {
  uint32_t h = im.height;
  return remap(im, false, [h](uint32_t x, uint32_t y) { return std::pair{x, h - 1 - y}; });
}
// Clockwise: in a 4 x 3 image the top-left pixel (0,0) lands at (2,0), the top-right corner of the
// 3 x 4 result, and (3,2) lands at (0,3).
DynamicImage rotate90(const DynamicImage& im) {
  uint32_t h = im.height;
  return remap(im, true, [h](uint32_t x, uint32_t y) { return std::pair{h - 1 - y, x}; });
}
// Same result as flipping both ways, in a single pass.
DynamicImage rotate180(const DynamicImage& im) {
  uint32_t w = im.width, h = im.height;
  return remap(im, false, [w, h](uint32_t x, uint32_t y) {
    return std::pair{w - 1 - x, h - 1 - y};
  });
}
// A quarter turn counterclockwise: with width 4, (3,0) moves to (0,0) and (0,0) to (0,3).
DynamicImage rotate270(const DynamicImage& im) {
  uint32_t w = im.width;
  return remap(im, true, [w](uint32_t x, uint32_t y) { return std::pair{y, w - 1 - x}; });
}

}  // namespace zs
