// The batch-rename dialog's time axis and the camera clock-offset suggestion.
#include "zs/core/rename_timing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "rename/saturating.hpp"
#include "zs/core/rename_plan.hpp"

namespace zs {

// ---- time axis --------------------------------------------------------------------

namespace {

// Times are compared with the last one kept, not the last one seen, so the kept times stay at
// least this far apart.
constexpr double kSameTime = 0.000001;
constexpr double kRunBreak = 600;  // a longer pause starts a new run
constexpr double kLonePad = 30;
constexpr double kMinRun = 1;
constexpr double kGapBase = 120;
constexpr double kGapScale = 160;

struct Run {
  double start, end;
};

}  // namespace

// Builds alternating run and gap segments whose x ranges join without holes. Runs are drawn at one
// x unit per second, while long pauses shrink logarithmically. For times 0, 100 and 2000 the runs
// are [0, 100] and [2000, 2000]. The second is shown as [1999.5, 2000.5], the pause of 1900 s
// takes 120 + 160 * ln(3.17), about 304 units, and totalX comes to about 405. No finite time at
// all gives an axis without segments.
TimeAxis build_time_axis(std::vector<double> times) {
  TimeAxis axis;
  std::erase_if(times, [](double t) { return !std::isfinite(t); });
  if (times.empty()) return axis;
  std::sort(times.begin(), times.end());
  std::vector<double> kept;
  kept.reserve(times.size());
  for (double t : times)
    if (kept.empty() || t - kept.back() >= kSameTime) kept.push_back(t);

  // A lone time has no span to scale by, so it sits in the middle of a segment 60 units wide.
  if (kept.size() == 1) {
    double t = kept.front();
    axis.segments.push_back({t - kLonePad, t + kLonePad, 0, 2 * kLonePad, false});
    axis.totalX = 2 * kLonePad;
    return axis;
  }

  std::vector<Run> runs{{kept.front(), kept.front()}};
  for (size_t i = 1; i < kept.size(); ++i) {
    // The comparison is strict: a pause of exactly 600 s stays inside the run.
    if (kept[i] - kept[i - 1] > kRunBreak) {
      runs.push_back({kept[i], kept[i]});
    } else {
      runs.back().end = kept[i];
    }
  }

  // Widens a run shorter than one second around its middle so it has a visible width. Only the
  // drawn ends change; the run itself keeps its real times for measuring pauses.
  auto display = [](const Run& r) -> Run {
    if (r.end - r.start >= kMinRun) return r;
    double mid = (r.start + r.end) / 2;
    return {mid - kMinRun / 2, mid + kMinRun / 2};
  };
  double x = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    Run shown = display(runs[i]);
    if (i > 0) {
      Run before = display(runs[i - 1]);
      // Measured between the real ends, not the widened ones. The lower bound keeps the
      // logarithm's argument at 1 or more, so a gap is at least 120 units wide; a pause of 1200 s
      // gives about 231.
      double g = std::max(runs[i].start - runs[i - 1].end, kRunBreak);
      double width = kGapBase + kGapScale * std::log(1 + (g - kRunBreak) / kRunBreak);
      // The gap spans from one drawn end to the next drawn start, so times stay continuous across
      // neighbouring segments.
      axis.segments.push_back({before.end, shown.start, x, x + width, true});
      x += width;
    }
    // With large time values, rounding can leave a widened run slightly under one second, hence
    // the second lower bound.
    double width = std::max(shown.end - shown.start, kMinRun);
    axis.segments.push_back({shown.start, shown.end, x, x + width, false});
    x += width;
  }
  axis.totalX = x;
  return axis;
}

// ---- activity ------------------------------------------------------------------

namespace {

// Keeps a burst from outweighing the rest of the session: fifty photos in one bucket count as 3,
// the same as three photos.
constexpr uint8_t kBucketCap = 3;
constexpr uint64_t kDenseBuckets = uint64_t{1} << 22;  // 4 MiB of counts at most

// Bucket k of the window [low, high]; comparing in i64 only, never high − low.
bool in_window(int64_t k, int64_t low, int64_t high) { return low <= k && k <= high; }

}  // namespace

// Counts times per bucket of bucket_secs, capped, and keeps only buckets that hold something.
// Flooring instead of truncating keeps buckets equally wide around zero: with 60 s buckets, -1 s
// falls in bucket -1 and 1 s in bucket 0.
ActivityHistogram activity_histogram(const std::vector<double>& times, double bucket_secs) {
  std::vector<int64_t> buckets;
  buckets.reserve(times.size());
  for (double t : times) buckets.push_back(saturating::from_double(std::floor(t / bucket_secs)));
  ActivityHistogram h;
  if (buckets.empty()) return h;
  const auto [lo, hi] = std::minmax_element(buckets.begin(), buckets.end());
  const uint64_t span = uint64_t(*hi) - uint64_t(*lo);  // modular: exact for any two i64
  if (span < kDenseBuckets) {
    // A session's buckets lie close together: count in a plain array, hash only the active ones.
    std::vector<uint8_t> counts(span + 1);
    for (int64_t b : buckets) {
      uint8_t& n = counts[uint64_t(b) - uint64_t(*lo)];
      if (n < kBucketCap) ++n;
    }
    h.reserve(size_t(counts.size() - size_t(std::count(counts.begin(), counts.end(), uint8_t{0}))));
    for (uint64_t i = 0; i < counts.size(); ++i)
      if (counts[i]) h.emplace(int64_t(uint64_t(*lo) + i), counts[i]);
    return h;
  }
  // Buckets too far apart for an array are counted straight into the map, with the same cap and
  // thus the same result.
  for (int64_t b : buckets) {
    uint8_t& n = h[b];
    if (n < kBucketCap) ++n;
  }
  return h;
}

// Cosine similarity of two histograms after moving the target by shift buckets: target bucket m
// lines up with reference bucket m + shift. The window is in reference buckets and limits both
// sides. Reference {10: 3, 11: 1} and target {5: 3, 6: 1} at shift 5 give d = a = b = 10, so the
// score is 1 with 2 matches.
OffsetScore score_camera_offset(const ActivityHistogram& reference, const ActivityHistogram& target, int64_t shift,
                                int64_t low, int64_t high) {
  OffsetScore out;
  uint64_t a = 0, b = 0, d = 0;  // at most 9 per bucket: no sum can overflow
  for (const auto& [k, n] : reference) {
    if (!in_window(k, low, high)) continue;
    a += uint64_t{n} * n;
    if (auto it = target.find(saturating::sub(k, shift)); it != target.end()) {
      ++out.matches;
      d += uint64_t{n} * it->second;
    }
  }
  // Target buckets without a partner count too, so activity seen by one camera alone lowers the
  // score.
  for (const auto& [m, n] : target)
    if (in_window(saturating::add(m, shift), low, high)) b += uint64_t{n} * n;
  // Without activity on both sides the quotient would be 0 / 0, so the division is skipped.
  if (a > 0 && b > 0) out.score = double(d) / std::sqrt(double(a) * double(b));
  return out;
}

std::string format_signed_offset(int64_t seconds) {
  // Negating in unsigned arithmetic also works for the lowest int64, which has no positive
  // counterpart. For -3725 the magnitude is 3725 and the text "-01:02:05".
  uint64_t mag = seconds < 0 ? 0 - uint64_t(seconds) : uint64_t(seconds);
  return fmt::format("{}{:02}:{:02}:{:02}", seconds < 0 ? '-' : '+', mag / 3600, mag / 60 % 60, mag % 60);
}

// ---- clock-offset suggestion -------------------------------------------------------

namespace {

constexpr char kNotEnough[] = "Not enough shared activity. Select matching moments below.";
constexpr char kSameCamera[] = "Select a different camera to align against the reference camera.";
constexpr char kAmbiguous[] =
    "Activity is ambiguous or differs across the session. Use matching frames; no automatic correction selected.";

constexpr size_t kMinPhotos = 12;
constexpr double kMinSpanSecs = 1200;
constexpr double kMinuteSecs = 60;
constexpr size_t kMinActiveMinutes = 6;
// Twelve hours each way, so a search tries 1441 shifts.
constexpr int64_t kSearchMinutes = 720;
constexpr int64_t kRivalDistance = 4;  // more than 3 minutes from the best shift
constexpr double kRivalMargin = 0.12;
constexpr double kMinScore = 0.45;
constexpr uint64_t kMinMatchingMinutes = 6;
constexpr uint64_t kSectionMinMatches = 2;
constexpr double kSectionMinScore = 0.4;
constexpr double kSectionMargin = 0.08;
constexpr uint64_t kMinAgreeingSections = 2;
constexpr double kNoShiftMargin = 0.15;
constexpr double kFineSecs = 2;
// Thirty steps of 2 s make one minute. The value therefore serves both to convert a minute shift
// to fine buckets and as the search radius around it.
constexpr int64_t kFineSteps = 30;
constexpr double kMinFineScore = 0.6;

struct MinuteSearch {
  int64_t best = 0;
  OffsetScore at_best;
  double rival = -1;  // best score more than 3 minutes away
};

// Scores every minute shift and keeps the best. On equal scores the first one tried wins, which is
// the most negative shift.
MinuteSearch search_minutes(const ActivityHistogram& ref, const ActivityHistogram& tgt, int64_t low, int64_t high) {
  MinuteSearch out;
  std::vector<double> scores;
  scores.reserve(2 * kSearchMinutes + 1);
  bool first = true;
  for (int64_t s = -kSearchMinutes; s <= kSearchMinutes; ++s) {
    OffsetScore sc = score_camera_offset(ref, tgt, s, low, high);
    scores.push_back(sc.score);
    if (first || sc.score > out.at_best.score) {
      out.best = s;
      out.at_best = sc;
      first = false;
    }
  }
  // A second pass is needed because the shifts that count as rivals depend on the final best one.
  // The three shifts on either side of it are left out, since neighbours of a true match also
  // score well.
  for (int64_t s = -kSearchMinutes; s <= kSearchMinutes; ++s)
    if (std::abs(s - out.best) >= kRivalDistance)
      out.rival = std::max(out.rival, scores[size_t(s + kSearchMinutes)]);
  return out;
}

// Whether the best minute shift holds inside one window of the reference's span.
bool section_agrees(const ActivityHistogram& ref, const ActivityHistogram& tgt, int64_t best, int64_t low,
                    int64_t high) {
  OffsetScore own = score_camera_offset(ref, tgt, best, low, high);
  double rival = 0;
  // The full search is repeated inside the window, so one busy section cannot carry the others:
  // each must itself prefer the best shift to all distant ones.
  for (int64_t s = -kSearchMinutes; s <= kSearchMinutes; ++s)
    if (std::abs(s - best) >= kRivalDistance) rival = std::max(rival, score_camera_offset(ref, tgt, s, low, high).score);
  return own.matches >= kSectionMinMatches && own.score > kSectionMinScore && own.score > rival + kSectionMargin;
}

int64_t clamp_i64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

}  // namespace

// Searches whole minutes first, checks the winner against several thresholds, then refines it to 2
// s. The reason is preset to kNotEnough, so the early returns for thin data need not set it.
CameraOffsetSuggestion suggest_camera_offset(const std::vector<RenamePhotoInput>& inputs,
                                             std::string_view reference_id, std::string_view target_id,
                                             const RenameConfig& config) {
  CameraOffsetSuggestion out;
  out.reason = kNotEnough;
  if (reference_id == target_id) {
    out.reason = kSameCamera;
    return out;
  }
  // The reference gets its full correction, the target only its time zone, so the shift found is
  // relative to the target's zone-corrected clock.
  const int64_t ref_correction = camera_offset_ms_for(reference_id, config);
  int64_t tgt_correction = 0;
  if (auto tz = config.cameraTzOffsetsMins.find(std::string(target_id)); tz != config.cameraTzOffsetsMins.end())
    tgt_correction = saturating::mul(tz->second, 60000);

  std::vector<double> ref, tgt;
  ref.reserve(inputs.size());
  tgt.reserve(inputs.size());
  for (const RenamePhotoInput& in : inputs) {
    bool is_ref = in.cameraId == reference_id;
    if (!is_ref && in.cameraId != target_id) continue;
    std::optional<int64_t> base = in.captureEpochMs ? in.captureEpochMs : manual_capture_ms_for(in, config);
    if (!base) continue;
    int64_t ms = saturating::add(*base, is_ref ? ref_correction : tgt_correction);
    (is_ref ? ref : tgt).push_back(double(ms) / 1000);
  }
  if (ref.size() < kMinPhotos || tgt.size() < kMinPhotos) return out;
  // Only the ends of each list matter: no sort, so the cost stays with the buckets.
  const auto [ref_first, ref_last] = std::minmax_element(ref.begin(), ref.end());
  const auto [tgt_first, tgt_last] = std::minmax_element(tgt.begin(), tgt.end());
  if (*ref_last - *ref_first < kMinSpanSecs || *tgt_last - *tgt_first < kMinSpanSecs) return out;

  ActivityHistogram ref_minutes = activity_histogram(ref, kMinuteSecs);
  ActivityHistogram tgt_minutes = activity_histogram(tgt, kMinuteSecs);
  if (ref_minutes.size() < kMinActiveMinutes || tgt_minutes.size() < kMinActiveMinutes) return out;

  constexpr int64_t kLow = std::numeric_limits<int64_t>::min(), kHigh = std::numeric_limits<int64_t>::max();
  // Score of leaving the clocks alone; a nonzero shift has to beat it clearly.
  const double no_shift = score_camera_offset(ref_minutes, tgt_minutes, 0).score;
  MinuteSearch found = search_minutes(ref_minutes, tgt_minutes, kLow, kHigh);
  const int64_t best = found.best;
  const double f = found.at_best.score;
  out.matchingMinutes = found.at_best.matches;

  const int64_t first = saturating::from_double(std::floor(*ref_first / kMinuteSecs));
  const int64_t last = saturating::from_double(std::floor(*ref_last / kMinuteSecs));
  // Computed in 128 bits because the distance between two int64 values can overflow. Minutes 100
  // to 130 give len 10 and the sections [100, 109], [110, 119] and [120, 130]; the last takes the
  // remainder.
  const __int128 len = std::max<__int128>((__int128(last) - first + 1) / 3, 1);
  const int64_t bounds[3][2] = {{first, clamp_i64(first + len - 1)},
                                {clamp_i64(first + len), clamp_i64(first + 2 * len - 1)},
                                {clamp_i64(first + 2 * len), last}};
  for (const auto& b : bounds)
    if (section_agrees(ref_minutes, tgt_minutes, best, b[0], b[1])) ++out.agreeingSections;

  // Filled in before the checks, so an ambiguous result still carries the candidate offset while
  // supported stays unset here.
  out.offsetSecs = best * 60;
  out.offsetMs = best * 60000;
  // A best score of 0.70 with a rival at 0.60 is refused, as it would need 0.72. The no-shift test
  // is skipped for best == 0, where both scores are the same and the margin could not be met.
  if (f < kMinScore || f < found.rival + kRivalMargin || out.matchingMinutes < kMinMatchingMinutes ||
      out.agreeingSections < kMinAgreeingSections || (best != 0 && f < no_shift + kNoShiftMargin)) {
    out.reason = kAmbiguous;
    return out;
  }

  out.supported = true;
  ActivityHistogram ref_fine = activity_histogram(ref, kFineSecs);
  ActivityHistogram tgt_fine = activity_histogram(tgt, kFineSecs);
  std::optional<int64_t> fine;
  double fine_score = 0;
  // Covers one minute on either side of the best shift: for best = 5 the fine shifts run from 120
  // to 180, that is 240 to 360 s.
  for (int64_t k = best * kFineSteps - kFineSteps; k <= best * kFineSteps + kFineSteps; ++k) {
    double sc = score_camera_offset(ref_fine, tgt_fine, k).score;
    if (sc > fine_score) {
      fine_score = sc;
      fine = k;
    }
  }
  // A weak fine match leaves the whole-minute offset in place. A fine shift of 137 becomes 274 s,
  // or 274000 ms.
  if (fine && fine_score > kMinFineScore) {
    out.offsetSecs = *fine * 2;
    out.offsetMs = *fine * 2000;
  }
  out.reason = fmt::format("Activity hypothesis: {} · {} matching minutes, {}/3 session sections agree. Confirm with the frames below.",
                           format_signed_offset(out.offsetSecs), out.matchingMinutes, out.agreeingSections);
  return out;
}

}  // namespace zs
