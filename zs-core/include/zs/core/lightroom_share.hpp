#pragma once
// Shares handed over by the Lightroom plug-in's export service: the pending
// descriptors in Transfers, the checks that pin a descriptor to Transfers, its
// folder to Exports/{id} and the folder's content to regular JPEG files, the
// acknowledgement that takes a share, and the sources file that names each
// JPEG's catalog photo. Nothing here follows a link: entries are tested with
// lstat, opened with O_NOFOLLOW and compared (device, inode) with that test.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint64_t kShareDescriptorLimit = 65536;
inline constexpr size_t kShareFileLimit = 10000;
// The scan for a JPEG frame header reads no byte past this offset.
inline constexpr uint64_t kShareJpegScanLimit = 16777215;
inline constexpr uint64_t kShareJpegPixelLimit = 200000000;
inline constexpr uint64_t kShareSourcesLimit = 16777216;

struct QuillmarShareDescriptor {
  uint32_t version = 0;
  std::string id;
  std::string folder;
  uint64_t count = 0;
};

struct ShareContents {
  std::string id;      // the descriptor's id text, verbatim
  std::string folder;  // the canonical export folder as text
  uint64_t count = 0;  // JPEG files found
  uint32_t version = 0;
  std::vector<fs::path> files;  // sorted by Unicode lower-case name, stably
};

namespace share {
// "jpg" and "jpeg" in any ASCII case.
bool is_jpeg_extension(std::string_view ext);
}  // namespace share

// The descriptor's bytes as the strict reader takes them (a repeated key is
// refused, unknown keys ignored, all four keys required); the reader's
// message as invalid data.
IoResult<QuillmarShareDescriptor> parse_share_descriptor(std::string_view bytes);

// The sources file's bytes as one object of strings (a later repeat wins),
// nothing but white space after it; none for anything else.
std::optional<std::map<std::string, std::string>> parse_share_sources(std::string_view bytes);
// The sources file when it is a regular file (lstat, then O_NOFOLLOW) of at
// most 16 MiB that parses; an empty map otherwise.
std::map<std::string, std::string> read_share_sources(const fs::path& path);

// Width and height from the first JPEG frame header, or the sniffer's texts
// (invalid data). Reads through 64 KiB buffers and never past the scan limit.
IoResult<std::pair<uint32_t, uint32_t>> sniff_share_jpeg_size(const fs::path& path);
// The same over an open descriptor, read from its current offset 0.
IoResult<std::pair<uint32_t, uint32_t>> sniff_share_jpeg_fd(int fd);

// Descriptors in <root>/Transfers without an acknowledgement, oldest first
// (listing order between equal times). Never fails.
std::vector<fs::path> list_pending_shares(const fs::path& lightroom_root);

// Every check of a share in order; on success writes Transfers/{stem}.ack
// (refused when one exists, also when it appeared during the checks).
IoResult<ShareContents> read_share_descriptor(const fs::path& lightroom_root, const fs::path& descriptor);

// Paths compare as the platform's file system does: exactly, after removing a
// verbatim prefix. `same_path_ci_windows` is the Windows rule on text
// (verbatim prefix removed, Unicode lower case).
bool same_path_ci(const fs::path& a, const fs::path& b);
bool same_path_ci_windows(std::string_view a, std::string_view b);

}  // namespace zs
