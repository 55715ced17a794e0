/*
 * Checks how a free text is matched against the photo names in view. The result holds the tokens
 * taken as file references, in text order and in their own spelling, each with the indexes of the
 * names it selects. A token with an empty index list looked like a reference but matched nothing;
 * a quantity or a plain range is left out altogether.
 */
#include "zs/core/folder_photos.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

using Names = std::vector<std::string>;
using Matches = std::vector<NameListMatch>;

TEST(MatchFilenameList, Cases) {
  const Names three = {"IMG_0042.CR3", "IMG_0043.jpg", "DSC_0042.NEF"};
  // In the first row 12 is dropped because of the "x" after it, 42 equals 0042 by value and
  // selects names 0 and 2, and IMG_0043 selects name 1 by its stem. Numbers compare by value but
  // repeats by spelling: "007" and "7" both stay, a second "7" does not.
  struct Case {
    const char* what;
    Names names;
    std::string text;
    Matches want;
  } cases[] = {
      {"numbers, names, stems and a quantity", three, "12 x, 42; img_0043.JPG and IMG_0043",
       {{"42", {0, 2}}, {"img_0043.JPG", {1}}, {"IMG_0043", {1}}}},
      {"a JPEG name selects its RAW among the stem's photos", {"IMG_0042.CR3", "IMG_0042.tif"}, "IMG_0042.jpg",
       {{"IMG_0042.jpg", {0}}}},
      {"a JPEG name with no RAW in view", {"IMG_0042.tif"}, "IMG_0042.jpg", {{"IMG_0042.jpg", {}}}},
      {"other photo names that are not in view", three, "IMG_0042.png", {{"IMG_0042.png", {}}}},
      {"file-like token not in view", three, "Wedding-12b", {{"Wedding-12b", {}}}},
      {"zeros alone are number 0", {"A_0000.jpg", "B_100.jpg", "C_00.jpg", "D.jpg"}, "0000", {{"0000", {0, 2}}}},
      {"007 and 7 are two tokens; a second 7 is skipped", {"X_007.jpg", "Y_7.jpg"}, "007 7 7",
       {{"007", {0, 1}}, {"7", {0, 1}}}},
      {"a number no name carries", three, "99", {{"99", {}}}},
      {"ranges are not expanded", three, "12-15", {}},
      {"range with a letter", three, "IMG_12-15", {{"IMG_12-15", {}}}},
      {"range that is a stem in view", {"IMG_12-15.jpg"}, "IMG_12-15", {{"IMG_12-15", {0}}}},
      {"quoted name with spaces in view", {"My Photo 1.jpg", "P_1.jpg"}, "\"My Photo 1.jpg\"",
       {{"My Photo 1.jpg", {0}}}},
      {"quoted name with spaces not in view", {"P_1.jpg"}, "  “My Photo 1.jpg”  ", {{"1.jpg", {}}}},
      {"Lithuanian quantity word", {"IMG_3.jpg", "IMG_5.jpg"}, "5 3 kopijų", {{"5", {1}}}},
      {"a quantity number still counts later", {"IMG_3.jpg"}, "3 pcs\n3", {{"3", {0}}}},
      {"the quantity word must be on the same line", {"IMG_3.jpg"}, "3\nx", {{"3", {0}}}},
      {"CRLF lines", {"IMG_1.jpg", "IMG_2.jpg"}, "IMG_1.jpg\r\n2\r\n", {{"IMG_1.jpg", {0}}, {"2", {1}}}},
      {"dots at token ends are removed", {"IMG_1.jpg"}, "see img_1.jpg...", {{"img_1.jpg", {0}}}},
      {"non-ASCII letters make a file-like token", {}, "Vestuvės_12", {{"Vestuvės_12", {}}}},
      {"whole line in another case", {"My Photo 1.jpg"}, "MY PHOTO 1.JPG", {{"MY PHOTO 1.JPG", {0}}}},
      {"a stem shared by several names", {"IMG_5.CR3", "IMG_5.jpg"}, "img_5", {{"img_5", {0, 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_filename_list(c.names, c.text), c.want) << c.what;
}

TEST(MatchFilenameList, TokensSplitAtEveryOtherCharacter) {
  // Unicode digits count as token characters; invalid bytes separate tokens.
  Names names = {"IMG_0042.CR3"};
  // The literal is split after \xff because the hex escape would otherwise swallow the digits 42.
  // The invalid byte parts the two tokens, and the Arabic digit at the end yields no entry.
  auto got = match_filename_list(names, "IMG_0042\xff" "42,٣");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (NameListMatch{"IMG_0042", {0}}));
  EXPECT_EQ(got[1], (NameListMatch{"42", {0}}));
}

}  // namespace
}  // namespace zs
