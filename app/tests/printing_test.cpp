/*
 * Checks the arithmetic behind a print job, with fixed numbers standing in for the device: where a
 * photo lands on the page, how its pixels become bitmap rows, and how paper ids, margins, document
 * names and page ranges are read. A placement counts its source rows from the top, and
 * stretch_source_y turns that into an origin counted from the bottom. The tests share no state, so
 * their order does not matter.
 */
#include "zs/app/printing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zs {
namespace {

// The 600 dpi A4 device: 4960 × 7016 paper, 4760 × 6814 printable from (100, 100).
PrintPlacement on_a4(uint32_t w, uint32_t h, double margin, bool fill) {
  return compute_print_placement(w, h, 4960, 7016, 4760, 6814, 100, 100, 600, 600, margin, fill);
}

TEST(PrintPlacement, Cases) {
  struct Row {
    const char* what;
    PrintPlacement got, want;
  };
  // The first four numbers are the source crop, the last four the destination, measured from the
  // printable corner. A 1 cm margin is 236 dots at 600 dpi; less the 100 outside the printable
  // area that gives 136, and the box is 4960 - 2 × 236 = 4488 wide and 6544 high. Fit centres 2992
  // rows at 136 + (6544 - 2992) / 2 = 1912. Fill keeps 4000 × 4488 / 6544 = 2743 columns and cuts
  // half the rest, 1628, from the left.
  const Row rows[] = {
      {"fit, worked example", on_a4(6000, 4000, 1, false), {0, 0, 6000, 4000, 136, 1912, 4488, 2992}},
      {"fill, worked example", on_a4(6000, 4000, 1, true), {1628, 0, 2743, 4000, 136, 136, 4488, 6544}},
      // A margin wider than the printable area leaves a 1 × 1 box.
      {"fit, 20 cm", on_a4(6000, 4000, 20, false), {0, 0, 6000, 4000, 4624, 4624, 1, 1}},
      {"fill, 20 cm", on_a4(6000, 4000, 20, true), {1000, 0, 4000, 4000, 4624, 4624, 1, 1}},
      // 600 × 300 dpi: the box is 7.48 × 10.91 in, so the photo's height is 1496 rows, not 2992.
      {"fit, 600 x 300 dpi",
       compute_print_placement(6000, 4000, 4960, 3508, 4760, 3407, 100, 50, 600, 300, 1, false),
       {0, 0, 6000, 4000, 136, 956, 4488, 1496}},
      {"fill, 600 x 300 dpi",
       compute_print_placement(6000, 4000, 4960, 3508, 4760, 3407, 100, 50, 600, 300, 1, true),
       {1628, 0, 2743, 4000, 136, 68, 4488, 3272}},
      // A photo of the box's own aspect fills it whole in either mode.
      {"fill, equal aspects", on_a4(4488, 6544, 1, true), {0, 0, 4488, 6544, 136, 136, 4488, 6544}},
      // Zero sides count as one; the source stays inside 1 … max(side, 1).
      {"fill, width 0", on_a4(0, 1, 1, true), {0, 0, 1, 1, 136, 136, 4488, 6544}},
      {"fill, height 0", on_a4(6000, 0, 1, true), {2999, 0, 1, 1, 136, 136, 4488, 6544}},
      {"fit, 0 x 0", on_a4(0, 0, 1, false), {0, 0, 1, 1, 136, 1164, 4488, 4488}},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(PrintPlacement, StretchSourceYCountsFromTheBottom) {
  // 6001 rows cropped to 5832 leave 169: 84 above, 85 below.
  PrintPlacement p = on_a4(4000, 6001, 1, true);
  EXPECT_EQ(p.src_y, 84);
  // The box's aspect sets the crop: 4000 × 6544 / 4488 is 5832 whole rows.
  EXPECT_EQ(p.src_height, 5832);
  EXPECT_EQ(stretch_source_y(6001, p), 85);
  // An even remainder and an uncropped photo agree with the top-down origin.
  EXPECT_EQ(stretch_source_y(6000, on_a4(4000, 6000, 1, true)), on_a4(4000, 6000, 1, true).src_y);
  EXPECT_EQ(stretch_source_y(4000, on_a4(6000, 4000, 1, false)), 0);
}

TEST(PrintRows, DibRowsAndErrors) {
  // Each RGB triple turns into BGR, and the 3-byte row is padded to 4 because DIB rows end on a
  // 4-byte boundary. The top row stays first.
  auto one = rgb_to_dib_rows({1, 2, 3, 4, 5, 6}, 1, 2);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}));
  std::vector<uint8_t> four(4 * 2 * 3);
  for (size_t i = 0; i < four.size(); ++i) four[i] = static_cast<uint8_t>(i);
  auto rows = rgb_to_dib_rows(four, 4, 2);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 24u);  // 12-byte rows, no padding
  EXPECT_EQ((std::vector<uint8_t>(rows->begin() + 12, rows->begin() + 15)), (std::vector<uint8_t>{14, 13, 12}));
  // An empty buffer is also too small, so this text shows that overflow is checked before the
  // buffer's size.
  EXPECT_EQ(rgb_to_dib_rows({}, 4294967295u, 4294967295u).error(), "print image dimensions overflow");
  EXPECT_EQ(rgb_to_dib_rows(std::vector<uint8_t>(11), 2, 2).error(), "RGB buffer smaller than width * height * 3");
}

TEST(PrintPaper, Table) {
  struct Row {
    const char* id;
    PaperSpec want;
  };
  // Custom sizes are in tenths of a millimetre: 4 inches are 101.6 mm, hence 1016. Letter case
  // does not matter, and an empty or unknown id gets the same 9 as A4.
  const Row rows[] = {
      {"LETTER", {std::nullopt, std::nullopt, 1}}, {"Letter", {std::nullopt, std::nullopt, 1}},
      {"10X15", {1000, 1500, 256}},                {"4x6", {1016, 1524, 256}},
      {"a3", {std::nullopt, std::nullopt, 8}},     {"A6", {std::nullopt, std::nullopt, 70}},
      {" a4", {std::nullopt, std::nullopt, 9}},    {"a4 ", {std::nullopt, std::nullopt, 9}},
      {"", {std::nullopt, std::nullopt, 9}},       {"A7", {std::nullopt, std::nullopt, 9}},
  };
  for (const auto& r : rows) EXPECT_EQ(paper_spec_for_id(r.id), r.want) << '"' << r.id << '"';
}

TEST(PrintJobParts, MarginNameAndRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // A clamp alone would turn infinity into 8, so margins that are not finite take 1 cm instead;
  // finite ones are held to 0 … 8.
  EXPECT_EQ(print_margin_cm(std::nan("")), 1.0);
  EXPECT_EQ(print_margin_cm(inf), 1.0);
  EXPECT_EQ(print_margin_cm(-inf), 1.0);
  EXPECT_EQ(print_margin_cm(-3), 0.0);
  EXPECT_EQ(print_margin_cm(12), 8.0);
  EXPECT_EQ(print_margin_cm(2.5), 2.5);

  EXPECT_EQ(print_document_name({"/p/a.jpg"}), "Zelnor Select \u2014 a.jpg");
  EXPECT_EQ(print_document_name({"/"}), "Zelnor Select \u2014 Photo");
  // The count is of entries, not distinct paths: a.jpg is listed twice and still counts twice.
  EXPECT_EQ(print_document_name({"/p/a.jpg", "/p/b.jpg", "/p/a.jpg"}), "Zelnor Select \u2014 3 Photos");

  using R = std::pair<size_t, size_t>;
  EXPECT_EQ(print_page_range(5, std::nullopt), R(0, 4));
  // Pages come in counted from one and go out as inclusive indexes counted from zero.
  EXPECT_EQ(print_page_range(5, std::pair(2u, 3u)), R(1, 2));
  EXPECT_EQ(print_page_range(5, std::pair(4u, 9u)), R(3, 4));  // clipped to the last photo
  EXPECT_EQ(print_page_range(5, std::pair(0u, 0u)), R(0, 0));
  // A reversed range shrinks to its start page, so 3 to 1 prints index 2 alone.
  EXPECT_EQ(print_page_range(5, std::pair(3u, 1u)), R(2, 2));
  EXPECT_EQ(parse_page_range("2-3"), std::pair(2u, 3u));
  // A range without an end is not read as open-ended; it gives nullopt, which print_page_range
  // takes as all photos.
  EXPECT_EQ(parse_page_range("2-"), std::nullopt);
  EXPECT_EQ(parse_page_range("x"), std::nullopt);
}

}  // namespace
}  // namespace zs
