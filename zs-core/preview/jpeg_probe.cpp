#include "jpeg_walk.hpp"

namespace zs {

std::optional<JpegProbe> probe_jpeg(std::span<const uint8_t> bytes) noexcept {
  preview_detail::SpanSource src{bytes};
  return preview_detail::walk_jpeg(src);
}

}  // namespace zs
