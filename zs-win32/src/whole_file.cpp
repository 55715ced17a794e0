// Whole-file writes and reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

// Fails with EEXIST when temp already exists, since O_EXCL refuses to open or truncate it. Success
// means that the write, the fsync and the close all reported no error.
IoResult<void> write_new_file_synced(const fs::path& temp, std::string_view bytes) {
  int fd;
  do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  FileHandle file(fd);
  if (!bytes.empty()) {
    if (int err = seams::fault("write")) return std::unexpected(os_error(err));
    if (auto written = write_all(file.fd(), bytes); !written) return written;
  }
  if (int err = seams::fault("fsync")) return std::unexpected(os_error(err));
  if (::fsync(file.fd()) != 0) return std::unexpected(last_os_error());
  // release() gives up the descriptor first, so the FileHandle destructor does not close it a
  // second time, while an error from close still reaches the caller.
  if (::close(file.release()) != 0) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> replace_file_with_bytes(const fs::path& target, const fs::path& temp,
                                       std::string_view bytes) {
  if (auto written = write_new_file_synced(temp, bytes); !written) return written;
  if (auto moved = move_file_replace(temp, target); !moved) {
    if (!moved.error().in_place) ::unlink(temp.c_str());
    return std::unexpected(moved.error());
  }
  return {};
}

IoResult<std::string> read_file_bytes(const fs::path& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  FileHandle file(fd);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    // Takes just the n bytes of this read: a 70000-byte file may come as 65536 and then 4464
    // bytes, after which a read of 0 ends the loop.
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zs
