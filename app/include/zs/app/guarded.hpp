#pragma once
// A value with the lock that guards it.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zs {

// A value with the lock that guards it, reached only through these
// operations; each takes the lock for its own span (shared for reads when the
// lock allows it). No caller names the lock.
template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(T&) under the lock and gives back what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(lock_);
    return std::forward<F>(f)(value_);
  }
  // Runs f(const T&) under the lock (shared when it can be).
  template <class F>
  decltype(auto) read(F&& f) const {
    if constexpr (requires(Mutex& m) { m.lock_shared(); }) {
      std::shared_lock lock(lock_);
      return std::forward<F>(f)(std::as_const(value_));
    } else {
      std::lock_guard lock(lock_);
      return std::forward<F>(f)(std::as_const(value_));
    }
  }
  T get() const {
    return read([](const T& v) { return v; });
  }
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }
  // The value, leaving T{} in its place.
  T take() {
    return with([](T& v) { return std::exchange(v, T{}); });
  }

 private:
  mutable Mutex lock_;
  T value_{};
};

}  // namespace zs
