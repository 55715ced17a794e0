#pragma once
// The JPEG segment reader (ITU T.81 B.1) over a byte source: markers, segment lengths
// checked against the source, entropy-coded data skipped with a fast search. Standard
// library only.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZS_CONTAINER_AVX2 1
#endif

#include "zs/core/container/byte_source.hpp"

namespace zs::jpeg {

// Marker codes (the byte after FF).
inline constexpr uint8_t kTEM = 0x01;
inline constexpr uint8_t kSOF0 = 0xC0;   // baseline
inline constexpr uint8_t kSOF1 = 0xC1;   // extended sequential
inline constexpr uint8_t kSOF2 = 0xC2;   // progressive
inline constexpr uint8_t kSOF3 = 0xC3;   // lossless
inline constexpr uint8_t kDHT = 0xC4;
inline constexpr uint8_t kJPG = 0xC8;
inline constexpr uint8_t kSOF15 = 0xCF;
inline constexpr uint8_t kDAC = 0xCC;
inline constexpr uint8_t kRST0 = 0xD0;
inline constexpr uint8_t kRST7 = 0xD7;
inline constexpr uint8_t kSOI = 0xD8;
inline constexpr uint8_t kEOI = 0xD9;
inline constexpr uint8_t kSOS = 0xDA;
inline constexpr uint8_t kDQT = 0xDB;
inline constexpr uint8_t kAPP0 = 0xE0;
inline constexpr uint8_t kAPP1 = 0xE1;   // Exif, XMP
inline constexpr uint8_t kAPP2 = 0xE2;   // ICC profile
inline constexpr uint8_t kAPP4 = 0xE4;
inline constexpr uint8_t kAPP14 = 0xEE;  // Adobe
inline constexpr uint8_t kCOM = 0xFE;

// Identifiers at the start of APPn payloads.
inline constexpr char kExifId[] = "Exif\0";         // 6 bytes with the final NUL
inline constexpr size_t kExifIdSize = 6;
inline constexpr char kIccId[] = "ICC_PROFILE";     // 12 bytes with the final NUL
inline constexpr size_t kIccIdSize = 12;
inline constexpr char kAdobeId[] = "Adobe";         // 5 bytes

// A start-of-frame code: C0..CF other than DHT, JPG and DAC.
constexpr bool is_sof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != kDHT && m != kJPG && m != kDAC; }
// A marker without a length: TEM and RST0..7.
constexpr bool is_standalone(uint8_t m) { return m == kTEM || (m >= kRST0 && m <= kRST7); }
// True for the byte after an FF that makes the FF a marker inside entropy-coded data:
// not a stuffed 00, not a fill FF, not RST0..7.
constexpr bool is_marker_code(uint8_t c) { return c != 0x00 && c != 0xFF && (c & 0xF8) != kRST0; }
// APP1 payload starting with the Exif identifier.
inline bool is_exif_payload(const uint8_t* p, uint64_t len) {
  return len >= kExifIdSize && std::memcmp(p, kExifId, kExifIdSize) == 0;
}

#if ZS_CONTAINER_AVX2
// First i with i + 1 < n, p[i] == FF and is_marker_code(p[i + 1]), or SIZE_MAX:
// where the byte-by-byte walk of entropy-coded data stops. 64 bytes a step with one
// branch, which is almost never taken: entropy-coded data holds an FF every few
// hundred bytes (a stuffed FF 00), and a test on each FF would be mispredicted.
__attribute__((target("avx2"))) inline __m256i marker_pairs_avx2(const uint8_t* p) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i not_marker =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_setzero_si256()), _mm256_cmpeq_epi8(b, ff)),
                      _mm256_cmpeq_epi8(_mm256_and_si256(b, _mm256_set1_epi8(static_cast<char>(0xF8))),
                                        _mm256_set1_epi8(static_cast<char>(0xD0))));
  return _mm256_andnot_si256(not_marker, _mm256_cmpeq_epi8(a, ff));
}

__attribute__((target("avx2"))) inline size_t find_marker_pair_avx2(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const __m256i lo = marker_pairs_avx2(p + i), hi = marker_pairs_avx2(p + i + 32);
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t m = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(lo))} |
                       (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
    return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  for (; i + 33 <= n; i += 32) {
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(marker_pairs_avx2(p + i)));
    if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
  }
  for (; i + 1 < n; ++i)
    if (p[i] == 0xFF && is_marker_code(p[i + 1])) return i;
  return SIZE_MAX;
}

// First i with i + 2 < n and p[i..i+2] == FF D8 FF, or SIZE_MAX; 64 bytes a step
// with one branch, as above.
__attribute__((target("avx2"))) inline __m256i soi_starts_avx2(const uint8_t* p) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i d8 = _mm256_set1_epi8(static_cast<char>(0xD8));
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  return _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, ff), _mm256_cmpeq_epi8(b, d8)),
                          _mm256_cmpeq_epi8(c, ff));
}

__attribute__((target("avx2"))) inline size_t find_soi_avx2(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 66 <= n; i += 64) {
    const __m256i lo = soi_starts_avx2(p + i), hi = soi_starts_avx2(p + i + 32);
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t m = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(lo))} |
                       (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
    return i + static_cast<size_t>(__builtin_ctzll(m));
  }
  for (; i + 34 <= n; i += 32) {
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(soi_starts_avx2(p + i)));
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

// First i with i + 2 < n and p[i..i+2] == FF D8 FF (a start of image), or SIZE_MAX.
inline size_t find_soi(const uint8_t* p, size_t n) {
#if ZS_CONTAINER_AVX2
  if (have_avx2()) return find_soi_avx2(p, n);
#endif
  size_t at = 0;
  while (n >= 3 && at + 3 <= n) {
    const void* ff = std::memchr(p + at, 0xFF, n - 2 - at);
    if (!ff) break;
    at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - p);
    if (p[at + 1] == kSOI && p[at + 2] == 0xFF) return at;
    ++at;
  }
  return SIZE_MAX;
}

// One marker read by SegmentReader::next().
struct Segment {
  uint8_t marker = 0;
  uint64_t start = 0;        // offset of the marker's FF (after any fill bytes before it: of the first FF)
  uint64_t code_end = 0;     // offset just past the marker code
  bool has_length = false;   // false for SOI, EOI, TEM, RSTn and 00
  uint64_t payload = 0;      // offset of the payload (after the length field)
  uint64_t payload_len = 0;  // segment length minus the two length bytes
  uint64_t end() const { return has_length ? payload + payload_len : code_end; }
};

// Reads markers and segments one at a time from a cursor. Each refusal leaves the
// cursor where it was; the source's fault() tells a read failure from bad structure.
template <class Source>
class SegmentReader {
 public:
  explicit SegmentReader(Source& src, uint64_t from = 2) : src_(src), pos_(from) {}

  uint64_t position() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }

  // The marker at the cursor (FF, fill FFs, code) and, for a marker with a length, the
  // length checked against the source; the cursor moves past the marker code only.
  // None when the cursor is not on FF, the source ends, or the length is below 2 or
  // runs past the source's end (truncated() tells which).
  std::optional<Segment> next() {
    truncated_ = false;
    const uint64_t at = pos_;
    const uint8_t* b = src_.view(at, 1);
    if (!b || *b != 0xFF) return std::nullopt;
    truncated_ = true;  // until the marker and its length are read
    uint64_t p = at + 1;
    for (;;) {
      b = src_.view(p, 1);
      if (!b) return std::nullopt;
      if (*b != 0xFF) break;
      ++p;
    }
    Segment s;
    s.marker = *b;
    s.start = at;
    s.code_end = p + 1;
    if (s.marker == 0x00 || s.marker == kSOI || s.marker == kEOI || is_standalone(s.marker)) {
      truncated_ = false;
      pos_ = s.code_end;
      return s;
    }
    const uint8_t* lf = src_.view(s.code_end, 2);
    if (!lf) return std::nullopt;
    const uint64_t len = (uint64_t{lf[0]} << 8) | lf[1];
    if (len < 2) {
      truncated_ = false;
      return std::nullopt;
    }
    if (len > src_.size() - s.code_end) return std::nullopt;
    truncated_ = false;
    s.has_length = true;
    s.payload = s.code_end + 2;
    s.payload_len = len - 2;
    pos_ = s.code_end;
    return s;
  }

  // Whether the last next() failed because the data ended inside a marker or its
  // segment (a cut file), as opposed to bytes that are no marker.
  bool truncated() const { return truncated_; }

  // Moves the cursor to the next FF at or after it, for readers that tolerate bytes
  // between segments; false when the source ends first.
  bool resync() {
    for (;;) {
      std::span<const uint8_t> r = src_.run(pos_, UINT64_MAX);
      if (r.empty()) return false;
      if (const void* ff = std::memchr(r.data(), 0xFF, r.size())) {
        pos_ += static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - r.data());
        return true;
      }
      pos_ += r.size();
    }
  }

  // Moves the cursor past a segment returned by next().
  void skip(const Segment& s) { pos_ = s.end(); }

  // The payload of `s` (all of it, in one view), or nullptr.
  const uint8_t* payload(const Segment& s) { return s.payload_len == 0 ? nullptr : src_.view(s.payload, s.payload_len); }

  // Entropy-coded data from `from` up to the next marker that is not a stuffed zero,
  // a fill byte or RSTn, searched below `limit`: that marker's offset, or none when
  // the data runs to `limit` or the source fails.
  std::optional<uint64_t> skip_entropy(uint64_t from, uint64_t limit) {
    uint64_t q = from;
    for (;;) {
      if (q >= limit) return std::nullopt;
      std::span<const uint8_t> r = src_.run(q, limit - q);
      if (r.empty()) return std::nullopt;
#if ZS_CONTAINER_AVX2
      if (r.size() >= 64 && have_avx2()) {
        // Pairs inside the run in bulk; the run's last byte, whose pair may cross into
        // the next run, goes through the byte step below.
        const size_t k = find_marker_pair_avx2(r.data(), r.size());
        if (k != SIZE_MAX) return q + k;
        q += r.size() - 1;
        r = src_.run(q, 1);
        if (r.empty()) return std::nullopt;
      }
#endif
      const void* ff = std::memchr(r.data(), 0xFF, r.size());
      if (!ff) {
        q += r.size();
        continue;
      }
      q += static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - r.data());
      const uint8_t* next = src_.view(q + 1, 1);
      if (!next) return std::nullopt;
      const uint8_t c = *next;
      if (c == 0x00 || (c >= kRST0 && c <= kRST7)) {
        q += 2;
      } else if (c == 0xFF) {
        q += 1;
      } else {
        return q;
      }
    }
  }

  Source& source() { return src_; }

 private:
  Source& src_;
  uint64_t pos_;
  bool truncated_ = false;
};

// ---- header segments ----

// How a walk of the header segments goes.
struct HeaderWalk {
  // Pass over bytes between segments (and stray SOI or 00 codes) up to the next FF,
  // instead of ending at them.
  bool resync = false;
  uint64_t search_limit = UINT64_MAX;  // no marker is read at or past this offset
  uint32_t max_markers = UINT32_MAX;
};

// How a walk of the header segments ended.
struct HeaderEnd {
  enum class Kind {
    scan,          // at SOS
    end_of_image,  // at EOI
    stopped,       // the visitor stopped, or a bound was reached
    other,         // a second SOI or a 00 code (unless resync), bytes that are no marker, the data's end
  };
  Kind kind = Kind::other;
  uint64_t position = 0;   // where the marker that ended the walk (or the unread bytes) starts
  bool truncated = false;  // the data ended inside a marker or its segment
};

// The segments with a length after SOI, in order, up to the first scan: fn(const
// Segment&) answers false to stop. Markers without a length are passed over.
template <class Source, class Fn>
HeaderEnd for_each_header_segment(Source& src, Fn&& fn, const HeaderWalk& how = {}) {
  SegmentReader<Source> rd(src, 2);
  HeaderEnd end;
  for (uint32_t markers = 0;; ++markers) {
    end.position = rd.position();
    if (markers >= how.max_markers || rd.position() >= how.search_limit) {
      end.kind = HeaderEnd::Kind::stopped;
      return end;
    }
    if (how.resync && !rd.resync()) return end;
    end.position = rd.position();
    auto seg = rd.next();
    if (!seg) {
      end.truncated = rd.truncated();
      return end;
    }
    const uint8_t m = seg->marker;
    if (m == kSOS || m == kEOI) {
      end.kind = m == kSOS ? HeaderEnd::Kind::scan : HeaderEnd::Kind::end_of_image;
      return end;
    }
    if ((m == 0x00 || m == kSOI) && !how.resync) return end;
    if (!seg->has_length) continue;
    if (!fn(*seg)) {
      end.kind = HeaderEnd::Kind::stopped;
      return end;
    }
    rd.skip(*seg);
  }
}

// A frame header (SOFn): sample precision, lines, samples per line and, when the
// segment holds it, the number of components (0 when it does not).
struct FrameHeader {
  uint8_t marker = 0;
  uint8_t precision = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint8_t components = 0;
};
inline constexpr uint64_t kFrameSizeBytes = 5;       // precision, height, width
inline constexpr uint64_t kFrameHeaderBytes = 6;     // and the component count

// The frame header in the payload of `s` (a SOFn segment of at least 5 payload bytes).
inline std::optional<FrameHeader> frame_header(const Segment& s, const uint8_t* payload) {
  if (!is_sof(s.marker) || !payload || s.payload_len < kFrameSizeBytes) return std::nullopt;
  FrameHeader f;
  f.marker = s.marker;
  f.precision = payload[0];
  f.height = container::be16(payload + 1);
  f.width = container::be16(payload + 3);
  if (s.payload_len >= kFrameHeaderBytes) f.components = payload[5];
  return f;
}

// The first frame header with a non-zero width and height before the first scan.
template <class Source>
std::optional<FrameHeader> read_frame_size(Source& src, const HeaderWalk& how = {}) {
  std::optional<FrameHeader> found;
  for_each_header_segment(
      src,
      [&](const Segment& s) {
        if (!is_sof(s.marker) || s.payload_len < kFrameSizeBytes) return true;
        const uint8_t* p = src.view(s.payload, std::min<uint64_t>(s.payload_len, kFrameHeaderBytes));
        if (!p) return false;
        Segment head = s;
        head.payload_len = std::min<uint64_t>(s.payload_len, kFrameHeaderBytes);
        auto f = frame_header(head, p);
        if (f && f->width != 0 && f->height != 0) found = f;
        return !found;
      },
      how);
  return found;
}

}  // namespace zs::jpeg
