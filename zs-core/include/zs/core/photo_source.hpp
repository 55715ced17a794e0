#pragma once
// One open photo for one request: the file is opened once and every structure read
// of the request (preview search, orientation, EXIF, dimensions) goes through it,
// keeping what it found for the next reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "zs/core/container/bmff_boxes.hpp"
#include "zs/core/container/byte_source.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

// Ranges of a photo read beyond its head that a request keeps, while they fit its
// budget, so that a later reader of the same request takes them from memory.
struct HeldReads {
  struct Range {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Range> ranges;  // by offset, disjoint
  uint64_t bytes = 0;         // held in all ranges
  uint64_t budget = 0;        // 0: nothing is kept
};

// Positional reads of a file for the container byte sources; the first failure is
// kept in `*error`. Bytes inside `head` (the file's first bytes, already read) are
// copied from it instead of read again, and so are those in `held`; what is read
// beyond them is added to `held` while its budget allows.
struct FileReadAt {
  const FileHandle* file = nullptr;
  std::optional<IoError>* error = nullptr;
  std::span<const uint8_t> head;
  HeldReads* held = nullptr;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const;

 private:
  bool read_beyond_head(uint64_t offset, std::span<uint8_t> into) const;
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
  // Reads beyond the head kept for the request's later readers (none unless it sets a budget).
  mutable HeldReads held;
  // What the request's readers found, each looked up once (outer none: not looked up
  // yet; inner none: the photo has none).
  std::optional<std::optional<container::ByteRange>> exif_block;  // its EXIF's TIFF structure
  std::optional<std::optional<std::vector<uint8_t>>> icc_profile;  // its embedded ICC profile
  std::optional<std::optional<jpeg::FrameHeader>> frame_header;    // a JPEG's first sized frame
  std::optional<bmff::BoxIndex> boxes;                              // an ISO-BMFF file's boxes

  PhotoSource() = default;
  PhotoSource(PhotoSource&&) noexcept = default;
  PhotoSource& operator=(PhotoSource&&) noexcept = default;
  ~PhotoSource() { give_back_read_buffer(std::move(head)); }
};

IoResult<PhotoSource> open_photo_source(const std::filesystem::path& path);

// Reads of the photo that take what is already in `head` from memory.
inline FileReadAt photo_reader(const PhotoSource& photo, std::optional<IoError>* error = nullptr) {
  return FileReadAt{&photo.file, error, photo.head, &photo.held};
}

// What a request reads of a photo at once when it will walk its structure: the
// header, the directories and most grid-sized previews lie in it.
inline constexpr uint64_t kPhotoHeadBytes = 327'680;  // 320 KiB
// The header and first directories of TIFF-based files, with their date texts.
inline constexpr uint64_t kPhotoDirectoryBytes = 8192;

// Extends `head` to the file's first `length` bytes (or all of a shorter file),
// reading only what it does not hold yet.
IoResult<void> read_photo_head(PhotoSource& photo, uint64_t length);
// Reads the rest of the file into `head`, so that every later read of the request is
// served from memory; refused (head unchanged) when the file is larger than `limit`.
IoResult<void> read_whole_photo(PhotoSource& photo, uint64_t limit);
inline bool whole_photo_read(const PhotoSource& photo) { return photo.head.size() == photo.size; }

// Orientation (1..8) of the photo's first TIFF directory, read once per source.
std::optional<uint32_t> first_directory_orientation(PhotoSource& photo);

// The box index of an ISO-BMFF photo (boxes running past their container ended with
// it), walked once per source.
const bmff::BoxIndex& photo_boxes(PhotoSource& photo);
// The first JPEG frame header with a size before the first scan, read once per source.
std::optional<jpeg::FrameHeader> photo_frame_header(PhotoSource& photo);

}  // namespace zs
