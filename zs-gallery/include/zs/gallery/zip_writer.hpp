#pragma once
// The streaming ZIP writer of the gallery archives: stored entries, UTF-8
// names, zip64 where sizes, offsets or counts need it, written front to back
// into a "partial-" sibling that is moved over the destination when whole.
// Each source is read twice (values for the local header, then the copy,
// which must match), and the archive's SHA-256 is taken while it is written.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/digest.hpp"
#include "zs/core/sha256_stream.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

inline constexpr size_t kZipChunkBytes = 262'144;
inline constexpr size_t kZipEntryNameMaxBytes = 240;

// MS-DOS time and date as ZIP headers store them.
struct DosDateTime {
  uint16_t time = 0;  // hour * 2048 + minute * 32 + second / 2
  uint16_t date = 0;  // (year - 1980) * 512 + month * 32 + day
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// 2026-01-01 00:00, the time of every entry of the previews archive.
inline constexpr DosDateTime kPreviewsZipTime{0, 0x5C21};
// What a last-write time that cannot be read, or lies before 1970, becomes.
inline constexpr DosDateTime kZipFallbackTime{0, 0x5421};

struct ZipSourceEntry {
  std::string key;  // the caller's; comes back on the record
  std::string name;
  std::filesystem::path source;
};

struct ZipEntryRecord {
  std::string key;
  std::string name;
  std::string sha256;
  uint64_t size = 0;
  uint64_t data_offset = 0;
  uint64_t header_offset = 0;
  uint32_t crc32 = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
};

struct PackedZipArchive {
  std::filesystem::path path;
  std::string sha256;
  std::vector<ZipEntryRecord> entries;
  uint64_t size = 0;
};

// The archive file behind a 256 KiB buffer, with the SHA-256 and the count of
// the bytes written so far (the count is the current offset).
struct ZipStreamWriter {
  FileHandle file;
  std::vector<uint8_t> buffer;
  Sha256Stream sha;
  uint64_t count = 0;
};

struct FinishedZipStream {
  FileHandle file;
  uint64_t size = 0;
  std::string sha256;
};

// Names must not be empty, "." or "..", longer than 240 bytes, hold "/" or
// "\\", or bytes below 0x20 or 0x7F; invalid-input errors name the fault.
IoResult<void> check_zip_entry_name(std::string_view name);

// Bytes go through the buffer; only written bytes feed the digest and the count.
IoResult<void> write_zip_bytes(ZipStreamWriter& writer, std::span<const uint8_t> bytes);
// Flushes the buffer; on failure the file is closed.
IoResult<FinishedZipStream> finish_zip_stream(ZipStreamWriter&& writer);

IoError zip_other_error(std::string_view what);

// UTC seconds since 1970 as a DOS time: seconds halved down, years clamped to
// 1980..2107 keeping month and day (a 29 February clamped to 2107 becomes the
// 28th); none (and so the fallback) before 1970.
DosDateTime dos_date_time_from_unix(int64_t secs);

// Packs `entries` in order. `cancel`, when given, is read before each entry
// and each read; a set flag ends the run with kind interrupted, "cancelled".
// Nothing is created for an empty list or a bad or duplicate (ignoring case)
// name; any later failure removes the partial file and leaves an existing
// destination as it was.
IoResult<PackedZipArchive> write_zip_archive(const std::filesystem::path& destination,
                                             const std::vector<ZipSourceEntry>& entries,
                                             const std::atomic<bool>* cancel,
                                             std::optional<DosDateTime> fixed_time);

}  // namespace zs
