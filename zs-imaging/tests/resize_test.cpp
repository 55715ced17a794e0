// Lanczos-3 resizer against a plain double-precision reference written here.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "zs/imaging/decode.hpp"

namespace zs {
namespace {

using Bytes = std::vector<uint8_t>;

// Lanczos-3 is sinc(x) * sinc(x / 3), cut to zero from 3 outwards. Zero is handled apart because
// the formula divides by x squared. Between 1 and 2 the value is negative, about -0.135 at 1.5, so
// sharp edges can overshoot.
double kernel(double x) {
  x = std::fabs(x);
  if (x == 0) return 1;
  if (x >= 3) return 0;
  double p = std::numbers::pi * x;
  return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
}

// Weights of one output position over the source, taps outside dropped, renormalised.
std::vector<std::pair<int, double>> weights(uint32_t src, uint32_t dst, uint32_t i) {
  // When shrinking, the kernel is stretched by the scale so that no source sample is passed over:
  // 61 to 6 gives a scale of 10.17 and a reach of 30.5 samples to either side. Enlarging keeps the
  // reach at 3.
  double scale = double(src) / dst, fs = std::max(1.0, scale), support = 3 * fs;
  // Positions refer to pixel centres. At half size, output 0 maps to 0.5, midway between source
  // samples 0 and 1.
  double center = (i + 0.5) * scale - 0.5;
  std::vector<std::pair<int, double>> w;
  double sum = 0;
  for (int j = int(std::floor(center - support)); j <= int(std::ceil(center + support)); ++j) {
    if (j < 0 || j >= int(src)) continue;
    double v = kernel((j - center) / fs);
    w.push_back({j, v});
    sum += v;
  }
  // Near an edge some taps are missing, and dividing by the remaining sum keeps flat areas at
  // their level.
  for (auto& p : w) p.second /= sum;
  return w;
}

// Separable reference in double; RGBA premultiplied.
Bytes reference(const Bytes& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, int ch) {
  std::vector<double> pre(src.size());
  for (size_t p = 0; p < size_t(sw) * sh; ++p)
    for (int c = 0; c < ch; ++c) {
      double v = src[p * ch + c];
      // Colour is weighted by alpha before filtering, so a fully transparent pixel adds no colour
      // to its neighbours.
      if (ch == 4 && c < 3) v = v * src[p * ch + 3] / 255.0;
      pre[p * ch + c] = v;
    }
  // Holds the new width and the old height in unrounded doubles; the second pass then works down
  // its columns.
  std::vector<double> mid(size_t(dw) * sh * ch, 0);
  for (uint32_t x = 0; x < dw; ++x) {
    auto w = weights(sw, dw, x);
    for (uint32_t y = 0; y < sh; ++y)
      for (int c = 0; c < ch; ++c) {
        double a = 0;
        for (auto [j, v] : w) a += v * pre[(size_t(y) * sw + j) * ch + c];
        mid[(size_t(y) * dw + x) * ch + c] = a;
      }
  }
  Bytes out(size_t(dw) * dh * ch);
  // Clamping is needed because the negative lobes can push a sum below 0 or above 255.
  auto q = [](double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); };
  for (uint32_t y = 0; y < dh; ++y) {
    auto w = weights(sh, dh, y);
    for (uint32_t x = 0; x < dw; ++x) {
      double acc[4] = {};
      for (int c = 0; c < ch; ++c)
        for (auto [j, v] : w) acc[c] += v * mid[(size_t(j) * dw + x) * ch + c];
      uint8_t* o = out.data() + (size_t(y) * dw + x) * ch;
      if (ch == 3) {
        for (int c = 0; c < 3; ++c) o[c] = q(acc[c]);
      } else {
        uint8_t a = q(acc[3]);
        // Tests the rounded alpha but divides by the exact one. A nonzero a means acc[3] is at
        // least 0.5, so the division stays away from zero.
        for (int c = 0; c < 3; ++c) o[c] = a == 0 ? 0 : q(acc[c] / acc[3] * 255.0);
        o[3] = a;
      }
    }
  }
  return out;
}

Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

TEST(Resize, OwnSizeIsTheSameBuffer) {
  Rgb8Image im{7, 5, random_bytes(7 * 5 * 3, 1)};
  Bytes copy = im.pixels;
  const uint8_t* addr = im.pixels.data();
  // The image is moved in, and the unchanged address below shows that an own-size request hands
  // back the caller's buffer instead of a copy.
  auto r = resize_rgb8(std::move(im), 7, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels.data(), addr);
  EXPECT_EQ(r->pixels, copy);
  Rgba8Image ia{7, 5, random_bytes(7 * 5 * 4, 2)};
  const uint8_t* aaddr = ia.pixels.data();
  auto ra = resize_rgba8(std::move(ia), 7, 5);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->pixels.data(), aaddr);
}

TEST(Resize, MatchesDoubleReference) {
  const uint32_t sw = 61, sh = 47;
  for (int ch : {3, 4})
    for (double s : {0.1, 0.33, 0.5, 0.9, 1.7}) {
      // With 61 x 47 the scales give sizes from 6 x 5 up to 104 x 80, so both shrinking and
      // enlarging are compared.
      uint32_t dw = std::max<uint32_t>(1, uint32_t(std::lround(sw * s)));
      uint32_t dh = std::max<uint32_t>(1, uint32_t(std::lround(sh * s)));
      Bytes src = random_bytes(size_t(sw) * sh * ch, unsigned(ch * 100 + s * 10));
      Bytes got;
      if (ch == 3) {
        auto r = resize_rgb8(Rgb8Image{sw, sh, src}, dw, dh);
        ASSERT_TRUE(r);
        got = r->pixels;
      } else {
        auto r = resize_rgba8(Rgba8Image{sw, sh, src}, dw, dh);
        ASSERT_TRUE(r);
        got = r->pixels;
      }
      Bytes ref = reference(src, sw, sh, dw, dh, ch);
      ASSERT_EQ(got.size(), ref.size());
      int worst = 0;
      double total = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        int d = std::abs(int(got[i]) - int(ref[i]));
        worst = std::max(worst, d);
        total += d;
      }
      // A single sample may be off by 2, but the mean must stay under a quarter step, which a
      // constant bias of one would break.
      EXPECT_LE(worst, 2) << "channels " << ch << " scale " << s;
      EXPECT_LT(total / got.size(), 0.25) << "channels " << ch << " scale " << s;
    }
}

TEST(Resize, ConstantStaysConstant) {
  for (auto [w, h] : {std::pair{10u, 3u}, std::pair{200u, 150u}, std::pair{3u, 31u}}) {
    Rgb8Image im{40, 30, {}};
    for (int i = 0; i < 40 * 30; ++i) im.pixels.insert(im.pixels.end(), {17, 128, 250});
    auto r = resize_rgb8(im, w, h);
    ASSERT_TRUE(r);
    for (size_t i = 0; i < r->pixels.size(); i += 3)
      ASSERT_EQ((Bytes{r->pixels[i], r->pixels[i + 1], r->pixels[i + 2]}), (Bytes{17, 128, 250}));
    Rgba8Image ia{40, 30, {}};
    for (int i = 0; i < 40 * 30; ++i) ia.pixels.insert(ia.pixels.end(), {17, 128, 250, 77});
    // Exact equality needs more than 8 bits between premultiplying and dividing back: 128 at alpha
    // 77 becomes 38.65, and storing 39 would come back as 129.
    auto ra = resize_rgba8(ia, w, h);
    ASSERT_TRUE(ra);
    for (size_t i = 0; i < ra->pixels.size(); i += 4)
      ASSERT_EQ((Bytes{ra->pixels[i], ra->pixels[i + 1], ra->pixels[i + 2], ra->pixels[i + 3]}),
                (Bytes{17, 128, 250, 77}));
  }
}

TEST(Resize, TransparentColourDoesNotBleed) {
  // Opaque white left half, fully transparent red right half.
  const uint32_t w = 40, h = 20;
  Rgba8Image im{w, h, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (x < w / 2)
        im.pixels.insert(im.pixels.end(), {255, 255, 255, 255});
      else
        im.pixels.insert(im.pixels.end(), {255, 0, 0, 0});
    }
  for (auto [dw, dh] : {std::pair{13u, 7u}, std::pair{70u, 33u}}) {
    auto r = resize_rgba8(im, dw, dh);
    ASSERT_TRUE(r);
    int opaque = 0;
    for (size_t i = 0; i < r->pixels.size(); i += 4) {
      // Only fully opaque output is judged. There green and blue must match red, and red leaking
      // from the transparent half would leave them below it.
      if (r->pixels[i + 3] < 255) continue;
      ++opaque;
      EXPECT_NEAR(r->pixels[i + 1], r->pixels[i], 1);
      EXPECT_NEAR(r->pixels[i + 2], r->pixels[i], 1);
    }
    // Guards against the loop passing because it skipped all the pixels.
    EXPECT_GT(opaque, 0);
  }
}

// The turned resize gives, sample for sample, the resize of the upright copy: down
// (the features' 32 x 32 from a preview), up, to one pixel, and at the turned own size.
TEST(Resize, TurnedEqualsResizeOfTheUprightCopy) {
  struct Case {
    uint32_t w, h, dw, dh;
  };
  // For 9 x 14, orientations 5 to 8 swap the sides to 14 x 9, which is already the requested size.
  const std::vector<Case> cases = {{160, 108, 32, 32}, {97, 61, 32, 32}, {5, 3, 11, 7}, {1, 9, 4, 4},
                                   {40, 1, 1, 1},      {9, 14, 14, 9},  {300, 20, 7, 40}};
  uint32_t seed = 10;
  for (const Case& c : cases) {
    const Rgb8Image im{c.w, c.h, random_bytes(size_t(c.w) * c.h * 3, seed++)};
    for (uint32_t o = 1; o <= 8; ++o) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh << " o" << o);
      auto want = resize_rgb8(apply_orientation_rgb8(im, o), c.dw, c.dh);
      auto got = resize_rgb8_oriented(im, o, c.dw, c.dh);
      ASSERT_TRUE(want);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->width, want->width);
      EXPECT_EQ(got->height, want->height);
      EXPECT_TRUE(got->pixels == want->pixels);
    }
  }
  // 10 * 10 * 3 needs 300 bytes; the turned route must report the shortfall with the same message
  // as the plain one.
  auto r = resize_rgb8_oriented(Rgb8Image{10, 10, Bytes(299)}, 6, 5, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "image resize error: source buffer holds 299 bytes, expected 300");
}

TEST(Resize, ShortBufferIsAResizeError) {
  auto r = resize_rgb8(Rgb8Image{10, 10, Bytes(299)}, 5, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImagingErrorKind::Resize);
  EXPECT_EQ(r.error().to_string(),
            "image resize error: source buffer holds 299 bytes, expected 300");
  auto ra = resize_rgba8(Rgba8Image{10, 10, Bytes(10)}, 20, 20);
  ASSERT_FALSE(ra);
  // rfind with position 0 matches at the start or not at all, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(ra.error().to_string().rfind("image resize error: ", 0), 0u);
}

}  // namespace
}  // namespace zs
