// Distance between similar-frame features and the search for the nearest frame.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cmath>

#include "zs/imaging/similarity.hpp"

namespace zs {
namespace {

constexpr size_t kBlockValues = 192;
constexpr float kHistogramWeight = 0.55f / 6.0f;
constexpr float kLayoutWeight = 0.45f;
constexpr size_t kChunk = 8;  // candidates per task; the split never changes the answer

// The better of two hits; `a` comes from earlier candidates and wins a tie.
std::optional<SimilarFrameHit> better(const std::optional<SimilarFrameHit>& a, const std::optional<SimilarFrameHit>& b) {
  if (!a) return b;
  if (!b) return a;
  return b->distance < a->distance ? b : a;
}

}  // namespace

float frame_similarity_distance(const SimilarityFeatures& reference, const SimilarityFeatures& candidate) {
  float layout = 0;
  for (size_t i = 0; i < kBlockValues; ++i) {
    float d = reference[i] - candidate[i];
    layout += d * d / float(kBlockValues);
  }
  float histogram = 0;
  for (size_t i = kBlockValues; i < kSimilarityFeatureCount; ++i) {
    float a = reference[i], b = candidate[i];
    if (a + b <= 0.0f) continue;
    float d = a - b;
    histogram += d * d / (a + b);
  }
  return histogram * kHistogramWeight + layout * kLayoutWeight;
}

std::optional<SimilarFrameHit> similar_frame_search(
    const SimilarityFeatures& reference, size_t candidates,
    const std::function<std::optional<SimilarityFeatures>(size_t)>& features_of) {
  using Range = tbb::blocked_range<size_t>;
  return tbb::parallel_deterministic_reduce(
      Range(0, candidates, kChunk), std::optional<SimilarFrameHit>(),
      [&](const Range& r, std::optional<SimilarFrameHit> best) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          auto f = features_of(i);
          if (!f) continue;
          float d = frame_similarity_distance(reference, *f);
          if (!std::isfinite(d)) continue;
          best = better(best, SimilarFrameHit{i, d});
        }
        return best;
      },
      better);
}

}  // namespace zs
