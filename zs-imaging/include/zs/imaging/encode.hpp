#pragma once
// JPEG and WebP encoders, the header-only dimension probe and 16-bit sample unpacking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs {

// Baseline 4:4:4 JFIF with standard Huffman tables; quality 0 counts as 1, above 100 as 100.
ImagingResult<std::vector<uint8_t>> encode_jpeg_rgb8(const Rgb8Image& image, uint8_t quality);
// Lossy at quality 1..100, or lossless (quality ignored).
ImagingResult<std::vector<uint8_t>> encode_webp(const Rgb8Image& image, float quality,
                                                bool lossless);

// Width and height (both non-zero) from the file's headers only, by extension.
std::optional<std::pair<uint32_t, uint32_t>> probe_image_dimensions(
    const std::filesystem::path& path);

// Consecutive little-endian pairs; a trailing odd byte is ignored.
std::vector<uint16_t> collect_rgb16_samples(std::span<const uint8_t> bytes);
std::vector<uint16_t> collect_rgba16_samples(std::span<const uint8_t> bytes);

}  // namespace zs
