// Fuzz target for the built-in codecs: any bytes through decode_image_bytes, and a
// decoded image must hold exactly width × height × channels samples.
#include <span>

#include "fuzz_check.hpp"
#include "zs/imaging/image_library.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = zs::decode_image_bytes(std::span<const uint8_t>(data, size));
  if (!img) return 0;
  check(img->width > 0 && img->height > 0, "decoded size not empty");
  check(img->data.size() == size_t{img->width} * img->height * img->channels * img->sample_bytes(), "sample count");
  return 0;
}
