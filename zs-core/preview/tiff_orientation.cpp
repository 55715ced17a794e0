/*
 * Gives a byte span to the shared TIFF directory reader and returns the orientation found there.
 */
#include "zs/core/container/tiff_directory.hpp"
#include "zs/core/preview.hpp"

namespace zs {

std::optional<uint32_t> tiff_orientation(std::span<const uint8_t> b) noexcept {
  container::SpanSource src{b};
  return tiff::first_directory_orientation(src, 4096, false);
}

}  // namespace zs
