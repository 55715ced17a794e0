// Fuzz target for the system decoder layer: the bytes as a file through wic_decode for
// each target format (the codec is chosen from the bytes, JPEG XR through the helper).
#include "fuzz_file.hpp"
#include "zs/imaging/wic.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& path = zs::fuzz::write_input(data, size);
  for (auto t : {zs::WicTarget::rgba32, zs::WicTarget::rgb48}) {
    const uint32_t bpp = zs::wic_target_bytes_per_pixel(t);
    auto out = zs::wic_decode(path, size % 3 == 0 ? std::optional<uint32_t>(64) : std::nullopt, t, bpp);
    if (!out) continue;
    check(out->width > 0 && out->height > 0, "decoded size not empty");
    check(out->pixels.size() == size_t{out->width} * out->height * bpp, "pixel bytes");
  }
  return 0;
}
