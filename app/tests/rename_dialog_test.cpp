/*
 * Checks how the rename dialog's photos are grouped by camera and placed on a time axis. The
 * helpers build items from a label, a serial and times, and the tests pass them to
 * rename_camera_groups or rename_axis_times and compare the result. Groups come back largest
 * first, with equal counts in byte order of their labels. Capture times are in milliseconds and
 * file times in seconds, so a group converts the latter while the axis uses seconds throughout.
 */
#include "zs/app/rename_dialog.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

RenameContextItem item(std::string label, std::string serial, std::optional<int64_t> ms = std::nullopt,
                       int64_t mtime = 0, std::optional<std::string> offset = std::nullopt) {
  RenameContextItem it;
  it.input.cameraLabel = label;
  // The id carries the serial after a '#', and is the bare label when there is none; that is what
  // tells two bodies of one model apart.
  it.input.cameraId = serial.empty() ? label : label + "#" + serial;
  it.input.captureEpochMs = ms;
  it.input.mtimeSecs = mtime;
  it.input.offsetTime = std::move(offset);
  return it;
}

std::vector<RenameContextItem> repeat(const RenameContextItem& it, int n) { return std::vector(size_t(n), it); }

std::vector<RenameContextItem> join(std::vector<std::vector<RenameContextItem>> parts) {
  std::vector<RenameContextItem> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Want {
  std::string label;
  uint64_t count;
};

TEST(RenameCameraGroups, LabelsAndOrder) {
  struct Case {
    std::string name;
    std::vector<RenameContextItem> items;
    std::vector<Want> want;  // in list order; colorIndex is the position
  };
  // A serial is shown just where one label covers several ids: M with "a#b" and M without a serial
  // need telling apart, while the lone N hides its "x". The shown serial starts after the first
  // '#', so later ones stay part of it.
  const std::vector<Case> cases = {
      {"two serials", {item("M", "1234", 1), item("M", "5678", 2)}, {{"M · #1234", 1}, {"M · #5678", 1}}},
      {"serial and none", {item("M", "", 1), item("M", "1234", 2)}, {{"M · #1234", 1}, {"M · no serial", 1}}},
      {"two without serial", {item("M", "", 1), item("M", "", 2)}, {{"M", 2}}},
      {"counts then labels", join({repeat(item("B", "", 1), 10), repeat(item("A", "", 1), 10), repeat(item("C", "", 1), 3)}),
       {{"A", 10}, {"B", 10}, {"C", 3}}},
      {"text after the first #", {item("M", "a#b", 1), item("M", "", 1), item("N", "x", 1)},
       {{"M · #a#b", 1}, {"M · no serial", 1}, {"N", 1}}},
      {"byte order", {item("a", "", 1), item("B", "", 1), item("\xc3\x89", "", 1)}, {{"B", 1}, {"a", 1}, {"\xc3\x89", 1}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    auto groups = rename_camera_groups(c.items);
    // Stops here on a wrong count, since the loop indexes both lists by the same position.
    ASSERT_EQ(groups.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].cameraLabel, c.want[i].label) << c.name;
      EXPECT_EQ(groups[i].photoCount, c.want[i].count) << c.name;
      EXPECT_EQ(groups[i].colorIndex, i) << c.name;
    }
  }
  // The items keep their own labels.
  auto items = std::vector{item("M", "1234"), item("M", "5678")};
  // The result is dropped on purpose: the serial suffix belongs to the returned groups, and the
  // input must come back unchanged.
  rename_camera_groups(items);
  EXPECT_EQ(items[0].input.cameraLabel, "M");
}

TEST(RenameCameraGroups, TimesOffsetsAndMissing) {
  // M has four photos and U one, which fixes M as group 0. The offset expected for M comes from
  // its undated photo, so a missing capture time does not rule out an item's offset.
  auto groups = rename_camera_groups({item("M", "", 5000, 0), item("M", "", std::nullopt, 7, "+03:00"),
                                      item("M", "", 2000, 0, "+01:00"), item("M", "", 9000, 0, "+02:00"),
                                      item("U", "", std::nullopt, 1714559400)});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].firstEpochMs, 2000);
  EXPECT_EQ(groups[0].lastEpochMs, 9000);
  EXPECT_EQ(groups[0].offsetTime, "+03:00");  // the first recorded offset, in item order
  EXPECT_EQ(groups[0].missingTimeCount, 1u);
  // With no capture time the file time stands in, 1714559400 s × 1000, and the photo still counts
  // as missing its time.
  EXPECT_EQ(groups[1].firstEpochMs, 1714559400000);
  EXPECT_EQ(groups[1].lastEpochMs, 1714559400000);
  EXPECT_EQ(groups[1].missingTimeCount, 1u);
  EXPECT_EQ(groups[1].offsetTime, std::nullopt);

  auto first_null = rename_camera_groups({item("M", "", 1), item("M", "", 2, 0, "+01:00"), item("M", "", 3, 0, "+02:00")});
  EXPECT_EQ(first_null[0].offsetTime, "+01:00");
  // 10 colours or 1000: the index never wraps.
  std::vector<RenameContextItem> many;
  // Forty distinct labels make forty groups of one photo, so the last index is 39.
  for (int i = 0; i < 40; ++i) many.push_back(item("C" + std::to_string(100 + i), ""));
  EXPECT_EQ(rename_camera_groups(many).back().colorIndex, 39u);
}

TEST(RenameAxisTimes, DatedOnlyElseMtimes) {
  // One dated photo is enough to leave the undated ones out: 1500 ms becomes 1.5 s and the file
  // time 9 is dropped. File times are used when no photo has a capture time.
  EXPECT_EQ(rename_axis_times({item("M", "", 1500, 7), item("M", "", std::nullopt, 9)}), std::vector<double>{1.5});
  EXPECT_EQ(rename_axis_times({item("M", "", std::nullopt, 7), item("M", "", std::nullopt, 9)}),
            (std::vector<double>{7, 9}));
  EXPECT_TRUE(rename_axis_times({}).empty());
}

}  // namespace
}  // namespace zs
