// Fuzz target for the ISO-BMFF box reader: the box index in both overrun modes, every
// box inside its container and its payload inside the box, parents before children,
// depth and count bounded; the same index through a 16-byte file window.
#include <span>

#include "fuzz_check.hpp"
#include "fuzz_window.hpp"
#include "zs/core/container/bmff_boxes.hpp"

using zs::fuzz::check;
namespace bmff = zs::bmff;

namespace {

void check_index(const bmff::BoxIndex& idx, size_t size) {
  check(idx.boxes.size() <= bmff::kMaxIndexedBoxes, "index bounded");
  for (size_t i = 0; i < idx.boxes.size(); ++i) {
    const bmff::Box& b = idx.boxes[i];
    check(b.start < b.payload && b.payload <= b.end && b.end <= size, "box inside the data");
    check(b.depth < bmff::kMaxDepth, "depth bounded");
    if (b.parent < 0) {
      check(b.depth == 0, "top-level depth");
      continue;
    }
    check(size_t(b.parent) < i, "parent first");
    const bmff::Box& p = idx.boxes[size_t(b.parent)];
    check(b.depth == p.depth + 1 && p.payload <= b.start && b.end <= p.end, "box inside its container");
  }
}

bool same(const bmff::BoxIndex& a, const bmff::BoxIndex& b) {
  if (a.boxes.size() != b.boxes.size() || a.complete != b.complete) return false;
  for (size_t i = 0; i < a.boxes.size(); ++i) {
    const bmff::Box &x = a.boxes[i], &y = b.boxes[i];
    if (!x.is(y.type) || x.start != y.start || x.payload != y.payload || x.end != y.end || x.parent != y.parent ||
        x.clipped != y.clipped)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (bmff::Overrun o : {bmff::Overrun::refuse, bmff::Overrun::clip}) {
    zs::container::SpanSource src{input};
    const bmff::BoxIndex idx = bmff::index_boxes(src, size, o);
    check_index(idx, size);
    if (o == bmff::Overrun::refuse)
      for (const bmff::Box& b : idx.boxes) check(!b.clipped, "nothing clipped when overruns are refused");
    auto win = zs::fuzz::window_over(input);
    check(same(idx, bmff::index_boxes(win, size, o)), "the same index through a file window");
  }
  return 0;
}
