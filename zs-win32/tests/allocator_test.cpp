// A large block comes from the heap and stays there for the next one, instead of
// being mapped, zero-filled and unmapped on every use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "zs/win32/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

TEST(ProcessAllocator, LargeBlocksComeFromTheHeapAndStayThere) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not glibc's allocator";
#else
  zs::tune_process_allocator();
  constexpr size_t kBlock = size_t{8} << 20;  // a 1600 px decode is 5 MB
  const struct mallinfo2 before = ::mallinfo2();
  void* p = std::malloc(kBlock);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, kBlock);
  const struct mallinfo2 held = ::mallinfo2();
  std::free(p);
  const struct mallinfo2 after = ::mallinfo2();
  EXPECT_EQ(held.hblks, before.hblks) << "the block was mapped on its own";
  EXPECT_GE(held.arena, before.arena + kBlock);
  EXPECT_GE(after.arena, before.arena + kBlock) << "the freed block was handed back";
#endif
}

}  // namespace
