// Fuzz target for ICC profile extraction from a JPEG's APP2 chunks.
#include <span>

#include "fuzz_check.hpp"
#include "icc_jpeg.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::container::SpanSource src{std::span<const uint8_t>(data, size)};
  if (auto p = zs::icc_detail::jpeg_icc_chunks(src))
    check(p->size() >= zs::kMinIccProfileBytes && p->size() <= size, "assembled profile size");
  return 0;
}
