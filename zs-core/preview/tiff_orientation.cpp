#include <cstring>

#include "zs/core/preview.hpp"

namespace zs {

std::optional<uint32_t> tiff_orientation(std::span<const uint8_t> b) noexcept {
  const uint64_t n = b.size();
  if (n < 4) return std::nullopt;
  bool le;
  if (std::memcmp(b.data(), "II\x2a\x00", 4) == 0) {
    le = true;
  } else if (std::memcmp(b.data(), "MM\x00\x2a", 4) == 0) {
    le = false;
  } else {
    return std::nullopt;
  }
  auto u16 = [&](uint64_t at) -> uint32_t {
    return le ? (b[at] | (uint32_t{b[at + 1]} << 8)) : ((uint32_t{b[at]} << 8) | b[at + 1]);
  };
  auto u32 = [&](uint64_t at) -> uint32_t {
    return le ? (b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24))
              : ((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3]);
  };
  if (n < 8) return std::nullopt;
  const uint64_t o = u32(4);
  if (o + 2 > n) return std::nullopt;
  uint32_t count = u16(o);
  if (count == 0) return std::nullopt;
  if (count > 4096) count = 4096;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = o + 2 + uint64_t{i} * 12;
    if (at + 12 > n) return std::nullopt;
    if (u16(at) == 274 && u16(at + 2) == 3 && u32(at + 4) == 1) {
      const uint32_t v = u16(at + 8);
      if (v >= 1 && v <= 8) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zs
