#pragma once
// The ICC profile carried in a JPEG's APP2 chunks, over any byte source. Standard
// library only, so the fuzz target builds it alone.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "zs/core/container/jpeg_segments.hpp"
#include "zs/imaging/icc.hpp"

namespace zs::icc_detail {

struct IccChunk {
  uint8_t seq;
  std::vector<uint8_t> data;
};

inline bool is_icc_app2(std::span<const uint8_t> payload) {
  return payload.size() > 14 && std::memcmp(payload.data(), jpeg::kIccId, jpeg::kIccIdSize) == 0;
}

inline std::optional<std::vector<uint8_t>> assemble_chunks(std::vector<IccChunk>& chunks) {
  if (chunks.empty()) return std::nullopt;
  std::stable_sort(chunks.begin(), chunks.end(), [](const IccChunk& a, const IccChunk& b) { return a.seq < b.seq; });
  size_t total = 0;
  for (const auto& c : chunks) total += c.data.size();
  if (total < kMinIccProfileBytes || total > kMaxIccProfileBytes) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

inline constexpr uint64_t kIccSearchedBytes = 16u << 20;

// The APP2 ICC chunks before the first scan, assembled in sequence order. A stream cut
// inside a segment loses the profile; headers are searched through the first 16 MiB.
template <class Source>
std::optional<std::vector<uint8_t>> jpeg_icc_chunks(Source& src) {
  const uint8_t* h = src.view(0, 2);
  if (!h || h[0] != 0xFF || h[1] != jpeg::kSOI) return std::nullopt;
  std::vector<IccChunk> chunks;
  bool unreadable = false;
  const jpeg::HeaderEnd end = jpeg::for_each_header_segment(
      src,
      [&](const jpeg::Segment& seg) {
        if (seg.marker != jpeg::kAPP2 || seg.payload_len <= 14) return true;
        const uint8_t* p = src.view(seg.payload, seg.payload_len);
        if (!p) {
          unreadable = true;
          return false;
        }
        std::span<const uint8_t> payload(p, seg.payload_len);
        if (is_icc_app2(payload)) chunks.push_back({payload[12], std::vector<uint8_t>(payload.begin() + 14, payload.end())});
        return true;
      },
      jpeg::HeaderWalk{.search_limit = kIccSearchedBytes});
  if (unreadable || end.truncated) return std::nullopt;
  return assemble_chunks(chunks);
}

}  // namespace zs::icc_detail
