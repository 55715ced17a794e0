// Fuzz target for the readers of a Lightroom share: any bytes as a share
// descriptor give the record or an invalid-data text, as a sources file an
// object of strings or nothing, and as an exported JPEG a size within the
// pixel limit or one of the sniffer's texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_file.hpp"
#include "zs/core/lightroom_share.hpp"

using zs::fuzz::check;

namespace {
bool sniffer_text(std::string_view t) {
  for (std::string_view s : {"not a valid JPEG file (missing SOI marker)", "JPEG missing valid SOF dimension header",
                             "truncated JPEG marker", "invalid JPEG segment length", "truncated JPEG SOF segment",
                             "failed to fill whole buffer"})
    if (t == s) return true;
  return t.starts_with("JPEG dimensions out of bounds (") && t.ends_with(")");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto d = zs::parse_share_descriptor(bytes);
  if (!d) check(d.error().kind == zs::IoErrorKind::invalid_data && !d.error().message.empty(), "descriptor text");

  auto s = zs::parse_share_sources(bytes);
  auto again = zs::parse_share_sources(bytes);
  check(s.has_value() == again.has_value() && (!s || *s == *again), "the sources reader is deterministic");
  if (s) check(bytes.find('{') != std::string_view::npos, "a sources map comes from an object");

  const auto& path = zs::fuzz::write_input(data, size);
  auto wh = zs::sniff_share_jpeg_size(path);
  if (wh) {
    check(wh->first > 0 && wh->second > 0, "a size is not zero");
    check(uint64_t{wh->first} * wh->second <= zs::kShareJpegPixelLimit, "a size within the pixel limit");
    check(size >= 11, "a frame header needs its bytes");
  } else {
    check(sniffer_text(wh.error().message), "a sniffer text");
  }
  return 0;
}
