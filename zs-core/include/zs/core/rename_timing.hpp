#pragma once
// Capture times of the batch-rename dialog: the compressed time axis of a
// selection and the clock-offset suggestion between two cameras.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zs/core/rename_records.hpp"

namespace zs {

// Seconds since 1970 in any order; non-finite values are ignored.
TimeAxis build_time_axis(std::vector<double> times);

// Bucket index -> number of times in it, at most 3.
using ActivityHistogram = std::unordered_map<int64_t, uint8_t>;
ActivityHistogram activity_histogram(const std::vector<double>& times, double bucket_secs);

struct OffsetScore {
  uint64_t matches = 0;
  double score = 0;
};
// Cosine similarity of the reference buckets in [low, high] and the target
// buckets shifted by `shift` (target bucket m pairs with reference m + shift).
OffsetScore score_camera_offset(const ActivityHistogram& reference, const ActivityHistogram& target, int64_t shift,
                                int64_t low = std::numeric_limits<int64_t>::min(),
                                int64_t high = std::numeric_limits<int64_t>::max());

// The clock correction of the target camera that makes its activity match
// the reference camera's; never fails (a refusal has `supported` false).
CameraOffsetSuggestion suggest_camera_offset(const std::vector<RenamePhotoInput>& inputs,
                                             std::string_view reference_id, std::string_view target_id,
                                             const RenameConfig& config);

// "+HH:MM:SS" / "-HH:MM:SS" (hours may take more digits).
std::string format_signed_offset(int64_t seconds);

}  // namespace zs
