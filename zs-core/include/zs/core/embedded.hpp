#pragma once
// Finding the best embedded JPEG preview of a camera file, with bounded reads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zs/core/container/byte_source.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/core/preview.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

enum class PreviewMode {
  thumbnail,  // wants a long side of 320..640 and stops at the first one
  full,       // wants the largest; satisfied at a long side of 1,600
};

// A file range that should hold a JPEG stream.
struct PreviewCandidate {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const PreviewCandidate&, const PreviewCandidate&) = default;
};

struct ContainerScan {
  std::vector<PreviewCandidate> candidates;  // in the order found
  uint32_t orientation = 0;                  // first 1..8 met, else 0
};

// Reads a stream through one 64 KiB window.
struct WindowedReader {
  static constexpr uint64_t kWindow = 65536;
  std::optional<IoError> error;  // the read error that ended the scan
  container::FileWindowSource<FileReadAt> source;

  WindowedReader(const FileHandle& f, uint64_t base_offset, uint64_t length_limit,
                 std::span<const uint8_t> head = {}, HeldReads* held = nullptr)
      : source(FileReadAt{&f, &error, head, held}, base_offset, length_limit, kWindow) {}
  WindowedReader(const WindowedReader&) = delete;
  WindowedReader& operator=(const WindowedReader&) = delete;
};

// Error only for open/size/header/scan-read failures; nothing found is no preview.
IoResult<std::optional<EmbeddedPreview>> extract_embedded_preview(const std::filesystem::path& path,
                                                                  PreviewMode mode);
// The same over a photo already open; its first-directory orientation is kept in it.
IoResult<std::optional<EmbeddedPreview>> extract_embedded_preview(PhotoSource& photo, PreviewMode mode);

// Orientation of the file's first TIFF directory; every failure gives none.
std::optional<uint32_t> read_tiff_orientation(const std::filesystem::path& path);

// `head`: the file's first bytes already read, served from memory; `held`: the
// request's reads beyond it (see FileReadAt).
ContainerScan tiff_preview_candidates(const FileHandle& file, uint64_t size, std::span<const uint8_t> header,
                                      std::span<const uint8_t> head = {}, HeldReads* held = nullptr);

// Exactly `length` bytes at `offset`, or none (empty, over 64 MiB, past `size`, read error).
std::optional<std::vector<uint8_t>> read_file_range(const FileHandle& file, uint64_t offset,
                                                    uint64_t length, uint64_t size);

// probe_jpeg over the reader's stream; an I/O error is left in reader.error.
std::optional<JpegProbe> scan_jpeg_stream(WindowedReader& reader);

#if ZS_TEST_SEAMS
// Test builds: called with (offset, length) before every file read of this module.
using PreviewReadObserver = std::function<void(uint64_t offset, uint64_t length)>;
void set_preview_read_observer(PreviewReadObserver observer);
#endif

}  // namespace zs
