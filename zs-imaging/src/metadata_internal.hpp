#pragma once
// Shared pieces of the metadata readers (not part of the public interface).
#include <functional>

#include "zs/imaging/metadata.hpp"

namespace zs::detail {

using ReadAt = std::function<std::optional<std::vector<uint8_t>>(uint64_t offset, size_t length)>;
// The fast capture-time walk over a reader; outer none when the header is not TIFF.
std::optional<std::optional<int64_t>> quick_capture_time(const ReadAt& read);
// The record made from CR3 CMT blocks (already parsed; each optional).
PhotoMetadata metadata_from_cr3(const ExifData* cmt1, const ExifData* cmt2);

}  // namespace zs::detail
