/*
 * Turns a camera file's stream into an upright thumbnail bitmap. find_preview reads ever longer
 * prefixes until it finds an embedded JPEG and settles its orientation, decode_jpeg expands that
 * to RGB within a memory cap, and reduce averages it down to the size from target_size.
 * render_thumbnail then copies the small image into a new bitmap, turning it through source_of.
 * Reduction comes before turning, so the sizes up to that point are those of the stored, unturned
 * image.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>

#include "zs/core/preview.hpp"

namespace zs::thumbnails {
namespace {

using namespace zs::com;

// Total prefix lengths, not increments. The last one bounds the search: a preview that ends beyond
// 67108864 bytes is not found.
constexpr size_t kReadSteps[] = {327680, 1048576, 4194304, 16777216, 67108864};
constexpr uint64_t kDecodeCap = 536870912;  // bytes the decoder may need at full size
constexpr uint32_t kLargestThumbnail = 640;
constexpr int kFallbackCandidates = 32;

// A JPEG copied out of the read buffer, so it stays valid after find_preview drops that buffer.
struct Preview {
  std::vector<uint8_t> jpeg;
  uint32_t orientation = 1;
};

struct Rgb {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows of R, G, B
};

// The first 32 FF D8 FF positions, probed in turn: the first of at least 256 on the
// long side, 120 on the short and at most 64 megapixels.
std::optional<Preview> fallback_scan(std::span<const uint8_t> buf) {
  static constexpr uint8_t kSoi[] = {0xFF, 0xD8, 0xFF};
  auto from = buf.begin();
  for (int k = 0; k < kFallbackCandidates; ++k) {
    auto hit = std::search(from, buf.end(), std::begin(kSoi), std::end(kSoi));
    if (hit == buf.end()) break;
    const size_t at = static_cast<size_t>(hit - buf.begin());
    const std::optional<JpegProbe> probe = probe_jpeg(buf.subspan(at));
    if (probe) {
      const uint32_t lo = std::min(probe->width, probe->height), hi = std::max(probe->width, probe->height);
      // `end` counts from the hit, so it is compared with the bytes left after it. A JPEG cut off
      // by the current prefix fails here and gets another chance in the next, longer one. A
      // 160x120 image fails on its long side, while 1616x1080 passes.
      if (hi >= 256 && lo >= 120 && uint64_t(probe->width) * probe->height <= 64000000 &&
          probe->end <= buf.size() - at) {
        Preview p;
        p.jpeg.assign(hit, hit + static_cast<std::ptrdiff_t>(probe->end));
        p.orientation = probe->orientation;
        return p;
      }
    }
    // Moves on by one byte only, so a JPEG nested inside a rejected one is still tried. Each hit
    // uses up one of the 32 tries, whether or not the probe understood it.
    from = hit + 1;
  }
  return std::nullopt;
}

// Reads the stream in growing steps (only the new part each time) until a preview is
// found; the orientation is the preview's own when 2..8, else the container's.
HRESULT find_preview(IStream* stream, Preview& out) {
  HRESULT h = stream->lpVtbl->Seek(stream, 0, STREAM_SEEK_SET, nullptr);
  if (failed(h)) return h;
  std::vector<uint8_t> buf;
  size_t filled = 0;
  bool ended = false;
  for (const size_t step : kReadSteps) {
    // Keeps the bytes already read; the second round, for example, asks only for 1048576 - 327680
    // = 720896 more.
    buf.resize(step);
    while (filled < step) {
      const ULONG ask = static_cast<ULONG>(step - filled);
      ULONG got = 0;
      h = stream->lpVtbl->Read(stream, buf.data() + filled, ask, &got);
      if (failed(h)) return h;
      // A short read is not the end; only a count of zero is.
      if (got == 0) {
        ended = true;
        break;
      }
      // min keeps `filled` within the buffer even if a stream reports more than was asked for.
      filled += std::min(got, ask);
    }
    // Cuts off the unread tail, so the parsers do not take its zeros for file content.
    buf.resize(filled);
    const std::span<const uint8_t> bytes(buf);
    const uint32_t container = tiff_orientation(bytes).value_or(1);
    std::optional<Preview> found;
    if (std::optional<EmbeddedPreview> quick = find_embedded_jpeg(bytes)) {
      found.emplace();
      found->jpeg = std::move(quick->jpeg);
      found->orientation = quick->orientation;
    } else {
      found = fallback_scan(bytes);
    }
    if (found) {
      const uint32_t own = found->orientation;
      // Own 8 with container 6 gives 8; own 1 with container 6 gives 6; a container value of 9
      // falls back to 1.
      found->orientation = own >= 2 && own <= 8 ? own : (container >= 1 && container <= 8 ? container : 1);
      out = std::move(*found);
      return S_OK;
    }
    // Longer steps would only search the same bytes again.
    if (ended) return E_FAIL;
  }
  return E_FAIL;
}

// `mgr` must come first: libjpeg holds a pointer to it, and on_jpeg_error casts that back to reach
// `jump`.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's default handler ends the process and the library does not expect this call to return,
// so it jumps back into decode_jpeg.
void on_jpeg_error(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void on_jpeg_message(j_common_ptr) {}

// Bytes a full-size decode takes: the output image, and the whole coefficient array
// when the stream has several scans (progressive, or a first scan of fewer components).
uint64_t decode_need(const jpeg_decompress_struct& ci) {
  uint64_t need = uint64_t(ci.image_width) * ci.image_height * 3;
  if (ci.progressive_mode || ci.comps_in_scan < ci.num_components) {
    for (int i = 0; i < ci.num_components; ++i) {
      const jpeg_component_info& c = ci.comp_info[i];
      // A factor of zero counts as 1, which keeps the divisions below valid.
      const uint64_t h = c.h_samp_factor > 0 ? c.h_samp_factor : 1, v = c.v_samp_factor > 0 ? c.v_samp_factor : 1;
      // Rounds up to whole sampling units: 101 blocks with factor 2 become 102.
      const uint64_t bw = (uint64_t(c.width_in_blocks) + h - 1) / h * h;
      const uint64_t bh = (uint64_t(c.height_in_blocks) + v - 1) / v * v;
      // With 2-byte coefficients, a progressive 64-megapixel image with three full-size components
      // needs 192 MB for pixels plus 384 MB here, which is over the cap. The same image in a
      // single scan counts only the 192 MB.
      need += bw * bh * DCTSIZE2 * sizeof(JCOEF);
    }
  }
  return need;
}

// Decodes to 8-bit RGB at full size (grey replicated), refusing from the header
// alone a stream whose decode would need more than the cap. `out` lives in the
// caller's frame so that the error jump skips no destructor.
bool decode_jpeg(const std::vector<uint8_t>& jpeg, Rgb& out) {
  jpeg_decompress_struct ci;
  JpegError err;
  ci.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.output_message = on_jpeg_message;
  // Errors raised by the libjpeg calls below land here, so this one place frees the decoder for
  // all of them.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&ci, TRUE) != JPEG_HEADER_OK || decode_need(ci) > kDecodeCap) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  ci.mem->max_memory_to_use = static_cast<long>(kDecodeCap);
  ci.out_color_space = JCS_RGB;
  ci.scale_num = ci.scale_denom = 1;
  bool allocated = true;
  // A failed allocation is caught so that the decoder is still destroyed before returning.
  try {
    out.width = ci.image_width;
    out.height = ci.image_height;
    out.pixels.assign(size_t(ci.image_width) * ci.image_height * 3, 0);
  } catch (...) {
    allocated = false;
  }
  // The buffer was sized from the header, so the output size and the three components are
  // confirmed before any row is written into it.
  if (!allocated || !jpeg_start_decompress(&ci) || ci.output_components != 3 || ci.output_width != out.width ||
      ci.output_height != out.height) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  const size_t stride = size_t(out.width) * 3;
  while (ci.output_scanline < ci.output_height) {
    JSAMPROW row = out.pixels.data() + ci.output_scanline * stride;
    if (jpeg_read_scanlines(&ci, &row, 1) != 1) {
      jpeg_destroy_decompress(&ci);
      return false;
    }
  }
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
  return true;
}

// The source cells (first index and weights) each target cell covers exactly.
struct Cover {
  uint32_t first = 0;
  std::vector<double> weight;
};

// Reducing 5 cells to 2 gives a scale of 2.5: the first target has weights 0.4, 0.4, 0.2 from cell
// 0, the second 0.2, 0.4, 0.4 from cell 2. Each set sums to 1, and a cell on a border is shared.
// `to` must not be zero, which target_size ensures.
std::vector<Cover> covers(uint32_t from, uint32_t to) {
  std::vector<Cover> out(to);
  const double scale = double(from) / to;
  for (uint32_t i = 0; i < to; ++i) {
    const double a = i * scale, b = std::min(double(from), (i + 1) * scale);
    const uint32_t first = static_cast<uint32_t>(std::floor(a));
    // The limit keeps a rounding error from reaching past the last source cell.
    const uint32_t last = std::min(from, static_cast<uint32_t>(std::ceil(b)));
    out[i].first = first;
    for (uint32_t j = first; j < last; ++j) {
      const double w = (std::min(b, double(j + 1)) - std::max(a, double(j))) / (b - a);
      out[i].weight.push_back(std::max(0.0, w));
    }
  }
  return out;
}

// Area averaging: every target pixel is the mean of the source area it covers.
Rgb reduce(const Rgb& src, uint32_t width, uint32_t height) {
  if (width == src.width && height == src.height) return src;
  const std::vector<Cover> cols = covers(src.width, width), rows = covers(src.height, height);
  Rgb out{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  // One row at source width: source lines are first blended vertically into it, then its columns
  // are blended into target pixels. Doubles avoid rounding twice.
  std::vector<double> acc(size_t(src.width) * 3);
  const size_t stride = size_t(src.width) * 3;
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const Cover& r = rows[y];
    for (size_t k = 0; k < r.weight.size(); ++k) {
      const uint8_t* line = src.pixels.data() + (r.first + k) * stride;
      const double w = r.weight[k];
      for (size_t i = 0; i < stride; ++i) acc[i] += w * line[i];
    }
    uint8_t* dst = out.pixels.data() + size_t(y) * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      const Cover& c = cols[x];
      double sum[3] = {0, 0, 0};
      for (size_t k = 0; k < c.weight.size(); ++k) {
        const double* px = acc.data() + (c.first + k) * 3;
        for (int ch = 0; ch < 3; ++ch) sum[ch] += c.weight[k] * px[ch];
      }
      for (int ch = 0; ch < 3; ++ch)
        dst[x * 3 + ch] = static_cast<uint8_t>(std::clamp(std::floor(sum[ch] + 0.5), 0.0, 255.0));
    }
  }
  return out;
}

// The target size: the long side min(long side, cx limited to 1..640), never enlarged.
void target_size(uint32_t w, uint32_t h, UINT cx, uint32_t& tw, uint32_t& th) {
  const uint32_t limit = std::clamp<uint32_t>(cx, 1, kLargestThumbnail);
  // For 6000x4000 and cx 256 the ratio is 256 / 6000, giving 256x171. A cx of 0 counts as 1, and
  // the lower bound of 1 keeps very narrow images from losing a side.
  const uint32_t s = std::min(std::max(w, h), limit);
  const double ratio = std::min(double(s) / w, double(s) / h);
  tw = std::max<uint32_t>(1, static_cast<uint32_t>(std::round(w * ratio)));
  th = std::max<uint32_t>(1, static_cast<uint32_t>(std::round(h * ratio)));
}

// The source pixel shown at (x, y) of the upright image, for EXIF orientation `o`.
inline void source_of(uint32_t o, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& sx, uint32_t& sy) {
  // w and h are the stored sizes; for 5 to 8 x runs over h and y over w. With o = 6 and a stored
  // 3x2 image, upright (0, 0) comes from (0, 1), the lower left corner.
  switch (o) {
    case 2: sx = w - 1 - x; sy = y; break;
    case 3: sx = w - 1 - x; sy = h - 1 - y; break;
    case 4: sx = x; sy = h - 1 - y; break;
    case 5: sx = y; sy = x; break;
    case 6: sx = y; sy = h - 1 - x; break;
    case 7: sx = w - 1 - y; sy = h - 1 - x; break;
    case 8: sx = w - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
  }
}

}  // namespace

// *bitmap is set only on success, and the caller then owns it and frees it with zs_delete_object.
HRESULT render_thumbnail(IStream* stream, UINT cx, HBITMAP* bitmap) {
  Rgb full;
  uint32_t orientation = 1;
  {
    // The inner block frees the compressed preview before the reduction allocates its own buffers.
    Preview preview;
    const HRESULT h = find_preview(stream, preview);
    if (failed(h)) return h;
    orientation = preview.orientation;
    if (!decode_jpeg(preview.jpeg, full)) return E_FAIL;
  }
  uint32_t tw = 0, th = 0;
  target_size(full.width, full.height, cx, tw, th);
  const Rgb small = reduce(full, tw, th);
  // Drops the full-size pixels, which are not needed once `small` exists.
  full = Rgb{};

  // Orientations 5 to 8 swap the sides, so a stored 256x171 becomes a 171x256 bitmap.
  const bool turned = orientation >= 5 && orientation <= 8;
  const uint32_t ow = turned ? small.height : small.width, oh = turned ? small.width : small.height;
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof(BITMAPINFOHEADER);
  bi.biWidth = static_cast<int32_t>(ow);
  // Negative marks the rows as top-down, matching the order of the loop below and what the host's
  // PNG encoder expects.
  bi.biHeight = -static_cast<int32_t>(oh);
  bi.biPlanes = 1;
  bi.biBitCount = 32;
  bi.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = zs_create_dib_section(bi, &bits);
  if (!dib) {
    // Read straight after the failure, since it comes from errno, which later calls may change.
    const uint32_t code = zs_last_error();
    return code ? hresult_from_win32(code) : E_FAIL;
  }
  if (!bits) {
    zs_delete_object(dib);
    return E_FAIL;
  }
  auto* px = static_cast<uint8_t*>(bits);
  for (uint32_t y = 0; y < oh; ++y) {
    for (uint32_t x = 0; x < ow; ++x) {
      uint32_t sx = 0, sy = 0;
      source_of(orientation, x, y, small.width, small.height, sx, sy);
      const uint8_t* s = small.pixels.data() + (size_t(sy) * small.width + sx) * 3;
      uint8_t* d = px + (size_t(y) * ow + x) * 4;
      // The bitmap wants B, G, R, A while the source holds R, G, B; alpha is set to opaque
      // throughout.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 0xFF;
    }
  }
  *bitmap = dib;
  return S_OK;
}

}  // namespace zs::thumbnails
