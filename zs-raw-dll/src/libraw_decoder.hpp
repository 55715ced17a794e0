#pragma once
#include <memory>

#include "pipeline.hpp"

namespace zs::raw {

// keep: pixels above white reach the conversion with their unclipped values.
// clip: LibRaw's own per-channel clip at white (the develop as LibRaw ships it;
// tests and benchmarks compare the two).
enum class Highlights { keep, clip };

// The LibRaw implementation of RawDecoder: one heap-allocated instance per decode.
std::unique_ptr<RawDecoder> make_libraw_decoder(Highlights highlights = Highlights::keep);

// LibRaw's flip code (0..7) as an EXIF orientation.
uint32_t exif_orientation_from_flip(int flip);

}  // namespace zs::raw
