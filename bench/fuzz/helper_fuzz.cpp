// Fuzz target for the decode-helper exchange: every input is made a JPEG XR file (its
// first bytes set to the signature) so it goes to zs-decode-helper over the socket and
// the reply is checked by the program side; a helper that stops is an error answer.
#include <cstring>
#include <vector>

#include "fuzz_file.hpp"
#include "zs/imaging/wic.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(data, data + size);
  if (b.size() < 4) b.resize(4);
  std::memcpy(b.data(), "II\xBC\x01", 4);
  const auto& path = zs::fuzz::write_input(b.data(), b.size());
  auto out = zs::wic_decode(path, std::nullopt, zs::WicTarget::rgba32, 4);
  if (out) check(out->pixels.size() == size_t{out->width} * out->height * 4, "pixel bytes");
  return 0;
}
