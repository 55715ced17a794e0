#pragma once
// The process allocator's settings, made once at start-up before any thread runs.

namespace zs {

// glibc's per-thread arenas grow their heaps a few pages at a time and hand a freed
// top back at once, and a block above the mapping threshold (128 KiB until its
// dynamic rule raises it) is mapped and zero-filled on every use. With a dozen
// decode lanes each grow, trim and fresh page takes the process's address-space
// lock in turn, and the lanes queue on it. This sets, from the start, the values
// the dynamic rule reaches once a process has freed its first large picture
// (blocks up to 32 MiB come from the heap, a free top up to 64 MiB is kept) and
// grows a heap by at least 1 MiB. A no-op without glibc or under a sanitizer's
// allocator.
void tune_process_allocator() noexcept;

}  // namespace zs
