#pragma once
// The one JPEG marker walk behind probe_jpeg (over memory) and scan_jpeg_stream
// (over a windowed file reader). A byte source offers:
//   uint64_t size() const;                              bytes the stream may use (n)
//   const uint8_t* view(uint64_t pos, uint64_t len);    len bytes at pos, or nullptr
//   std::span<const uint8_t> run(uint64_t pos, uint64_t max);
//                                                       1..max contiguous bytes at pos, or empty
// A pointer from view() or run() stays valid only until the next call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZS_PREVIEW_AVX2 1
#endif

#include "zs/core/preview.hpp"

namespace zs::preview_detail {

inline constexpr uint64_t kWalkLimit = 64ull << 20;         // 64 MiB
inline constexpr uint64_t kMaxPixels = 120'000'000ull;

// True for the byte after an FF that makes the FF a marker: not a stuffed 00, not a
// fill FF, not RST0..7.
inline bool is_marker_code(uint8_t c) { return c != 0x00 && c != 0xFF && (c & 0xF8) != 0xD0; }

#if ZS_PREVIEW_AVX2
// First i with i + 1 < n, p[i] == FF and is_marker_code(p[i + 1]), or SIZE_MAX:
// where the byte-by-byte walk of entropy-coded data stops, 32 bytes at a time.
__attribute__((target("avx2"))) inline size_t find_marker_pair_avx2(const uint8_t* p, size_t n) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i f8 = _mm256_set1_epi8(static_cast<char>(0xF8));
  const __m256i d0 = _mm256_set1_epi8(static_cast<char>(0xD0));
  size_t i = 0;
  for (; i + 33 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const uint32_t is_ff = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, ff)));
    if (is_ff == 0) continue;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i not_marker = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(b, zero), _mm256_cmpeq_epi8(b, ff)),
        _mm256_cmpeq_epi8(_mm256_and_si256(b, f8), d0));
    const uint32_t m = is_ff & ~static_cast<uint32_t>(_mm256_movemask_epi8(not_marker));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  for (; i + 1 < n; ++i)
    if (p[i] == 0xFF && is_marker_code(p[i + 1])) return i;
  return SIZE_MAX;
}

// First i with i + 2 < n and p[i..i+2] == FF D8 FF, or SIZE_MAX.
__attribute__((target("avx2"))) inline size_t find_soi_avx2(const uint8_t* p, size_t n) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i d8 = _mm256_set1_epi8(static_cast<char>(0xD8));
  size_t i = 0;
  for (; i + 34 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const uint32_t is_ff = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, ff)));
    if (is_ff == 0) continue;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
    const uint32_t m = is_ff & static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, d8))) &
                       static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, ff)));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  for (; i + 2 < n; ++i)
    if (p[i] == 0xFF && p[i + 1] == 0xD8 && p[i + 2] == 0xFF) return i;
  return SIZE_MAX;
}

inline bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Memory as a byte source.
struct SpanSource {
  std::span<const uint8_t> bytes;
  uint64_t size() const { return bytes.size(); }
  const uint8_t* view(uint64_t pos, uint64_t len) const {
    if (pos > bytes.size() || len > bytes.size() - pos) return nullptr;
    return bytes.data() + pos;
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) const {
    if (pos >= bytes.size()) return {};
    uint64_t avail = bytes.size() - pos;
    return bytes.subspan(pos, avail < max ? avail : max);
  }
};

template <class Source>
std::optional<JpegProbe> walk_jpeg(Source& src) {
  const uint64_t n = src.size();
  if (n < 3) return std::nullopt;
  {
    const uint8_t* h = src.view(0, 3);
    if (!h || h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF) return std::nullopt;
  }
  const uint64_t limit = n < kWalkLimit ? n : kWalkLimit;
  uint64_t p = 2;
  uint32_t width = 0, height = 0, orientation = 0;
  bool scan_seen = false;

  for (;;) {
    // Marker: FF, any fill bytes FF, then the code.
    const uint8_t* b = src.view(p, 1);
    if (!b || *b != 0xFF) return std::nullopt;
    ++p;
    for (;;) {
      b = src.view(p, 1);
      if (!b) return std::nullopt;
      if (*b != 0xFF) break;
      ++p;
    }
    const uint8_t m = *b;
    ++p;

    if (m == 0x00 || m == 0xD8) return std::nullopt;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      if (p < limit) continue;
      return std::nullopt;
    }
    if (m == 0xD9) {
      if (scan_seen && width != 0 && height != 0) return JpegProbe{p, width, height, orientation};
      return std::nullopt;
    }

    // A segment with a length field.
    const uint8_t* lf = src.view(p, 2);
    if (!lf) return std::nullopt;
    const uint64_t len = (uint64_t{lf[0]} << 8) | lf[1];
    if (len < 2 || len > n - p) return std::nullopt;
    const uint64_t e = p + len;
    const uint64_t payload_len = len - 2;
    const uint8_t* payload = nullptr;
    if (payload_len != 0) {
      payload = src.view(p + 2, payload_len);
      if (!payload) return std::nullopt;
    }

    if (m >= 0xC0 && m <= 0xC2) {
      if (payload_len < 6 || payload[0] != 8) return std::nullopt;
      const uint32_t h = (uint32_t{payload[1]} << 8) | payload[2];
      const uint32_t w = (uint32_t{payload[3]} << 8) | payload[4];
      const uint8_t comps = payload[5];
      if (comps != 1 && comps != 3 && comps != 4) return std::nullopt;
      if (uint64_t{w} * h > kMaxPixels) return std::nullopt;
      width = w;
      height = h;
    } else if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
               (m >= 0xCD && m <= 0xCF)) {
      return std::nullopt;
    } else if (m == 0xDA) {
      if (e >= limit) return std::nullopt;
      // Entropy-coded data up to the next marker that is not a stuffed zero or RSTn.
      uint64_t q = e;
      for (;;) {
        if (q >= limit) return std::nullopt;
        std::span<const uint8_t> r = src.run(q, limit - q);
        if (r.empty()) return std::nullopt;
#if ZS_PREVIEW_AVX2
        if (r.size() >= 64 && have_avx2()) {
          // Pairs inside the run in bulk; the run's last byte, whose pair may cross
          // into the next run, goes through the byte step below.
          const size_t k = find_marker_pair_avx2(r.data(), r.size());
          if (k != SIZE_MAX) {
            q += k;
            break;
          }
          q += r.size() - 1;
          r = src.run(q, 1);
          if (r.empty()) return std::nullopt;
        }
#endif
        const void* ff = std::memchr(r.data(), 0xFF, r.size());
        if (!ff) {
          q += r.size();
          continue;
        }
        q += static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - r.data());
        const uint8_t* next = src.view(q + 1, 1);
        if (!next) return std::nullopt;
        const uint8_t c = *next;
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
          q += 2;
        } else if (c == 0xFF) {
          q += 1;
        } else {
          break;
        }
      }
      scan_seen = true;
      p = q;
      continue;
    } else if (m == 0xE1) {
      if (payload_len >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
        orientation = tiff_orientation(std::span<const uint8_t>(payload + 6, payload_len - 6)).value_or(0);
      }
    }
    // Every other code (below C0, C4, C8, CC, DB…, APPn, COM) is skipped.
    if (e >= limit) return std::nullopt;
    p = e;
  }
}

}  // namespace zs::preview_detail
