/*
 * Plain value types that carry what is known about one photo: the file and size fields start out
 * empty or zero, while an optional field without a value says that the fact is absent, which
 * differs from an empty text or a zero.
 */
#pragma once
// The information-panel record of one photo and its histogram.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zs {

struct Histogram {
  std::vector<uint32_t> r;  // counts per level
  std::vector<uint32_t> g;
  std::vector<uint32_t> b;
  uint32_t peak = 0;
};

struct PhotoDetails {
  std::string fileName;
  std::string formatLabel;
  uint64_t fileSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double megapixels = 0;  // rounded to one decimal
  std::optional<uint32_t> bitDepth;
  std::optional<std::string> colorProfile;
  std::string histogramSource;
  std::optional<std::string> camera;
  std::optional<std::string> cameraMake;
  std::optional<std::string> cameraSerial;
  std::optional<std::string> lens;
  std::optional<std::string> shutterSpeed;
  std::optional<std::string> aperture;
  std::optional<std::string> iso;
  std::optional<std::string> focalLength;
  std::optional<std::string> exposureBias;
  std::optional<std::string> captureDate;
  // Signed, so a moment before the epoch can be held as a negative number.
  std::optional<int64_t> captureEpochMs;
  std::optional<Histogram> histogram;
};

}  // namespace zs
