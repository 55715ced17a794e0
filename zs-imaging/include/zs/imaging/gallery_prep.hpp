#pragma once
// Building blocks of the gallery upload preparation: the JPEG a camera wrote
// beside a RAW file, the photographer's credits (EXIF Artist and Copyright)
// and the small EXIF block that carries them into new files, conversion of
// decoded pixels to sRGB, and the safe write, date and hash of prepared files.
// Every function is stateless or guards its shared state itself.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/imaging/exif_reader.hpp"
#include "zs/imaging/image.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

// A folder's JPEGs by lower-cased stem.
using SiblingJpegIndex = std::map<std::string, std::filesystem::path>;

// Folder indexes by the folder's path key, shared by one preparation run.
struct SiblingJpegCache {
  std::mutex mutex;
  std::map<std::string, SiblingJpegIndex> folders;
  std::atomic<uint64_t> listings{0};  // folders indexed through this cache
};

// The part of a file name before its last dot; all of it without a dot or
// when the only dot is the first character.
std::string file_stem_text(std::string_view file_name);

// The folder's ".jpg" and ".jpeg" files (regular files, links skipped); for
// one stem ".jpg" wins over ".jpeg", then the smaller lower-cased name.
SiblingJpegIndex index_sibling_jpegs(const std::filesystem::path& folder);
// The JPEG of the same stem, ignoring case, in the RAW file's own folder.
std::optional<std::filesystem::path> find_sibling_jpeg(const std::filesystem::path& raw);
// The same, each folder indexed once per cache.
std::optional<std::filesystem::path> find_sibling_jpeg_cached(SiblingJpegCache& cache, const std::filesystem::path& raw);

struct PhotoCredits {
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  bool complete() const { return artist && copyright; }
};

// Never fails: what cannot be read is absent. Sources in order, each filling
// only what is still missing: a TIFF-based file's first directory, a CR3's
// first EXIF block, the EXIF of whatever container the file is, a RAW file's
// largest embedded preview.
PhotoCredits read_photo_credits(const std::filesystem::path& path);
// From an image's bytes or a bare TIFF/EXIF structure.
PhotoCredits photo_credits_from_bytes(std::span<const uint8_t> bytes);
// The first non-empty trimmed string of an ASCII field of the primary IFD.
std::optional<std::string> exif_credit_text(const ExifData& exif, uint16_t tag);

// A little-endian TIFF structure with Artist (315) and Copyright (33432) as
// ASCII entries, for an EXIF segment or chunk; none when both are absent or
// blank after trimming.
std::optional<std::vector<uint8_t>> build_credits_exif(std::optional<std::string_view> artist,
                                                       std::optional<std::string_view> copyright);

// From the file's embedded profile, else the colour space its EXIF names;
// sRGB and nothing named leave the pixels alone.
void convert_file_pixels_to_srgb(const std::filesystem::path& path, Rgb8Image& image);

// Written to "<stem>.tmp-<pid>-<n>", flushed and moved over the target.
ImagingResult<void> write_prepared_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);
// The temporary sibling write_prepared_file uses for its next write.
std::filesystem::path prepared_temp_path(const std::filesystem::path& target);
// Sets only the last-write time; every failure is ignored.
void copy_modified_time(const std::filesystem::path& path, std::optional<struct timespec> modified);

struct FileDigest {
  std::string sha256;
  uint64_t size = 0;
};
// A regular file's SHA-256 in 256 KiB reads; a link is refused, not followed.
IoResult<FileDigest> sha256_file(const std::filesystem::path& path);

}  // namespace zs
