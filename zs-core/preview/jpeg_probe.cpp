/*
 * Measures a JPEG held in memory by wrapping it for the shared walk.
 */
#include "jpeg_walk.hpp"

namespace zs {

// SOI must be at byte 0; bytes after EOI are ignored.
std::optional<JpegProbe> probe_jpeg(std::span<const uint8_t> bytes) noexcept {
  container::SpanSource src{bytes};
  return preview_detail::walk_jpeg(src);
}

}  // namespace zs
