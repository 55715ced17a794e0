// The sanitizer build must stop on an out-of-bounds read; this plants one in a
// child process and expects AddressSanitizer's report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define ZS_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZS_HAVE_ASAN 1
#endif
#endif

namespace {

#ifdef ZS_HAVE_ASAN
[[gnu::noinline]] int read_one_past(const int* p, size_t n) {
  volatile const int* v = p;
  return v[n];
}
#endif

TEST(SanitizerDeathTest, AsanStopsAnOutOfBoundsRead) {
#ifndef ZS_HAVE_ASAN
  GTEST_SKIP() << "built without AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto buf = std::make_unique<int[]>(8);
        std::exit(read_one_past(buf.get(), 8) == 12345 ? 3 : 4);
      },
      "heap-buffer-overflow");
#endif
}

}  // namespace
