#pragma once
// Decoded pixel records and the error of every imaging operation.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

// Interleaved 8-bit samples, rows top to bottom, stored back to back.
struct Rgb8Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3
};

struct Rgba8Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, alpha not premultiplied
};

enum class ImagingErrorKind { Io, NoEmbeddedPreview, FileTooLarge, Decode, Resize, Encode };

struct ImagingError {
  ImagingErrorKind kind = ImagingErrorKind::Decode;
  IoError io;           // Io
  uint64_t length = 0;  // FileTooLarge
  std::string text;     // Decode, Resize, Encode

  static ImagingError from_io(IoError e);
  static ImagingError no_embedded_preview();
  static ImagingError file_too_large(uint64_t length);
  static ImagingError decode(std::string text);
  static ImagingError resize(std::string text);
  static ImagingError encode(std::string text);

  // The display text ("I/O error: …", "image decode error: …", …).
  std::string to_string() const;
  // Variant name and payload, e.g. FileTooLarge(268435457).
  std::string debug_string() const;
};

template <class T>
using ImagingResult = std::expected<T, ImagingError>;

// An encoded picture for the web view: width and height once its orientation is
// applied; orientation 1 when the pixels are already upright.
struct EncodedPhoto {
  std::vector<uint8_t> bytes;
  std::string content_type;  // "image/jpeg", "image/png", …
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 1;
  // A JPEG stream that ends before its end marker: the picture is what decodes.
  bool cut_short = false;
  // A reduced rendition: the size of the full image it was made from (0: not reduced).
  uint32_t full_width = 0;
  uint32_t full_height = 0;
  // The bytes are a stream of the photo file as it stands there (an embedded
  // preview passed through): the photo itself keeps them.
  bool passed_through = false;
};

// Pixel layouts of the general image library.
enum class SampleType : uint8_t { u8, u16, f32 };

struct DynamicImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 3;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::u8;
  std::vector<uint8_t> data;  // native-endian samples, rows back to back

  size_t sample_bytes() const {
    return sample == SampleType::u8 ? 1 : sample == SampleType::u16 ? 2 : 4;
  }
  size_t pixel_bytes() const { return channels * sample_bytes(); }
  bool has_alpha() const { return channels == 2 || channels == 4; }
  // Name like "rgba16", "la8", "l32f".
  std::string layout_name() const;
};

// Grey replicated, alpha dropped, 16-bit and float samples scaled to 8 bits.
Rgb8Image to_rgb8(const DynamicImage& image);
// Missing alpha becomes 255.
Rgba8Image to_rgba8(const DynamicImage& image);
// RGB (3) or RGBA (4) 16-bit samples: 8-bit values times 257, floats scaled,
// grey replicated, missing alpha 65535.
std::vector<uint16_t> to_samples16(const DynamicImage& image, unsigned channels);
DynamicImage from_rgb8(Rgb8Image image);
DynamicImage from_rgba8(Rgba8Image image);

// Layout-independent pixel moves used by the orientation code.
DynamicImage flip_horizontal(const DynamicImage& image);
DynamicImage flip_vertical(const DynamicImage& image);
DynamicImage rotate90(const DynamicImage& image);  // clockwise
DynamicImage rotate180(const DynamicImage& image);
DynamicImage rotate270(const DynamicImage& image);  // clockwise

}  // namespace zs
