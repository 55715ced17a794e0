#pragma once
// The rows of an 8-bit RGB image turned by an EXIF orientation, made on demand
// into a ring so that a separable filter reads the turned picture without an
// upright copy of it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zs {

class TurnedRowRing {
 public:
  // `window`: the most rows one output reads at once.
  TurnedRowRing(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t orientation, size_t window)
      : src_(pixels) {
    // Source pixel of turned (x, r), as apply_exif_orientation moves them.
    int64_t cx = 0, cy = 0, xx = 0, xr = 0, yx = 0, yr = 0;
    switch (orientation) {
      case 2: cx = w - 1, xx = -1, yr = 1; break;               // (w-1-x, r)
      case 3: cx = w - 1, xx = -1, cy = h - 1, yr = -1; break;  // (w-1-x, h-1-r)
      case 4: xx = 1, cy = h - 1, yr = -1; break;               // (x, h-1-r)
      case 5: xr = 1, yx = 1; break;                            // (r, x)
      case 6: xr = 1, cy = h - 1, yx = -1; break;               // (r, h-1-x)
      case 7: cx = w - 1, xr = -1, cy = h - 1, yx = -1; break;  // (w-1-r, h-1-x)
      case 8: cx = w - 1, xr = -1, yx = 1; break;               // (w-1-r, x)
      default: xx = 1, yr = 1; break;                           // (x, r)
    }
    transposed_ = orientation >= 5 && orientation <= 8;
    width_ = transposed_ ? h : w;
    height_ = transposed_ ? w : h;
    const int64_t row = int64_t(w) * 3;
    base_ = cy * row + cx * 3;
    step_x_ = yx * row + xx * 3;
    step_r_ = yr * row + xr * 3;
    row_bytes_ = size_t(width_) * 3;
    ring_size_ = window + size_t(kBlock) + 1;
    ring_row_.assign(ring_size_, -1);
  }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Turned row r of an output that reads rows up to `last`; the rows of that
  // output stay in place while it reads them.
  const uint8_t* row(int64_t r, int64_t last) {
    if (ring_.empty()) ring_.resize(ring_size_ * row_bytes_);
    if (ring_row_[slot(r)] != r) make(r, std::min<int64_t>(int64_t(height_) - 1, std::max(last, r + kBlock - 1)));
    return ring_.data() + slot(r) * row_bytes_;
  }

 private:
  // A block at a time, so that a transposed block reads each source cache line once.
  static constexpr int64_t kBlock = 16;
  static constexpr uint32_t kTile = 64;

  size_t slot(int64_t r) const { return size_t(r) % ring_size_; }

  void make(int64_t first, int64_t last) {
    // Members in locals: the byte stores below may alias anything, locals they cannot.
    const uint8_t* const src = src_;
    uint8_t* const ring = ring_.data();
    const int64_t base = base_, step_x = step_x_, step_r = step_r_;
    const uint32_t width = width_;
    const size_t row_bytes = row_bytes_;
    if (transposed_) {
      for (int64_t b = first; b <= last; b += kBlock) {
        uint8_t* dst[kBlock];
        const int n = int(std::min<int64_t>(kBlock, last - b + 1));
        for (int i = 0; i < n; ++i) dst[i] = ring + slot(b + i) * row_bytes;
        const uint8_t* block = src + (base + b * step_r);
        // Tiles of kTile columns: the tile's source lines stay in the first-level
        // cache while each of the block's rows takes its pixels from them.
        for (uint32_t x0 = 0; x0 < width; x0 += kTile) {
          const uint32_t x1 = std::min<uint32_t>(width, x0 + kTile);
          for (int i = 0; i < n; ++i) {
            uint8_t* d = dst[i] + size_t(x0) * 3;
            const uint8_t* s = block + int64_t(x0) * step_x + i * step_r;
            for (uint32_t x = x0; x < x1; ++x, s += step_x, d += 3) {
              d[0] = s[0];
              d[1] = s[1];
              d[2] = s[2];
            }
          }
        }
      }
    } else {
      for (int64_t r = first; r <= last; ++r) {
        uint8_t* d = ring + slot(r) * row_bytes;
        const uint8_t* s = src + (base + r * step_r);
        if (step_x == 3) {
          std::memcpy(d, s, row_bytes);
          continue;
        }
        for (uint32_t x = 0; x < width; ++x, s += step_x, d += 3) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    }
    for (int64_t r = first; r <= last; ++r) ring_row_[slot(r)] = r;
  }

  const uint8_t* src_;
  uint32_t width_ = 0, height_ = 0;
  bool transposed_ = false;
  int64_t base_ = 0, step_x_ = 0, step_r_ = 0;
  size_t row_bytes_ = 0, ring_size_ = 0;
  std::vector<uint8_t> ring_;
  std::vector<int64_t> ring_row_;
};

// Size of an image of w x h once turned by the orientation.
inline std::pair<uint32_t, uint32_t> turned_size(uint32_t w, uint32_t h, uint32_t orientation) {
  if (orientation >= 5 && orientation <= 8) return {h, w};
  return {w, h};
}

}  // namespace zs
