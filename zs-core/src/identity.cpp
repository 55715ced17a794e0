#include "zs/core/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

char* put_u128(char* out, unsigned __int128 v) {
  char buf[40];
  size_t pos = sizeof buf;
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  for (size_t i = pos; i < sizeof buf; ++i) *out++ = buf[i];
  return out;
}

char* put_u64(char* out, uint64_t v) { return std::to_chars(out, out + 20, v).ptr; }

// Whether an ordinary open for reading would be allowed, asked of the O_PATH
// descriptor itself; where the kernel cannot answer that, the file is opened.
bool readable(int fd, const fs::path& path) {
#ifdef SYS_faccessat2
  if (::syscall(SYS_faccessat2, fd, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return true;
  if (errno == EACCES) return false;
#else
  (void)fd;
#endif
  int rfd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (rfd < 0) return false;
  ::close(rfd);
  return true;
}

}  // namespace

std::optional<std::string> file_identity_key(const fs::path& path) {
  // One lookup of the path (links followed). An O_PATH descriptor opens no
  // device or FIFO and reads nothing; the metadata read from it gives size,
  // time and type, and with the volume the identity of that same file.
  if (seams::fault("open") != 0) return std::nullopt;
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // Only regular files: folders have no identity text.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (!readable(fd, path)) return std::nullopt;
  auto id = volume_file_id_of_fd(fd, st);
  if (!id) return std::nullopt;
  if (id->volume_serial == 0 && id->file_index == 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  unsigned __int128 nanos = static_cast<unsigned __int128>(static_cast<uint64_t>(st.st_mtim.tv_sec)) * 1000000000u +
                            static_cast<uint64_t>(st.st_mtim.tv_nsec);
  char text[20 + 1 + 20 + 1 + 20 + 1 + 40];
  char* p = put_u64(text, id->volume_serial);
  *p++ = '-';
  p = put_u64(p, id->file_index);
  *p++ = '-';
  p = put_u64(p, static_cast<uint64_t>(st.st_size));
  *p++ = '-';
  p = put_u128(p, nanos);
  return std::string(text, static_cast<size_t>(p - text));
}

}  // namespace zs
