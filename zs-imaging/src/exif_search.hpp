#pragma once
// The EXIF container search over any positional reader; exif_file.cpp gives it a
// file descriptor. Standard library only, so the fuzz target builds it alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "zs/core/container/bmff_boxes.hpp"
#include "zs/imaging/exif_reader.hpp"

namespace zs {

// Fills the span exactly from the offset, or fails.
using ExifReadFn = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

// The search over the first `length` bytes seen through `read`.
std::optional<ExifData> find_exif_via(ExifReadFn read, uint64_t length);
// Where the search finds the TIFF structure, for a later parse_exif_via() of the same
// file; `boxes`, the box index of an ISO-BMFF file already walked.
std::optional<container::ByteRange> locate_exif_via(ExifReadFn read, uint64_t length,
                                                    const bmff::BoxIndex* boxes = nullptr);
std::optional<ExifData> parse_exif_via(ExifReadFn read, uint64_t length, container::ByteRange place);

}  // namespace zs
