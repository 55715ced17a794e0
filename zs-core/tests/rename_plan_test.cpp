/*
 * Tests the batch rename planner by building photos and a config, calling plan_batch_rename and
 * comparing the returned preview with worked names. The tests that depend on companions or
 * occupied names first write real files under the fixture's temporary folder, because the planner
 * finds those on disk and not in its input. Capture times, cameras and file times are passed in by
 * hand, so results don't depend on the clock or on file metadata. Small formatters turn a plan
 * into one string, which lets a single comparison check names, grouping and order together.
 */
#include "zs/core/rename_plan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "lists_fixture.hpp"
#include "zs/core/path_key.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

// A whole second, which the expected names rely on: kT0 + 250 and kT0 + 400 still format as
// 103000, so they cause name clashes, while kT0 + 1000 moves on to 103001.
constexpr int64_t kT0 = 1714559400000;  // 2024-05-01 10:30:00

// The refusal texts are compared in full, so a change of wording in the planner must be repeated
// here.
const char kSeriesRefused[] = "Select one folder, capture time order and no skipped photos.";
const char kExactRefused[] = "Select one photo and enter a name without the extension.";
const char kTargetRefused[] = "Target name occupied or unsafe. Review the selected files.";

// Capture time is in milliseconds but mtime_secs is in seconds. Passing nullopt for ms makes a
// photo without capture time; the file time is only what the caller gives and is not read from
// disk.
RenamePhotoInput photo(const fs::path& path, std::optional<int64_t> ms, int64_t mtime_secs = 0,
                       std::string camera = "cam") {
  RenamePhotoInput in;
  in.path = path.native();
  in.cameraId = camera;
  in.cameraLabel = camera + " label";
  in.captureEpochMs = ms;
  in.mtimeSecs = mtime_secs;
  return in;
}

// Sets orderMode to captureTime, so a test of another order must change it afterwards. Fields not
// named here, such as the digit and missing date options, keep the defaults of RenameConfig.
RenameConfig config(RenameTemplate t, std::string text = "", std::string separator = "_",
                    uint32_t start = 1) {
  RenameConfig c;
  c.template_ = t;
  c.text = std::move(text);
  c.separator = std::move(separator);
  c.startNumber = start;
  c.orderMode = "captureTime";
  return c;
}

// "a, b; c": the new file names of each item's operations, items in plan order.
std::string new_names(const RenamePreview& p) {
  std::string out;
  for (const auto& item : p.items) {
    if (!out.empty()) out += "; ";
    // An item without operations, such as a skipped photo, shows its newName in parentheses:
    // "(A.CR2)". A photo that merely keeps its name still has operations and is printed without
    // them.
    if (item.operations.empty()) out += "(" + item.newName + ")";
    for (size_t i = 0; i < item.operations.size(); ++i)
      out += (i ? ", " : "") + fs::path(item.operations[i].to).filename().native();
  }
  return out;
}

// Lists the source files of one item as "name:kind" in operation order, so a comparison checks
// which companions were found, their role and their sequence.
std::string froms(const RenamePlanItem& item) {
  std::string out;
  for (const auto& op : item.operations)
    out += (out.empty() ? "" : ", ") + fs::path(op.from).filename().native() + ":" + op.kind;
  return out;
}

// A refusal must leave no partial plan behind: besides the error text, the items and both counters
// have to be empty or zero. The what text names the failing case in a table.
void expect_refused(const RenamePreview& p, const std::string& error, const std::string& what) {
  EXPECT_EQ(p.error, error) << what;
  EXPECT_TRUE(p.items.empty()) << what;
  EXPECT_EQ(p.totalFilesToMove, 0u) << what;
  EXPECT_EQ(p.changedCount, 0u) << what;
}

class RenamePlan : public TempFolder {
 protected:
  // IMG_0101.CR2 with its JPEG and XMP, and IMG_0102.CR2, a quarter second apart.
  std::vector<RenamePhotoInput> shoot() {
    // Four files are written but only the two CR2 photos are returned. The JPG and xmp must be
    // discovered by the planner from the folder, which is why a plan for the first photo moves
    // three files.
    write("F/IMG_0101.CR2");
    write("F/IMG_0101.JPG");
    write("F/IMG_0101.xmp");
    write("F/IMG_0102.CR2");
    return {photo(dir_ / "F/IMG_0101.CR2", kT0), photo(dir_ / "F/IMG_0102.CR2", kT0 + 250)};
  }
};

// One set of photos goes through several templates, then the remaining preview fields are checked
// on the first of them. Both photos fall in the same second, so the date templates must add _2 to
// the second one.
TEST_F(RenamePlan, WorkedExamples) {
  const auto inputs = shoot();
  struct Case {
    const char* what;
    RenameConfig config;
    size_t photos;
    std::string want;
  };
  // Takes the config by value, so the flags are set on a copy and other cases are unaffected.
  auto automatic = [](RenameConfig c, bool extra) {
    c.automaticDigits = true;
    c.extraLeadingZero = extra;
    return c;
  };
  // Without automatic digits the number has three places. With them, numbers up to 2 or 8 get two
  // places, hence 07 and 08, and the extra zero makes that three again. When the text is empty the
  // separator goes too, giving 07 and not _07.
  Case cases[] = {
      {"textNumber", config(RenameTemplate::textNumber, "Wedding", "-"), 2,
       "Wedding-001.CR2, Wedding-001.JPG, Wedding-001.xmp; Wedding-002.CR2"},
      {"automatic + extra zero",
       automatic(config(RenameTemplate::textNumber, "Wedding", "-"), true), 2,
       "Wedding-001.CR2, Wedding-001.JPG, Wedding-001.xmp; Wedding-002.CR2"},
      {"number alone", automatic(config(RenameTemplate::textNumber, "", "_", 7), false), 2,
       "07.CR2, 07.JPG, 07.xmp; 08.CR2"},
      {"dateTime", config(RenameTemplate::dateTime), 2,
       "20240501_103000.CR2, 20240501_103000.JPG, 20240501_103000.xmp; 20240501_103000_2.CR2"},
      {"textDateTime", config(RenameTemplate::textDateTime, "Wedding", " "), 2,
       "Wedding 20240501_103000.CR2, Wedding 20240501_103000.JPG, Wedding 20240501_103000.xmp; "
       "Wedding 20240501_103000_2.CR2"},
      {"exactName", config(RenameTemplate::exactName, "Portrait"), 1,
       "Portrait.CR2, Portrait.JPG, Portrait.xmp"},
  };
  for (const auto& c : cases) {
    // Takes the first c.photos inputs, as exactName accepts a single photo. The count must not
    // exceed the two that shoot() returns.
    std::vector<RenamePhotoInput> in(inputs.begin(), inputs.begin() + c.photos);
    RenamePreview p = plan_batch_rename(in, c.config);
    EXPECT_EQ(p.error, std::nullopt) << c.what;
    EXPECT_EQ(new_names(p), c.want) << c.what;
  }

  RenamePreview p = plan_batch_rename(inputs, config(RenameTemplate::textNumber, "Wedding", "-"));
  ASSERT_EQ(p.items.size(), 2u);
  const RenamePlanItem& first = p.items[0];
  // Labels cover the companions only, not the primary, and are in upper case even though the file
  // on disk ends in .xmp.
  EXPECT_EQ(first.companionLabels, (std::vector<std::string>{"+JPG", "+XMP"}));
  EXPECT_EQ(first.adjustedTimeText, "2024-05-01 10:30:00");
  // Milliseconds are shown only when they are not zero: kT0 prints no fraction, kT0 + 250 prints
  // .250.
  EXPECT_EQ(p.items[1].adjustedTimeText, "2024-05-01 10:30:00.250");
  EXPECT_EQ(first.originalPath, (dir_ / "F/IMG_0101.CR2").native());
  EXPECT_EQ(first.originalName, "IMG_0101.CR2");
  EXPECT_EQ(first.newPath, (dir_ / "F/Wedding-001.CR2").native());
  EXPECT_EQ(first.newName, "Wedding-001.CR2");
  EXPECT_EQ(first.cameraId, "cam");
  EXPECT_EQ(first.cameraLabel, "cam label");
  EXPECT_EQ(froms(first), "IMG_0101.CR2:primary, IMG_0101.JPG:partner, IMG_0101.xmp:sidecar");
  // The first counter counts files, three for IMG_0101 plus one for IMG_0102; changedCount counts
  // photos.
  EXPECT_EQ(p.totalFilesToMove, 4u);
  EXPECT_EQ(p.changedCount, 2u);
}

// Checks which neighbours in the folder travel with a photo and in what order: primary, partner,
// the sidecar named after the full file name, then the one named after the stem. IMG_01010.xmp and
// IMG_0101.CR2.tif.xmp are near misses that must stay out.
TEST_F(RenamePlan, Companions) {
  for (const char* name : {"IMG_0101.CR2", "IMG_0101.JPG", "IMG_0101.xmp", "IMG_0101.CR2.xmp",
                           "IMG_0101.tif", "IMG_01010.xmp", "IMG_0101.CR2.tif.xmp"})
    write(fs::path("F") / name);
  // The directory and the symlink have JPEG extensions and the right stem, yet appear in no
  // expected list: a name match alone is not enough to become a partner.
  mkdir("F/IMG_0101.jpeg");
  symlink(dir_ / "F/IMG_0101.JPG", "F/IMG_0101.jpe");
  write("G/IMG_0101.CR2");
  // Stem and extension differ in case from the photo. The sidecar must still be matched, and its
  // operation must keep the spelling found on disk.
  write("G/img_0101.CR2.XMP");
  write("H/IMG_1.jpg");
  write("H/IMG_1.jpeg");

  struct Case {
    const char* what;
    std::vector<const char*> photos;
    std::vector<std::string> want;  // per item, in input order
  };
  // A tif is no partner of the raw file, but both claim IMG_0101.xmp, so that sidecar is listed
  // under both items when they are selected together. A folder that doesn't exist yields just the
  // primary and no error.
  const Case cases[] = {
      {"raw",
       {"F/IMG_0101.CR2"},
       {"IMG_0101.CR2:primary, IMG_0101.JPG:partner, IMG_0101.CR2.xmp:sidecar, "
        "IMG_0101.xmp:sidecar"}},
      {"tif", {"F/IMG_0101.tif"}, {"IMG_0101.tif:primary, IMG_0101.xmp:sidecar"}},
      {"jpeg",
       {"F/IMG_0101.JPG"},
       {"IMG_0101.JPG:primary, IMG_0101.CR2:partner, IMG_0101.CR2.xmp:sidecar, "
        "IMG_0101.xmp:sidecar"}},
      {"raw and tif",
       {"F/IMG_0101.CR2", "F/IMG_0101.tif"},
       {"IMG_0101.CR2:primary, IMG_0101.JPG:partner, IMG_0101.CR2.xmp:sidecar, "
        "IMG_0101.xmp:sidecar",
        "IMG_0101.tif:primary, IMG_0101.xmp:sidecar"}},
      {"sidecar case", {"G/IMG_0101.CR2"}, {"IMG_0101.CR2:primary, img_0101.CR2.XMP:sidecar"}},
      {"two JPEG extensions", {"H/IMG_1.jpg"}, {"IMG_1.jpg:primary, IMG_1.jpeg:partner"}},
      {"no folder", {"missing/IMG_0101.CR2"}, {"IMG_0101.CR2:primary"}},
  };
  for (const auto& c : cases) {
    std::vector<RenamePhotoInput> in;
    // One second between photos keeps plan order equal to input order, which the want lists
    // assume.
    for (size_t i = 0; i < c.photos.size(); ++i)
      in.push_back(photo(dir_ / c.photos[i], kT0 + 1000 * int64_t(i)));
    RenamePreview p = plan_batch_rename(in, config(RenameTemplate::textNumber, "S"));
    ASSERT_EQ(p.error, std::nullopt) << c.what;
    // Must stop the test on a mismatch, since the loop below indexes items by the size of want.
    ASSERT_EQ(p.items.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(froms(p.items[i]), c.want[i]) << c.what;
  }

  RenamePreview p = plan_batch_rename({photo(dir_ / "F/IMG_0101.CR2", kT0)},
                                      config(RenameTemplate::textNumber, "S"));
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].companionLabels, (std::vector<std::string>{"+JPG", "+CR2.XMP", "+XMP"}));
  // Only the stem is replaced and what follows it is kept, so IMG_0101.CR2.xmp becomes
  // S_001.CR2.xmp and still belongs to S_001.CR2.
  EXPECT_EQ(new_names(p), "S_001.CR2, S_001.JPG, S_001.CR2.xmp, S_001.xmp");
}

// Covers the three ways to treat a photo without capture time: noDate gives it a fixed stem, skip
// leaves the file alone, and other values fall back to its file time.
TEST_F(RenamePlan, MissingTimes) {
  write("F/A.CR2");
  write("F/B.CR2");
  write("F/C.CR2");
  const fs::path a = dir_ / "F/A.CR2", b = dir_ / "F/B.CR2", c = dir_ / "F/C.CR2";

  RenameConfig no_date = config(RenameTemplate::dateTime);
  no_date.missingDateMode = "noDate";
  RenamePreview p = plan_batch_rename(
      {photo(a, std::nullopt, 5), photo(b, std::nullopt, 9), photo(c, std::nullopt, 1)}, no_date);
  EXPECT_EQ(new_names(p), "NO_DATE.CR2; NO_DATE_2.CR2; NO_DATE_3.CR2");
  for (const auto& item : p.items) {
    EXPECT_EQ(item.adjustedTimeText, "No capture time");
    EXPECT_TRUE(item.missingCaptureTime);
    // A missing time and a skip are separate flags; under noDate the photo is still renamed.
    EXPECT_FALSE(item.skipped);
  }

  // Under noDate, undated photos go after the dated ones, by name.
  p = plan_batch_rename({photo(b, std::nullopt, 1), photo(c, kT0), photo(a, std::nullopt, 2)},
                        no_date);
  EXPECT_EQ(new_names(p), "20240501_103000.CR2; NO_DATE.CR2; NO_DATE_2.CR2");
  // B comes before A both in the input and by file time, so finding A here shows that names alone
  // decided the order.
  EXPECT_EQ(p.items.at(1).originalName, "A.CR2");

  RenameConfig skip = config(RenameTemplate::textNumber, "S");
  skip.missingDateMode = "skip";
  p = plan_batch_rename({photo(a, std::nullopt, 1), photo(b, kT0 + 1000), photo(c, kT0)}, skip);
  ASSERT_EQ(p.items.size(), 3u);
  // C is earlier than B and takes 001. The skipped photo uses up no number and is moved to the end
  // of the plan.
  EXPECT_EQ(new_names(p), "S_001.CR2; S_002.CR2; (A.CR2)");
  const RenamePlanItem& skipped = p.items[2];
  EXPECT_EQ(skipped.originalName, "A.CR2");
  // A skipped item still carries a usable path: the new one equals the old one.
  EXPECT_EQ(skipped.newPath, skipped.originalPath);
  EXPECT_EQ(skipped.adjustedTimeText, "No capture time (skipped)");
  EXPECT_TRUE(skipped.skipped && skipped.missingCaptureTime);
  EXPECT_TRUE(skipped.operations.empty());
  EXPECT_EQ(p.totalFilesToMove, 2u);
  EXPECT_EQ(p.changedCount, 2u);

  // Any other mode orders it by its file time and says so.
  RenameConfig other = config(RenameTemplate::textNumber, "S");
  // Modes are compared with case, so "Skip" is not "skip". The file time of kT0 / 1000 + 1 seconds
  // puts A at 10:30:01, between C at 10:30:00 and B at 10:30:02.
  other.missingDateMode = "Skip";
  p = plan_batch_rename(
      {photo(a, std::nullopt, kT0 / 1000 + 1), photo(b, kT0 + 2000), photo(c, kT0)}, other);
  EXPECT_EQ(new_names(p), "S_001.CR2; S_002.CR2; S_003.CR2");
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[1].originalName, "A.CR2");
  EXPECT_EQ(p.items[1].adjustedTimeText, "2024-05-01 10:30:01 (mtime)");
  EXPECT_TRUE(p.items[1].missingCaptureTime);
}

// Each row must be refused with its exact text. The rows for exactName separate a malformed
// request, such as two photos, a dot or a blank name, from a well-formed name that can't be used
// as a target.
TEST_F(RenamePlan, Refusals) {
  const auto inputs = shoot();
  write("G/IMG_0201.CR2");
  write("F/Portrait.CR2");
  // Applies a change to a copy of the config, so a row can set a field that config() has no
  // parameter for.
  auto with = [](RenameConfig c, auto change) {
    change(c);
    return c;
  };
  const auto one = std::vector<RenamePhotoInput>(inputs.begin(), inputs.begin() + 1);
  const auto two_folders =
      std::vector<RenamePhotoInput>{inputs[0], photo(dir_ / "G/IMG_0201.CR2", kT0 + 5000)};
  struct Case {
    const char* what;
    std::vector<RenamePhotoInput> inputs;
    RenameConfig config;
    const char* error;
  };
  // Where a template with numbers or dates would add _2, exactName refuses a taken name. Cleaning
  // comes before that check: "Por:trait" loses its colon, becomes Portrait and meets the
  // Portrait.CR2 written above.
  const Case cases[] = {
      {"insert by file name", inputs,
       with(config(RenameTemplate::insert, "IMG_0101"),
            [](RenameConfig& c) { c.orderMode = "filename"; }),
       kSeriesRefused},
      {"insert without photos", {}, config(RenameTemplate::insert, "IMG_0101"), kSeriesRefused},
      {"renumber over two folders", two_folders, config(RenameTemplate::renumber, "IMG_0101"),
       kSeriesRefused},
      {"insert with a skipped photo",
       {inputs[0], photo(dir_ / "F/IMG_0102.CR2", std::nullopt)},
       with(config(RenameTemplate::insert, "IMG_0101"),
            [](RenameConfig& c) { c.missingDateMode = "skip"; }),
       kSeriesRefused},
      {"exactName with two photos", inputs, config(RenameTemplate::exactName, "Portrait"),
       kExactRefused},
      {"exactName with a dot", one, config(RenameTemplate::exactName, "a.b"), kExactRefused},
      {"exactName blank", one, config(RenameTemplate::exactName, "  "), kExactRefused},
      {"exactName reserved", one, config(RenameTemplate::exactName, "CON"), kTargetRefused},
      {"exactName taken", one, config(RenameTemplate::exactName, "Portrait"), kTargetRefused},
      {"exactName cleaned", one, config(RenameTemplate::exactName, "Por:trait"), kTargetRefused},
      {"renumber with =", inputs, config(RenameTemplate::renumber, "=042"),
       "Use a numbered example without = to renumber."},
  };
  for (const auto& c : cases)
    expect_refused(plan_batch_rename(c.inputs, c.config), c.error, c.what);

  // An empty selection is an error for insert but not for textNumber, which returns an empty plan.
  RenamePreview empty = plan_batch_rename({}, config(RenameTemplate::textNumber, "S"));
  EXPECT_EQ(empty.error, std::nullopt);
  EXPECT_TRUE(empty.items.empty());
}

TEST_F(RenamePlan, SeriesStemsFromTheSequencePlanner) {
  const auto inputs = shoot();
  write("F/Wedding_042.CR2");
  RenamePreview p = plan_batch_rename(inputs, config(RenameTemplate::insert, "Wedding_042"));
  // Not selected, the example is refused by the sequence planner unchanged.
  expect_refused(p, "Select the example photo too. Enter its name without the extension.",
                 "example outside");

  // The example photo is one second before kT0, so it leads the plan and keeps its name while the
  // later two get the letters a and b.
  std::vector<RenamePhotoInput> in = {photo(dir_ / "F/Wedding_042.CR2", kT0 - 1000), inputs[0],
                                      inputs[1]};
  p = plan_batch_rename(in, config(RenameTemplate::insert, "Wedding_042"));
  ASSERT_EQ(p.error, std::nullopt);
  EXPECT_EQ(
      new_names(p),
      "Wedding_042.CR2; Wedding_042a.CR2, Wedding_042a.JPG, Wedding_042a.xmp; Wedding_042b.CR2");
  // The example has an operation in the plan but its name doesn't change, so it adds to neither
  // counter. The four files are the three of IMG_0101 and the one of IMG_0102.
  EXPECT_EQ(p.changedCount, 2u);
  EXPECT_EQ(p.totalFilesToMove, 4u);
}

TEST_F(RenamePlan, Cleaning) {
  write("F/IMG_0101.CR2");
  const std::vector<RenamePhotoInput> one = {photo(dir_ / "F/IMG_0101.CR2", kT0)};
  struct Case {
    std::string text, separator, want;
  };
  // Outer spaces and dots are trimmed and forbidden characters dropped. A separator is cut to
  // eight characters, and "::", which cleans to nothing, falls back to "_". CON followed by a dot
  // would still be a reserved name, so it gets an underscore. Text that cleans to nothing also
  // drops the separator, leaving 001.
  const Case cases[] = {
      {" .My:Shoot.", "_", "MyShoot_001.CR2"},
      {"S", "123456789012", "S12345678001.CR2"},
      {"S", "::", "S_001.CR2"},
      {"S", "a|b", "Sab001.CR2"},
      {"CON", ".", "CON_.001.CR2"},
      {"...", "_", "001.CR2"},
  };
  for (const auto& c : cases) {
    RenamePreview p =
        plan_batch_rename(one, config(RenameTemplate::textNumber, c.text, c.separator));
    EXPECT_EQ(new_names(p), c.want) << c.text << " / " << c.separator;
  }
}

// The stem must leave room for the longest extension among the photo's files, not just its own,
// because the companions share the stem.
TEST_F(RenamePlan, StemBudget) {
  write("F/IMG_0101.CR2");
  write("F/IMG_0101.CR2.xmp");  // the longest extension: 8 units
  const std::vector<RenamePhotoInput> one = {photo(dir_ / "F/IMG_0101.CR2", kT0)};
  auto stem_of = [&](const std::string& text) {
    RenamePreview p = plan_batch_rename(one, config(RenameTemplate::textNumber, text));
    EXPECT_EQ(p.error, std::nullopt);
    std::string name = p.items.at(0).newName;
    // The sidecar name is the longest, so checking only the primary's newName would miss a stem
    // that is too long for it.
    for (const auto& op : p.items[0].operations)
      EXPECT_EQ(validate_file_name(fs::path(op.to).filename().native()), std::nullopt) << op.to;
    // Removes the four characters of ".CR2".
    return name.substr(0, name.size() - 4);
  };
  std::string letters = stem_of(std::string(300, 'a'));
  // 237 plus the 8 of ".CR2.xmp" makes 245. The cut applies to the finished stem from its end, so
  // with 300 letters the separator and number are gone as well.
  EXPECT_EQ(letters, std::string(237, 'a'));

  std::string emoji;
  for (int i = 0; i < 150; ++i) emoji += "\xF0\x9F\x93\xB7";  // U+1F4F7, two UTF-16 units
  std::string cut = stem_of(emoji);
  EXPECT_LE(cut.size(), 237u);
  EXPECT_EQ(cut, emoji.substr(0, cut.size()));
  EXPECT_EQ(cut.size() % 4, 0u);  // whole characters only
  // The limit is in bytes here: 59 characters of four bytes make 236, and a 60th would reach 240.
  // In UTF-16 units the same stem is only 118 long.
  EXPECT_EQ(cut.size(), 236u);

  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "\xD0\x96";  // U+0416
  cut = stem_of(cyrillic);
  EXPECT_LE(cut.size(), 237u);
  EXPECT_EQ(cut, cyrillic.substr(0, cut.size()));
}

TEST_F(RenamePlan, TimesAndNumbers) {
  write("S/IMG_1.CR2");
  write("S/IMG_2.CR2");
  const fs::path p1 = dir_ / "S/IMG_1.CR2", p2 = dir_ / "S/IMG_2.CR2";

  RenameConfig offsets = config(RenameTemplate::dateTime);
  // Camera a has an entry in two maps. The millisecond map wins because the entry exists, even
  // though its value is 0; b falls back to seconds and c to time zone minutes, 60 of which are
  // 3600000 ms. An unlisted camera gets 0.
  offsets.cameraOffsetsSecs = {{"a", 3600}, {"b", 3600}};
  offsets.cameraOffsetsMs = {{"a", 0}};
  offsets.cameraTzOffsetsMins = {{"c", 60}};
  EXPECT_EQ(camera_offset_ms_for("a", offsets), 0);
  EXPECT_EQ(camera_offset_ms_for("b", offsets), 3600000);
  EXPECT_EQ(camera_offset_ms_for("c", offsets), 3600000);
  EXPECT_EQ(camera_offset_ms_for("d", offsets), 0);
  RenamePreview p = plan_batch_rename({photo(p1, kT0, 0, "a"), photo(p2, kT0, 0, "c")}, offsets);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].adjustedEpochMs, kT0);
  EXPECT_EQ(p.items[1].adjustedEpochMs, kT0 + 3600000);
  EXPECT_EQ(p.items[1].newName, "20240501_113000.CR2");

  // Manual dates: the exact path, then its key; a capture time wins.
  RenameConfig manual = config(RenameTemplate::dateTime);
  // The doubled slash makes this string differ from its key, so the two lookups can be told apart:
  // first only the key entry exists and gives 7 seconds, then the exact entry is added and gives
  // 9.
  const std::string doubled = (dir_ / "S").native() + "//IMG_1.CR2";
  manual.manualDatesMs = {{path_key(fs::path(doubled)), kT0 + 7000}};
  RenamePhotoInput undated = photo(doubled, std::nullopt, 1);
  EXPECT_EQ(manual_capture_ms_for(undated, manual), kT0 + 7000);
  manual.manualDatesMs[doubled] = kT0 + 9000;
  EXPECT_EQ(manual_capture_ms_for(undated, manual), kT0 + 9000);
  p = plan_batch_rename({undated}, manual);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].adjustedEpochMs, kT0 + 9000);
  // A manual date counts as a capture time, so the item isn't flagged and its text has no mtime
  // mark.
  EXPECT_FALSE(p.items[0].missingCaptureTime);
  EXPECT_EQ(p.items[0].adjustedTimeText, "2024-05-01 10:30:09");
  p = plan_batch_rename({photo(doubled, kT0, 1)}, manual);
  EXPECT_EQ(p.items.at(0).adjustedEpochMs, kT0);

  RenameConfig late = config(RenameTemplate::textNumber, "S");
  late.cameraOffsetsSecs = {{"cam", 1}};
  p = plan_batch_rename({photo(p1, std::numeric_limits<int64_t>::max())}, late);
  // Adding 1000 ms to the largest value must stay at the limit and not wrap to a negative time.
  // The lower case below also has to survive turning the smallest seconds value into milliseconds.
  EXPECT_EQ(p.items.at(0).adjustedEpochMs, std::numeric_limits<int64_t>::max());
  late.cameraOffsetsSecs = {{"cam", std::numeric_limits<int64_t>::min()}};
  p = plan_batch_rename({photo(p1, -1)}, late);
  EXPECT_EQ(p.items.at(0).adjustedEpochMs, std::numeric_limits<int64_t>::min());

  // Widths.
  std::vector<RenamePhotoInput> many;
  // One millisecond apart keeps the photos in loop order. Folder W is never written, so these
  // plans contain primaries only.
  for (int i = 0; i < 120; ++i)
    many.push_back(photo(dir_ / "W" / ("IMG_" + std::to_string(i) + ".CR2"), kT0 + i));
  RenameConfig automatic = config(RenameTemplate::textNumber, "S");
  automatic.automaticDigits = true;
  p = plan_batch_rename(many, automatic);
  // The width follows the last number, 120, so the first one is padded to three places. A single
  // photo numbered 0 below still gets two.
  EXPECT_EQ(p.items.at(0).newName, "S_001.CR2");
  EXPECT_EQ(p.items.at(119).newName, "S_120.CR2");
  automatic.startNumber = 0;
  p = plan_batch_rename({photo(p1, kT0)}, automatic);
  EXPECT_EQ(p.items.at(0).newName, "S_00.CR2");

  // The start is the largest uint32_t, so there is no next number. The second photo must not wrap
  // to 0: it stays on the same number and is told apart by _2.
  RenameConfig top = config(RenameTemplate::textNumber, "", "_", 4294967295u);
  p = plan_batch_rename({photo(p1, kT0), photo(p2, kT0 + 1)}, top);
  EXPECT_EQ(new_names(p), "4294967295.CR2; 4294967295_2.CR2");
  top.automaticDigits = true;
  p = plan_batch_rename({photo(p1, kT0), photo(p2, kT0 + 1)}, top);
  EXPECT_EQ(new_names(p), "4294967295.CR2; 4294967295_2.CR2");
}

// Covers names taken by other photos in the plan, by files that stay in the folder, and by files
// that the plan itself moves away.
TEST_F(RenamePlan, Collisions) {
  write("F/A.CR2");
  write("F/B.JPG");
  RenamePreview p =
      plan_batch_rename({photo(dir_ / "F/A.CR2", kT0), photo(dir_ / "F/B.JPG", kT0 + 400)},
                        config(RenameTemplate::dateTime));
  // The extensions differ, so the files could coexist, but two photos of one plan don't share a
  // stem: a JPG with the stem of a CR2 would count as its partner.
  EXPECT_EQ(new_names(p), "20240501_103000.CR2; 20240501_103000_2.JPG");

  write("G/20240501_103000.tif");
  write("G/C.CR2");
  write("G/D.tif");
  p = plan_batch_rename({photo(dir_ / "G/C.CR2", kT0)}, config(RenameTemplate::dateTime));
  // Files outside the plan block only the full name. The existing tif leaves 20240501_103000.CR2
  // free, but forces _2 on D.tif, which wants exactly that name.
  EXPECT_EQ(new_names(p), "20240501_103000.CR2");
  p = plan_batch_rename({photo(dir_ / "G/D.tif", kT0)}, config(RenameTemplate::dateTime));
  EXPECT_EQ(new_names(p), "20240501_103000_2.tif");

  // The files of a skipped photo stay taken.
  write("H/S_001.CR2");
  write("H/E.CR2");
  RenameConfig skip = config(RenameTemplate::textNumber, "S");
  skip.missingDateMode = "skip";
  p = plan_batch_rename({photo(dir_ / "H/S_001.CR2", std::nullopt), photo(dir_ / "H/E.CR2", kT0)},
                        skip);
  EXPECT_EQ(new_names(p), "S_001_2.CR2; (S_001.CR2)");
  // A name that is not valid UTF-8 stays taken under its display form and
  // does not break the plan.
  write("J/S_001\xff.CR2");
  write("J/K.CR2");
  p = plan_batch_rename({photo(dir_ / "J/K.CR2", kT0)}, config(RenameTemplate::textNumber, "S"));
  EXPECT_EQ(new_names(p), "S_001.CR2");
  // Moved files free their names.
  p = plan_batch_rename({photo(dir_ / "H/S_001.CR2", kT0 + 1), photo(dir_ / "H/E.CR2", kT0)},
                        config(RenameTemplate::textNumber, "S"));
  // E is earlier and takes S_001 while the photo holding that name moves to S_002, so the plan has
  // a target that is still occupied when it is made.
  EXPECT_EQ(new_names(p), "S_001.CR2; S_002.CR2");

  const auto inputs = shoot();
  // Differs from the current name only in case. The photo's own files must not count as occupying
  // the target, or exactName would refuse it.
  p = plan_batch_rename({inputs[0]}, config(RenameTemplate::exactName, "img_0101"));
  EXPECT_EQ(p.error, std::nullopt);
  EXPECT_EQ(new_names(p), "img_0101.CR2, img_0101.JPG, img_0101.xmp");
  EXPECT_EQ(p.totalFilesToMove, 3u);
  EXPECT_EQ(p.changedCount, 1u);

  // Unchanged names count in neither.
  p = plan_batch_rename({inputs[0]}, config(RenameTemplate::exactName, "IMG_0101"));
  EXPECT_EQ(p.totalFilesToMove, 0u);
  EXPECT_EQ(p.changedCount, 0u);
}

TEST_F(RenamePlan, Order) {
  std::vector<RenamePhotoInput> in = {
      photo(dir_ / "F/IMG_10.CR2", kT0), photo(dir_ / "G/IMG_1.CR2", kT0 + 1000),
      photo(dir_ / "F/IMG_9.CR2", kT0 - 1000), photo(dir_ / "F/IMG_1.CR2", kT0 + 1000)};
  auto order_of = [&](std::string mode) {
    RenameConfig c = config(RenameTemplate::textNumber, "S");
    c.orderMode = std::move(mode);
    std::string out;
    // The loop binds to a data member of the returned preview, which keeps that temporary alive
    // until the loop ends.
    for (const auto& item : plan_batch_rename(in, c).items)
      out += (out.empty() ? "" : " ") +
             fs::path(item.originalPath).parent_path().filename().native() + "/" +
             item.originalName;
    return out;
  };
  // Equal times go by natural name order, then by input position.
  EXPECT_EQ(order_of("captureTime"), "F/IMG_9.CR2 F/IMG_10.CR2 G/IMG_1.CR2 F/IMG_1.CR2");
  // Natural order compares digits as numbers, so 9 comes before 10.
  EXPECT_EQ(order_of("filename"), "G/IMG_1.CR2 F/IMG_1.CR2 F/IMG_9.CR2 F/IMG_10.CR2");
  // The mode is matched with case. An unknown value such as this one leaves the photos in input
  // order.
  EXPECT_EQ(order_of("CaptureTime"), "F/IMG_10.CR2 G/IMG_1.CR2 F/IMG_9.CR2 F/IMG_1.CR2");
}

}  // namespace
}  // namespace zs
