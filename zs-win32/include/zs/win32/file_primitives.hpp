#pragma once
// The thin layer over the file system that every store, copy, move and journal uses.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "zs/win32/io_error.hpp"
#include "zs/win32/com_abi.h"

namespace zs {

namespace fs = std::filesystem;

// Identity of one file or folder on its volume.
struct VolumeFileId {
  uint64_t volume_serial = 0;  // 32-bit serial, upper half zero
  uint64_t file_index = 0;
  friend bool operator==(const VolumeFileId&, const VolumeFileId&) = default;
};

// An owned file descriptor, closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }

 private:
  int fd_ = -1;
};

constexpr char kPathSeparator = '/';

IoResult<VolumeFileId> file_volume_id(const fs::path& path);  // refuses folders (EISDIR)
IoResult<VolumeFileId> dir_volume_id(const fs::path& path);   // files and folders
// The identities of many files, each what file_volume_id gives it (a file that
// cannot be opened for reading, a folder or a missing file fails), read without
// opening each file: the folder of consecutive paths in one folder is looked up
// once and the volume's serial read once per device.
std::vector<IoResult<VolumeFileId>> file_volume_ids(std::span<const fs::path> paths);
IoResult<VolumeFileId> volume_file_id_of_fd(int fd);
// The same from metadata already read with fstat on that descriptor (one call fewer).
IoResult<VolumeFileId> volume_file_id_of_fd(int fd, const struct ::stat& st);
IoResult<FileHandle> open_read_shared(const fs::path& path);
// Fills the whole buffer from an absolute offset or fails.
IoResult<void> read_exact_at(const FileHandle& file, std::span<std::byte> buffer, uint64_t offset);
IoResult<void> read_exact_at(int fd, std::span<std::byte> buffer, uint64_t offset);
IoResult<FileHandle> lock_file_exclusive(const fs::path& path);
// With `wait` false, a lock held elsewhere fails at once with EAGAIN.
IoResult<FileHandle> lock_file_exclusive(const fs::path& path, bool wait);
IoResult<void> move_file_replace(const fs::path& from, const fs::path& to);
IoResult<void> move_file_no_replace(const fs::path& from, const fs::path& to);
IoResult<void> set_hidden_attribute(const fs::path& path);
// fsync of a folder (after a rename inside it).
IoResult<void> sync_directory(const fs::path& dir);

// The commit step of every whole-file save: write a temporary sibling, flush it,
// close it and move it over the target with replace-existing. `temp` is created
// new (EEXIST when it is there already, so that no save truncates another's
// file). A failed write or flush leaves it behind; a failed replace deletes it.
// A failure of the folder sync after the replace has `in_place` set: the
// target holds the new bytes.
IoResult<void> replace_file_with_bytes(const fs::path& target, const fs::path& temp, std::string_view bytes);
// The first half of that commit: `temp` created new (EEXIST when it is there),
// written, flushed to the disk and closed. A failed write or flush leaves it behind.
IoResult<void> write_new_file_synced(const fs::path& temp, std::string_view bytes);
// Reads a whole file into memory.
IoResult<std::string> read_file_bytes(const fs::path& path);

// Any directory entry at the path, links not followed (a dangling link exists).
bool entry_exists(const fs::path& path);

// What write_all writes to: on a socket a peer that went away is EPIPE, never SIGPIPE.
enum class WriteTo { file, socket };
// Writes every byte, through short writes and EINTR.
IoResult<void> write_all(int fd, std::span<const std::byte> bytes, WriteTo to = WriteTo::file);
inline IoResult<void> write_all(int fd, std::string_view bytes, WriteTo to = WriteTo::file) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())), to);
}

bool is_fat_family_volume(const fs::path& path);
bool is_removable_drive(const fs::path& path);
// ZS_TEST_SET names "fat" and "removable" override the answers in test builds.
// Pure forms over canned /proc/self/mountinfo text and a sysfs root, for tests.
bool is_fat_family_volume_in(const fs::path& path, std::string_view mountinfo, uint64_t statfs_type);
bool is_removable_drive_in(const fs::path& path, std::string_view mountinfo, const fs::path& sys_class_block);

fs::path strip_verbatim_prefix(const fs::path& path);
std::string strip_verbatim_prefix_text(std::string_view text);  // on UTF-8 text
std::string utf16_to_string(std::span<const char16_t> units);
std::u16string utf8_to_utf16(std::string_view text);
std::vector<std::byte> build_dropfiles(const std::vector<std::string>& paths);
// Windows result codes, as the transfer planner and shell callers hand them on.
// Codes 2/3, 80/183, 5, 32 and 17 of FACILITY_WIN32 become the matching errno
// (ENOENT, EEXIST, EACCES, EBUSY, EXDEV); any other code is kind other with
// the code as its text ("0x80070057").
using com::hresult_from_win32;
using com::kFacilityWin32;
IoError hresult_to_io_error(int32_t hresult);

}  // namespace zs
