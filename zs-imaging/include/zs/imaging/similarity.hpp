#pragma once
// Similar-frame features: 8 × 8 block means and 16-bin RGB histograms of a
// photo squeezed to 32 × 32 pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Mean squared difference of the block means and chi-square distance of the
// histograms, weighted (single precision throughout); 0 for equal features.
float frame_similarity_distance(const SimilarityFeatures& reference, const SimilarityFeatures& candidate);

struct SimilarFrameHit {
  size_t index = 0;  // into the candidates
  float distance = 0;
};
// The candidate nearest the reference, its features taken by `features_of`
// (none: left out) on the data-parallel pool. Non-finite distances are left
// out; on equal distances the earlier candidate wins at any thread count.
std::optional<SimilarFrameHit> similar_frame_search(
    const SimilarityFeatures& reference, size_t candidates,
    const std::function<std::optional<SimilarityFeatures>(size_t)>& features_of);

#if ZS_TEST_SEAMS
// Test builds: resizes made by compute_similarity_features since the start of the process.
uint64_t similarity_resize_count();
#endif

}  // namespace zs
