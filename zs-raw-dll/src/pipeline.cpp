// Conversion of developed linear pixels to sRGB integers, fused with the
// orientation copy: each converted pixel is written at its oriented position.
#include "pipeline.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "zs/win32/memory_pages.hpp"

namespace zs::raw {
namespace {

// A triple whose largest channel is at or below this passes roll_off unchanged. knee_u16 derives
// its table limit from the same constant, so the lookup path and the roll-off split at the same
// value.
constexpr float kKnee = 0.85f;
// Rows converted between two hand-backs of their pages.
constexpr int64_t kDiscardRows = 32;
// The shoulder is the single-precision difference, 0.14999998.
constexpr float kShoulder = 1.0f - 0.85f;

inline float non_negative(float c) { return c >= 0.0f ? c : 0.0f; }  // NaN fails the test
// NaN fails the first test and becomes 0, and infinity becomes 1, so the result always lies in [0,
// 1].
inline float clamp01(float c) { return c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f; }

// The sRGB transfer curve: a straight line near black, a power curve above it.
inline float srgb_encode(float c) {
  return c <= 0.0031308f ? 12.92f * c : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

// Max is the largest output value, 255 or 65535. With 255, c = 0.5 encodes to about 0.7354, scales
// to 187.5 and rounds to 188.
template <uint32_t Max>
inline uint32_t quantize(float c) {
  float v = roundf(srgb_encode(clamp01(c)) * static_cast<float>(Max));  // half away from zero
  // The negated test also catches NaN. Converting a float outside the integer's range is
  // undefined, so both ends are settled before the cast.
  if (!(v >= 0.0f)) return 0;
  if (v >= static_cast<float>(Max)) return Max;
  return static_cast<uint32_t>(v);
}

// Highlight roll-off of an RGB triple whose channels are already non-negative.
inline void roll_off(float& r, float& g, float& b) {
  // The largest channel sets one factor for the whole triple, which keeps the ratios between
  // channels.
  const float m = std::max(r, std::max(g, b));
  if (!(m > kKnee)) return;
  const float t = (m - kKnee) / kShoulder;
  // t / (t + 1) starts at 0 on the knee, so the curve joins without a step, and it stays below 1
  // for finite t, so mp approaches white. For m = 1.0, t is 1 and mp is 0.925.
  const float mp = kKnee + kShoulder * t / (t + 1.0f);
  const float k = mp / m;
  r *= k;
  g *= k;
  b *= k;
  // Above white the colour also fades towards the grey mp. The weight is 0 at m = 1 and 0.5 at m =
  // 2.25. Plain u16 samples never exceed 1.0, so only float images and above_white entries get
  // here.
  if (m > 1.0f) {
    const float w = 1.0f - 1.0f / (1.0f + 0.8f * (m - 1.0f));
    r = clamp01(r + w * (mp - r));
    g = clamp01(g + w * (mp - g));
    b = clamp01(b + w * (mp - b));
  }
}

// The quantizer is a parameter so that the powf route and the threshold route share the same
// roll-off. A fourth channel is never read.
template <class Out, class Q>
inline void convert_float_with(const float* px, uint32_t channels, Out* out, Q q) {
  if (channels == 1) {
    // Grey skips the roll-off, which is why convert_image can look up every grey sample in the
    // table, even above the knee.
    const uint32_t v = q(non_negative(px[0]));
    out[0] = out[1] = out[2] = static_cast<Out>(v);
    return;
  }
  float r = non_negative(px[0]), g = non_negative(px[1]), b = non_negative(px[2]);
  roll_off(r, g, b);
  out[0] = static_cast<Out>(q(r));
  out[1] = static_cast<Out>(q(g));
  out[2] = static_cast<Out>(q(b));
}

template <uint32_t Max, class Out>
inline void convert_float(const float* px, uint32_t channels, Out* out) {
  convert_float_with(px, channels, out, [](float c) { return quantize<Max>(c); });
}

// Non-negative floats sort in the same order as their bit patterns, so thresholds can be compared
// as integers. The top 16 bits pick a starting value, and the loop steps over the thresholds
// inside that bucket.
inline uint8_t quant8_lookup(const Quant8& q, float c) {
  uint32_t bits;
  // A remaining sign bit would give bucket 0x8000, far past the last one, 0x3F80, which belongs to
  // 1.0f.
  c = clamp01(c) + 0.0f;  // -0 becomes +0
  std::memcpy(&bits, &c, sizeof bits);
  uint32_t v = q.base[bits >> 16];
  while (bits >= q.t[v + 1]) ++v;  // t[256] is above every float in [0, 1]
  return static_cast<uint8_t>(v);
}

// First entry at or after pixel; entries before it belong to pixels already passed.
inline const AboveWhite* skip_to(const AboveWhite* a, const AboveWhite* end, size_t pixel) {
  while (a != end && a->index < pixel) ++a;
  return a;
}

// First entry at or after pixel, by halving (the entries are sorted by index).
inline const AboveWhite* skip_to_row(const AboveWhite* a, const AboveWhite* end, size_t pixel) {
  return std::lower_bound(a, end, pixel, [](const AboveWhite& e, size_t p) { return e.index < p; });
}

inline float from_u16(uint16_t v) { return static_cast<float>(v) / 65535.0f; }

inline void store(uint8_t* dst, const uint8_t v[3]) { std::memcpy(dst, v, 3); }
// Writes the low byte first whatever the host's byte order: 0x12AB is stored as AB 12.
inline void store(uint8_t* dst, const uint16_t v[3]) {
  for (int c = 0; c < 3; ++c) {
    dst[2 * c] = static_cast<uint8_t>(v[c] & 0xFF);
    dst[2 * c + 1] = static_cast<uint8_t>(v[c] >> 8);
  }
}

// One pass over the developed image in pixel order.
template <uint32_t Max, class Out>
void convert_image(const DevelopedImage& img, uint32_t orientation, uint8_t* dst) {
  constexpr size_t kPixelBytes = 3 * sizeof(Out);
  const uint32_t w = img.width, h = img.height;
  // Stored rows may be longer than the visible width. Source positions count the padding, output
  // positions do not.
  const size_t row_pixels = img.row_pixels ? img.row_pixels : w;
  const uint32_t out_w = orientation >= 5 ? h : w;
  std::unique_ptr<Out[]> lut;
  std::unique_ptr<Quant8> q8;
  uint32_t knee = 0;
  if constexpr (Max == 255) {
    q8 = std::make_unique<Quant8>();
    build_quant8(*q8);
  }
  // Both branches give the same values as convert_float<Max>; the 8-bit one replaces powf with the
  // thresholds.
  auto direct = [&](const float* f, uint32_t channels, Out* v) {
    if constexpr (Max == 255) convert_float_with(f, channels, v, [&](float c) { return quant8_lookup(*q8, c); });
    else convert_float<Max>(f, channels, v);
  };
  if (img.u16) {
    lut.reset(new Out[65536]);
    if constexpr (Max == 255) build_channel_lut_8(lut.get());
    else build_channel_lut_16(lut.get());
    knee = knee_u16();
  }
  // The output of (0, 0, 0), which seeds each thread's last roll-off pixel.
  Out zero_out[3] = {0, 0, 0};
  if (img.u16) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    convert_float<Max>(zero, 3, zero_out);  // (0, 0, 0) converts like any other input
  }
  // Pixels above white (each has a clipped sample, so it is never below the knee).
  const AboveWhite* const above_begin = img.above_white.data();
  const AboveWhite* const above_end = above_begin + img.above_white.size();
  // Rows on the data-parallel pool, one run of rows per thread; every pixel's value
  // depends on that pixel alone, so the bytes are those of one pass in pixel order.
  const size_t row_samples = row_pixels * img.stride;
  // Only u16 images are given back; the flag has no effect on float input.
  const bool discard = img.discard_converted && img.u16;
#pragma omp parallel
  {
    // The last pixel that went through the roll-off, and its output.
    uint16_t last_in[3] = {0, 0, 0};
    Out last_out[3];
    std::memcpy(last_out, zero_out, sizeof last_out);
    const int64_t threads = omp_get_num_threads(), t = omp_get_thread_num();
    // Neighbouring runs meet without gap or overlap: 10 rows on 4 threads give 0-2, 2-5, 5-7 and
    // 7-10, each end excluded.
    const int64_t first = static_cast<int64_t>(h) * t / threads, end = static_cast<int64_t>(h) * (t + 1) / threads;
    // Where this thread's rows not yet given back begin; pages are given back only
    // within its own run, so a page shared with a neighbour's rows stays.
    const uint16_t* kept = discard ? img.u16 + static_cast<size_t>(first) * row_samples : nullptr;
    for (int64_t row = first; row < end; ++row) {
      const uint32_t y = static_cast<uint32_t>(row);
      if (discard && (row - first) % kDiscardRows == 0 && row != first) {
        // Every row before this one in the run is converted and will not be read again. The
        // returned pointer is where the next hand-back starts.
        kept = static_cast<const uint16_t*>(discard_whole_pages(kept, img.u16 + static_cast<size_t>(row) * row_samples));
      }
      // Searching afresh for each row lets a thread start anywhere in the list; within the row the
      // pointer only moves forward.
      const AboveWhite* above = skip_to_row(above_begin, above_end, static_cast<size_t>(y) * row_pixels);
      for (uint32_t x = 0; x < w; ++x) {
        Out v[3];
        // The same numbering as AboveWhite::index, padding included, so the two can be compared
        // directly.
        const size_t pixel = static_cast<size_t>(y) * row_pixels + x;
        const size_t at = pixel * img.stride;
        if (img.u16) {
          const uint16_t* p = img.u16 + at;
          if (img.channels == 1) {
            v[0] = v[1] = v[2] = lut[p[0]];
          } else if (std::max(p[0], std::max(p[1], p[2])) < knee) {
            // With all three samples under the knee the roll-off would do nothing, so the channels
            // are independent and the table gives the direct result.
            v[0] = lut[p[0]];
            v[1] = lut[p[1]];
            v[2] = lut[p[2]];
          } else if (above != above_end && (above = skip_to(above, above_end, pixel)) != above_end &&
                     above->index == pixel) {
            // This must come before the repeat check: two pixels with identical clipped samples
            // can have different listed values. For the same reason the result is not remembered
            // in last_in.
            direct(above->rgb, 3, v);
          } else if (p[0] == last_in[0] && p[1] == last_in[1] && p[2] == last_in[2]) {
            std::memcpy(v, last_out, sizeof v);  // clipped highlights repeat exactly
          } else {
            const float f[3] = {from_u16(p[0]), from_u16(p[1]), from_u16(p[2])};
            direct(f, 3, v);
            std::memcpy(last_in, p, sizeof last_in);
            std::memcpy(last_out, v, sizeof last_out);
          }
        } else {
          direct(img.f32 + at, img.channels, v);
        }
        size_t di;
        if (orientation == 1) {
          di = static_cast<size_t>(y) * w + x;
        } else {
          uint32_t dx, dy;
          // The mapping is one to one, so threads working on different source rows never write the
          // same output pixel.
          oriented_position(orientation, w, h, x, y, dx, dy);
          di = static_cast<size_t>(dy) * out_w + dx;
        }
        store(dst + di * kPixelBytes, v);
      }
    }
    // Gives back the rows converted since the last hand-back in the loop.
    if (discard) discard_whole_pages(kept, img.u16 + static_cast<size_t>(end) * row_samples);
  }
}

}  // namespace

// A depth from the decoder wins if it is in 1..32; otherwise the white level decides. 4095 gives
// 12, 15000 gives 14, and anything below 1024 gives 0, for unknown.
uint32_t source_bit_depth(uint32_t decoder_bits, std::optional<uint32_t> white_level) {
  if (decoder_bits >= 1 && decoder_bits <= 32) return decoder_bits;
  if (!white_level) return 0;
  const uint32_t wl = *white_level;
  if (wl > 16383) return 16;
  if (wl > 4095) return 14;
  if (wl >= 1024) return 12;
  return 0;
}

void convert_pixel_8(const float* px, uint32_t channels, uint8_t out[3]) { convert_float<255>(px, channels, out); }
void convert_pixel_16(const float* px, uint32_t channels, uint16_t out[3]) { convert_float<65535>(px, channels, out); }

void build_channel_lut_8(uint8_t* lut) {
#pragma omp parallel for schedule(static)
  for (uint32_t i = 0; i < 65536; ++i) lut[i] = static_cast<uint8_t>(quantize<255>(from_u16(static_cast<uint16_t>(i))));
}
void build_channel_lut_16(uint16_t* lut) {
#pragma omp parallel for schedule(static)
  for (uint32_t i = 0; i < 65536; ++i)
    lut[i] = static_cast<uint16_t>(quantize<65535>(from_u16(static_cast<uint16_t>(i))));
}

uint8_t quant8_direct(float c) { return static_cast<uint8_t>(quantize<255>(c)); }

// Finds each threshold by halving over float bit patterns, then fills the bucket table from the
// thresholds, so t must be complete before base is built.
void build_quant8(Quant8& q) {
  auto value_of = [](uint32_t bits) {
    float c;
    std::memcpy(&c, &bits, sizeof c);
    return quantize<255>(c);
  };
  constexpr uint32_t kOne = 0x3F800000;  // bits of 1.0f
  q.t[0] = 0;
  for (uint32_t k = 1; k <= 255; ++k) {
    // Thresholds never decrease, so the search can start at the previous one. hi always holds a
    // pattern whose value is at least k, and the loop ends on the smallest such pattern.
    uint32_t lo = q.t[k - 1], hi = kOne;  // value_of(kOne) is 255
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (value_of(mid) >= k) hi = mid;
      else lo = mid + 1;
    }
    q.t[k] = lo;
  }
  // A stop mark: at v = 255 the lookup loop compares against t[256], and no pattern up to 1.0f
  // reaches it.
  q.t[256] = UINT32_MAX;
  uint32_t v = 0;
  for (uint32_t b = 0; b <= 0x3F80; ++b) {
    while (v < 255 && (b << 16) >= q.t[v + 1]) ++v;
    q.base[b] = static_cast<uint8_t>(v);
  }
}

uint8_t quant8(const Quant8& q, float c) { return quant8_lookup(q, c); }

uint32_t knee_u16() {
  // Uses the same division and comparison as roll_off, so rounding cannot make the two disagree.
  // The result is 55705, as 0.85 * 65535 is 55704.75.
  uint32_t v = 0;
  while (v < 65536 && !(from_u16(static_cast<uint16_t>(v)) > kKnee)) ++v;
  return v;
}

// Codes 5 to 8 swap the axes, making the output h wide and w high. For a 4 x 2 image and code 6,
// (0, 0) goes to (1, 0) and (3, 1) to (0, 3).
void oriented_position(uint32_t o, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t& dx, uint32_t& dy) {
  switch (o) {
    case 2: dx = w - 1 - x; dy = y; break;
    case 3: dx = w - 1 - x; dy = h - 1 - y; break;
    case 4: dx = x; dy = h - 1 - y; break;
    case 5: dx = y; dy = x; break;
    case 6: dx = h - 1 - y; dy = x; break;
    case 7: dx = h - 1 - y; dy = w - 1 - x; break;
    case 8: dx = y; dy = w - 1 - x; break;
    default: dx = x; dy = y; break;
  }
}

int run_decode(RawDecoder& decoder, std::span<const uint8_t> file, uint32_t requested_bits, DecodeResult& out,
               std::string& message, const std::function<void()>& unpacked) {
  if (auto e = decoder.open(file)) {
    message = "unsupported RAW format: " + *e;
    return 1;
  }
  if (auto e = decoder.unpack()) {
    message = "RAW sensor unpack failed: " + *e;
    return 1;
  }
  if (unpacked) unpacked();
  const uint32_t sbits = source_bit_depth(decoder.bits_per_sample(), decoder.white_level());
  uint32_t orientation = decoder.orientation();
  if (orientation < 1 || orientation > 8) orientation = 1;
  DevelopedImage img;
  if (auto e = decoder.develop(img)) {
    message = "RAW develop failed: " + *e;
    return 1;
  }
  // Declared after a successful develop, so release() then runs on every way out, including the
  // early returns and the throws below.
  struct Release {
    RawDecoder& d;
    ~Release() { d.release(); }
  } release{decoder};
  if (img.width == 0 || img.height == 0) {
    message = "RAW decoded to empty dimensions";
    return 1;
  }
  uint64_t pixels;
  if (__builtin_mul_overflow(static_cast<uint64_t>(img.width), static_cast<uint64_t>(img.height), &pixels)) {
    message = "RAW image dimensions overflow";
    return 1;
  }
  // Only two depths are produced: a request for 0 or 12 gives 8, and 16 or more gives 16.
  const uint32_t bits = requested_bits >= 16 ? 16 : 8;
  const uint64_t pixel_bytes = bits == 16 ? 6 : 3;
  uint64_t len;
  if (__builtin_mul_overflow(pixels, pixel_bytes, &len) ||
      len > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
    throw std::length_error("output larger than the address space");
  // The two null tests are equal when both pointers are set or both are null; either breaks the
  // rule of exactly one source.
  if ((img.f32 == nullptr) == (img.u16 == nullptr) || (img.channels != 1 && img.channels != 3 && img.channels != 4) ||
      img.stride < img.channels)
    throw std::logic_error("developed image without pixels");
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
  if (!data) throw std::bad_alloc();
  try {
    if (bits == 16) convert_image<65535, uint16_t>(img, orientation, data);
    else convert_image<255, uint8_t>(img, orientation, data);
  } catch (...) {
    // Nothing else owns the buffer yet, and convert_image can throw while allocating its tables.
    std::free(data);
    throw;
  }
  // out is filled only after the conversion has succeeded, so a failure leaves it untouched. From
  // here the caller owns data and must free it.
  out.width = orientation >= 5 ? img.height : img.width;
  out.height = orientation >= 5 ? img.width : img.height;
  out.bits = bits;
  out.source_bits = sbits;
  out.data = data;
  out.len = static_cast<size_t>(len);
  return 0;
}

}  // namespace zs::raw
