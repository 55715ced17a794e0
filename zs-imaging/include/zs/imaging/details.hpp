#pragma once
// The information-panel record of one photo (format, size, profile, exposure
// texts, RGB histogram) behind a process-wide least-recently-used cache.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/imaging/image.hpp"
#include "zs/imaging/photo_details.hpp"

namespace zs {

inline constexpr size_t kPhotoDetailsCacheCapacity = 512;
inline constexpr uint32_t kHistogramLongEdge = 384;

// Identity of a photo on disk at the time of the request.
struct PhotoDetailsKey {
  std::string path_key;
  uint64_t size = 0;
  int64_t seconds = 0;  // last write since 1970; 0 with nanos 0 when unknown or earlier
  uint32_t nanos = 0;
  bool full_raw = false;
  friend bool operator==(const PhotoDetailsKey&, const PhotoDetailsKey&) = default;
};

PhotoDetailsKey photo_details_key(const std::filesystem::path& path, bool full_raw);

// Never fails: whatever cannot be read leaves its field at the fallback.
// `full_raw` takes a RAW file's histogram and size from the full sensor decode.
PhotoDetails load_photo_details(const std::filesystem::path& path, bool full_raw);
// The same without the cache.
PhotoDetails compute_photo_details(const std::filesystem::path& path, bool full_raw);

// The extension as the panel shows it: after the last dot, ASCII upper case;
// none for no dot, a leading dot only, or ".."; empty for a trailing dot.
std::optional<std::string> details_extension(std::string_view file_name);

Histogram build_photo_histogram(std::vector<uint32_t> r, std::vector<uint32_t> g, std::vector<uint32_t> b);
// Counted on the image reduced to at most 384 pixels on its long side.
Histogram rgb8_histogram(const Rgb8Image& image);
// rgb8_histogram(apply_orientation_rgb8(image, orientation)), count for count, without the upright copy.
Histogram rgb8_histogram(const Rgb8Image& image, uint32_t orientation);
// The same counting only pixels whose alpha is not 0.
Histogram rgba8_histogram(const Rgba8Image& image);

// Triangle (linear) filter whose support widens with the reduction factor.
Rgb8Image resize_rgb8_triangle(const Rgb8Image& image, uint32_t width, uint32_t height);
Rgba8Image resize_rgba8_triangle(const Rgba8Image& image, uint32_t width, uint32_t height);

#if ZS_TEST_SEAMS
// Test builds: decodes started by the details computation since the start of the process.
uint64_t photo_details_decode_count();
void photo_details_cache_clear();
size_t photo_details_cache_size();
#endif

}  // namespace zs
