// Fuzz target for the three in-memory preview functions. Built by bench/fuzz/run
// with clang's libFuzzer; the CMake build makes a replay driver of the same body.
#include <algorithm>
#include <cstring>
#include <span>

#include "fuzz_check.hpp"
#include "zs/core/preview.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (auto p = zs::probe_jpeg(bytes)) {
    check(p->end >= 4 && p->end <= size, "probe end inside the buffer");
    check(data[p->end - 2] == 0xFF && data[p->end - 1] == 0xD9, "probe ends at EOI");
    check(p->width != 0 && p->height != 0 && uint64_t{p->width} * p->height <= 120'000'000, "probe size");
    check(p->orientation <= 8, "probe orientation");
  }
  if (auto o = zs::tiff_orientation(bytes)) check(*o >= 1 && *o <= 8, "tiff orientation range");
  // The quick search carried on over growing prefixes answers as over the whole,
  // at whatever step the prefix grows (the first input byte picks the step).
  {
    const auto whole = zs::find_embedded_jpeg(bytes);
    const size_t step = size ? 1 + size_t(data[0]) * 37 : 1;
    zs::QuickSearchState state;
    for (size_t n = std::min(step, size);; n = std::min(n + step, size)) {
      bool more = false;
      const auto part = zs::find_embedded_jpeg(bytes.first(n), n == size, more, state);
      if (!more) {
        check(part.has_value() == whole.has_value(), "prefix answer is the whole answer");
        if (part && whole) check(std::ranges::equal(part->jpeg, whole->jpeg), "prefix stream is the whole stream");
        break;
      }
      check(!part.has_value() && n < size, "a prefix asking for more gives no answer");
    }
  }
  if (auto e = zs::find_embedded_jpeg(bytes)) {
    auto again = zs::probe_jpeg(e->jpeg);
    check(again && again->end == e->jpeg.size(), "found stream probes to its own end");
    const uint32_t lo = e->width < e->height ? e->width : e->height;
    const uint32_t hi = e->width < e->height ? e->height : e->width;
    check(lo >= 120 && hi >= 320 && hi <= 640, "quick search size rule");
    check(std::search(bytes.begin(), bytes.end(), e->jpeg.begin(), e->jpeg.end()) != bytes.end(), "copy of input bytes");
  }
  return 0;
}
