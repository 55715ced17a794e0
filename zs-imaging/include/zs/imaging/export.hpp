#pragma once
// One source photo to one finished export file: the output folder and name
// rules, the size limits, the never-overwriting writer, the per-photo pipeline
// and its 16-bit TIFF road.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/export_request.hpp"
#include "zs/imaging/image.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint64_t kExportMaxPixels = 200'000'000;
inline constexpr uint32_t kExportWebpMaxSide = 16383;
inline constexpr size_t kSequencePrefixMaxChars = 180;
inline constexpr uint32_t kExportMaxCollisionSuffix = 9999;

// Where the output of `source` goes; never fails, creates nothing.
fs::path export_output_folder(const ExportDestMode& destination, const fs::path& source);
// The folder names of the destination must each be one path component; the
// message names the refused one as given.
std::optional<std::string> validate_export_destination(const ExportDestMode& destination);
// None when acceptable, else the message.
std::optional<std::string> validate_sequence_prefix(std::string_view prefix);
// Encode errors for an empty size, above 200 MP, or a WebP side above 16383.
ImagingResult<void> check_export_target_size(ExportFormat format, uint32_t width, uint32_t height);

// The temporary name of one attempt: ".korvid-export-{pid}-{nonce}.partial".
std::string export_temp_name(uint64_t nonce);
// Writes the bytes to a fresh temporary file in `folder` (created with its
// parents), flushes it, then moves it without replacing to "{stem}.{ext}" or
// the first free "{stem} ({n}).{ext}"; returns the path written.
ImagingResult<fs::path> write_export_file_atomically(const fs::path& folder, std::string_view stem,
                                                     std::string_view ext, std::span<const uint8_t> bytes);

// "jpg", "png", "tif" or "webp".
std::string_view export_extension(ExportFormat format);
// The resize rule on an upright source size.
std::pair<uint32_t, uint32_t> export_output_size(const ExportRequest& request, uint32_t width, uint32_t height);

// Seconds spent in each stage of one export, for benchmarks.
struct ExportStageTimes {
  double decode = 0, resize = 0, color = 0, encode = 0, write = 0;
};

// The whole 16-bit TIFF of `source`: its own decode chain at 16 bits, resize,
// colour conversion, encoding and the profile and EXIF embedded. Writes nothing.
ImagingResult<std::vector<uint8_t>> write_tiff_export(const fs::path& source, const ExportRequest& request,
                                                      std::optional<ExportExifFields> exif,
                                                      ExportStageTimes* times = nullptr);

// The finished file of `source` written into `folder` under `stem` (or the
// first free collision name); nothing is written before the last step.
ImagingResult<fs::path> export_one_photo(const fs::path& source, const fs::path& folder, std::string_view stem,
                                         const ExportRequest& request, ExportStageTimes* times = nullptr);

}  // namespace zs
