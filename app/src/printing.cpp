/*
 * Works out where a photo lands on a printed page, which pages to print, and how the pixels must
 * be laid out for a device-independent bitmap. Sizes and offsets are widened to 64 bits, or to
 * double for the ratios, and saturated to 32 bits only when stored in the result. In the fake
 * backend, a job passes through paper lookup, page range, rendering, placement and row conversion
 * for each photo, and the first failing photo ends the job. That backend exists only in test
 * builds and logs its steps as JSON instead of driving a printer.
 */
#include "zs/app/printing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "zs/core/path_key.hpp"
#include "zs/imaging/render.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

// Halves away from zero, saturated to 32 bits; NaN is 0.
int64_t nearest(double v) {
  // NaN fails both range comparisons below, so it has to be caught before the cast.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Converting an out-of-range double to an integer is undefined, so the limits are tested first.
  // The result stays 64-bit so that callers can subtract and add without overflow.
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(r);
}

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Matches without regard to ASCII case, so "A4" finds the "a4" row. An unknown or empty id gives a
// default PaperSpec rather than an error.
PaperSpec paper_spec_for_id(std::string_view id) {
  std::string key(id);
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Row {
    std::string_view id;
    PaperSpec spec;
  };
  // Custom sizes are width then length in tenths of a millimetre. "4x6" is in inches, 4 * 254 =
  // 1016 and 6 * 254 = 1524, while "10x15" is in centimetres, 1000 and 1500. The named papers
  // leave both custom fields empty.
  static const Row rows[] = {
      {"a3", {std::nullopt, std::nullopt, kPaperA3}},
      {"a4", {std::nullopt, std::nullopt, kPaperA4}},
      {"a5", {std::nullopt, std::nullopt, kPaperA5}},
      {"a6", {std::nullopt, std::nullopt, kPaperA6}},
      {"letter", {std::nullopt, std::nullopt, kPaperLetter}},
      {"4x6", {1016, 1524, kPaperUser}},
      {"5x7", {1270, 1778, kPaperUser}},
      {"10x15", {1000, 1500, kPaperUser}},
      {"13x18", {1300, 1800, kPaperUser}},
  };
  for (const auto& r : rows)
    if (r.id == key) return r.spec;
  return PaperSpec{};
}

// The destination is relative to the printable area, but the margin is measured from the paper
// edge, so the part the printer already leaves blank is deducted. With fill the photo is cropped
// to cover the whole box; without it the whole photo is shrunk or enlarged to fit and centred.
PrintPlacement compute_print_placement(uint32_t width, uint32_t height, int32_t physical_width,
                                       int32_t physical_height, int32_t printable_width,
                                       int32_t printable_height, int32_t offset_x, int32_t offset_y,
                                       double dpi_x, double dpi_y, double margin_cm, bool fill) {
  // Zero image sides and empty printable areas become one, which keeps the divisions below
  // defined.
  const int64_t w = width == 0 ? 1 : width;
  const int64_t h = height == 0 ? 1 : height;
  const int64_t pw = std::max<int64_t>(printable_width, 1);
  const int64_t ph = std::max<int64_t>(printable_height, 1);
  const int64_t paper_w = std::max<int64_t>(physical_width, pw);
  const int64_t paper_h = std::max<int64_t>(physical_height, ph);
  // fmax returns the other operand when one is NaN, so a NaN resolution becomes 72 and a NaN
  // margin becomes 0.
  const double dx = std::fmax(dpi_x, 72.0);
  const double dy = std::fmax(dpi_y, 72.0);
  const double inches = std::fmax(margin_cm, 0.0) / 2.54;
  const int64_t mx = nearest(dx * inches);
  const int64_t my = nearest(dy * inches);

  const int64_t left = offset_x, top = offset_y;
  // What remains of the paper beyond the printable area on the far side, which can differ from the
  // near offset.
  const int64_t right = std::max<int64_t>(paper_w - offset_x - pw, 0);
  const int64_t bottom = std::max<int64_t>(paper_h - offset_y - ph, 0);
  // Example: 1 cm at 600 dpi is 236 pixels. With an offset of 100 the inset is 136, and a margin
  // smaller than the offset gives 0, since the hardware margin is already wider.
  const int64_t left_inset = std::max<int64_t>(mx - left, 0);
  const int64_t top_inset = std::max<int64_t>(my - top, 0);
  const int64_t right_inset = std::max<int64_t>(mx - right, 0);
  const int64_t bottom_inset = std::max<int64_t>(my - bottom, 0);

  int64_t x = left_inset, y = top_inset;
  // Margins that use up the whole area still leave a box of one pixel.
  const int64_t bw = std::max<int64_t>(pw - left_inset - right_inset, 1);
  const int64_t bh = std::max<int64_t>(ph - top_inset - bottom_inset, 1);

  const double a = static_cast<double>(w) / static_cast<double>(h);
  // The box ratio is taken in inches, not pixels, so a printer with different horizontal and
  // vertical resolutions does not distort the photo.
  const double b = (static_cast<double>(bw) / dx) / std::fmax(static_cast<double>(bh) / dy, 0.000001);

  PrintPlacement p;
  if (fill) {
    int64_t sw, sh;
    // The upper limits count a zero side as one, so the range is never empty.
    if (a > b) {
      // The photo is wider than the box, so its full height is kept and the sides are cropped. A
      // 6000x4000 photo in a 4488x6544 box at equal dpi has b = 0.6858, giving a source width of
      // 2743.
      sw = std::clamp<int64_t>(nearest(b * static_cast<double>(h)), 1, std::max<int64_t>(width, 1));
      sh = h;
    } else {
      sw = w;
      sh = std::clamp<int64_t>(nearest(static_cast<double>(w) / b), 1, std::max<int64_t>(height, 1));
    }
    // Centres the crop, here (6000 - 2743) / 2 = 1628. For a zero width the difference is -1,
    // which integer division truncates to 0.
    p.src_x = saturate((static_cast<int64_t>(width) - sw) / 2);
    p.src_y = saturate((static_cast<int64_t>(height) - sh) / 2);
    p.src_width = saturate(sw);
    p.src_height = saturate(sh);
    p.dest_x = saturate(x);
    p.dest_y = saturate(y);
    p.dest_width = saturate(bw);
    p.dest_height = saturate(bh);
    return p;
  }
  int64_t dw, dh;
  // The side that hits the box first takes its full length and the other follows from the ratio.
  // The same 6000x4000 photo gets 4488 by 2992. The lower clamp keeps a very long, thin photo at
  // least one pixel thick.
  if (a > b) {
    dw = bw;
    dh = std::clamp<int64_t>(nearest(dy * (static_cast<double>(bw) / dx) / a), 1, bh);
  } else {
    dh = bh;
    dw = std::clamp<int64_t>(nearest(dx * (static_cast<double>(bh) / dy) * a), 1, bw);
  }
  x += (bw - dw) / 2;
  y += (bh - dh) / 2;
  p.src_x = 0;
  p.src_y = 0;
  p.src_width = saturate(w);
  p.src_height = saturate(h);
  p.dest_x = saturate(x);
  p.dest_y = saturate(y);
  p.dest_width = saturate(dw);
  p.dest_height = saturate(dh);
  return p;
}

// Converts the crop's top-based position to the number of rows below it, for a source origin at
// the bottom. With height 4001, src_y 500 and src_height 3000 the answer is 501, so src_y cannot
// simply be reused when the halves are uneven.
int32_t stretch_source_y(uint32_t height, const PrintPlacement& placement) {
  return saturate(std::max<int64_t>(
      static_cast<int64_t>(height) - placement.src_y - placement.src_height, 0));
}

// Swaps RGB to BGR and pads each row to a multiple of four bytes, keeping the rows in their input
// order. A buffer longer than needed is accepted and its tail ignored; a shorter one is an error,
// checked before any pixel is read.
std::expected<std::vector<uint8_t>, std::string> rgb_to_dib_rows(const std::vector<uint8_t>& rgb, uint32_t width,
                                                                 uint32_t height) {
  uint64_t row = 0, needed = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(width), uint64_t{3}, &row) ||
      __builtin_mul_overflow(row, static_cast<uint64_t>(height), &needed))
    return std::unexpected(std::string("print image dimensions overflow"));
  if (rgb.size() < needed) return std::unexpected(std::string("RGB buffer smaller than width * height * 3"));
  // Rounds up to four bytes: a width of 5 has 15 bytes of pixels and a stride of 16.
  const uint64_t stride = (row + 3) & ~uint64_t{3};
  uint64_t total = 0;
  if (__builtin_mul_overflow(stride, static_cast<uint64_t>(height), &total) ||
      total > std::numeric_limits<size_t>::max())
    return std::unexpected(std::string("DIB stride overflow"));
  // Zero filling also sets the padding bytes, which the loop never writes.
  std::vector<uint8_t> out(static_cast<size_t>(total), 0);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = rgb.data() + y * row;
    uint8_t* dst = out.data() + y * stride;
    for (uint64_t x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return out;
}

PrintPlacement place_on_device(uint32_t width, uint32_t height, const PrintDevice& d, double margin_cm, bool fill) {
  return compute_print_placement(width, height, d.physical_width, d.physical_height, d.printable_width,
                                 d.printable_height, d.offset_x, d.offset_y, d.dpi_x, d.dpi_y, margin_cm, fill);
}

// Infinite and NaN requests fall back to 1 cm; finite ones are held between 0 and 8 cm.
double print_margin_cm(double requested) {
  if (!std::isfinite(requested)) return 1.0;
  return std::clamp(requested, 0.0, 8.0);
}

// A single path without a file name is shown as "Photo". An empty list takes the plural form with
// a count of 0.
std::string print_document_name(const std::vector<std::filesystem::path>& paths) {
  if (paths.size() == 1) {
    std::string name = paths[0].has_filename() ? path_to_string_lossy(paths[0].filename()) : std::string();
    return "Zelnor Select \u2014 " + (name.empty() ? std::string("Photo") : name);
  }
  return fmt::format("Zelnor Select \u2014 {} Photos", paths.size());
}

std::string print_dialog_error(uint32_t code) { return fmt::format("Print dialog error (code 0x{:04X})", code); }

std::expected<Rgb8Image, std::string> render_print_page(const std::filesystem::path& path, bool full_raw) {
  try {
    // Test builds: print_render_delay_ms orders checks against a page being rendered.
    seams::named_hit("print_render", path.filename().string());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto image = render_print_image(path, full_raw);
  if (!image) return std::unexpected(image.error().to_string());
  return std::move(*image);
}

// Turns an optional one-based, inclusive page range into zero-based, inclusive indices. An empty
// job also yields {0, 0}, the same as a job with one page, so callers must check the count
// themselves.
std::pair<size_t, size_t> print_page_range(size_t count, std::optional<std::pair<uint32_t, uint32_t>> pages) {
  if (count == 0) return {0, 0};
  if (!pages) return {0, count - 1};
  // Page 0 counts as page 1, and a reversed range such as 5-2 shrinks to page 5. A range past the
  // end lands on the last page: 5-9 of 3 gives {2, 2}.
  size_t from = std::max<uint32_t>(pages->first, 1);
  size_t to = std::max<size_t>(from, pages->second);
  return {std::min(from, count) - 1, std::min(to, count) - 1};
}

// Splits at the first dash and requires both sides to be wholly numeric. "3-", "1-2-3" and numbers
// beyond 32 bits give nullopt; the order of the two numbers is left to print_page_range.
std::optional<std::pair<uint32_t, uint32_t>> parse_page_range(std::string_view text) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  uint32_t a = 0, b = 0;
  auto one = text.substr(0, dash), two = text.substr(dash + 1);
  auto r1 = std::from_chars(one.data(), one.data() + one.size(), a);
  auto r2 = std::from_chars(two.data(), two.data() + two.size(), b);
  if (r1.ec != std::errc() || r1.ptr != one.data() + one.size() || r2.ec != std::errc() ||
      r2.ptr != two.data() + two.size() || one.empty() || two.empty())
    return std::nullopt;
  return std::make_pair(a, b);
}

#if ZS_TEST_SEAMS
namespace {

// The device of a 600 dpi A4 printer with 100-pixel hard margins, turned for landscape.
PrintDevice fake_device(bool landscape) {
  PrintDevice d{4960, 7016, 4760, 6814, 100, 100, 600, 600};
  // Only the sizes need swapping, because the offsets and resolutions are the same on both axes.
  if (landscape) {
    std::swap(d.physical_width, d.physical_height);
    std::swap(d.printable_width, d.printable_height);
  }
  return d;
}

std::expected<PrintOutcome, std::string> fake_print(const PrintJob& job, bool cancel,
                                                    const std::function<void(const nlohmann::json&)>& log) {
  PaperSpec spec = paper_spec_for_id(job.paper_id);
  const size_t count = job.paths.size();
  nlohmann::json custom = nullptr;
  if (spec.custom_width && spec.custom_length) custom = {*spec.custom_width, *spec.custom_length};
  log({{"call", "dialog"},
       {"document", job.document_name},
       {"pages", std::min<size_t>(count, 65535)},
       {"paperSize", spec.paper_size},
       {"custom", custom}});
  if (cancel) {
    log({{"call", "cancelled"}});
    return PrintOutcome{0, true};
  }
  std::optional<std::pair<uint32_t, uint32_t>> pages;
  // Text that does not parse leaves the range empty, which selects all pages.
  if (auto text = seams::test_value("print_pages")) pages = parse_page_range(*text);
  auto [first, last] = print_page_range(count, pages);
  uint64_t printed = 0;
  // The second condition stops an empty job, whose range is still {0, 0}.
  for (size_t i = first; i <= last && i < count; ++i) {
    auto image = render_print_page(job.paths[i], job.use_full_raw);
    auto abort = [&](const std::string& why) {
      log({{"call", "abort"}, {"photo", i + 1}, {"error", why}});
      return std::unexpected(why);
    };
    if (!image) return abort(image.error());
    std::string orientation = "dialog";
    bool landscape = false;
    // Orientation is chosen for each photo, and the placement is computed on the device already
    // turned that way.
    if (job.rotate_to_fit) {
      landscape = print_landscape(image->width, image->height);
      orientation = landscape ? "landscape" : "portrait";
    }
    PrintPlacement p = place_on_device(image->width, image->height, fake_device(landscape), job.margin_cm, job.fill);
    // The converted rows are not logged; the call is here so that a conversion error aborts the
    // job.
    auto bits = rgb_to_dib_rows(image->pixels, image->width, image->height);
    if (!bits) return abort(bits.error());
    log({{"call", "page"},
         {"photo", i + 1},
         {"path", job.paths[i].string()},
         {"image", {image->width, image->height}},
         {"orientation", orientation},
         {"source", {p.src_x, p.src_y, p.src_width, p.src_height}},
         {"dest", {p.dest_x, p.dest_y, p.dest_width, p.dest_height}},
         {"ySrc", stretch_source_y(image->height, p)}});
    ++printed;
  }
  log({{"call", "end"}, {"pages", printed}});
  return PrintOutcome{printed, false};
}

}  // namespace

// Gives a backend only when the test value is "fake" or "fake_cancel". The mode is read once here,
// so changing the value later does not affect a backend already made.
std::optional<PrintBackend> test_print_backend(std::function<void(const nlohmann::json&)> log) {
  auto mode = seams::test_value("print_backend");
  if (!mode || (*mode != "fake" && *mode != "fake_cancel")) return std::nullopt;
  bool cancel = *mode == "fake_cancel";
  return PrintBackend([cancel, log = std::move(log)](const PrintJob& job) { return fake_print(job, cancel, log); });
}
#else
std::optional<PrintBackend> test_print_backend(std::function<void(const nlohmann::json&)>) { return std::nullopt; }
#endif

}  // namespace zs
