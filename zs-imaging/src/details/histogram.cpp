// RGB histograms of the information panel and the triangle-filter reduction
// they are taken from.
#include <algorithm>
#include <cmath>
#include <cstring>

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

// Separable resample of interleaved 8-bit samples with `ch` channels.
std::vector<uint8_t> triangle_resample(const uint8_t* src, uint32_t w, uint32_t h, uint32_t ch,
                                       uint32_t nw, uint32_t nh) {
  const Taps tv = triangle_taps(h, nh);
  const Taps th = triangle_taps(w, nw);
  // Vertical pass into floats: nh rows of w pixels.
  std::vector<float> mid(size_t(nh) * w * ch, 0.0f);
  const size_t row = size_t(w) * ch;
  for (uint32_t y = 0; y < nh; ++y) {
    float* dst = &mid[size_t(y) * row];
    for (uint32_t k = 0; k < tv.count[y]; ++k) {
      const float wt = tv.weights[tv.offset[y] + k];
      const uint8_t* s = src + size_t(tv.start[y] + k) * row;
      for (size_t i = 0; i < row; ++i) dst[i] += wt * float(s[i]);
    }
  }
  // Horizontal pass, rounded and clamped.
  std::vector<uint8_t> out(size_t(nw) * nh * ch);
  for (uint32_t y = 0; y < nh; ++y) {
    const float* s = &mid[size_t(y) * row];
    uint8_t* d = &out[size_t(y) * nw * ch];
    for (uint32_t x = 0; x < nw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < th.count[x]; ++k) {
        const float wt = th.weights[th.offset[x] + k];
        const float* p = s + size_t(th.start[x] + k) * ch;
        for (uint32_t c = 0; c < ch; ++c) acc[c] += wt * p[c];
      }
      for (uint32_t c = 0; c < ch; ++c)
        d[size_t(x) * ch + c] = uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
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
