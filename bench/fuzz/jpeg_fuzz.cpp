// Fuzz target for the JPEG segment reader: every segment to the end of the data,
// entropy-coded data skipped after each scan; positions only move forward and stay
// inside the data.
#include <span>

#include "fuzz_check.hpp"
#include "zs/core/container/jpeg_segments.hpp"

using zs::fuzz::check;
namespace jpeg = zs::jpeg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::container::SpanSource src{std::span<const uint8_t>(data, size)};
  jpeg::SegmentReader<zs::container::SpanSource> rd(src, size >= 2 ? 2 : 0);
  uint64_t last = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    auto s = rd.next();
    if (!s) {
      if (!rd.truncated()) break;
      check(src.fault().has_value() || rd.position() < size, "a cut stream leaves a fault or a position inside");
      break;
    }
    check(s->start >= last, "segments move forward");
    check(s->code_end <= size, "marker inside the data");
    if (s->has_length) {
      check(s->payload + s->payload_len <= size, "segment inside the data");
      if (s->payload_len != 0) check(rd.payload(*s) == data + s->payload, "payload view");
    }
    if (s->marker == jpeg::kEOI) break;
    if (s->marker == jpeg::kSOS) {
      auto q = rd.skip_entropy(s->end(), size);
      if (!q) break;
      check(*q >= s->end() && *q + 1 < size && data[*q] == 0xFF && jpeg::is_marker_code(data[*q + 1]),
            "scan ends on a marker");
      rd.seek(*q);
    } else {
      rd.skip(*s);
    }
    check(rd.position() > s->start, "the cursor moves");
    last = rd.position();
  }
  return 0;
}
