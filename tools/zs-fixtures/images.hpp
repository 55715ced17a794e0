#pragma once
// Files of the other still-image formats, for the command-line fixtures only.
#include <string>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {

// The test pattern as `format` (png tiff webp heic jxl); orientation 0 writes none
// (PNG and WebP carry none). Throws on encoder or write failure.
void write_image(const std::string& format, const fs::path& path, uint32_t width, uint32_t height,
                 uint32_t orientation, uint32_t seed);

}  // namespace zs::fixtures
