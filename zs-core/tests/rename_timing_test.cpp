/*
 * Checks how capture times become a compressed axis, how per-minute photo counts of two cameras
 * are scored against each other, and how the clock offset between the cameras is found from those
 * counts. The offset tests build pairs of photos taken at the same moment, with the target's clock
 * behind by a known lag, so the expected answer is that lag adjusted by the corrections that
 * apply. Result texts are compared in full, so a change of wording fails here as well.
 */
#include "zs/core/rename_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One expected stretch of the axis: t values are capture times in seconds, x values the positions
// they map to. Outside a gap one second takes one unit; with `gap` set the stretch is compressed.
struct Seg {
  double tStart, tEnd, xStart, xEnd;
  bool gap;
};

void expect_axis(const TimeAxis& axis, const std::vector<Seg>& want, const std::string& label) {
  // Fatal, because the loop would index past the end of a shorter axis. It leaves only this
  // helper, so the next case still runs.
  ASSERT_EQ(axis.segments.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& s = axis.segments[i];
    EXPECT_NEAR(s.tStart, want[i].tStart, 1e-9) << label << " segment " << i;
    EXPECT_NEAR(s.tEnd, want[i].tEnd, 1e-9) << label << " segment " << i;
    EXPECT_NEAR(s.xStart, want[i].xStart, 1e-9) << label << " segment " << i;
    EXPECT_NEAR(s.xEnd, want[i].xEnd, 1e-9) << label << " segment " << i;
    EXPECT_EQ(s.compressedGap, want[i].gap) << label << " segment " << i;
    if (i > 0) {
      // Exact, unlike the tolerances above: neighbours must share the very same edge value, with
      // no rounding difference between them.
      EXPECT_EQ(s.xStart, axis.segments[i - 1].xEnd) << label << " segments touch";
    }
  }
  EXPECT_EQ(axis.totalX, want.empty() ? 0.0 : axis.segments.back().xEnd) << label;
}

TEST(TimeAxis, Cases) {
  // A gap over 600 s takes 120 + 160 * ln(1 + excess / 600) units. The excess is measured between
  // the photo times, not the widened run edges: 0 and 601 give an excess of 1, although the gap
  // segment spans only 0.5 to 600.5.
  const double gap601 = 120 + 160 * std::log(1 + 1.0 / 600);
  // From 20 to 4000 is 3980 s, an excess of 3380, which takes about 422.7 units.
  const double gap3980 = 120 + 160 * std::log(1 + 3380.0 / 600);
  EXPECT_NEAR(gap601, 120.26644, 1e-5);
  EXPECT_NEAR(20 + gap3980 + 1, 443.73719, 1e-5);
  struct Case {
    std::string label;
    std::vector<double> times;
    std::vector<Seg> want;
  };
  // A run shorter than one second is widened to one second around its midpoint: 100 and 100.4
  // centre on 100.2 and give 99.7 to 100.7. When the whole input is a single distinct time it gets
  // 30 s on each side instead.
  const std::vector<Case> cases = {
      {"no times", {}, {}},
      {"only non-finite", {kNaN, kInf, -kInf}, {}},
      {"one time", {100}, {{70, 130, 0, 60, false}}},
      {"times closer than a microsecond", {100.0000005, 100}, {{70, 130, 0, 60, false}}},
      {"600 s apart stay one run", {600, 0}, {{0, 600, 0, 600, false}}},
      {"601 s apart", {0, 601},
       {{-0.5, 0.5, 0, 1, false}, {0.5, 600.5, 1, 1 + gap601, true}, {600.5, 601.5, 1 + gap601, 2 + gap601, false}}},
      {"mixed with non-finite", {4000, 10, kNaN, 0, 20, kInf},
       {{0, 20, 0, 20, false}, {20, 3999.5, 20, 20 + gap3980, true}, {3999.5, 4000.5, 20 + gap3980, 21 + gap3980, false}}},
      {"duplicates neither widen nor split", {20, 0, 10, 10, 20, 4000, 4000, 0},
       {{0, 20, 0, 20, false}, {20, 3999.5, 20, 20 + gap3980, true}, {3999.5, 4000.5, 20 + gap3980, 21 + gap3980, false}}},
      {"short run centred", {100, 100.4}, {{99.7, 100.7, 0, 1, false}}},
  };
  for (const auto& c : cases) expect_axis(build_time_axis(c.times), c.want, c.label);
}

TEST(ActivityHistogram, BucketsCapAndSaturate) {
  // Buckets round down, so -0.5 lands in -1 and not in 0. The five times from 120 to 124 all fall
  // in bucket 2 and leave a count of 3.
  auto h = activity_histogram({0, 1, 59.9, 60, -0.5, 120, 121, 122, 123, 124, kNaN, 1e300, -1e300}, 60);
  EXPECT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0], 3);  // 0, 1, 59.9 and NaN's 0 capped at 3
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(h[-1], 1);
  EXPECT_EQ(h[2], 3);
  EXPECT_EQ(h[std::numeric_limits<int64_t>::max()], 1);
  EXPECT_EQ(h[std::numeric_limits<int64_t>::min()], 1);
}

TEST(ScoreCameraOffset, ShiftPairsTargetWithLaterReference) {
  ActivityHistogram ref{{10, 1}, {11, 2}, {12, 1}};
  ActivityHistogram tgt{{5, 1}, {6, 2}, {7, 1}};
  // A target minute m is compared with reference minute m + 5: 5, 6 and 7 meet 10, 11 and 12 with
  // equal counts.
  auto s = score_camera_offset(ref, tgt, 5);
  EXPECT_EQ(s.matches, 3u);
  EXPECT_DOUBLE_EQ(s.score, 1.0);
  EXPECT_EQ(score_camera_offset(ref, tgt, -5).matches, 0u);
  // Window [11, 12]: A = 4 + 1, B = targets 6, 7 = 4 + 1, D = 2*2 + 1*1.
  auto w = score_camera_offset(ref, tgt, 5, 11, 12);
  // Both window ends are inclusive and given in reference minutes, so minute 10 drops out together
  // with target 5.
  EXPECT_EQ(w.matches, 2u);
  EXPECT_DOUBLE_EQ(w.score, 1.0);
  // Without a special case an empty side could lead to 0 / 0, and the resulting NaN would equal
  // nothing.
  EXPECT_EQ(score_camera_offset(ref, {}, 0).score, 0.0);
  // Shifts at the ends of the range saturate instead of wrapping.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  ActivityHistogram edge{{kMax, 1}};
  EXPECT_EQ(score_camera_offset(edge, ActivityHistogram{{kMin, 1}}, kMax).matches, 0u);
  // The partner is sought at reference minus shift, here kMax - (-1). Adding the shift to the
  // target instead would give kMax - 1 and no match.
  EXPECT_EQ(score_camera_offset(edge, edge, -1).matches, 1u);  // kMax + 1 stays kMax
}

TEST(FormatSignedOffset, Cases) {
  EXPECT_EQ(format_signed_offset(-90), "-00:01:30");
  EXPECT_EQ(format_signed_offset(0), "+00:00:00");
  EXPECT_EQ(format_signed_offset(43260), "+12:01:00");
  EXPECT_EQ(format_signed_offset(45296), "+12:34:56");
  EXPECT_EQ(format_signed_offset(-3300), "-00:55:00");
  // The magnitude of the smallest value does not fit in int64_t, so plain negation would overflow.
  // Hours grow past two digits and are not folded into days.
  EXPECT_EQ(format_signed_offset(std::numeric_limits<int64_t>::min()), "-2562047788015215:30:08");
}

// ---- suggest_camera_offset ------------------------------------------------------------

constexpr int64_t kT0 = 1714559400000;  // 2024-05-01 10:30:00, a whole minute
// 30 irregular minutes of one hour.
const std::vector<int> kMinutes = {0, 1, 3, 4, 7, 9, 10, 12, 15, 16, 18, 21, 22, 25, 27,
                                   30, 31, 34, 36, 37, 40, 43, 44, 47, 49, 51, 52, 55, 57, 59};

// Without a time the photo counts as undated; the path matters only where a manual date is looked
// up by it.
RenamePhotoInput shot(std::string camera, std::optional<int64_t> ms, std::string path = "") {
  RenamePhotoInput in;
  in.cameraId = std::move(camera);
  in.cameraLabel = in.cameraId;
  in.captureEpochMs = ms;
  in.path = std::move(path);
  return in;
}

// Both cameras at the same moments; the target's clock `behind_ms` behind.
std::vector<RenamePhotoInput> two_cameras(int64_t behind_ms, int64_t second = 0, const std::vector<int>& minutes = kMinutes) {
  std::vector<RenamePhotoInput> out;
  for (int m : minutes) {
    // Starting from a whole minute puts each entry of the list in a minute of its own, as long as
    // `second` stays below 60.
    int64_t t = kT0 + m * 60000 + second * 1000;
    out.push_back(shot("ref", t));
    // A lag of 300000 turns 10:30 on the reference into 10:25 on the target, so the correction is
    // +300 s.
    out.push_back(shot("tgt", t - behind_ms));
  }
  return out;
}

const char kAgreed[] =
    "Activity hypothesis: +00:05:00 · 30 matching minutes, 3/3 session sections agree. Confirm with the frames below.";
const char kNotEnough[] = "Not enough shared activity. Select matching moments below.";
const char kAmbiguous[] =
    "Activity is ambiguous or differs across the session. Use matching frames; no automatic correction selected.";

TEST(SuggestCameraOffset, WorkedExample) {
  auto s = suggest_camera_offset(two_cameras(300000), "ref", "tgt", {});
  EXPECT_EQ(s, (CameraOffsetSuggestion{true, 300, 300000, 30, 3, kAgreed}));
}

TEST(SuggestCameraOffset, Variants) {
  struct Case {
    std::string label;
    std::vector<RenamePhotoInput> inputs;
    RenameConfig config;
    int64_t offset;
  };
  RenameConfig ref120;
  // The reference moves 120 s later, so the target needs 300 + 120 = 420.
  ref120.cameraOffsetsSecs["ref"] = 120;
  RenameConfig tgt999;
  // Applying this one would give 300 - 999 = -699; the expected 300 shows it is left out.
  tgt999.cameraOffsetsSecs["tgt"] = 999;
  tgt999.cameraOffsetsMs["tgt"] = 999000;
  RenameConfig tgt_tz;
  // The target moves an hour later and is then ahead: 300 - 3600 = -3300.
  tgt_tz.cameraTzOffsetsMins["tgt"] = 60;
  RenameConfig ref_tz;
  ref_tz.cameraTzOffsetsMins["ref"] = -1;
  auto manual = two_cameras(300000);
  RenameConfig manual_dates;
  for (size_t i = 0; i < manual.size(); ++i) {
    if (manual[i].cameraId != "tgt") continue;
    manual[i].path = "/p/" + std::to_string(i) + ".jpg";
    // Copied before the reset below clears it, so afterwards the time can come only from the
    // manual table.
    manual_dates.manualDatesMs[manual[i].path] = *manual[i].captureEpochMs;
    manual[i].captureEpochMs.reset();
  }
  auto third = two_cameras(300000);
  // Forty photos 97 s apart cover the same hour in another rhythm, which would disturb the match
  // if they were counted.
  for (int i = 0; i < 40; ++i) third.push_back(shot("other", kT0 + i * 97000));
  auto undated = two_cameras(300000);
  for (int i = 0; i < 5; ++i) undated.push_back(shot("tgt", std::nullopt));
  const std::vector<Case> cases = {
      {"reference clock correction applied", two_cameras(300000), ref120, 420},
      {"target clock correction not applied", two_cameras(300000), tgt999, 300},
      {"target time-zone correction applied", two_cameras(300000), tgt_tz, -3300},
      {"reference time-zone correction applied", two_cameras(300000), ref_tz, 240},
      {"refined in 2 s steps", two_cameras(310000, 30), {}, 310},
      {"manual dates take part", manual, manual_dates, 300},
      {"photos without any time are left out", undated, {}, 300},
      {"a third camera is ignored", third, {}, 300},
  };
  for (const auto& c : cases) {
    auto s = suggest_camera_offset(c.inputs, "ref", "tgt", c.config);
    EXPECT_TRUE(s.supported) << c.label << ": " << s.reason;
    EXPECT_EQ(s.offsetSecs, c.offset) << c.label;
    EXPECT_EQ(s.offsetMs, c.offset * 1000) << c.label;
    EXPECT_EQ(s.reason, "Activity hypothesis: " + format_signed_offset(c.offset) +
                            " · 30 matching minutes, 3/3 session sections agree. Confirm with the frames below.")
        << c.label;
  }
}

TEST(SuggestCameraOffset, Refusals) {
  auto same = suggest_camera_offset(two_cameras(300000), "ref", "ref", {});
  EXPECT_EQ(same, (CameraOffsetSuggestion{false, 0, 0, 0, 0,
                                          "Select a different camera to align against the reference camera."}));

  std::vector<RenamePhotoInput> eleven;
  // Eleven reference photos are refused even against 100 target photos spread over 61 minutes.
  for (int i = 0; i < 11; ++i) eleven.push_back(shot("ref", kT0 + kMinutes[i] * 60000));
  for (int i = 0; i < 100; ++i) eleven.push_back(shot("tgt", kT0 + i * 37000));
  EXPECT_EQ(suggest_camera_offset(eleven, "ref", "tgt", {}), (CameraOffsetSuggestion{false, 0, 0, 0, 0, kNotEnough}));

  std::vector<RenamePhotoInput> short_span;
  for (int i = 0; i < 30; ++i) {
    short_span.push_back(shot("ref", kT0 + i * 30000));  // 14.5 minutes
    short_span.push_back(shot("tgt", kT0 + i * 30000));
  }
  EXPECT_EQ(suggest_camera_offset(short_span, "ref", "tgt", {}).reason, kNotEnough);

  std::vector<RenamePhotoInput> few_minutes;
  for (int i = 0; i < 30; ++i) {
    // The added seconds stay below 30, so no photo leaves its minute and each of the five minutes
    // holds six photos.
    int64_t t = kT0 + (i % 5) * 600000 + i * 1000;  // 5 distinct minutes over 40 minutes
    few_minutes.push_back(shot("ref", t));
    few_minutes.push_back(shot("tgt", t));
  }
  EXPECT_EQ(suggest_camera_offset(few_minutes, "ref", "tgt", {}).reason, kNotEnough);

  std::vector<int> even;
  // Evenly spaced minutes match themselves again after a shift of 2, where 29 of 30 still pair up,
  // so shift 0 does not stand out. The refusal still reports the 30 matches.
  for (int m = 0; m < 60; m += 2) even.push_back(m);
  auto periodic = suggest_camera_offset(two_cameras(0, 0, even), "ref", "tgt", {});
  EXPECT_FALSE(periodic.supported);
  EXPECT_EQ(periodic.reason, kAmbiguous);
  EXPECT_EQ(periodic.offsetSecs, 0);
  EXPECT_EQ(periodic.matchingMinutes, 30u);
}

TEST(SuggestCameraOffset, IdenticalActivityWithoutShift) {
  auto s = suggest_camera_offset(two_cameras(0), "ref", "tgt", {});
  EXPECT_TRUE(s.supported) << s.reason;
  // Refusals also return 0, so only `supported` tells a confirmed zero offset from no answer.
  EXPECT_EQ(s.offsetSecs, 0);
}

}  // namespace
}  // namespace zs
