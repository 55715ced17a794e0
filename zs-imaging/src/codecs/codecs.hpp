#pragma once
// The codecs behind the general image library. Each decodes from memory and
// answers the library's own error text; `*_dimensions` read headers only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs::codec {

using Dims = std::pair<uint32_t, uint32_t>;
template <class T>
using Result = std::expected<T, std::string>;

struct JpegOptions {
  uint32_t max_dimension = 0;  // 0: none
  unsigned max_scans = 0;      // 0: none
  bool rgb_output = false;     // grey replicated to RGB by the decoder
};

Result<DynamicImage> decode_jpeg(std::span<const uint8_t> bytes, const JpegOptions& options);
Result<Dims> jpeg_header_dimensions(std::span<const uint8_t> bytes, const JpegOptions& options);
Result<Dims> jpeg_file_dimensions(int fd);
Result<DynamicImage> decode_png(std::span<const uint8_t> bytes);
Result<DynamicImage> decode_gif(std::span<const uint8_t> bytes);
Result<DynamicImage> decode_webp(std::span<const uint8_t> bytes);
Result<DynamicImage> decode_tiff(std::span<const uint8_t> bytes);
Result<Dims> tiff_file_dimensions(const std::filesystem::path& path);
// One RGB/RGBA strip image; compression is the libtiff code.
Result<std::vector<uint8_t>> encode_tiff(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                         uint16_t channels, uint16_t bits, uint16_t compression);
Result<DynamicImage> decode_bmp(std::span<const uint8_t> bytes);

// Header-only sizes from the first bytes of a file.
Result<Dims> png_dimensions(std::span<const uint8_t> head);
Result<Dims> gif_dimensions(std::span<const uint8_t> head);
Result<Dims> webp_dimensions(std::span<const uint8_t> head);
Result<Dims> bmp_dimensions(std::span<const uint8_t> head);

}  // namespace zs::codec
