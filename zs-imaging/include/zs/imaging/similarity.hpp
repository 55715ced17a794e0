#pragma once
// Similar-frame features: 8 × 8 block means and 16-bin RGB histograms of a
// photo squeezed to 32 × 32 pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "zs/imaging/image.hpp"

namespace zs {

inline constexpr size_t kSimilarityFeatureCount = 240;
// Entries 0..191: block means (3 per block, row by row); 192..207 red bins,
// 208..223 green, 224..239 blue.
using SimilarityFeatures = std::array<float, kSimilarityFeatureCount>;

// RAW files from their embedded preview (oriented, no colour conversion), else
// from the full decode; other files from the upright sRGB decode at 128 pixels.
ImagingResult<SimilarityFeatures> similarity_features_for_path(const std::filesystem::path& path);
// Encoded bytes as stored: neither orientation nor colour profile is applied.
ImagingResult<SimilarityFeatures> similarity_features_from_bytes(std::span<const uint8_t> bytes);
// Resizes to 32 × 32 (aspect not kept) unless the image already is; Resize errors only.
ImagingResult<SimilarityFeatures> compute_similarity_features(Rgb8Image image);

#if ZS_TEST_SEAMS
// Test builds: resizes made by compute_similarity_features since the start of the process.
uint64_t similarity_resize_count();
#endif

}  // namespace zs
