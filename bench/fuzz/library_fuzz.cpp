// Fuzz target for one decoding library that runs inside the program: any bytes
// through the system layer's reader of that format (ZS_FUZZ_HEIF: libheif,
// ZS_FUZZ_JXL: libjxl, ZS_FUZZ_LIBTIFF: libtiff, also through the built-in TIFF codec),
// with and without a fitted size, and a frame must hold the samples it declares.
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "wic/wic_frame.hpp"
#include "zs/imaging/image_library.hpp"

using zs::fuzz::check;

namespace {

void check_frame(const zs::wic::FrameResult& f, bool pixels) {
  // A 0 x 0 frame is refused by the layer above (wic_decode); only its samples are checked here.
  if (!f || !pixels) return;
  const size_t channels = size_t(f->colors) + (f->alpha ? 1 : 0);
  const size_t row = size_t{f->width} * channels * (f->bits / 8);
  if (!f->data.empty()) check(f->data.size() >= row * f->height, "frame samples");
  // Streamed rows: read them as the scaler would (the library decodes here).
  if (f->data.empty() && f->read_row && row * f->height <= (size_t{64} << 20)) {
    std::vector<uint8_t> buf(row);
    for (uint32_t y = 0; y < f->height && f->read_row(y, buf.data()); ++y) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::wic::Source src;
  src.bytes = std::span<const uint8_t>(data, size);
  src.size = size;
  src.head.assign(data, data + std::min<size_t>(size, 64));
  for (int pass = 0; pass < 2; ++pass) {
    zs::wic::Request req;
    req.pixels = pass == 0 || size % 2 == 0;
    if (pass == 1) req.min_size = std::pair<uint32_t, uint32_t>{16, 16};
#if defined(ZS_FUZZ_HEIF)
    src.path = "fuzz.heic";
    check_frame(zs::wic::read_heif(src, req), req.pixels);
#elif defined(ZS_FUZZ_JXL)
    src.path = "fuzz.jxl";
    check_frame(zs::wic::read_jxl(src, req), req.pixels);
#elif defined(ZS_FUZZ_LIBTIFF)
    src.path = "fuzz.tif";
    check_frame(zs::wic::read_tiff(src, req), req.pixels);
#else
#error "one of ZS_FUZZ_HEIF, ZS_FUZZ_JXL, ZS_FUZZ_LIBTIFF"
#endif
  }
#if defined(ZS_FUZZ_LIBTIFF)
  if (auto img = zs::decode_image_bytes(std::span<const uint8_t>(data, size)))
    check(img->data.size() == size_t{img->width} * img->height * img->channels * img->sample_bytes(), "sample count");
#endif
  return 0;
}
