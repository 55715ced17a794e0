// The EXIF search over an open file.
#include "exif_search.hpp"
#include "file_io.hpp"
#include "zs/core/photo_source.hpp"

namespace zs {

std::optional<ExifData> find_exif_in_file(int fd) {
  auto size = fio::size(fd);
  if (!size) return std::nullopt;
  return find_exif_via(fio::FdReadAt{fd}, *size);
}

std::optional<ExifData> find_exif_in_file(int fd, uint64_t max_bytes) {
  auto size = fio::size(fd);
  if (!size) return std::nullopt;
  return find_exif_via(fio::FdReadAt{fd}, std::min(*size, max_bytes));
}

std::optional<ExifData> find_exif_in_photo(PhotoSource& photo, uint64_t max_bytes) {
  return find_exif_via(photo_reader(photo), std::min(photo.size, max_bytes));
}

}  // namespace zs
