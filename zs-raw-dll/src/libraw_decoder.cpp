// LibRaw (thread-safe build) behind RawDecoder: open over the caller's mapping,
// unpack, and a develop that stays linear, 16-bit, unrotated and unbrightened.
//
// LibRaw's develop works on 16-bit integers with white at 65535 and clips twice:
// where it scales the sensor values to the black and white levels (and white
// balance), and where it converts camera colour to sRGB. Both steps still run as
// LibRaw has them, so every sample of the developed image stays what it was; the
// subclass below also keeps what they clip. Scaling records each sensor value
// that lands above 65535; the colour conversion puts those values back into the
// pixels that hold them clipped (a channel that demosaicing filled in takes the
// mean of its same-colour neighbours), converts in float and lists every pixel
// whose sRGB value lies above white with its unclipped value. Samples the sensor
// itself clipped (at the file's peak) carry no value above their clip point, so
// a pixel holding them is capped at its least amplified clipped channel: a blown
// area stays the neutral white LibRaw gives it instead of the white balance's tint.
#include "libraw_decoder.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

namespace zs::raw {

uint32_t exif_orientation_from_flip(int flip) {
  static constexpr uint32_t kMap[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kMap[flip] : 1;
}

namespace {

std::string reason(int rc) { return libraw_strerror(rc); }

constexpr float kClip = 65536.0f;  // a scaled value at or above this is stored as 65535

class HighlightKeeping final : public LibRaw {
 public:
  explicit HighlightKeeping(bool keep)
      : LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK), keep_(keep) {}

  // After dcraw_process: the pixels above white, or nothing when the image's
  // shape changed after the colour conversion.
  std::span<const AboveWhite> above_white() const {
    const auto& s = imgdata.sizes;
    if (s.width != converted_w_ || s.height != converted_h_ || s.iwidth != s.width) return {};
    return above_;
  }
  void forget() {
    above_ = {};
    excess_ = {};
  }
  // The unpacked sensor data, which the develop has copied into the image and
  // nothing reads again (LibRaw keeps it for a second develop): freed before the
  // conversion, so the output does not come on top of it.
  void free_sensor_data() {
    auto& r = imgdata.rawdata;
    if (r.raw_alloc) free(r.raw_alloc);
    r.raw_alloc = nullptr;
    r.raw_image = nullptr;
    r.color4_image = nullptr;
    r.color3_image = nullptr;
    r.float_image = nullptr;
    r.float3_image = nullptr;
    r.float4_image = nullptr;
  }

 protected:
  void scale_colors_loop(float scale_mul[4]) override {
    excess_ = {};
    above_.clear();
    if (keeps()) record_excess(scale_mul);
    LibRaw::scale_colors_loop(scale_mul);
  }

  void convert_to_rgb_loop(float out_cam[3][4]) override {
    above_.clear();
    converted_w_ = imgdata.sizes.width;
    converted_h_ = imgdata.sizes.height;
    if (keeps()) list_above_white(out_cam);
    excess_ = {};
    LibRaw::convert_to_rgb_loop(out_cam);
  }

 private:
  // Three colours, one pixel per sensor site, and a 2 x 2 mosaic or none: the
  // shapes whose site positions survive unchanged from scaling to conversion.
  bool keeps() const {
    const auto& io = libraw_internal_data.internal_output_params;
    const unsigned f = imgdata.idata.filters;
    return keep_ && imgdata.idata.colors == 3 && io.shrink == 0 && io.fuji_width == 0 && !imgdata.params.half_size &&
           (f == 0 || f > 1000);
  }

  // Scaled values at or above kClip over the box around them, 0 where the value
  // fit: three per pixel without a mosaic. A mosaic keeps one value per site over
  // the box widened by two sites (the reach of a neighbour's mean), and before
  // the conversion every 0 becomes the site's own developed sample.
  struct Excess {
    uint32_t x0 = 0, y0 = 0, w = 0, h = 0, per_site = 0;
    std::unique_ptr<float[]> v;
    bool empty() const { return !v; }
    bool covers(uint32_t x, uint32_t y) const { return v && x - x0 < w && y - y0 < h; }
    size_t index(uint32_t x, uint32_t y) const { return (static_cast<size_t>(y - y0) * w + (x - x0)) * per_site; }
  };

  // The value LibRaw's scaling computes for sample c of pixel i before it
  // truncates and clips.
  float scaled(size_t i, unsigned c, const float scale_mul[4]) const {
    const auto& col = imgdata.color;
    int v = imgdata.image[i][c];
    if (v == 0) return 0.0f;
    if (col.cblack[4] && col.cblack[5]) {
      const size_t w = imgdata.sizes.iwidth;
      v -= static_cast<int>(col.cblack[6 + i / w % col.cblack[4] * col.cblack[5] + i % w % col.cblack[5]]);
    }
    v -= static_cast<int>(col.cblack[c]);
    return static_cast<float>(v) * scale_mul[c];
  }

  // The largest value of each of the four samples over n pixels, written as
  // eight lanes over two pixels at a time so that it vectorises.
  __attribute__((optimize("O3"))) static void row_maxima(const ushort* p, uint32_t n, uint16_t top[4]) {
    uint16_t m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < n / 2; ++i, p += 8)
      for (int j = 0; j < 8; ++j) m[j] = p[j] > m[j] ? p[j] : m[j];
    if (n % 2)
      for (int j = 0; j < 4; ++j) m[j] = p[j] > m[j] ? p[j] : m[j];
    for (int j = 0; j < 4; ++j) top[j] = std::max(m[j], m[j + 4]);
  }

  void record_excess(const float scale_mul[4]) {
    const auto& s = imgdata.sizes;
    const auto& col = imgdata.color;
    const uint32_t w = s.iwidth, h = s.iheight;
    const bool pattern = col.cblack[4] && col.cblack[5];
    // With the black already subtracted, the largest sample bounds every scaled value.
    if (!pattern && !col.cblack[0] && !col.cblack[1] && !col.cblack[2] && !col.cblack[3] && col.data_maximum > 0) {
      float top = 0.0f;
      for (unsigned c = 0; c < 4; ++c) top = std::max(top, static_cast<float>(col.data_maximum) * scale_mul[c]);
      if (top < kClip) return;
    }
    // Per channel, the smallest sample that can reach kClip; scaling grows with
    // the sample, so without a per-position black the threshold is exact.
    uint16_t low[4];
    bool never[4];
    for (unsigned c = 0; c < 4; ++c) {
      uint32_t v = 1;
      while (v < 65536 && static_cast<float>(static_cast<int>(v) - static_cast<int>(col.cblack[c])) * scale_mul[c] < kClip)
        ++v;
      never[c] = v == 65536;
      low[c] = static_cast<uint16_t>(never[c] ? 65535 : v);
    }
    const ushort(*img)[4] = imgdata.image;
    auto over = [&](size_t i, unsigned c) {
      return img[i][c] >= low[c] && !never[c] && (!pattern || scaled(i, c, scale_mul) >= kClip);
    };
    auto any_over = [&](size_t i) { return over(i, 0) || over(i, 1) || over(i, 2) || over(i, 3); };
    // Per row, its first and last pixel with a value over (first == w: none).
    std::vector<uint32_t> first(h, w), last(h, 0);
#pragma omp parallel for schedule(static)
    for (uint32_t y = 0; y < h; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      uint16_t top[4];
      row_maxima(img[row], w, top);
      bool candidate = false;
      for (unsigned c = 0; c < 4; ++c) candidate |= !never[c] && top[c] >= low[c];
      if (!candidate) continue;
      uint32_t a = 0, b = w - 1;
      while (a < w && !any_over(row + a)) ++a;
      if (a == w) continue;
      while (b > a && !any_over(row + b)) --b;
      first[y] = a, last[y] = b;
    }
    uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (uint32_t y = 0; y < h; ++y)
      if (first[y] < w) x0 = std::min(x0, first[y]), x1 = std::max(x1, last[y]), y0 = std::min(y0, y), y1 = y;
    if (x0 > x1) return;
    Excess e;
    e.per_site = imgdata.idata.filters ? 1 : 3;
    const uint32_t reach = e.per_site == 1 ? 2 : 0;
    e.x0 = x0 >= reach ? x0 - reach : 0, e.y0 = y0 >= reach ? y0 - reach : 0;
    e.w = std::min(w - 1, x1 + reach) - e.x0 + 1, e.h = std::min(h - 1, y1 + reach) - e.y0 + 1;
    // Every element is written below, on the pool's threads (first touch spread out).
    e.v.reset(new float[static_cast<size_t>(e.w) * e.h * e.per_site]);
    // Samples within 1% of the file's peak are taken as clipped by the sensor (stored
    // negated): clipped sites spread a little around the clip point.
    const bool peak_known = !pattern && !col.cblack[0] && !col.cblack[1] && !col.cblack[2] && !col.cblack[3] &&
                            col.data_maximum > 0;
    float peak[4];
    for (unsigned c = 0; c < 4; ++c) {
      peak[c] = peak_known ? static_cast<float>(col.data_maximum) * scale_mul[c] : kClip * 65536.0f;
      peak_scaled_[c] = peak[c];
    }
#pragma omp parallel for schedule(static)
    for (uint32_t y = e.y0; y < e.y0 + e.h; ++y)
      for (uint32_t x = e.x0; x < e.x0 + e.w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        float* site = &e.v[e.index(x, y)];
        std::fill(site, site + e.per_site, 0.0f);
        for (unsigned c = 0; c < 4; ++c) {
          if (img[i][c] == 0) continue;
          const float v = scaled(i, c, scale_mul);
          const bool clipped = v >= 0.99f * peak[c];
          if (!clipped && !over(i, c)) continue;
          // A mosaic site holds one sample (the second green in channel 3).
          site[e.per_site == 1 ? 0 : std::min(c, 2u)] = clipped ? -v : v;
        }
      }
    excess_ = std::move(e);
  }

  // Site colour after pre_interpolate (the second green is colour 1 by then).
  unsigned site_colour(uint32_t x, uint32_t y) const {
    return imgdata.idata.filters >> ((((y << 1) & 14) | (x & 1)) << 1) & 3;
  }

  // Camera values of pixel (x, y) with what scaling clipped put back; false when
  // nothing above white came back. A mosaic's native sample takes its own value, a
  // sample that demosaicing filled in the mean of the same-colour sites around it.
  // Where the sensor itself clipped, the true value is unknown: the pixel's values
  // are capped at the white-balanced level of its least amplified clipped channel,
  // so that blown areas stay neutral instead of taking on the white balance's tint.
  bool restore(uint32_t x, uint32_t y, const ushort* p, float cam[3]) const {
    const Excess& e = excess_;
    float value[3] = {0, 0, 0};
    bool clipped[3] = {false, false, false};
    const float* site = &e.v[e.index(x, y)];
    const unsigned native = e.per_site == 1 ? site_colour(x, y) : 3;
    for (unsigned c = 0; c < 3; ++c) {
      if (e.per_site == 3 || c == native) {
        const float v = e.per_site == 3 ? site[c] : *site;
        value[c] = std::fabs(v);
        clipped[c] = v < 0.0f;
        continue;
      }
      float sum = 0.0f;
      int n = 0;
      auto take = [&](int dx, int dy) {
        const uint32_t qx = x + dx, qy = y + dy;
        if (!e.covers(qx, qy) || site_colour(qx, qy) != c) return;
        const float v = site[static_cast<ptrdiff_t>(dy) * e.w + dx];
        sum += std::fabs(v);
        clipped[c] = clipped[c] || v < 0.0f;
        ++n;
      };
      // The colour sits beside, above and below, or on the diagonals.
      if (site_colour(x ^ 1, y) == c) take(-1, 0), take(1, 0);
      if (site_colour(x, y ^ 1) == c) take(0, -1), take(0, 1);
      if (site_colour(x ^ 1, y ^ 1) == c) take(-1, -1), take(1, -1), take(-1, 1), take(1, 1);
      value[c] = n ? sum / static_cast<float>(n) : 0.0f;
    }
    // A mosaic's second green (channel 3) is colour 1 as well.
    const float green = e.per_site == 1 && peak_scaled_[3] > 0.0f ? std::min(peak_scaled_[1], peak_scaled_[3])
                                                                  : peak_scaled_[1];
    float cap = 65535.0f * 65536.0f;
    for (unsigned c = 0; c < 3; ++c)
      if (clipped[c]) cap = std::min(cap, c == 1 ? green : peak_scaled_[c]);
    bool restored = false;
    for (unsigned c = 0; c < 3; ++c)
      if (p[c] == 65535 && value[c] > 65535.0f) {
        cam[c] = std::max(65535.0f, std::min(value[c], cap));
        restored = restored || cam[c] > 65535.0f;
      }
    return restored;
  }

  void list_above_white(const float out_cam[3][4]) {
    const auto& s = imgdata.sizes;
    const bool matrix = !libraw_internal_data.internal_output_params.raw_color;
    const ushort(*img)[4] = imgdata.image;
    // A pixel whose largest camera value stays below `safe` cannot convert above white.
    float gain = 1.0f;
    if (matrix) {
      gain = 0.0f;
      for (int k = 0; k < 3; ++k) {
        float g = 0.0f;
        for (int j = 0; j < 3; ++j) g += std::max(0.0f, out_cam[k][j]);
        gain = std::max(gain, g);
      }
    }
    Excess& e = excess_;
    if (!e.empty() && (e.x0 + e.w > s.width || e.y0 + e.h > s.height)) e = {};  // the image changed shape
    // Outside the box only a mix of samples can leave white.
    const bool mix_leaves_white = 65535.0f * gain >= kClip;
    if (e.empty() && !mix_leaves_white) return;
    const float safe = gain > 0.0f ? 0.999f * kClip / gain : kClip;
    const uint32_t safe_u = static_cast<uint32_t>(safe);
    if (e.per_site == 1) {
#pragma omp parallel for schedule(static)
      for (uint32_t y = e.y0; y < e.y0 + e.h; ++y)
        for (uint32_t x = e.x0; x < e.x0 + e.w; ++x) {
          float& v = e.v[e.index(x, y)];
          if (v == 0.0f) v = img[static_cast<size_t>(y) * s.width + x][site_colour(x, y)];
        }
    }
    // Lists row y's pixels above white in order.
    auto visit_row = [&](uint32_t y, std::vector<AboveWhite>& put) {
      const bool in_box = e.covers(e.x0, y);
      if (!in_box) {
        if (!mix_leaves_white) return;
        uint16_t top[4];
        row_maxima(img[static_cast<size_t>(y) * s.width], s.width, top);
        if (std::max(top[0], std::max(top[1], top[2])) < safe_u) return;
      }
      // The last camera triple found within white (clipped areas repeat one value).
      ushort fits[3] = {0, 0, 0};
      const uint32_t from = mix_leaves_white ? 0 : e.x0, to = mix_leaves_white ? s.width : e.x0 + e.w;
      for (uint32_t x = from; x < to; ++x) {
        const size_t i = static_cast<size_t>(y) * s.width + x;
        const ushort* p = img[i];
        const bool near = in_box && e.covers(x, y) && (p[0] == 65535 || p[1] == 65535 || p[2] == 65535);
        if (!near && ((p[0] < safe_u && p[1] < safe_u && p[2] < safe_u) ||
                      (p[0] == fits[0] && p[1] == fits[1] && p[2] == fits[2])))
          continue;
        float cam[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        const bool restored = near && restore(x, y, p, cam);
        if (!restored && std::max(cam[0], std::max(cam[1], cam[2])) < safe) continue;
        float out[3];
        for (int k = 0; k < 3; ++k)
          out[k] = matrix ? out_cam[k][0] * cam[0] + out_cam[k][1] * cam[1] + out_cam[k][2] * cam[2] : cam[k];
        if (!(out[0] >= kClip || out[1] >= kClip || out[2] >= kClip)) {
          if (!restored) std::copy(p, p + 3, fits);
          continue;
        }
        AboveWhite a;
        a.index = static_cast<uint32_t>(i);
        for (int k = 0; k < 3; ++k) a.rgb[k] = out[k] / 65535.0f;
        put.push_back(a);
      }
    };
    // One list per row; an allocation failure inside the parallel loop is carried out of it.
    std::vector<std::vector<AboveWhite>> rows(s.height);
    bool failed = false;
#pragma omp parallel for schedule(dynamic, 16)
    for (uint32_t y = 0; y < s.height; ++y) {
      try {
        visit_row(y, rows[y]);
      } catch (...) {
#pragma omp atomic write
        failed = true;
      }
    }
    if (failed) throw std::bad_alloc();
    size_t total = 0;
    for (const auto& r : rows) total += r.size();
    above_.reserve(total);
    for (auto& r : rows) {
      above_.insert(above_.end(), r.begin(), r.end());
      std::vector<AboveWhite>().swap(r);  // each row's list goes as it is taken: one copy at a time
    }
  }

  bool keep_;
  Excess excess_;
  float peak_scaled_[4] = {0, 0, 0, 0};  // a sample at the file's peak, scaled, per channel
  std::vector<AboveWhite> above_;
  int converted_w_ = -1, converted_h_ = -1;
};

class LibRawDecoder final : public RawDecoder {
 public:
  explicit LibRawDecoder(bool keep_above_white) : lr_(std::make_unique<HighlightKeeping>(keep_above_white)) {}

  std::optional<std::string> open(std::span<const uint8_t> file) override {
    auto& p = lr_->imgdata.params;
    p.shot_select = 0;
    p.use_camera_wb = 1;
    p.output_color = 1;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.adjust_maximum_thr = 0.0f;  // 1.0 stays the white level, whatever the data reach
    p.output_bps = 16;
    p.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
    const int rc = lr_->open_buffer(const_cast<uint8_t*>(file.data()), file.size());
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    flip_ = lr_->imgdata.sizes.flip;  // before user_flip takes over
    p.user_flip = 0;
    return std::nullopt;
  }

  std::optional<std::string> unpack() override {
    const int rc = lr_->unpack();
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    return std::nullopt;
  }

  uint32_t bits_per_sample() const override { return lr_->imgdata.color.raw_bps; }

  std::optional<uint32_t> white_level() const override {
    const auto& c = lr_->imgdata.color;
    const uint32_t v = c.linear_max[0] != 0 ? static_cast<uint32_t>(c.linear_max[0]) : c.maximum;
    if (v == 0) return std::nullopt;
    return v;
  }

  uint32_t orientation() const override { return exif_orientation_from_flip(flip_); }

  std::optional<std::string> develop(DevelopedImage& out) override {
    const int rc = lr_->dcraw_process();
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    lr_->free_sensor_data();
    const auto& s = lr_->imgdata.sizes;
    if (!lr_->imgdata.image) return std::string("no developed image");
    if (s.width > s.iwidth || s.height > s.iheight) return std::string("developed image smaller than its size");
    out.width = s.width;
    out.height = s.height;
    out.channels = lr_->imgdata.idata.colors == 1 ? 1 : 4;
    out.stride = 4;
    out.row_pixels = s.iwidth;
    out.u16 = &lr_->imgdata.image[0][0];
    out.f32 = nullptr;
    out.above_white = lr_->above_white();
    out.discard_converted = true;  // release() frees the image, unread
    return std::nullopt;
  }

  void release() override {
    lr_->forget();
    lr_->recycle();
  }

 private:
  std::unique_ptr<HighlightKeeping> lr_;
  int flip_ = 0;
};

}  // namespace

std::unique_ptr<RawDecoder> make_libraw_decoder(Highlights highlights) {
  return std::make_unique<LibRawDecoder>(highlights == Highlights::keep);
}

}  // namespace zs::raw
