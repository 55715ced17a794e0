#include <algorithm>
#include <cstring>
#include <new>

#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/preview.hpp"

namespace zs {

std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes) noexcept {
  bool more = false;
  return find_embedded_jpeg(bytes, true, more);
}

// A stream that walks to its end inside a prefix walks the same way over any
// longer run of bytes, so a prefix answers for the whole unless a probe fails
// or the scan runs out first: then `more` asks for a longer prefix.
std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes, bool complete, bool& more) noexcept {
  more = false;
  const uint8_t* const base = bytes.data();
  const size_t n = bytes.size();
  size_t from = 0;
  int probed = 0;
  while (n >= 3 && from <= n - 3) {
    const void* ff = std::memchr(base + from, 0xFF, n - 2 - from);
    if (!ff) break;
    const size_t hit = static_cast<size_t>(static_cast<const uint8_t*>(ff) - base);
    if (base[hit + 1] != jpeg::kSOI || base[hit + 2] != 0xFF) {
      from = hit + 1;
      continue;
    }
    if (probed == 32) return std::nullopt;
    ++probed;
    auto p = probe_jpeg(bytes.subspan(hit));
    if (!p && !complete) {
      more = true;
      return std::nullopt;
    }
    if (p) {
      const uint32_t lo = std::min(p->width, p->height), hi = std::max(p->width, p->height);
      if (lo >= 120 && hi >= 320 && hi <= 640) {
        try {
          EmbeddedPreview out;
          out.jpeg.assign(base + hit, base + hit + p->end);
          out.width = p->width;
          out.height = p->height;
          out.orientation = p->orientation;
          return out;
        } catch (const std::bad_alloc&) {
          return std::nullopt;
        }
      }
    }
    from = hit + 1;
  }
  more = !complete;
  return std::nullopt;
}

}  // namespace zs
