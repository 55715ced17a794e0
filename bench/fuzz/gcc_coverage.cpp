// Edge counters for libFuzzer when the target is built with g++ (clang cannot compile
// the platform headers): g++'s -fsanitize-coverage=trace-pc calls, redirected here by
// -Wl,--wrap=__sanitizer_cov_trace_pc, bump one of 64 Ki counters keyed by the caller.
#include <cstddef>
#include <cstdint>

namespace {
uint8_t counters[1 << 16];
}

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

__attribute__((constructor)) static void zs_coverage_init() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & 0xffff];
}

// g++'s trace-cmp also reports float and double compares, which libFuzzer's
// runtime has no hooks for: they count for nothing.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
