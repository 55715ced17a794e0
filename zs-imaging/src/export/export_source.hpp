#pragma once
// Pieces of the export pipeline shared by its 8-bit and 16-bit roads.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "zs/imaging/color_space.hpp"
#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/image.hpp"

namespace zs {

// Adds the time since the last mark to a stage, when timing is asked for.
class StageClock {
 public:
  explicit StageClock(bool on) : on_(on), last_(on ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  void mark(double* stage) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    *stage += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point last_;
};

// A RAW file's full-size embedded JPEG, decoded and turned upright.
struct ExportPreview {
  Rgb8Image image;
  std::optional<std::vector<uint8_t>> profile;  // the JPEG's ICC_PROFILE segments
  TargetColorSpace assumed = TargetColorSpace::srgb;
};
ImagingResult<ExportPreview> decode_export_preview(const std::filesystem::path& source);

// The source space read from the file's metadata when it embeds no profile.
TargetColorSpace assumed_color_space(const std::filesystem::path& source);
// Output size and ColorSpace (1 for sRGB, else 65535) of the carried EXIF.
void set_export_exif_output(ExportExifFields& fields, uint32_t width, uint32_t height, TargetColorSpace space);
// Io when unreadable; Decode "source photo is not a regular file" for folders and links.
ImagingResult<void> check_export_source(const std::filesystem::path& source);

}  // namespace zs
