#pragma once
// The general image library: JPEG, PNG, GIF (first frame), WebP (still or first
// frame), TIFF (first directory) and BMP, recognised from content for decoding
// and from the extension for the header probe. It returns the stored pixels;
// orientation is left to the callers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zs/imaging/formats.hpp"
#include "zs/imaging/image.hpp"

namespace zs {

struct PhotoSource;

inline constexpr uint64_t kImageDecodeLimit = 512ull << 20;  // bytes per decoded image

std::optional<ImageFormat> guess_image_format(std::span<const uint8_t> head);
std::optional<ImageFormat> image_format_from_extension(std::string_view lower_ext);
std::string_view image_format_name(ImageFormat format);

// Decode with the format taken from the content. Errors are the library's text
// (the caller wraps them as Decode).
std::expected<DynamicImage, std::string> decode_image_bytes(std::span<const uint8_t> bytes);
std::expected<DynamicImage, std::string> decode_image_file(const std::filesystem::path& path);

// Header dimensions of a file in the given format, read through an 8 KiB buffer.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(
    const std::filesystem::path& path, ImageFormat format);
// The same over a photo already open (PNG, GIF, WebP and BMP from its head).
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(PhotoSource& photo,
                                                                                ImageFormat format);

// The refusal of an image whose decoded size exceeds the limit, before allocating.
// Under an ExportDecodeCap on this thread the export's pixel cap is checked first.
std::optional<std::string> check_decode_limit(uint64_t width, uint64_t height,
                                              uint64_t bytes_per_pixel);

// Declared pixels an export decodes at most: a 200 MP RGBA16 source and its
// same-size output fit the memory of one export worker.
inline constexpr uint64_t kExportDecodePixelLimit = 200'000'000;

// While alive, every size check of this thread's decoders refuses sources above
// kExportDecodePixelLimit ("image of WxH exceeds the 200 MP export decode limit");
// with `lift_byte_limit` the 512 MiB limit no longer applies (the 16-bit roads).
// Scopes nest; the innermost decides.
class ExportDecodeCap {
 public:
  explicit ExportDecodeCap(bool lift_byte_limit);
  ~ExportDecodeCap();
  ExportDecodeCap(const ExportDecodeCap&) = delete;
  ExportDecodeCap& operator=(const ExportDecodeCap&) = delete;

 private:
  int saved_;
};

}  // namespace zs
