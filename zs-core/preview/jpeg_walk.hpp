#pragma once
// The strict JPEG stream measurement behind probe_jpeg (over memory), scan_jpeg_stream
// (over a file window) and the candidate ranges of the preview search: a user of the
// segment reader that accepts a stream only when it has a baseline, extended or
// progressive frame header and a scan, and ends in EOI.
#include <cstdint>
#include <optional>
#include <span>

#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/preview.hpp"

namespace zs::preview_detail {

inline constexpr uint64_t kWalkLimit = 64ull << 20;         // 64 MiB
inline constexpr uint64_t kMaxPixels = 120'000'000ull;

template <class Source>
std::optional<JpegProbe> walk_jpeg(Source& src) {
  const uint64_t n = src.size();
  if (n < 3) return std::nullopt;
  {
    const uint8_t* h = src.view(0, 3);
    if (!h || h[0] != 0xFF || h[1] != jpeg::kSOI || h[2] != 0xFF) return std::nullopt;
  }
  const uint64_t limit = n < kWalkLimit ? n : kWalkLimit;
  uint32_t width = 0, height = 0, orientation = 0;
  bool scan_seen = false;
  jpeg::SegmentReader<Source> rd(src, 2);

  for (;;) {
    auto s = rd.next();
    if (!s) return std::nullopt;
    const uint8_t m = s->marker;
    if (m == 0x00 || m == jpeg::kSOI) return std::nullopt;
    if (jpeg::is_standalone(m)) {
      if (rd.position() < limit) continue;
      return std::nullopt;
    }
    if (m == jpeg::kEOI) {
      if (scan_seen && width != 0 && height != 0) return JpegProbe{s->code_end, width, height, orientation};
      return std::nullopt;
    }

    const uint64_t e = s->end();
    const uint64_t payload_len = s->payload_len;
    const uint8_t* payload = nullptr;
    if (payload_len != 0) {
      payload = rd.payload(*s);
      if (!payload) return std::nullopt;
    }

    if (m >= jpeg::kSOF0 && m <= jpeg::kSOF2) {
      if (payload_len < 6 || payload[0] != 8) return std::nullopt;
      const uint32_t h = (uint32_t{payload[1]} << 8) | payload[2];
      const uint32_t w = (uint32_t{payload[3]} << 8) | payload[4];
      const uint8_t comps = payload[5];
      if (comps != 1 && comps != 3 && comps != 4) return std::nullopt;
      if (uint64_t{w} * h > kMaxPixels) return std::nullopt;
      width = w;
      height = h;
    } else if (jpeg::is_sof(m)) {
      return std::nullopt;  // lossless, hierarchical or arithmetic-coded
    } else if (m == jpeg::kSOS) {
      if (e >= limit) return std::nullopt;
      auto q = rd.skip_entropy(e, limit);
      if (!q) return std::nullopt;
      scan_seen = true;
      rd.seek(*q);
      continue;
    } else if (m == jpeg::kAPP1) {
      if (jpeg::is_exif_payload(payload, payload_len)) {
        orientation = tiff_orientation(std::span<const uint8_t>(payload + jpeg::kExifIdSize,
                                                                payload_len - jpeg::kExifIdSize))
                          .value_or(0);
      }
    }
    // Every other code (DHT, DAC, DQT, DRI, APPn, COM…) is skipped.
    if (e >= limit) return std::nullopt;
    rd.skip(*s);
  }
}

}  // namespace zs::preview_detail
