#pragma once
// The renderers behind the image scheme and printing: small thumbnails and
// fast previews, full-size previews, print images, and the JPEG orientation rewrite.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs {

inline constexpr uint32_t kThumbnailLongEdge = 640;
inline constexpr uint32_t kPrintLongEdge = 12000;

ImagingResult<EncodedPhoto> render_thumbnail_or_preview(const std::filesystem::path& path);
ImagingResult<EncodedPhoto> serve_original_image(const std::filesystem::path& path);
// The full-size image within `long_edge` on its long side: the same answer as
// serve_original_image when that fits (or for 0), else an upright sRGB JPEG
// shrunk from it, carrying the full image's size.
ImagingResult<EncodedPhoto> serve_screen_preview(const std::filesystem::path& path, uint32_t long_edge);
inline constexpr int kScreenPreviewQuality = 90;
ImagingResult<Rgb8Image> render_print_image(const std::filesystem::path& path, bool full_raw_decode);

// A smaller rendition of an encoded picture (JPEG, PNG or any format the image
// library reads), turned upright by `orientation`: scaled down to fit inside
// edge × edge, or with `cover` to cover it (the shorter side becomes `edge`);
// never scaled up. Answered as a JPEG with orientation 1.
ImagingResult<EncodedPhoto> render_rendition(std::span<const uint8_t> encoded, uint32_t orientation, uint32_t edge,
                                             bool cover);

// Writes one minimal Exif segment holding only the orientation; never fails.
std::vector<uint8_t> set_jpeg_orientation(std::vector<uint8_t> jpeg, uint32_t orientation);
// 8-bit RGB PNG, fast deflate, Sub filter on every row, no colour or EXIF chunks.
ImagingResult<std::vector<uint8_t>> encode_thumbnail_png(const Rgb8Image& image);

// The full RAW decode (upright sRGB) behind the print roads that need one: the
// flag set, or a RAW file without a usable preview. The raw library's full
// decode is installed here; until then those roads answer a Decode error.
using PrintFullRawDecodeFn = ImagingResult<Rgb8Image> (*)(const std::filesystem::path& path);
void set_print_full_raw_decoder(PrintFullRawDecodeFn fn);

}  // namespace zs
