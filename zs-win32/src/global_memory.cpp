/*
 * Backs HGLOBAL handles with heap objects: the handle is the address of a block that owns a
 * zero-filled byte vector, and an atomic counter tracks the blocks not yet freed. Locking just
 * hands out the address of the bytes, so unlocking has nothing to undo.
 */
#include "zs/win32/global_memory.hpp"

#include <atomic>
#include <new>
#include <vector>

#include "zs/win32/seams.hpp"

namespace zs {
namespace {

struct GlobalBlock {
  std::vector<std::byte> bytes;
};

std::atomic<size_t> g_alive{0};

}  // namespace

HGLOBAL global_alloc(size_t size) {
  if (seams::fault("global_alloc") != 0) return nullptr;
  auto* block = new (std::nothrow) GlobalBlock;
  if (block == nullptr) return nullptr;
  try {
    // May throw when size is too large; the catch turns that into null, and the counter rises only
    // after this succeeds.
    block->bytes.assign(size, std::byte{0});
  } catch (...) {
    delete block;
    return nullptr;
  }
  g_alive.fetch_add(1);
  return block;
}

void* global_lock(HGLOBAL handle) {
  if (handle == nullptr || seams::fault("global_lock") != 0) return nullptr;
  auto* block = static_cast<GlobalBlock*>(handle);
  // A zero-sized block still locks to a valid address.
  return block->bytes.empty() ? static_cast<void*>(block) : block->bytes.data();
}

void global_unlock(HGLOBAL) {}

size_t global_size(HGLOBAL handle) {
  return handle == nullptr ? 0 : static_cast<GlobalBlock*>(handle)->bytes.size();
}

void free_global_handle(HGLOBAL handle) {
  if (handle == nullptr) return;
  delete static_cast<GlobalBlock*>(handle);
  g_alive.fetch_sub(1);
}

size_t global_blocks_alive() { return g_alive.load(); }

}  // namespace zs
