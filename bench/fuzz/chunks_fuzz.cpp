// Fuzz target for the PNG and RIFF chunk readers: every chunk's data inside the input,
// chunks moving forward; the same chunks through a 16-byte file window.
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_window.hpp"
#include "zs/core/container/chunks.hpp"

using zs::fuzz::check;
namespace chunks = zs::chunks;

namespace {

// Both readers feed the same callback, so a walk over memory and one through the window give lists
// that can be compared entry by entry.
template <class Source>
std::vector<chunks::Chunk> walk(Source& src, bool png) {
  std::vector<chunks::Chunk> out;
  auto take = [&](const chunks::Chunk& c) {
    out.push_back(c);
    return true;
  };
  if (png) chunks::for_each_png_chunk(src, take);
  else chunks::for_each_riff_chunk(src, take);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (bool png : {true, false}) {
    zs::container::SpanSource src{input};
    const auto all = walk(src, png);
    // The first chunk must start right after the file's header, which is offset 8 for a PNG. From
    // then on each chunk must start at the previous one's next, so a gap or an overlap fails the
    // check.
    uint64_t last = png ? chunks::kPngSignatureBytes : chunks::kRiffFileHeaderBytes;
    for (const chunks::Chunk& c : all) {
      check(c.start == last, "chunks follow one another");
      check(c.data > c.start && c.data + c.length <= size, "chunk data inside the input");
      check(c.next > c.start, "chunks move forward");
      last = c.next;
    }
    auto win = zs::fuzz::window_over(input);
    const auto again = walk(win, png);
    // The counts are compared first because the loop indexes again by positions in all; check
    // aborts on a mismatch, so again[i] exists.
    check(again.size() == all.size(), "the same chunks through a file window");
    for (size_t i = 0; i < all.size(); ++i)
      check(again[i].start == all[i].start && again[i].length == all[i].length && again[i].is(all[i].type),
            "the same chunks through a file window");
  }
  return 0;
}
