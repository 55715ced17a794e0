#pragma once
// Movable global memory blocks as the clipboard and drag formats hand them
// over: an owned, zero-initialised buffer behind an opaque handle.
#include <cstddef>

namespace zs {

using HGLOBAL = void*;

// A new zero-filled block of `size` bytes, or null (fault point "global_alloc").
HGLOBAL global_alloc(size_t size);
// The block's bytes, or null for a null handle (fault point "global_lock").
void* global_lock(HGLOBAL handle);
void global_unlock(HGLOBAL handle);
size_t global_size(HGLOBAL handle);
// Frees the block; a null handle is ignored.
void free_global_handle(HGLOBAL handle);
// Blocks allocated and not yet freed in this process (leak checks in tests).
size_t global_blocks_alive();

}  // namespace zs
