#pragma once
// The fuzz input seen through a small file window, as the readers see a photo on disk:
// a reader must find the same structure through it as over the bytes in memory.
#include <cstdint>
#include <cstring>
#include <span>

#include "zs/core/container/byte_source.hpp"

namespace zs::fuzz {

struct InputReadAt {
  std::span<const uint8_t> input;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const {
    if (!container::in_bounds(offset, into.size(), input.size())) return false;
    if (!into.empty()) std::memcpy(into.data(), input.data() + offset, into.size());
    return true;
  }
};

using WindowSource = container::FileWindowSource<InputReadAt>;

inline WindowSource window_over(std::span<const uint8_t> input, uint64_t window = 16) {
  return WindowSource(InputReadAt{input}, 0, input.size(), window);
}

}  // namespace zs::fuzz
