#pragma once
// Printing photos one per page: the paper table, where a photo lands on a
// device's page, the pixel rows handed to a device, and the print job a
// backend (the desktop's print dialog, or a test double) runs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/imaging/image.hpp"

namespace zs {

// A paper: its DEVMODE paper-size code and, for custom sizes, its width and
// length in tenths of a millimetre.
struct PaperSpec {
  std::optional<int16_t> custom_width;
  std::optional<int16_t> custom_length;
  int16_t paper_size = 9;
  friend bool operator==(const PaperSpec&, const PaperSpec&) = default;
};
inline constexpr int16_t kPaperLetter = 1;
inline constexpr int16_t kPaperA3 = 8;
inline constexpr int16_t kPaperA4 = 9;
inline constexpr int16_t kPaperA5 = 11;
inline constexpr int16_t kPaperA6 = 70;
inline constexpr int16_t kPaperUser = 256;

// ASCII capitals folded, nothing trimmed; anything unknown is A4.
PaperSpec paper_spec_for_id(std::string_view id);

// A source rectangle of the photo (origin at its top-left pixel) and the
// destination in device pixels (origin at the printable area's corner).
struct PrintPlacement {
  int32_t src_x = 0, src_y = 0, src_width = 0, src_height = 0;
  int32_t dest_x = 0, dest_y = 0, dest_width = 0, dest_height = 0;
  friend bool operator==(const PrintPlacement&, const PrintPlacement&) = default;
};

PrintPlacement compute_print_placement(uint32_t width, uint32_t height, int32_t physical_width,
                                       int32_t physical_height, int32_t printable_width,
                                       int32_t printable_height, int32_t offset_x, int32_t offset_y,
                                       double dpi_x, double dpi_y, double margin_cm, bool fill);

// The source rectangle's vertical position counted from the photo's bottom
// edge, as a bottom-up device blit takes it; never used where the source
// origin is the top row.
int32_t stretch_source_y(uint32_t height, const PrintPlacement& placement);

// Packed RGB rows to B, G, R rows each padded with zeros to a multiple of 4 bytes.
std::expected<std::vector<uint8_t>, std::string> rgb_to_dib_rows(const std::vector<uint8_t>& rgb, uint32_t width,
                                                                 uint32_t height);

// A device page as the placement measures it.
struct PrintDevice {
  int32_t physical_width = 0, physical_height = 0;
  int32_t printable_width = 0, printable_height = 0;
  int32_t offset_x = 0, offset_y = 0;
  double dpi_x = 72, dpi_y = 72;
};
PrintPlacement place_on_device(uint32_t width, uint32_t height, const PrintDevice& device, double margin_cm,
                               bool fill);

// One print job: the photos in page order and how to lay them out.
struct PrintJob {
  std::string document_name;
  std::vector<std::filesystem::path> paths;
  std::string paper_id;
  double margin_cm = 1.0;
  bool fill = false;
  bool rotate_to_fit = false;
  bool use_full_raw = false;
};
// Pages drawn, or a job the user cancelled.
struct PrintOutcome {
  uint64_t pages = 0;
  bool cancelled = false;
};
// The margin asked for: not finite → 1.0, else limited to 0 … 8 cm.
double print_margin_cm(double requested);
// "Zelnor Select — {name}" for one photo ("Photo" without a name), else
// "Zelnor Select — {n} Photos".
std::string print_document_name(const std::vector<std::filesystem::path>& paths);

// Runs a job to its end (dialog, every page); called off the main thread.
using PrintBackend = std::function<std::expected<PrintOutcome, std::string>(const PrintJob&)>;

inline constexpr std::string_view kNoPrintDeviceText = "Printer did not return a device context";
inline constexpr std::string_view kPrintDrawFailedText = "Drawing failed while printing page";
// "Print dialog error (code 0x{code:04X})".
std::string print_dialog_error(uint32_t code);

// The photo rendered for its page (the imaging error's text on failure);
// test builds: the seam point "print_render".
std::expected<Rgb8Image, std::string> render_print_page(const std::filesystem::path& path, bool full_raw);
// Rotate to fit turns a photo wider than tall to landscape; a square stays portrait.
inline bool print_landscape(uint32_t width, uint32_t height) { return width > height; }
// 0-based first and last photo of the pages from..to (1-based) of `count`.
std::pair<size_t, size_t> print_page_range(size_t count, std::optional<std::pair<uint32_t, uint32_t>> pages);
// "A-B" (test settings and tools): none when malformed.
std::optional<std::pair<uint32_t, uint32_t>> parse_page_range(std::string_view text);

// Test builds: the backend that ZS_TEST_SET print_backend=fake|fake_cancel
// chooses, logging each call; none otherwise.
std::optional<PrintBackend> test_print_backend(std::function<void(const nlohmann::json& call)> log);

}  // namespace zs
