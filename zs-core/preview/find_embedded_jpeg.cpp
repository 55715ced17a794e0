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

std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes, bool complete, bool& more) noexcept {
  QuickSearchState state;
  return find_embedded_jpeg(bytes, complete, more, state);
}

// A stream that walks to its end inside a prefix walks the same way over any
// longer run of bytes, so a prefix answers for the whole unless a probe fails
// or the scan runs out first: then `more` asks for a longer prefix, and `state`
// keeps the first start of image not yet settled and the probes spent before it.
std::optional<EmbeddedPreview> find_embedded_jpeg(std::span<const uint8_t> bytes, bool complete, bool& more,
                                                  QuickSearchState& state) noexcept {
  more = false;
  const uint8_t* const base = bytes.data();
  const size_t n = bytes.size();
  size_t from = state.from;
  int probed = state.probed;
  while (n >= 3 && from <= n - 3) {
    const size_t k = jpeg::find_soi(base + from, n - from);
    if (k == SIZE_MAX) break;
    const size_t hit = from + k;
    if (probed == 32) return std::nullopt;
    auto p = probe_jpeg(bytes.subspan(hit));
    if (!p && !complete) {
      state = QuickSearchState{hit, probed};
      more = true;
      return std::nullopt;
    }
    ++probed;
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
  // Every start of image up to n - 3 is settled.
  state = QuickSearchState{n >= 2 ? std::max(from, n - 2) : from, probed};
  more = !complete;
  return std::nullopt;
}

}  // namespace zs
