#pragma once
// One open photo for one request: the file is opened once and every structure read
// of the request (preview search, orientation, EXIF, dimensions) goes through it,
// keeping what it found for the next reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "zs/core/container/byte_source.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

// Positional reads of a file for the container byte sources; the first failure is
// kept in `*error`. Bytes inside `head` (the file's first bytes, already read) are
// copied from it instead of read again.
struct FileReadAt {
  const FileHandle* file = nullptr;
  std::optional<IoError>* error = nullptr;
  std::span<const uint8_t> head;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const;
};

// Read buffers kept per thread: a buffer given back keeps its pages for the next
// photo read on the same thread (up to two buffers of at most 512 KiB each; larger
// ones are freed), so a worker's reads neither fault pages in nor zero them again.
container::ReadBuffer take_read_buffer() noexcept;
void give_back_read_buffer(container::ReadBuffer&& buffer) noexcept;

struct PhotoSource {
  std::filesystem::path path;
  FileHandle file;
  uint64_t size = 0;
  container::ReadBuffer head;  // the file's first bytes, when a reader has read them
  // The first TIFF directory's Orientation, once looked up (inner none: no such entry).
  std::optional<std::optional<uint32_t>> first_orientation;

  PhotoSource() = default;
  PhotoSource(PhotoSource&&) noexcept = default;
  PhotoSource& operator=(PhotoSource&&) noexcept = default;
  ~PhotoSource() { give_back_read_buffer(std::move(head)); }
};

IoResult<PhotoSource> open_photo_source(const std::filesystem::path& path);

// Reads of the photo that take what is already in `head` from memory.
inline FileReadAt photo_reader(const PhotoSource& photo, std::optional<IoError>* error = nullptr) {
  return FileReadAt{&photo.file, error, photo.head};
}

// What a request reads of a photo at once when it will walk its structure: the
// header, the directories and most grid-sized previews lie in it.
inline constexpr uint64_t kPhotoHeadBytes = 327'680;  // 320 KiB

// Extends `head` to the file's first `length` bytes (or all of a shorter file),
// reading only what it does not hold yet.
IoResult<void> read_photo_head(PhotoSource& photo, uint64_t length);
// Reads the rest of the file into `head`, so that every later read of the request is
// served from memory; refused (head unchanged) when the file is larger than `limit`.
IoResult<void> read_whole_photo(PhotoSource& photo, uint64_t limit);
inline bool whole_photo_read(const PhotoSource& photo) { return photo.head.size() == photo.size; }

// Orientation (1..8) of the photo's first TIFF directory, read once per source.
std::optional<uint32_t> first_directory_orientation(PhotoSource& photo);

}  // namespace zs
