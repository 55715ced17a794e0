/*
 * Checks how photos are named into an existing numbered series: a stem is split into prefix,
 * digits and letter, a whole selection gets its new names, and a capture time becomes text.
 * Planning runs through one table whose rows expect either the complete list of names in selection
 * order or the exact refusal text. The refusals met are collected, so the test also proves that
 * each of the texts below can be reached. No files are touched; names already in use are passed in
 * as a list.
 */
#include "zs/core/sequences.hpp"

#include <set>
#include <variant>

#include <gtest/gtest.h>

namespace zs {
namespace {

using Stems = std::vector<std::string>;

// The parts are prefix, digit count, number and optional letter. The digit count keeps leading
// zeros: 42 with width 3 is written 042. Only one lower-case ASCII letter may follow the digits,
// and 16 digits are accepted where 17 are not.
TEST(SplitNumberedStem, Forms) {
  struct Case {
    std::string stem;
    std::optional<NumberedStem> want;
  } cases[] = {
      {"Wedding_042", NumberedStem{"Wedding_", 3, 42, std::nullopt}},
      {"Wedding_042b", NumberedStem{"Wedding_", 3, 42, 'b'}},
      {"0042", NumberedStem{"", 4, 42, std::nullopt}},
      {"7z", NumberedStem{"", 1, 7, 'z'}},
      {"IMG_042A", std::nullopt},
      {"IMG_42ab", std::nullopt},
      {"IMG_", std::nullopt},
      {"", std::nullopt},
      {"b", std::nullopt},
      {"X" + std::string(17, '1'), std::nullopt},
      {"X" + std::string(16, '9'), NumberedStem{"X", 16, 9999999999999999ull, std::nullopt}},
      {"IMG_04\xd9\xa2", std::nullopt},  // ends in an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(split_numbered_stem(c.stem), c.want) << c.stem;
}

// One call and its outcome. `example` names the series to use, and a leading = in it asks for
// manual placement around that photo.
struct PlanCase {
  const char* what;
  Stems selected;
  Stems taken;
  std::string example;
  bool renumber;
  bool missing;
  // Names on success, in the order of `selected`; otherwise the refusal text.
  std::variant<Stems, std::string> want;
};

const char kManualRenumber[] = "Use a numbered example without = to renumber.";
// Only placement by capture order needs the times, so a manual example passes with them missing.
const char kMissingTimes[] = "Assign missing capture times first, or use =042 for manual insertion.";
const char kSelectExample[] = "Select the example photo too. Enter its name without the extension.";
const char kNotNumbered[] = "Enter an existing numbered name.";
const char kExampleLetter[] = "Use a number without a letter.";
// Without an example, a series needs two selected stems with the same prefix and no letter.
// Wedding_042 and Wedding_042a do not make one.
const char kNoGroup[] = "Include numbered neighbours or type an existing stem such as 042.";
// Naming one member settles it: Wedding_041, new1, new2, Wedding_042 is refused with an empty
// example and planned with Wedding_041.
const char kSeveral[] = "Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.";
const char kManualOnly[] = "For manual placement select only the anchor and new photos.";
// Members must rise strictly along the selection, so 042 before 041 is refused, and so is 042
// twice.
const char kOrder[] =
    "Number order conflicts with capture time. Check clocks or use =042 with only the anchor and new photos.";
// Renumbering needs each number free and within the width. IMG_006 in use blocks 5, 6, 7, while
// IMG_006a does not; A_998, A_999 and one more photo would need 1000, four digits in a series of
// three.
const char kRange[] = "Number range occupied or too narrow. Include the complete series.";
// A new photo takes its letter from the member before it, so one that comes first has nothing to
// build on. Manual placement has no such need: newB, Wedding_041, newA become 041a, 041, 041b.
const char kNoAnchor[] = "Include the preceding photo or choose a manual anchor with =042.";
// After Wedding_042y the first new photo gets z and the second finds nothing left.
const char kNoSuffix[] = "No suffix available after this number.";
// Here the next member limits the choice: between Wedding_042 and Wedding_042a no letter sorts
// early enough.
const char kNoLetterBefore[] = "No free letter before the next photo. Use manual placement or renumber.";
// "Include a numbered photo." guards the case of no selected series member;
// the example (always selected) or a group of two always provides one.

TEST(PlanSequenceNames, ResultsAndMessages) {
  // New photos' stems here carry no trailing number: new1 and new2 would form
  // a series of their own ("new", width 1).
  const Stems insert4 = {"Wedding_041", "newA", "newB", "Wedding_042"};
  const Stems literal4 = {"Wedding_041", "new1", "new2", "Wedding_042"};
  // Renumbering counts up from the smallest member, wherever it stands: b, A_12, A_10 become A_10,
  // A_11, A_12. DSC_1234 is alone with its prefix and so counts as a new photo, not as a second
  // series.
  const Stems renum = {"IMG_005", "DSC_1234", "IMG_007"};
  // Letters are handed out in selection order and skip those in use: with 041a taken, newA and
  // newB get 041b and 041c. A taken stem counts only if prefix and digit count both agree, so
  // Wedding_41a and Wedding_0041a block nothing.
  const PlanCase cases[] = {
      {"insert between neighbours", insert4, {}, "", false, false,
       Stems{"Wedding_041", "Wedding_041a", "Wedding_041b", "Wedding_042"}},
      {"insert skips taken letters", insert4, {"Wedding_041a"}, "", false, false,
       Stems{"Wedding_041", "Wedding_041b", "Wedding_041c", "Wedding_042"}},
      {"taken stems of other series do not count", insert4, {"wedding_041a", "Wedding_41a", "Wedding_0041a"}, "",
       false, false, Stems{"Wedding_041", "Wedding_041a", "Wedding_041b", "Wedding_042"}},
      {"the last letter before the next member", {"Wedding_041", "Wedding_042y", "newA", "Wedding_043"}, {}, "", false,
       false, Stems{"Wedding_041", "Wedding_042y", "Wedding_042z", "Wedding_043"}},
      {"manual placement letters follow the selection order", {"newB", "Wedding_041", "newA"}, {}, "=Wedding_041",
       false, false, Stems{"Wedding_041a", "Wedding_041", "Wedding_041b"}},
      {"every leading = is stripped; manual ignores missing times", {"Wedding_042", "n"}, {"Wedding_042a"},
       "==Wedding_042", false, true, Stems{"Wedding_042", "Wedding_042b"}},
      {"renumber", renum, {}, "", true, false, Stems{"IMG_005", "IMG_006", "IMG_007"}},
      {"renumber: a taken letter does not block", renum, {"IMG_006a"}, "", true, false,
       Stems{"IMG_005", "IMG_006", "IMG_007"}},
      {"renumber from the smallest member", {"b", "A_12", "A_10"}, {}, "A_12", true, false,
       Stems{"A_10", "A_11", "A_12"}},

      {"numbered new stems need the example", literal4, {}, "Wedding_041", false, false,
       Stems{"Wedding_041", "Wedding_041a", "Wedding_041b", "Wedding_042"}},
      {"numbered new stems form a second series", literal4, {}, "", false, false, kSeveral},
      {"manual marker with renumber", renum, {}, "=IMG_005", true, true, kManualRenumber},
      {"missing capture time", {"Wedding_042", "newA"}, {}, "Wedding_042", false, true, kMissingTimes},
      {"missing capture time comes before the example check", {"newA"}, {}, "Wedding_050", false, true, kMissingTimes},
      {"example not selected", insert4, {}, "Wedding_050", false, false, kSelectExample},
      {"example not numbered", insert4, {}, "newA", false, false, kNotNumbered},
      {"example with a letter", {"Wedding_042a", "x"}, {}, "Wedding_042a", false, false, kExampleLetter},
      {"a lettered stem does not count for grouping", {"Wedding_042", "newA", "Wedding_042a"}, {}, "", false, false,
       kNoGroup},
      {"single stems do not group", {"Wedding_001", "DSC_0001", "newC"}, {}, "", false, false, kNoGroup},
      {"prefixes compare byte for byte", {"IMG_001", "img_002", "x"}, {}, "", false, false, kNoGroup},
      {"two series", {"Wedding_001", "Wedding_002", "DSC_0001", "DSC_0002"}, {}, "", false, false, kSeveral},
      {"manual placement with another member", {"Wedding_041", "Wedding_042", "newC"}, {}, "=Wedding_041", false,
       false, kManualOnly},
      {"members against capture order", {"Wedding_042", "Wedding_041"}, {}, "", false, false, kOrder},
      {"equal members", {"Wedding_042", "newC", "Wedding_042"}, {}, "Wedding_042", false, false, kOrder},
      {"renumber onto a taken number", renum, {"IMG_006"}, "", true, false, kRange},
      {"renumber past the width", {"A_998", "A_999", "n"}, {}, "", true, false, kRange},
      {"new photo before every member", {"newA", "Wedding_041", "Wedding_042"}, {}, "", false, false, kNoAnchor},
      {"no letter left after the anchor", {"Wedding_041", "Wedding_042y", "newA", "newB", "Wedding_043"}, {}, "",
       false, false, kNoSuffix},
      {"all letters taken", {"Wedding_041", "newA", "Wedding_042"},
       [] {
         Stems t;
         // Takes all 26 letters after 041, so the photo between 041 and 042 cannot be named.
         for (char c = 'a'; c <= 'z'; ++c) t.push_back(std::string("Wedding_041") + c);
         return t;
       }(),
       "", false, false, kNoSuffix},
      {"no letter before the next member", {"Wedding_042", "newA", "Wedding_042a"}, {}, "Wedding_042", false, false,
       kNoLetterBefore},
  };
  std::set<std::string> messages_seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Some rows break two rules to fix which is reported: the = marker with renumbering comes
    // before missing times, and missing times before an example that is not selected.
    auto got = plan_sequence_names(c.selected, c.taken, c.example, c.renumber, c.missing);
    if (std::holds_alternative<Stems>(c.want)) {
      // Fatal, since the names may be read only from a success and the text only from a refusal. A
      // wrong outcome therefore ends the whole table.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, std::get<Stems>(c.want));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
      messages_seen.insert(got.error());
    }
  }
  // One for each message constant above; repeats count once. A new message needs its own row and a
  // higher count.
  EXPECT_EQ(messages_seen.size(), 13u);
}

// Times are read as UTC and rounded down to the second, so -1 ms belongs to 23:59:59 of the day
// before and -1001 ms to 23:59:58. The year is padded to four characters including a minus sign,
// hence -001, and grows to five digits from 10000.
TEST(FormatCaptureStamp, Values) {
  struct Case {
    int64_t ms;
    const char* compact;
    const char* readable;
  } cases[] = {
      {0, "19700101_000000", "1970-01-01 00:00:00"},
      {-1, "19691231_235959", "1969-12-31 23:59:59"},
      {999, "19700101_000000", "1970-01-01 00:00:00"},
      {-1000, "19691231_235959", "1969-12-31 23:59:59"},
      {-1001, "19691231_235958", "1969-12-31 23:59:58"},
      {951782400000, "20000229_000000", "2000-02-29 00:00:00"},
      {951868799999, "20000229_235959", "2000-02-29 23:59:59"},
      {253402300800000, "100000101_000000", "10000-01-01 00:00:00"},
      {253402300799999, "99991231_235959", "9999-12-31 23:59:59"},
      {-62167219200001, "-0011231_235959", "-001-12-31 23:59:59"},
      {-62167219200000, "00000101_000000", "0000-01-01 00:00:00"},
      {1700000000123, "20231114_221320", "2023-11-14 22:13:20"},
  };
  for (const auto& c : cases) {
    CaptureStamp s = format_capture_stamp(c.ms);
    EXPECT_EQ(s.compact, c.compact) << c.ms;
    EXPECT_EQ(s.readable, c.readable) << c.ms;
  }
  // The extremes stay within range.
  EXPECT_FALSE(format_capture_stamp(INT64_MIN).compact.empty());
  // These lie about 292 million years from 1970, so only the absence of overflow or an empty
  // result matters, not the exact date.
  EXPECT_FALSE(format_capture_stamp(INT64_MAX).compact.empty());
}

}  // namespace
}  // namespace zs
