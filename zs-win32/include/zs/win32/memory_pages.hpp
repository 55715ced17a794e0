#pragma once
// Handing memory back to the system a page at a time, for large buffers whose
// contents are read once on their way elsewhere. Header-only: the raw library,
// which links nothing of the tree, uses it too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zs {

// Gives the whole pages inside [begin, end) back to the system (they read as zeros
// after; only for memory whose contents nothing reads again) and answers where the
// pages given back end: the next call may start there, so no page is left between
// two calls. Answers `begin` when no whole page lies inside. Bytes outside
// [begin, end), such as an allocator's headers around a block, are never touched.
inline const void* discard_whole_pages(const void* begin, const void* end) noexcept {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t a = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t b = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (b <= a) return begin;
  (void)::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
  return reinterpret_cast<const void*>(b);
}

}  // namespace zs
