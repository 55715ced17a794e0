// RGB histograms of the information panel and the triangle-filter reduction
// they are taken from.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../turned_rows.hpp"
#include "zs/imaging/details.hpp"

namespace zs {
namespace {

// Weights of one output sample: a run of input indices and their normalised weights.
struct Taps {
  std::vector<uint32_t> start;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[i] weights of output i, back to back
  std::vector<size_t> offset;
};

// Triangle filter, support 1 widened by the reduction factor (never narrowed).
Taps triangle_taps(uint32_t in, uint32_t out) {
  Taps t;
  t.start.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const float ratio = float(in) / float(out);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;
  for (uint32_t o = 0; o < out; ++o) {
    const float centre = (float(o) + 0.5f) * ratio;
    int64_t left = int64_t(std::floor(centre - support));
    int64_t right = int64_t(std::ceil(centre + support));
    left = std::clamp<int64_t>(left, 0, int64_t(in) - 1);
    right = std::clamp<int64_t>(right, left + 1, int64_t(in));
    t.offset[o] = t.weights.size();
    float sum = 0;
    for (int64_t i = left; i < right; ++i) {
      float w = 1.0f - std::fabs((float(i) + 0.5f - centre) / scale);
      w = std::max(w, 0.0f);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum <= 0) {  // cannot happen with the clamps above; keep the nearest sample
      std::fill(t.weights.begin() + long(t.offset[o]), t.weights.end(), 0.0f);
      t.weights[t.offset[o]] = 1.0f;
      sum = 1.0f;
    }
    for (size_t k = t.offset[o]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    t.start[o] = uint32_t(left);
    t.count[o] = uint32_t(right - left);
  }
  return t;
}

typedef float v4sf __attribute__((vector_size(16)));

// dst[i] += wt * s[i]; each lane of the AVX2 form computes what the scalar loop
// computes (a product, then a sum: no fused multiply-add).
__attribute__((target("avx2"))) void add_weighted_row_avx2(float* dst, const uint8_t* s, float wt, size_t n) {
  size_t i = 0;
  const __m256 w = _mm256_set1_ps(wt);
  for (; i + 8 <= n; i += 8) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_loadu_ps(dst + i), _mm256_mul_ps(w, v)));
  }
  for (; i < n; ++i) dst[i] += wt * float(s[i]);
}

void add_weighted_row(float* dst, const uint8_t* s, float wt, size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return add_weighted_row_avx2(dst, s, wt, n);
  for (size_t i = 0; i < n; ++i) dst[i] += wt * float(s[i]);
}

// clamp(lround(v), 0, 255) without the library call: for 0 < v < 255 the float
// plus one half is exact in double, so its truncation rounds halves away from zero
// as lround does; a value at or below 0 (NaN too) is 0, one at or above 255 is 255.
inline uint8_t round_to_sample(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int(double(v) + 0.5));
}

// Separable resample of interleaved 8-bit samples with `ch` channels; `rows(r,
// last)` gives source row r (w * ch samples) of an output reading rows up to last.
template <class Rows>
std::vector<uint8_t> triangle_resample(Rows&& rows, uint32_t w, uint32_t h, uint32_t ch, uint32_t nw, uint32_t nh) {
  const Taps tv = triangle_taps(h, nh);
  const Taps th = triangle_taps(w, nw);
  // Each output row: the vertical pass into one float row (padded for the 4-lane
  // load of the last 3-channel pixel), then the horizontal pass, the channels of a
  // pixel in one vector, rounded and clamped.
  const size_t row = size_t(w) * ch;
  std::vector<float> mid(row + 4);
  std::vector<uint8_t> out(size_t(nw) * nh * ch);
  for (uint32_t y = 0; y < nh; ++y) {
    std::fill(mid.begin(), mid.end(), 0.0f);
    const int64_t last = int64_t(tv.start[y]) + tv.count[y] - 1;
    for (uint32_t k = 0; k < tv.count[y]; ++k)
      add_weighted_row(mid.data(), rows(int64_t(tv.start[y] + k), last), tv.weights[tv.offset[y] + k], row);
    uint8_t* d = &out[size_t(y) * nw * ch];
    for (uint32_t x = 0; x < nw; ++x) {
      v4sf acc = {0, 0, 0, 0};
      for (uint32_t k = 0; k < th.count[x]; ++k) {
        const float wt = th.weights[th.offset[x] + k];
        v4sf p;
        std::memcpy(&p, mid.data() + size_t(th.start[x] + k) * ch, sizeof p);
        acc += wt * p;
      }
      for (uint32_t c = 0; c < ch; ++c)
        d[size_t(x) * ch + c] = round_to_sample(acc[c]);
    }
  }
  return out;
}

std::vector<uint8_t> triangle_resample(const uint8_t* src, uint32_t w, uint32_t h, uint32_t ch, uint32_t nw,
                                       uint32_t nh) {
  const size_t row = size_t(w) * ch;
  return triangle_resample([&](int64_t r, int64_t) { return src + size_t(r) * row; }, w, h, ch, nw, nh);
}

bool valid(uint32_t w, uint32_t h, size_t bytes, uint32_t ch) {
  return w != 0 && h != 0 && bytes >= size_t(w) * h * ch;
}

// The reduced size, or none when the image is used as it is.
std::optional<std::pair<uint32_t, uint32_t>> reduced_size(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return std::nullopt;
  const uint32_t l = std::max(w, h);
  if (l < kHistogramLongEdge + 1) return std::nullopt;
  const double s = double(kHistogramLongEdge) / double(l);
  auto side = [&](uint32_t v) { return std::max<uint32_t>(1, uint32_t(std::round(double(v) * s))); };
  return std::pair{side(w), side(h)};
}

}  // namespace

Rgb8Image resize_rgb8_triangle(const Rgb8Image& image, uint32_t width, uint32_t height) {
  if (!valid(image.width, image.height, image.pixels.size(), 3) || width == 0 || height == 0)
    return Rgb8Image{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 0)};
  return Rgb8Image{width, height,
                   triangle_resample(image.pixels.data(), image.width, image.height, 3, width, height)};
}

Rgba8Image resize_rgba8_triangle(const Rgba8Image& image, uint32_t width, uint32_t height) {
  if (!valid(image.width, image.height, image.pixels.size(), 4) || width == 0 || height == 0)
    return Rgba8Image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
  return Rgba8Image{width, height,
                    triangle_resample(image.pixels.data(), image.width, image.height, 4, width, height)};
}

Histogram build_photo_histogram(std::vector<uint32_t> r, std::vector<uint32_t> g, std::vector<uint32_t> b) {
  r.resize(256, 0);
  g.resize(256, 0);
  b.resize(256, 0);
  uint32_t peak = 0;
  for (const auto* ch : {&r, &g, &b})
    for (size_t i = 1; i < 255; ++i) peak = std::max(peak, (*ch)[i]);
  if (peak == 0)
    for (const auto* ch : {&r, &g, &b}) peak = std::max({peak, (*ch)[0], (*ch)[255]});
  Histogram h;
  h.r = std::move(r);
  h.g = std::move(g);
  h.b = std::move(b);
  h.peak = std::max<uint32_t>(peak, 1);
  return h;
}

namespace {

template <uint32_t Ch>
Histogram count_pixels(const uint8_t* p, size_t pixels) {
  std::vector<uint32_t> r(256, 0), g(256, 0), b(256, 0);
  for (size_t i = 0; i < pixels; ++i, p += Ch) {
    if constexpr (Ch == 4) {
      if (p[3] == 0) continue;
    }
    ++r[p[0]];
    ++g[p[1]];
    ++b[p[2]];
  }
  return build_photo_histogram(std::move(r), std::move(g), std::move(b));
}

}  // namespace

Histogram rgb8_histogram(const Rgb8Image& image) {
  if (auto s = reduced_size(image.width, image.height);
      s && valid(image.width, image.height, image.pixels.size(), 3)) {
    Rgb8Image small = resize_rgb8_triangle(image, s->first, s->second);
    return count_pixels<3>(small.pixels.data(), size_t(small.width) * small.height);
  }
  size_t n = std::min(size_t(image.width) * image.height, image.pixels.size() / 3);
  return count_pixels<3>(image.pixels.data(), n);
}

Histogram rgb8_histogram(const Rgb8Image& image, uint32_t orientation) {
  if (orientation < 2 || orientation > 8 || !valid(image.width, image.height, image.pixels.size(), 3))
    return rgb8_histogram(image);
  const auto [w, h] = turned_size(image.width, image.height, orientation);
  // The counts do not depend on where the pixels lie: only the reduction needs the
  // turned rows, made as it reaches them.
  auto s = reduced_size(w, h);
  if (!s) return rgb8_histogram(image);
  const Taps tv = triangle_taps(h, s->second);
  size_t window = 1;
  for (uint32_t c : tv.count) window = std::max<size_t>(window, c);
  TurnedRowRing turned(image.pixels.data(), image.width, image.height, orientation, window);
  std::vector<uint8_t> small = triangle_resample([&](int64_t r, int64_t last) { return turned.row(r, last); }, w, h,
                                                 3, s->first, s->second);
  return count_pixels<3>(small.data(), size_t(s->first) * s->second);
}

Histogram rgba8_histogram(const Rgba8Image& image) {
  if (auto s = reduced_size(image.width, image.height);
      s && valid(image.width, image.height, image.pixels.size(), 4)) {
    Rgba8Image small = resize_rgba8_triangle(image, s->first, s->second);
    return count_pixels<4>(small.pixels.data(), size_t(small.width) * small.height);
  }
  size_t n = std::min(size_t(image.width) * image.height, image.pixels.size() / 4);
  return count_pixels<4>(image.pixels.data(), n);
}

}  // namespace zs
