#pragma once
// Large pixel buffers: ask for transparent huge pages before the first touch,
// so that filling tens of megabytes costs a few dozen page faults, not thousands.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace zs {

inline void size_pixel_buffer(std::vector<uint8_t>& v, size_t n) {
  constexpr size_t huge = 2u << 20;
  if (n >= 4 * huge && v.capacity() < n) {
    v.reserve(n);
    auto begin = (reinterpret_cast<uintptr_t>(v.data()) + huge - 1) & ~(huge - 1);
    auto end = (reinterpret_cast<uintptr_t>(v.data()) + n) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  v.resize(n);
}

}  // namespace zs
