// Fuzz target for the EXIF reader: the container search over memory (TIFF, JPEG,
// PNG, WebP, HEIF) and the bare TIFF parse.
#include <span>

#include "fuzz_check.hpp"
#include "zs/imaging/exif_reader.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  for (auto exif : {zs::find_exif_in_bytes(bytes), zs::parse_tiff_exif(bytes)}) {
    if (!exif) continue;
    size_t values = 0;
    for (const auto& f : exif->fields) values += f.component_count();
    // Entries may share one value range, so the bound is the reader's cap on all
    // value bytes of a structure (32 MiB), not the input's size.
    check(values <= (32u << 20) + exif->fields.size(), "values stay within the reader's cap");
    (void)exif->first_primary(274);
  }
  return 0;
}
