#pragma once
// The EXIF values an export copies, their TIFF entry lists and the writer of
// the little-endian EXIF (TIFF) block.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zs/imaging/exif_reader.hpp"

namespace zs {

struct ExifRational {
  uint32_t num = 0;
  uint32_t den = 0;
  friend bool operator==(const ExifRational&, const ExifRational&) = default;
};
struct ExifSRational {
  int32_t num = 0;
  int32_t den = 0;
  friend bool operator==(const ExifSRational&, const ExifSRational&) = default;
};
using ExifRational3 = std::array<ExifRational, 3>;

inline constexpr const char* kExportSoftware = "Zelnor Select";

struct ExportExifFields {
  std::optional<std::string> make, model, software, artist, copyright, image_description, date_time;
  std::optional<std::string> date_time_original, date_time_digitized, offset_time_original, sub_sec_time_original;
  std::optional<std::string> body_serial_number, lens_model, lens_serial_number;
  std::optional<ExifRational> exposure_time, f_number;
  std::optional<uint16_t> photographic_sensitivity;
  std::optional<uint32_t> recommended_exposure_index;
  std::optional<ExifSRational> exposure_bias_value;
  std::optional<ExifRational> focal_length;
  std::optional<uint16_t> focal_length_in_35mm_film, flash, metering_mode, white_balance, color_space;
  std::optional<uint32_t> pixel_x_dimension, pixel_y_dimension;
  std::optional<std::string> gps_latitude_ref;
  std::optional<ExifRational3> gps_latitude;
  std::optional<std::string> gps_longitude_ref;
  std::optional<ExifRational3> gps_longitude;
  std::optional<uint8_t> gps_altitude_ref;
  std::optional<ExifRational> gps_altitude;
  std::optional<ExifRational3> gps_time_stamp;
  std::optional<std::string> gps_date_stamp;
};

namespace exif_value {
struct Byte { std::vector<uint8_t> v; };
struct Ascii { std::string v; };
struct Short { uint16_t v; };
struct Long { uint32_t v; };
struct Rational { ExifRational v; };
struct Rational3 { ExifRational3 v; };
struct Undefined { std::vector<uint8_t> v; };
struct SRational { ExifSRational v; };
}  // namespace exif_value

using ExifValue = std::variant<exif_value::Byte, exif_value::Ascii, exif_value::Short, exif_value::Long,
                               exif_value::Rational, exif_value::Rational3, exif_value::Undefined,
                               exif_value::SRational>;

struct ExifEntry {
  uint16_t tag = 0;
  ExifValue value;
};

struct ExifIfdLists {
  std::vector<ExifEntry> primary, exif, gps;
};

enum class ExifIfdKind : uint8_t { primary, exif, gps };

std::optional<std::string> exif_text_field(const ExifData& exif, uint16_t tag, ExifIfdKind ifd);
std::optional<std::string> normalize_gps_ref(std::optional<std::string_view> text, char first, char second);
// Where one source keeps the export's tags, and the rules that differ by source.
struct ExportExifSource {
  enum class IsoRule : uint8_t {
    exif,  // 34855 first; a LONG above 65535 gives 65535 and moves to 34866
    cr3,   // non-zero 34855 below 65536, else it is 34866; a non-zero 34866 wins
  };
  std::function<const ExifField*(ExifIfdKind, uint16_t)> field;
  std::optional<std::string> (*text)(const ExifField*) = nullptr;
  IsoRule iso = IsoRule::exif;
  bool sub_sec_needs_original = true;  // SubSecTimeOriginal only beside DateTimeOriginal
  bool altitude_ref_exact = false;     // 1 stays 1, anything else is 0 (not the lowest bit)
};
// One walk over the export's tag table.
ExportExifFields read_export_exif_fields(const ExportExifSource& source);
ExportExifFields collect_export_exif_fields(const ExifData& exif);
ExifIfdLists collect_exif_ifd_entries(const ExportExifFields& fields);
// Appends one IFD and its out-of-line values; returns where the IFD starts in `buffer`.
size_t write_tiff_ifd(std::vector<uint8_t>& buffer, uint32_t base, std::vector<ExifEntry> entries);
std::vector<uint8_t> write_exif_block(const ExportExifFields& fields);

// The source EXIF of a photo for export: the file's own, a CR3/CRM file's CMT
// boxes, a RAW file's embedded preview, and a phone JPEG's APP4 names.
std::optional<ExportExifFields> build_export_exif(const std::filesystem::path& path);

}  // namespace zs
