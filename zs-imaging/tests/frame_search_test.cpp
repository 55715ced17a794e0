/*
 * Checks the distance between two feature vectors against values worked out by hand, then the
 * parallel search that uses this distance to pick the nearest candidate. The search takes a count
 * and a callback that returns the features for an index, or nothing for a candidate that can't be
 * decoded. Its answer has to be the same at each thread count tried, with ties going to the lowest
 * index.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "zs/imaging/similarity.hpp"

namespace zs {
namespace {

// The first 192 values are blocks and the rest are histogram bins. The two groups enter the
// distance by different formulas, so tests set them separately.
SimilarityFeatures filled(float blocks, float bins) {
  SimilarityFeatures f{};
  for (size_t i = 0; i < 192; ++i) f[i] = blocks;
  for (size_t i = 192; i < kSimilarityFeatureCount; ++i) f[i] = bins;
  return f;
}

// Pins the return type at compile time: a change to double would break the build here instead of
// slipping through the float comparisons below.
static_assert(std::is_same_v<decltype(frame_similarity_distance(SimilarityFeatures{}, SimilarityFeatures{})), float>);

TEST(FrameSimilarityDistance, Table) {
  struct Case {
    std::string label;
    SimilarityFeatures a, b;
    float want;
  };
  SimilarityFeatures one_block = filled(0, 0);
  one_block[5] = 0.5f;
  SimilarityFeatures bin_a = filled(0, 0), bin_b = filled(0, 0);
  bin_a[200] = 0.25f;  // empty in b: adds its full value
  bin_a[210] = 0.5f;
  bin_b[210] = 0.25f;  // (0.25)² / 0.75
  SimilarityFeatures mixed_a = filled(0.25f, 0.1f), mixed_b = filled(0.75f, 0.3f);
  // The wanted values follow H × 0.55 / 6 + M × 0.45, where M is the mean squared difference of
  // the 192 blocks and H sums (a − b)² / (a + b) over the bins. A bin that is empty on both sides
  // adds 0, not 0 / 0. For the last row, 4.8 × 0.55 / 6 = 0.44 and 0.25 × 0.45 = 0.1125, together
  // 0.5525.
  const std::vector<Case> cases = {
      {"equal features", filled(0.3f, 0.02f), filled(0.3f, 0.02f), 0.0f},
      {"all empty", filled(0, 0), filled(0, 0), 0.0f},
      {"one block differs", one_block, filled(0, 0), 0.25f / 192.0f * 0.45f},
      {"bin empty in one, bin in both", bin_a, bin_b, (0.25f + 0.0625f / 0.75f) * (0.55f / 6.0f)},
      // M = 0.25, H = 48 × 0.04 / 0.4 = 4.8
      {"every value differs", mixed_a, mixed_b, 4.8f * (0.55f / 6.0f) + 0.25f * 0.45f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(frame_similarity_distance(c.a, c.b), c.want, 1e-6f) << c.label;
    EXPECT_FLOAT_EQ(frame_similarity_distance(c.a, c.b), frame_similarity_distance(c.b, c.a)) << c.label;
  }
}

TEST(SimilarFrameSearch, NearestEarliestAtAnyThreadCount) {
  const SimilarityFeatures ref = filled(0.5f, 0.02f);
  // 200 candidates: every third undecodable, NaN at 1, the nearest (equal) ones at 150 and 190.
  std::vector<std::optional<SimilarityFeatures>> cands(200);
  for (size_t i = 0; i < cands.size(); ++i) {
    if (i % 3 == 0) continue;
    // Block offsets run from 0.001 to 0.007, so none of these comes as close as the 0.0001 set
    // below.
    cands[i] = filled(0.5f + 0.001f * float(i % 7 + 1), 0.02f);
  }
  // Comparisons with NaN are false, so a careless minimum could keep this early candidate and
  // never replace it.
  cands[1] = filled(std::numeric_limits<float>::quiet_NaN(), 0.02f);
  // 150 is a multiple of 3 and was left empty above, so this also fills it. Both slots get the
  // same features and tie exactly.
  cands[150] = cands[190] = filled(0.5001f, 0.02f);
  for (size_t threads : {1, 2, 8}) {
    // The limit lasts as long as this object, so each pass runs under its own thread count.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto hit = similar_frame_search(ref, cands.size(), [&](size_t i) { return cands[i]; });
    ASSERT_TRUE(hit) << threads;
    EXPECT_EQ(hit->index, 150u) << threads;
    EXPECT_FLOAT_EQ(hit->distance, frame_similarity_distance(ref, *cands[150]));
  }
  // With all 200 distances equal, whichever thread finishes first must not decide: the winner has
  // to be index 0.
  std::vector<std::optional<SimilarityFeatures>> identical(200, filled(0.2f, 0.01f));
  for (size_t threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto hit = similar_frame_search(ref, identical.size(), [&](size_t i) { return identical[i]; });
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->index, 0u) << threads;
  }
  // No candidates, and candidates of which none decodes, both give an empty result and not an
  // index with some default distance.
  EXPECT_FALSE(similar_frame_search(ref, 0, [](size_t) { return std::optional<SimilarityFeatures>(); }));
  EXPECT_FALSE(similar_frame_search(ref, 5, [](size_t) { return std::optional<SimilarityFeatures>(); }));
}

}  // namespace
}  // namespace zs
