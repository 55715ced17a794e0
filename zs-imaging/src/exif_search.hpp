#pragma once
// The EXIF container search over any positional reader; exif_file.cpp gives it a
// file descriptor. Standard library only, so the fuzz target builds it alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "zs/imaging/exif_reader.hpp"

namespace zs {

// Fills the span exactly from the offset, or fails.
using ExifReadFn = std::function<bool(uint64_t offset, std::span<uint8_t> into)>;

// The search over the first `length` bytes seen through `read`.
std::optional<ExifData> find_exif_via(ExifReadFn read, uint64_t length);

}  // namespace zs
