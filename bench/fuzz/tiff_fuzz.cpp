// Fuzz target for the TIFF directory reader: every directory reachable from the
// header (next links, SubIFDs, Exif, GPS and interoperability pointers) is read once,
// every value through the bounded value read.
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "zs/core/container/tiff_directory.hpp"

using zs::fuzz::check;
namespace tiff = zs::tiff;

// Walks the directories with an explicit stack of offsets and compares what the reader accepts
// with the input's length. Offsets that first_visit turns down are dropped, which ends the walk
// when directories point at each other. The orientation lookup runs before the header test, so
// inputs with a bad header reach it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::container::SpanSource src{std::span<const uint8_t>(data, size)};
  if (auto o = tiff::first_directory_orientation(src, 4096, false)) check(*o >= 1 && *o <= 8, "orientation range");
  if (auto o = tiff::first_directory_orientation(src, 4096, true)) check(*o >= 1 && *o <= 8, "orientation range");
  auto h = tiff::Reader<zs::container::SpanSource>::header(src);
  if (!h) return 0;
  tiff::Reader<zs::container::SpanSource> r(src, h->first, 64);
  std::vector<uint64_t> stack{h->second};
  size_t directories = 0;
  while (!stack.empty()) {
    const uint64_t off = stack.back();
    stack.pop_back();
    if (!r.first_visit(off)) continue;
    ++directories;
    auto d = r.directory(off);
    if (!d) continue;
    check(d->offset + 2 <= size, "directory count inside the data");
    const uint32_t n = d->count < 4096 ? d->count : 4096;
    for (uint32_t i = 0; i < n; ++i) {
      auto e = r.entry(*d, i);
      if (!e) break;
      // A 2-byte count comes before the 12-byte entries: entry 3 of a directory at offset 8 ends
      // at 8 + 2 + 36 + 12 = 58.
      check(d->offset + 2 + uint64_t{i} * 12 + 12 <= size, "entry inside the data");
      if (auto v = r.value(*e, 1u << 20)) {
        check(v->size() == e->value_bytes(), "value size");
        // Up to 4 bytes sit in the entry itself; for longer values value_u32 is their offset. The
        // 64-bit sum cannot wrap.
        if (e->value_bytes() > 4) check(uint64_t{e->value_u32} + v->size() <= size, "value inside the data");
        if (e->tag == tiff::tag::kSubIfds || e->tag == tiff::tag::kExifIfd || e->tag == tiff::tag::kGpsIfd ||
            e->tag == tiff::tag::kInteropIfd) {
          if (e->type == tiff::kLong || e->type == tiff::kIfd) {
            std::vector<uint8_t> copy(v->begin(), v->end());
            // One value can hold several offsets, and each is followed.
            for (size_t k = 0; k + 4 <= copy.size(); k += 4) stack.push_back(r.order().u32(copy.data() + k));
          }
        }
      }
    }
    if (auto next = r.next_link(*d)) stack.push_back(*next);
  }
  check(directories <= 64, "directory bound");
  return 0;
}
