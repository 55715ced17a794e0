#pragma once
// JPEG, WebP, PNG and TIFF encoders, the header-only dimension probe and 16-bit sample unpacking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zs/imaging/export_request.hpp"
#include "zs/imaging/image.hpp"

namespace zs {

struct PhotoSource;

// Baseline 4:4:4 JFIF with standard Huffman tables; quality 0 counts as 1, above 100 as 100.
ImagingResult<std::vector<uint8_t>> encode_jpeg_rgb8(const Rgb8Image& image, uint8_t quality);
// Lossy at quality 1..100, or lossless (quality ignored).
ImagingResult<std::vector<uint8_t>> encode_webp(const Rgb8Image& image, float quality,
                                                bool lossless);

// The RGBA twin of encode_webp.
ImagingResult<std::vector<uint8_t>> encode_webp_for_export(const Rgba8Image& image, float quality, bool lossless);

struct PngEncodeOptions {
  int level = 6;                // zlib level
  bool adaptive_filter = true;  // libpng's choice per row; else SUB on every row
};
// 8-bit RGB (channels 3, colour type 2) or RGBA (4, colour type 6), not interlaced.
ImagingResult<std::vector<uint8_t>> encode_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                               uint32_t channels, const PngEncodeOptions& options);

// Classic little-endian TIFF of one RGB (3) or RGBA (4) image of 8 or 16-bit
// unsigned samples (native order) in strips of about 64 KiB: Predictor 1,
// 72 dpi, ExtraSamples 2 (unassociated alpha) for RGBA. Deflate is level 6.
ImagingResult<std::vector<uint8_t>> encode_tiff(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                uint32_t channels, uint32_t bits, TiffCompressionMode compression);

// Width and height (both non-zero) from the file's headers only, by extension.
std::optional<std::pair<uint32_t, uint32_t>> probe_image_dimensions(
    const std::filesystem::path& path);
// The same over a photo already open.
std::optional<std::pair<uint32_t, uint32_t>> probe_image_dimensions(PhotoSource& photo);

// Consecutive little-endian pairs; a trailing odd byte is ignored.
std::vector<uint16_t> collect_rgb16_samples(std::span<const uint8_t> bytes);
std::vector<uint16_t> collect_rgba16_samples(std::span<const uint8_t> bytes);

}  // namespace zs
