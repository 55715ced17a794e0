// Similar-frame features of a photo file, of encoded bytes or of pixels.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/embedded.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"
#include "zs/imaging/similarity.hpp"

namespace zs {
namespace {

// Reduces a photo to a fixed feature vector: the mean colour of each of 8 x 8 blocks, followed by
// a 16-bin histogram per channel. The entry points for paths and for encoded bytes only differ in
// how they obtain RGB pixels; all end in compute_similarity_features, which brings the picture to
// 32 x 32 and counts it. For a RAW file the embedded preview is preferred, with a conversion to
// JPEG bytes as the fallback.
constexpr uint32_t kFeatureSide = 32;
constexpr uint32_t kFeatureLongEdge = 128;

#if ZS_TEST_SEAMS
std::atomic<uint64_t> g_resizes{0};
#endif

}  // namespace

ImagingResult<SimilarityFeatures> compute_similarity_features(Rgb8Image image) {
  // A picture already at 32 x 32 is used as it is, which lets the oriented path below resize just
  // once.
  if (image.width != kFeatureSide || image.height != kFeatureSide) {
#if ZS_TEST_SEAMS
    g_resizes.fetch_add(1, std::memory_order_relaxed);
#endif
    auto r = resize_rgb8(std::move(image), kFeatureSide, kFeatureSide);
    if (!r) return std::unexpected(r.error());
    image = std::move(*r);
  }
  if (image.width != kFeatureSide || image.height != kFeatureSide ||
      image.pixels.size() < size_t(kFeatureSide) * kFeatureSide * 3)
    return std::unexpected(ImagingError::resize("resized image has the wrong size"));

  SimilarityFeatures f{};
  constexpr float kBlockWeight = 0.0625f;           // 1 / 16 pixels of a block
  // 32 x 32 is 1024 pixels, so the 16 bins of a channel add up to 1.
  constexpr float kBinWeight = 1.0f / 1024.0f;      // 1 / 1024 pixels
  const uint8_t* p = image.pixels.data();
  for (uint32_t y = 0; y < kFeatureSide; ++y) {
    for (uint32_t x = 0; x < kFeatureSide; ++x, p += 3) {
      // Blocks are 4 x 4 pixels, eight to a row: x = 13, y = 6 falls in block 1 * 8 + 3 = 11,
      // whose means are values 33 to 35.
      const uint32_t block = (y / 4) * 8 + (x / 4);
      for (uint32_t c = 0; c < 3; ++c) {
        const float u = float(p[c]) / 255.0f;
        f[3 * block + c] += u * kBlockWeight;
        // A sample of 255 gives 16, one past the last bin, hence the limit.
        const uint32_t bin = std::min<uint32_t>(15, uint32_t(std::trunc(u * 16.0f)));
        // The block means fill the first 8 * 8 * 3 = 192 values, where frame_similarity_distance
        // also splits the vector. Green in bin 8 lands at 192 + 16 + 8 = 216.
        f[192 + 16 * c + bin] += kBinWeight;
      }
    }
  }
  return f;
}

ImagingResult<SimilarityFeatures> similarity_features_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == jpeg::kSOI) {
    auto img = decode_jpeg_rgb8(bytes);
    if (!img) return std::unexpected(img.error());
    return compute_similarity_features(std::move(*img));
  }
  auto img = decode_image_bytes(bytes);
  if (!img) return std::unexpected(ImagingError::decode(img.error()));
  return compute_similarity_features(to_rgb8(*img));
}

ImagingResult<SimilarityFeatures> similarity_features_for_path(const std::filesystem::path& path) {
  if (is_raw_file(path)) {
    // One open photo gives the preview and its orientation.
    if (auto photo = open_photo_source(path)) {
      auto found = extract_embedded_preview(*photo, PreviewMode::full);
      if (found && *found) {
        const EmbeddedPreview& preview = **found;
        if (auto img = decode_jpeg_rgb8(preview.jpeg)) {
          const uint32_t o = effective_export_orientation(*photo, preview);
          // Orientation 1 and values out of range need no turn.
          if (o < 2 || o > 8) return compute_similarity_features(std::move(*img));
          // The upright 32 x 32 straight from the preview's pixels, without an upright copy.
#if ZS_TEST_SEAMS
          if (img->width != kFeatureSide || img->height != kFeatureSide) g_resizes.fetch_add(1, std::memory_order_relaxed);
#endif
          auto small = resize_rgb8_oriented(*img, o, kFeatureSide, kFeatureSide);
          if (!small) return std::unexpected(small.error());
          return compute_similarity_features(std::move(*small));
        }
      }
    }
    // Reached when the photo cannot be opened, holds no preview, or its preview fails to decode. A
    // failed resize has already returned its error above.
    auto jpeg = raw_to_jpeg_bytes(path);
    if (!jpeg) return std::unexpected(jpeg.error());
    return similarity_features_from_bytes(jpeg->bytes);
  }
  auto img = decode_raster_for_display(path, kFeatureLongEdge);
  if (!img) return std::unexpected(img.error());
  return compute_similarity_features(std::move(*img));
}

#if ZS_TEST_SEAMS
uint64_t similarity_resize_count() { return g_resizes.load(); }
#endif

}  // namespace zs
