/*
 * Plain value types that carry one export job from the interface to the batch planning and
 * workers; they hold no logic and check no ranges, so consumers must do so.
 */
#pragma once
// One export job as the web interface sends it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zs/imaging/color_space.hpp"

namespace zs {

enum class ExportFormat : uint8_t { jpg, png, tiff8, tiff16, webp };
enum class ResizeMode : uint8_t { original, longEdge, width, height, fitBox };
enum class TiffCompressionMode : uint8_t { none, lzw, zip };
enum class RawExportSource : uint8_t { embeddedJpeg, convertRaw };

// `folderName` inside `shootDir`.
struct ExportDestShootExport {
  std::string shootDir;
  std::string folderName;
  bool operator==(const ExportDestShootExport&) const = default;
};
// `subdirName` inside each source photo's own folder.
struct ExportDestPerPhotoSubdir {
  std::string subdirName;
  bool operator==(const ExportDestPerPhotoSubdir&) const = default;
};
// The folder `path`.
struct ExportDestCustom {
  std::string path;
  bool operator==(const ExportDestCustom&) const = default;
};
using ExportDestMode = std::variant<ExportDestShootExport, ExportDestPerPhotoSubdir, ExportDestCustom>;

struct ExportRequest {
  std::vector<std::string> photoPaths;
  // The active alternative decides how the folder is found. A default-made request holds the first
  // one, ExportDestShootExport, with both strings empty.
  ExportDestMode destination;
  ExportFormat format = ExportFormat::jpg;
  uint8_t quality = 0;
  bool webpLossless = false;
  TiffCompressionMode tiffCompression = TiffCompressionMode::none;
  TargetColorSpace colorSpace = TargetColorSpace::srgb;
  ResizeMode resizeMode = ResizeMode::original;
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  bool allowEnlarging = false;
  RawExportSource rawSource = RawExportSource::embeddedJpeg;
  bool copyExifGps = false;
  bool useSequence = false;
  std::string sequencePrefix;
  uint32_t sequenceStart = 0;
  bool automaticDigits = false;
  bool extraLeadingZero = false;
  // Optional so that an unset count stays distinct from an explicit 0.
  std::optional<uint8_t> customDigits;  // none: 3 digits
  // Compares member by member, so a new field joins in by itself but needs its own ==. Two
  // destinations of different kinds are unequal even when their text matches.
  bool operator==(const ExportRequest&) const = default;
};

}  // namespace zs
