// The EXIF search over an open photo, its place kept for the request's later readers.
#include <cstring>

#include "exif_search.hpp"
#include "zs/core/photo_source.hpp"

namespace zs {

namespace {

// The box index of an ISO-BMFF photo (kept in it), else none.
const bmff::BoxIndex* boxes_of(PhotoSource& photo) {
  const uint8_t* h = nullptr;
  uint8_t head[8];
  if (photo.head.size() >= 8) {
    h = photo.head.data();
  } else if (photo.size >= 8 && photo_reader(photo)(0, head)) {
    h = head;
  }
  if (!h || std::memcmp(h + 4, "ftyp", 4) != 0) return nullptr;
  return &photo_boxes(photo);
}

}  // namespace

std::optional<ExifData> find_exif_in_photo(PhotoSource& photo, uint64_t max_bytes) {
  if (!photo.exif_block) {
    auto place = locate_exif_via(photo_reader(photo), std::min(photo.size, max_bytes), boxes_of(photo));
    // What a search over part of the file finds is not kept: it says nothing of the rest.
    if (max_bytes < photo.size) {
      if (!place) return std::nullopt;
      return parse_exif_via(photo_reader(photo), photo.size, *place);
    }
    photo.exif_block = place;
  }
  const auto& place = *photo.exif_block;
  if (!place || place->offset + place->length > max_bytes) return std::nullopt;
  return parse_exif_via(photo_reader(photo), photo.size, *place);
}

}  // namespace zs
