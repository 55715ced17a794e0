#pragma once
// Building blocks shared by every decode path: the capped read, the decode
// limiter, the long-edge rule, EXIF orientation, JPEG decoding and resizing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/core/photo_source.hpp"
#include "zs/core/preview.hpp"
#include "zs/imaging/image.hpp"
#include "zs/imaging/wic.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint64_t kCappedReadLimit = 268'435'456;  // 256 MiB

// Extension of the last component, ASCII lower-cased; empty when none.
std::string lowercase_extension(const fs::path& path);
// Trimmed of Unicode white space; none when nothing is left.
std::optional<std::string> trimmed_non_empty(std::string_view text);

// The whole regular file; FileTooLarge above 256 MiB, Io otherwise.
ImagingResult<std::vector<uint8_t>> read_file_capped(const fs::path& path);

// One slot of the process-wide decode limiter; dropping it gives the slot back.
class DecodePermit {
 public:
  DecodePermit(DecodePermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DecodePermit& operator=(DecodePermit&& other) noexcept;
  DecodePermit(const DecodePermit&) = delete;
  DecodePermit& operator=(const DecodePermit&) = delete;
  ~DecodePermit();

 private:
  friend DecodePermit acquire_decode_permit();
  DecodePermit() : held_(true) {}
  bool held_;
};

// Blocks until a slot is free. The limit follows installed memory, asked anew
// on every call: 2 below 6 GiB, else memory / 2 GiB, at most 6.
DecodePermit acquire_decode_permit();
void release_decode_permit();
unsigned decode_permit_limit();
unsigned decode_permits_held();
// Most permits held at once since the last reset (tests and benchmarks).
unsigned decode_permits_high_water();
void reset_decode_permits_high_water();

// Size that fits the longer side within `long_edge`, never enlarged.
std::pair<uint32_t, uint32_t> fit_long_edge(uint32_t width, uint32_t height, uint32_t long_edge);

// Upright image in the same layout; 0 and 9+ change nothing.
DynamicImage apply_exif_orientation(DynamicImage image, uint32_t orientation);
Rgb8Image apply_orientation_rgb8(Rgb8Image image, uint32_t orientation);

struct JpegHeaderInfo {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t orientation = 0;
  uint8_t components = 0;
  bool adobe_app14 = false;
  uint8_t adobe_transform = 0;
};

std::optional<JpegHeaderInfo> scan_jpeg_header(std::span<const uint8_t> bytes);
// 1..8, or 0 when the file gives none. Never fails.
uint32_t read_file_orientation(const fs::path& path);
uint32_t read_file_orientation(PhotoSource& photo);
// Orientation (1..8) to apply to a preview found in `path`.
uint32_t effective_export_orientation(const fs::path& path, const EmbeddedPreview& preview);
uint32_t effective_export_orientation(PhotoSource& photo, const EmbeddedPreview& preview);

ImagingResult<Rgb8Image> decode_jpeg_rgb8(std::span<const uint8_t> bytes);

// Lanczos-3; the requested own size gives the image back untouched.
ImagingResult<Rgb8Image> resize_rgb8(Rgb8Image image, uint32_t width, uint32_t height);
// resize_rgb8(apply_orientation_rgb8(image, orientation), width, height), value for value,
// without the upright copy: the turned rows are made as the filter reaches them.
ImagingResult<Rgb8Image> resize_rgb8_oriented(const Rgb8Image& image, uint32_t orientation, uint32_t width,
                                              uint32_t height);
ImagingResult<Rgba8Image> resize_rgba8(Rgba8Image image, uint32_t width, uint32_t height);
ImagingResult<Rgb16Image> resize_rgb16(Rgb16Image image, uint32_t width, uint32_t height);
// Alpha premultiplied while filtering.
ImagingResult<Rgba16Image> resize_rgba16(Rgba16Image image, uint32_t width, uint32_t height);

}  // namespace zs
