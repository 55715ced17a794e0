#pragma once
// In-memory JPEG probing and TIFF orientation for embedded previews. These three
// functions use only the C++ standard library (no I/O, no logging) and throw
// nothing, so they can be compiled into the thumbnail plug-in unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zs {

// One JPEG preview found inside a camera file.
struct EmbeddedPreview {
  std::vector<uint8_t> jpeg;  // exactly one stream, FF D8 … FF D9
  uint32_t width = 0;         // as stored, before orientation
  uint32_t height = 0;
  uint32_t orientation = 0;   // EXIF 1..8, or 0 when unknown
};

// Measurement of one JPEG stream.
struct JpegProbe {
  uint64_t end = 0;  // bytes from the stream's start through its EOI marker
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 0;  // from the stream's own EXIF block, else 0
};

// Strict structural check of the JPEG stream at the start of `bytes`.
std::optional<JpegProbe> probe_jpeg(std::span<const uint8_t> bytes) noexcept;

// Orientation (1..8) of the first directory of the TIFF structure at the start of `bytes`.
std::optional<uint32_t> tiff_orientation(std::span<const uint8_t> bytes) noexcept;

// The orientation to show a preview with. Its own 2..8 holds. Otherwise the file's
// (from `file_orientation()`, read only when needed) decides when the preview carries
// none, or when the preview says 1 but is stored landscape and the file's turns it a
// quarter (5..8): cameras write 1 into previews they never rotated. 0 when neither
// knows. Used by the preview finder and the imaging road alike.
template <class FileOrientation>
uint32_t preview_orientation(uint32_t own, uint32_t width, uint32_t height, FileOrientation&& file_orientation) {
  if (own >= 2 && own <= 8) return own;
  if (own > 8) own = 1;
  if (own == 0) {
    const std::optional<uint32_t> f = file_orientation();
    return f && *f >= 1 && *f <= 8 ? *f : 0;
  }
  if (width <= height) return own;
  const std::optional<uint32_t> f = file_orientation();
  return f && *f >= 5 && *f <= 8 ? *f : own;
}

// Quick search: the first stream (of at most 32 probed) whose long side is 320..640
// and short side at least 120, copied out of `bytes`.
std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes) noexcept;
// The same search over a prefix of the searched bytes (`complete`: the prefix is
// all of them). `more` comes back true when the answer needs a longer prefix;
// otherwise the answer is that of the whole.
std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes, bool complete, bool& more) noexcept;
// Where a search over a prefix stopped: given back with a longer prefix of the same
// bytes, the search goes on from there instead of from the start.
struct QuickSearchState {
  size_t from = 0;
  int probed = 0;
};
std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes, bool complete, bool& more,
                                                  QuickSearchState& state) noexcept;

}  // namespace zs
