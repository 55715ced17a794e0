#pragma once
// One open photo for one request: the file is opened once and every structure read
// of the request (preview search, orientation, EXIF, dimensions) goes through it,
// keeping what it found for the next reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

struct PhotoSource {
  std::filesystem::path path;
  FileHandle file;
  uint64_t size = 0;
  std::vector<uint8_t> head;  // the file's first bytes, when a reader has read them
  // The first TIFF directory's Orientation, once looked up (inner none: no such entry).
  std::optional<std::optional<uint32_t>> first_orientation;
};

IoResult<PhotoSource> open_photo_source(const std::filesystem::path& path);

// Orientation (1..8) of the photo's first TIFF directory, read once per source.
std::optional<uint32_t> first_directory_orientation(PhotoSource& photo);

}  // namespace zs
