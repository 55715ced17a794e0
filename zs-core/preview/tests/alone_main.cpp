// Links only the in-memory preview objects: proves they need no other library.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zs/core/preview.hpp"

int main() {
  // A minimal baseline stream: SOI, SOF0 16x8 with 1 component, SOS, one data byte, EOI.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x10,
                                     0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00,
                                     0x00, 0x3F, 0x00, 0x12, 0xFF, 0xD9};
  auto p = zs::probe_jpeg(jpeg);
  if (!p || p->width != 16 || p->height != 8 || p->end != jpeg.size()) {
    std::puts("probe_jpeg failed");
    return 1;
  }
  const std::vector<uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  if (zs::tiff_orientation(tiff) != 6u) {
    std::puts("tiff_orientation failed");
    return 1;
  }
  if (zs::find_embedded_jpeg(jpeg)) {  // 16x8 is too small for the quick search
    std::puts("find_embedded_jpeg failed");
    return 1;
  }
  return 0;
}
