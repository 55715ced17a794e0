#pragma once
// A read-write lock whose readers scale across threads: each reader counts
// itself in one of several cache-line-sized slots instead of one shared word.
// A writer raises its flag, then waits until every slot is empty; readers that
// see the flag step back and wait for it to fall. Meets the SharedMutex
// requirements used by std::shared_lock and std::unique_lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zs {

class ReaderWriterLock {
 public:
  void lock_shared() {
    Slot& s = slot();
    for (;;) {
      s.readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writer_.load(std::memory_order_seq_cst)) return;
      s.readers.fetch_sub(1, std::memory_order_seq_cst);
      while (writer_.load(std::memory_order_acquire)) std::this_thread::yield();
    }
  }
  void unlock_shared() { slot().readers.fetch_sub(1, std::memory_order_release); }

  void lock() {
    writers_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    for (auto& s : slots_)
      while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  void unlock() {
    writer_.store(false, std::memory_order_release);
    writers_.unlock();
  }

 private:
  static constexpr size_t kSlots = 64;
  struct alignas(64) Slot {
    std::atomic<uint32_t> readers{0};
  };
  Slot& slot() {
    thread_local const size_t index = std::hash<std::thread::id>{}(std::this_thread::get_id()) % kSlots;
    return slots_[index];
  }
  std::array<Slot, kSlots> slots_{};
  alignas(64) std::atomic<bool> writer_{false};
  std::mutex writers_;
};

}  // namespace zs
