#pragma once
// The system decoder layer: TIFF, HEIF/HEIC/AVIF, JPEG XL, JPEG XR, ICO and the
// common formats, decoded to one of four pixel targets with optional scaling,
// colour handling of grey and CMYK sources and the orientation still to apply.
// A call opens the file (or takes a photo already open) and its own codec objects.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/imaging/image.hpp"

namespace zs {

struct PhotoSource;

struct Rgb16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> samples;  // R, G, B per pixel
};

struct Rgba16Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint16_t> samples;  // R, G, B, A per pixel
};

// The four pixel targets, by their format names.
enum class WicTarget { rgb24, rgba32, rgb48, rgba64 };
uint32_t wic_target_bytes_per_pixel(WicTarget target);

struct WicDecodeOutput {
  std::vector<uint8_t> pixels;  // 16-bit samples little-endian
  std::optional<std::vector<uint8_t>> icc_profile;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 1;
  bool had_alpha = false;
  std::string codec;  // which codec read the frame ("tiff", "heif", …), for tools
};

// Native pixel formats are named like "32bppBGRA"; the two sets of the layer.
bool wic_format_has_alpha(std::string_view format);
bool wic_format_is_gray_or_cmyk(std::string_view format);

ImagingResult<WicDecodeOutput> wic_decode(const std::filesystem::path& path, std::optional<uint32_t> long_edge,
                                          WicTarget target, uint32_t bytes_per_pixel);
// The same over a photo already open (its bytes already read are taken from memory).
ImagingResult<WicDecodeOutput> wic_decode(PhotoSource& photo, std::optional<uint32_t> long_edge, WicTarget target,
                                          uint32_t bytes_per_pixel);

struct WicRgb8 { Rgb8Image image; std::optional<std::vector<uint8_t>> icc_profile; };
struct WicRgba8 { Rgba8Image image; std::optional<std::vector<uint8_t>> icc_profile; bool had_alpha = false; };
struct WicRgb16 { Rgb16Image image; std::optional<std::vector<uint8_t>> icc_profile; };
struct WicRgba16 { Rgba16Image image; std::optional<std::vector<uint8_t>> icc_profile; bool had_alpha = false; };

ImagingResult<WicRgb8> wic_decode_rgb8(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
ImagingResult<WicRgba8> wic_decode_rgba8(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
ImagingResult<WicRgb8> wic_decode_rgb8(PhotoSource& photo, std::optional<uint32_t> long_edge);
ImagingResult<WicRgba8> wic_decode_rgba8(PhotoSource& photo, std::optional<uint32_t> long_edge);
ImagingResult<WicRgb16> wic_decode_rgb16(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
ImagingResult<WicRgba16> wic_decode_rgba16(const std::filesystem::path& path, std::optional<uint32_t> long_edge);

// True for the failure of a decoder helper that stopped on the file (died, overran
// its time or broke the exchange): no other codec's answer replaces that one.
bool is_decoder_stopped(const ImagingError& error);
// True when the file's decode runs in a helper process (a JPEG XR file by its name).
bool decodes_in_helper(const std::filesystem::path& path);

// Upright size without decoding pixels.
ImagingResult<std::pair<uint32_t, uint32_t>> wic_oriented_dimensions(const std::filesystem::path& path);
ImagingResult<std::pair<uint32_t, uint32_t>> wic_oriented_dimensions(PhotoSource& photo);
// ICC profile of the first frame; never fails.
std::optional<std::vector<uint8_t>> wic_embedded_icc_profile(const std::filesystem::path& path);
std::optional<std::vector<uint8_t>> wic_embedded_icc_profile(PhotoSource& photo);
// EXIF orientation (1..8) still to apply to a decoded image of this unscaled size.
uint32_t wic_orientation_to_apply(const std::filesystem::path& path, uint32_t width, uint32_t height);
uint32_t wic_orientation_to_apply(PhotoSource& photo, uint32_t width, uint32_t height);
// True when an ISO-BMFF photo's item properties (in its first 16 MiB) hold a non-zero
// irot or an imir, through its box index.
bool bmff_has_rotation_box(PhotoSource& photo);

}  // namespace zs
