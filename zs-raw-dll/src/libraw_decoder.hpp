#pragma once
#include <memory>

#include "pipeline.hpp"

namespace zs::raw {

// The LibRaw implementation of RawDecoder: one heap-allocated instance per decode.
std::unique_ptr<RawDecoder> make_libraw_decoder();

// LibRaw's flip code (0..7) as an EXIF orientation.
uint32_t exif_orientation_from_flip(int flip);

}  // namespace zs::raw
