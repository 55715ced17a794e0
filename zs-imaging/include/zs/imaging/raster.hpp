#pragma once
// Raster decoding by format: the built-in codecs and the system decoder layer,
// each the other's fallback, with a fast road for JPEG.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs {

struct PhotoSource;

struct DecodedRaster {
  Rgb8Image image;
  std::optional<std::vector<uint8_t>> icc_profile;
  std::string decoder;  // "jpeg", "builtin" or "wic:<codec>", for tools
};

struct DecodedRasterRgba {
  Rgba8Image image;
  std::optional<std::vector<uint8_t>> icc_profile;
  bool had_alpha = false;
  std::string decoder;
};

// Upright, within the optional long edge, not colour-converted.
ImagingResult<DecodedRaster> decode_raster_rgb8(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
// The same converted from its profile to sRGB.
ImagingResult<Rgb8Image> decode_raster_for_display(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
ImagingResult<DecodedRasterRgba> decode_raster_rgba8(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
// The same over a photo already open; the decoders read it through the photo.
ImagingResult<DecodedRaster> decode_raster_rgb8(PhotoSource& photo, std::optional<uint32_t> long_edge);
ImagingResult<DecodedRasterRgba> decode_raster_rgba8(PhotoSource& photo, std::optional<uint32_t> long_edge);

// A baseline JPEG shrunk in the DCT domain by the smallest m/8 that keeps both
// sides at least (min_w, min_h), as stored (before any orientation); none when
// no scale below 8/8 fits, or for progressive, CMYK and oversized streams (the
// full decoder handles those).
std::optional<Rgb8Image> decode_jpeg_dct_scaled(std::span<const uint8_t> bytes, uint32_t min_w, uint32_t min_h);

// Built-in codecs, format from content, orientation applied, layout kept.
ImagingResult<DynamicImage> decode_builtin_oriented(const std::filesystem::path& path);
// The same as 8-bit RGB; layouts with alpha composited over white.
ImagingResult<Rgb8Image> decode_builtin_rgb8(const std::filesystem::path& path);
ImagingResult<DynamicImage> decode_builtin_oriented(PhotoSource& photo);
ImagingResult<Rgb8Image> decode_builtin_rgb8(PhotoSource& photo);

}  // namespace zs
