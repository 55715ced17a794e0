#pragma once
// Private to the system decoder layer: the first frame of a file as one codec
// read it, before colour handling, scaling and conversion.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zs {
struct PhotoSource;
}

namespace zs::wic {

// Platform result codes and their texts.
inline constexpr uint32_t kComponentNotFound = 0x88982F50;
inline constexpr uint32_t kBadHeader = 0x88982F61;
inline constexpr uint32_t kBadImage = 0x88982F60;
inline constexpr uint32_t kUnspecified = 0x80004005;
std::string platform_text(uint32_t code);

struct Failure {
  // stopped: the helper process decoding the file died, timed out or broke
  // its protocol.
  enum Stage { decoder, pixels, zero_size, stopped } stage = decoder;
  uint32_t code = kUnspecified;
  std::string detail;  // the codec's own message, logged
  // A stream that is well formed but holds no picture (a JPEG of its EXIF block only).
  bool no_picture = false;
};

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colors = 3;          // 1 grey, 3 RGB, 4 CMYK
  bool alpha = false;
  bool cmyk_inverted = false;  // stored CMYK values inverted (Adobe JPEG)
  uint8_t bits = 8;            // 8 or 16, native-endian samples
  std::vector<uint8_t> data;   // rows back to back, colors + alpha samples per pixel
  std::optional<std::vector<uint8_t>> profile;  // from a profile-type colour context
  uint32_t exif_color_space = 0;                // EXIF ColorSpace, 0 when none
  std::string format;                           // native pixel format name
  std::string codec;
  // When set, `data` stays empty and rows are read on demand, in increasing order
  // (a stripped TIFF feeds the scaler as it is read).
  std::function<bool(uint32_t y, uint8_t* row)> read_row;
  // Bytes a pixel the codec holds while it decodes, when more than the frame's
  // own (libtiff's RGBA reader: 4): what the decode limit counts.
  uint32_t decode_bytes_per_pixel = 0;

  uint32_t channels() const { return colors + (alpha ? 1 : 0); }
};

struct Source {
  int fd = -1;
  std::filesystem::path path;
  uint64_t size = 0;
  std::vector<uint8_t> head;  // first bytes, up to 64
  std::span<const uint8_t> bytes;  // the whole file, when it is already in memory
  PhotoSource* photo = nullptr;    // the open photo the descriptor belongs to, if any
};

// Optional long edge: a codec that can shrink while decoding may return a frame
// whose sides are at least the fitted size (never below it).
struct Request {
  bool pixels = true;
  std::optional<std::pair<uint32_t, uint32_t>> min_size;
};

using FrameResult = std::expected<Frame, Failure>;

FrameResult read_tiff(const Source& src, const Request& req);
FrameResult read_heif(const Source& src, const Request& req);
FrameResult read_jxl(const Source& src, const Request& req);
FrameResult read_jxr(const Source& src, const Request& req);
FrameResult read_ico(const Source& src, const Request& req);
FrameResult read_jpeg(const Source& src, const Request& req);
FrameResult read_general(const Source& src, const Request& req);

// Whole file (refused above 256 MiB).
std::optional<std::vector<uint8_t>> read_all(const Source& src);
inline std::string format_name(uint8_t colors, bool alpha, uint8_t bits) {
  if (colors == 1) return alpha ? (bits == 16 ? "64bppRGBA" : "32bppBGRA") : (bits == 16 ? "16bppGray" : "8bppGray");
  if (colors == 4) return alpha ? (bits == 16 ? "80bppCMYKAlpha" : "40bppCMYKAlpha") : (bits == 16 ? "64bppCMYK" : "32bppCMYK");
  return alpha ? (bits == 16 ? "64bppRGBA" : "32bppRGBA") : (bits == 16 ? "48bppRGB" : "24bppRGB");
}
// EXIF ColorSpace (1 or 2) of the file, else 0.
uint32_t exif_color_space_of(const Source& src);

inline Failure header_failure(std::string detail) { return {Failure::decoder, kBadHeader, std::move(detail)}; }
inline Failure pixel_failure(std::string detail) { return {Failure::pixels, kBadImage, std::move(detail)}; }

}  // namespace zs::wic
