// Separable Lanczos-3 resampling of 8- and 16-bit RGB and RGBA. Weights are computed
// once per output position and axis; each output row is filtered vertically
// into a float row, then horizontally into the destination. RGBA is
// premultiplied by alpha (exactly, as 16-bit products; as floats for 16-bit
// samples) before filtering.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "pixel_buffer.hpp"
#include "turned_rows.hpp"
#include "zs/imaging/decode.hpp"

// GCC builds each marked function twice, for x86-64-v3 (AVX2 and FMA) and for the baseline, and
// picks one at load time by CPU, so callers need no feature checks.
#define ZS_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))

namespace zs {

namespace {

// The kernel is sinc(x)·sinc(x/3), cut to zero from 3 outwards. The test near zero avoids 0/0,
// where the limit is 1. It goes negative between whole distances: x = 1.5 gives 3·(-1)·1/22.2,
// about -0.135. Filtered values can therefore leave the sample range, which is why the output
// conversions clamp.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights of output i begin at i·max_taps. Entries past count[i] stay zero and are not read,
// and start[i] + count[i] does not pass the source length.
struct Axis {
  std::vector<int> start;      // first source index per output position
  std::vector<int> count;      // taps per output position
  std::vector<float> weights;  // max_taps per output position
  int max_taps = 0;
};

// Both sizes must be nonzero, since dst divides and src - 1 is the last valid index; the
// resamplers check this first.
Axis compute_axis(uint32_t src, uint32_t dst) {
  Axis a;
  double scale = double(src) / double(dst);
  // Shrinking stretches the kernel so that no source pixel is skipped, while enlarging keeps its
  // natural radius. For 100 to 25, scale is 4, support 12 and max_taps 26; for 25 to 100, support
  // stays 3 and max_taps is 8.
  double filter_scale = std::max(1.0, scale);
  double support = 3.0 * filter_scale;
  // From floor(center - support) to ceil(center + support) there are at most 2·ceil(support) + 2
  // integers, so this stride fits the widest window.
  a.max_taps = int(std::ceil(support)) * 2 + 2;
  a.start.resize(dst);
  a.count.resize(dst);
  a.weights.assign(size_t(dst) * a.max_taps, 0.0f);
  std::vector<double> w(size_t(a.max_taps));
  for (uint32_t i = 0; i < dst; ++i) {
    // Positions refer to pixel centres, hence the two halves. For 4 to 2, the outputs sit at
    // source 0.5 and 2.5, symmetric about the middle; without the halves the picture would shift.
    double center = (i + 0.5) * scale - 0.5;
    int lo = std::max(0, int(std::floor(center - support)));
    int hi = std::min(int(src) - 1, int(std::ceil(center + support)));
    // Drop taps with no weight at both ends, then renormalise what is left.
    double sum = 0;
    int n = 0;
    for (int j = lo; j <= hi && n < a.max_taps; ++j) {
      w[size_t(n)] = lanczos3((j - center) / filter_scale);
      sum += w[size_t(n)];
      ++n;
    }
    // At least one tap survives the trimming, so count is never zero and the vertical filter can
    // rely on a first row.
    int first = 0;
    while (first < n - 1 && w[size_t(first)] == 0.0) ++first;
    while (n - 1 > first && w[size_t(n - 1)] == 0.0) --n;
    a.start[i] = lo + first;
    a.count[i] = n - first;
    // Weights are stored from the first kept tap, in step with start[i]. Dividing by the sum makes
    // them add up to 1, so flat areas keep their level even where the border cuts the window
    // short. If the sum is zero, the first kept tap takes the full weight.
    float* out = a.weights.data() + size_t(i) * a.max_taps;
    for (int k = first; k < n; ++k)
      out[k - first] = float(sum != 0.0 ? w[size_t(k)] / sum : (k == first));
  }
  return a;
}

template <class T>
ZS_HOT void vertical_block(const T* const* rows, const float* w, int taps, size_t begin, size_t end,
                           float* acc) {
  // Needs taps >= 1: the first row is assigned rather than added, so whatever the previous output
  // row left in acc is overwritten without a separate clear.
  int k = 0;
  {
    const T* r0 = rows[0];
    float w0 = w[0];
    for (size_t i = begin; i < end; ++i) acc[i] = w0 * float(r0[i]);
    k = 1;
  }
  // Four rows per sweep means acc is loaded and stored once for four taps. With 8 taps, row 0 is
  // assigned, rows 1 to 4 go together, and rows 5 to 7 fall to the single-row loop.
  for (; k + 3 < taps; k += 4) {
    const T *r0 = rows[k], *r1 = rows[k + 1], *r2 = rows[k + 2], *r3 = rows[k + 3];
    float w0 = w[k], w1 = w[k + 1], w2 = w[k + 2], w3 = w[k + 3];
    for (size_t i = begin; i < end; ++i)
      acc[i] += w0 * float(r0[i]) + w1 * float(r1[i]) + w2 * float(r2[i]) + w3 * float(r3[i]);
  }
  for (; k < taps; ++k) {
    const T* r0 = rows[k];
    float w0 = w[k];
    for (size_t i = begin; i < end; ++i) acc[i] += w0 * float(r0[i]);
  }
}

// Column blocks keep the accumulator in L1 while every tap's row streams past.
template <class T>
void vertical_pass(const T* const* rows, const float* w, int taps, size_t n, float* acc) {
  // 2048 floats take 8 KiB of the accumulator.
  constexpr size_t block = 2048;
  for (size_t b = 0; b < n; b += block)
    vertical_block(rows, w, taps, b, std::min(n, b + block), acc);
}

typedef float v4sf __attribute__((vector_size(16)));

// memcpy allows an unaligned address, which pixel offsets of three floats need. It reads four
// floats even for a three-sample pixel, so the source must extend one float past the last RGB
// pixel.
inline v4sf load4(const float* p) {
  v4sf v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Clamping comes before the cast because converting an out-of-range float to an integer is
// undefined. At the top, 255 + 0.5 truncates back to 255, so rounding cannot wrap to 0.
inline uint8_t to_u8(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  return uint8_t(v + 0.5f);
}

inline uint16_t to_u16(float v) {
  v = std::clamp(v, 0.0f, 65535.0f);
  return uint16_t(v + 0.5f);
}

template <class S>
inline S to_sample(float v) {
  if constexpr (sizeof(S) == 1) return to_u8(v);
  else return to_u16(v);
}

// Horizontal filter of one float row (C samples per pixel, one float of
// padding at the end) into an output row of S samples.
template <int C, class S>
ZS_HOT void horizontal_pass(const float* src, const Axis& ax, uint32_t dst_w, S* out) {
  for (uint32_t x = 0; x < dst_w; ++x) {
    const float* w = ax.weights.data() + size_t(x) * ax.max_taps;
    const float* s = src + size_t(ax.start[x]) * C;
    int taps = ax.count[x];
    v4sf acc = {0, 0, 0, 0};
    // One vector operation filters all channels of a tap. For RGB the fourth lane holds the next
    // pixel's first sample, or the padding, and is ignored below.
    for (int k = 0; k < taps; ++k) acc += w[k] * load4(s + size_t(k) * C);
    if constexpr (C == 3) {
      out[x * 3 + 0] = to_sample<S>(acc[0]);
      out[x * 3 + 1] = to_sample<S>(acc[1]);
      out[x * 3 + 2] = to_sample<S>(acc[2]);
    } else {
      // 8-bit: premultiplied samples are c·a and a·255 (both up to 65025).
      // 16-bit: c·a/65535 and a.
      constexpr float one = sizeof(S) == 1 ? 255.0f : 65535.0f;
      // Undoes the premultiplication. In 8 bits, c = 200 with alpha 128 arrives as 25600 and
      // 32640: alpha is 32640/255 = 128, k is 255/32640 = 1/128, and 25600·k gives 200 again.
      float a = acc[3];
      S* o = out + x * 4;
      S alpha = sizeof(S) == 1 ? to_sample<S>(a / 255.0f) : to_sample<S>(a);
      // Also guards the division: a zero or negative filtered alpha clamps to 0 and leaves here.
      // Past this point an 8-bit a is at least about 127.5, so k is at most about 2.
      if (alpha == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      float k = one / a;
      o[0] = to_sample<S>(acc[0] * k);
      o[1] = to_sample<S>(acc[1] * k);
      o[2] = to_sample<S>(acc[2] * k);
      o[3] = alpha;
    }
  }
}

typedef uint8_t v16u8 __attribute__((vector_size(16)));
typedef uint16_t v16u16 __attribute__((vector_size(32)));

// c·a for the colour samples and a·255 for alpha, four pixels per step.
ZS_HOT void premultiply_row(const uint8_t* src, size_t pixels, uint16_t* out) {
  size_t i = 0;
  const v16u16 is_alpha = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
  const v16u16 k255 = {255, 255, 255, 255, 255, 255, 255, 255,
                       255, 255, 255, 255, 255, 255, 255, 255};
  for (; i + 4 <= pixels; i += 4) {
    v16u8 b;
    std::memcpy(&b, src + i * 4, 16);
    // Widened before multiplying, since 255·255 = 65025 fits an unsigned 16-bit lane but not a
    // byte.
    v16u16 v = __builtin_convertvector(b, v16u16);
    // Spreads each pixel's alpha over its four lanes; the mask then swaps the multiplier in the
    // alpha lane for 255, giving a, a, a, 255.
    v16u16 a = __builtin_shuffle(v, v16u16{3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15});
    v16u16 m = (a & ~is_alpha) | (k255 & is_alpha);
    v16u16 r = v * m;
    std::memcpy(out + i * 4, &r, 32);
  }
  // Takes the last one to three pixels when the width is not a multiple of four, with the same
  // products as the vector loop.
  for (; i < pixels; ++i) {
    unsigned a = src[i * 4 + 3];
    out[i * 4 + 0] = uint16_t(src[i * 4 + 0] * a);
    out[i * 4 + 1] = uint16_t(src[i * 4 + 1] * a);
    out[i * 4 + 2] = uint16_t(src[i * 4 + 2] * a);
    out[i * 4 + 3] = uint16_t(a * 255);
  }
}

// c·a/65535 for the colour samples and a for alpha, as floats.
ZS_HOT void premultiply_row16(const uint16_t* src, size_t pixels, float* out) {
  for (size_t i = 0; i < pixels; ++i) {
    float a = float(src[i * 4 + 3]);
    float k = a / 65535.0f;
    out[i * 4 + 0] = float(src[i * 4 + 0]) * k;
    out[i * 4 + 1] = float(src[i * 4 + 1]) * k;
    out[i * 4 + 2] = float(src[i * 4 + 2]) * k;
    out[i * 4 + 3] = a;
  }
}

// Premultiplied source rows of RGBA: 16-bit products for 8-bit samples, floats for 16-bit.
template <class S>
using PremulSample = std::conditional_t<sizeof(S) == 1, uint16_t, float>;

template <int C, class S>
std::expected<std::vector<S>, std::string> resample(const std::vector<S>& pixels, uint32_t sw, uint32_t sh,
                                                    uint32_t dw, uint32_t dh) {
  // Widening the first factor keeps the product in 64 bits: 40000x40000 RGB needs 4.8 billion
  // samples, more than 32 bits hold.
  uint64_t need = uint64_t(sw) * sh * C;
  if (pixels.size() < need)
    return std::unexpected(
        fmt::format("source buffer holds {} {}, expected {}", pixels.size(), sizeof(S) == 1 ? "bytes" : "samples",
                    need));
  // Must precede compute_axis, which divides by the output size.
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
    return std::unexpected(fmt::format("cannot resize {}x{} to {}x{}", sw, sh, dw, dh));
  std::vector<S> out;
  if constexpr (sizeof(S) == 1) size_pixel_buffer(out, size_t(dw) * dh * C);
  else out.resize(size_t(dw) * dh * C);
  Axis ax = compute_axis(sw, dw);
  Axis ay = compute_axis(sh, dh);
  size_t row_samples = size_t(sw) * C;
  // The extra floats are for load4, which reads past the last RGB pixel.
  std::vector<float> acc(row_samples + 4, 0.0f);
  std::vector<const S*> rows(size_t(ay.max_taps));
  // RGBA: a ring of premultiplied source rows, each computed once.
  using P = PremulSample<S>;
  std::vector<P> ring;
  std::vector<int64_t> ring_row;
  std::vector<const P*> prows(size_t(ay.max_taps));
  // Up to max_taps consecutive rows fall in different slots modulo this size, so filling one row
  // cannot overwrite another that prows already points to. With max_taps 8 there are 9 slots, and
  // rows 5 to 12 use slots 5 to 8, then 0 to 3.
  size_t ring_size = size_t(ay.max_taps) + 1;
  if constexpr (C == 4) {
    ring.resize(ring_size * row_samples);
    // No source row is numbered -1, so every slot counts as empty at first.
    ring_row.assign(ring_size, -1);
  }
  for (uint32_t y = 0; y < dh; ++y) {
    int sy = ay.start[y], taps = ay.count[y];
    const float* wy = ay.weights.data() + size_t(y) * ay.max_taps;
    if constexpr (C == 3) {
      for (int k = 0; k < taps; ++k)
        rows[size_t(k)] = pixels.data() + size_t(sy + k) * row_samples;
      vertical_pass<S>(rows.data(), wy, taps, row_samples, acc.data());
    } else {
      for (int k = 0; k < taps; ++k) {
        int64_t r = sy + k;
        size_t slot = size_t(r) % ring_size;
        P* dst = ring.data() + slot * row_samples;
        // Neighbouring outputs share much of their windows when shrinking or enlarging, so a row
        // still in its slot is reused.
        if (ring_row[slot] != r) {
          if constexpr (sizeof(S) == 1) premultiply_row(pixels.data() + size_t(r) * row_samples, sw, dst);
          else premultiply_row16(pixels.data() + size_t(r) * row_samples, sw, dst);
          ring_row[slot] = r;
        }
        prows[size_t(k)] = dst;
      }
      vertical_pass<P>(prows.data(), wy, taps, row_samples, acc.data());
    }
    horizontal_pass<C, S>(acc.data(), ax, dw, out.data() + size_t(y) * dw * C);
  }
  return out;
}

// The RGB8 resample of the turned image, its rows made as the vertical filter
// reaches them, then filtered exactly as resample<3> filters them.
std::expected<std::vector<uint8_t>, std::string> resample_turned(const std::vector<uint8_t>& pixels, uint32_t sw,
                                                                 uint32_t sh, uint32_t o, uint32_t dw, uint32_t dh) {
  // Checked against the source dimensions, because TurnedRowRing gets only a raw pointer and
  // cannot check the length itself.
  const uint64_t need = uint64_t(sw) * sh * 3;
  if (pixels.size() < need)
    return std::unexpected(fmt::format("source buffer holds {} bytes, expected {}", pixels.size(), need));
  // From here on both axes are those of the turned picture; orientations 5 to 8 swap width and
  // height.
  const auto [tw, th] = turned_size(sw, sh, o);
  if (tw == 0 || th == 0 || dw == 0 || dh == 0)
    return std::unexpected(fmt::format("cannot resize {}x{} to {}x{}", tw, th, dw, dh));
  std::vector<uint8_t> out;
  size_pixel_buffer(out, size_t(dw) * dh * 3);
  const Axis ax = compute_axis(tw, dw);
  const Axis ay = compute_axis(th, dh);
  const size_t row_samples = size_t(tw) * 3;
  std::vector<float> acc(row_samples + 4, 0.0f);
  std::vector<const uint8_t*> rows(size_t(ay.max_taps));
  // The ring adds 17 slots to this window, room for rows made ahead in blocks of 16. With a window
  // of 8, an output reading rows 10 to 17 may trigger rows 17 to 32; those 23 rows fit the 25
  // slots without displacing row 10.
  TurnedRowRing turned(pixels.data(), sw, sh, o, size_t(ay.max_taps));
  for (uint32_t y = 0; y < dh; ++y) {
    const int sy = ay.start[y];
    const int taps = ay.count[y];
    // Passing the window's last row lets the ring make all missing rows at once. The pointers hold
    // until the next output row asks for its own.
    for (int k = 0; k < taps; ++k) rows[size_t(k)] = turned.row(sy + k, sy + taps - 1);
    vertical_pass<uint8_t>(rows.data(), ay.weights.data() + size_t(y) * ay.max_taps, taps, row_samples, acc.data());
    horizontal_pass<3, uint8_t>(acc.data(), ax, dw, out.data() + size_t(y) * dw * 3);
  }
  return out;
}

// The member pointer selects the pixel vector and thereby S, so one body serves 8- and 16-bit
// images. Failures, including running out of memory, come back as an ImagingError.
template <int C, class Img, class S>
ImagingResult<Img> resize_image(Img image, std::vector<S> Img::*samples, uint32_t width, uint32_t height,
                                const char* mismatch) {
  // An equal size skips the filter, so samples come back without rounding.
  if (image.width == width && image.height == height) return image;
  std::expected<std::vector<S>, std::string> px;
  try {
    px = resample<C, S>(image.*samples, image.width, image.height, width, height);
  } catch (const std::bad_alloc&) {
    px = std::unexpected(std::string("out of memory"));
  }
  if (!px) return std::unexpected(ImagingError::resize(px.error()));
  if (px->size() < size_t(width) * height * C) return std::unexpected(ImagingError::resize(mismatch));
  Img out;
  out.width = width;
  out.height = height;
  out.*samples = std::move(*px);
  return out;
}

}  // namespace

ImagingResult<Rgb8Image> resize_rgb8(Rgb8Image image, uint32_t width, uint32_t height) {
  return resize_image<3>(std::move(image), &Rgb8Image::pixels, width, height, "resized RGB8 buffer size mismatch");
}

ImagingResult<Rgb8Image> resize_rgb8_oriented(const Rgb8Image& image, uint32_t orientation, uint32_t width,
                                              uint32_t height) {
  // Orientation 1 and values outside 1 to 8 count as upright. The const image is copied here,
  // because resize_rgb8 takes its argument by value.
  if (orientation < 2 || orientation > 8) return resize_rgb8(image, width, height);
  // width and height describe the turned result: a 400x300 image with orientation 6 asked for at
  // 300x400 only needs its pixels moved, not filtered.
  if (turned_size(image.width, image.height, orientation) == std::pair{width, height})
    return apply_orientation_rgb8(image, orientation);
  std::expected<std::vector<uint8_t>, std::string> px;
  try {
    px = resample_turned(image.pixels, image.width, image.height, orientation, width, height);
  } catch (const std::bad_alloc&) {
    px = std::unexpected(std::string("out of memory"));
  }
  if (!px) return std::unexpected(ImagingError::resize(px.error()));
  return Rgb8Image{width, height, std::move(*px)};
}

ImagingResult<Rgba8Image> resize_rgba8(Rgba8Image image, uint32_t width, uint32_t height) {
  return resize_image<4>(std::move(image), &Rgba8Image::pixels, width, height, "resized RGBA8 buffer size mismatch");
}

ImagingResult<Rgb16Image> resize_rgb16(Rgb16Image image, uint32_t width, uint32_t height) {
  return resize_image<3>(std::move(image), &Rgb16Image::samples, width, height, "resized RGB16 buffer size mismatch");
}

ImagingResult<Rgba16Image> resize_rgba16(Rgba16Image image, uint32_t width, uint32_t height) {
  return resize_image<4>(std::move(image), &Rgba16Image::samples, width, height,
                         "resized RGBA16 buffer size mismatch");
}

}  // namespace zs
