#include "zs/win32/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zs {

void tune_process_allocator() noexcept {
#if defined(__GLIBC__)
  constexpr int kMiB = 1 << 20;
  // Each call also turns off the dynamic rule, so all three are set.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  (void)::mallopt(M_TRIM_THRESHOLD, 64 * kMiB);
  (void)::mallopt(M_TOP_PAD, 1 * kMiB);
#endif
}

}  // namespace zs
