// File identity, positional reads, lock files and the two rename primitives.
#include "zs/win32/file_primitives.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "zs/win32/seams.hpp"

namespace zs {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// open(2) behind the "open" fault point, retried on EINTR.
IoResult<FileHandle> open_fd(const fs::path& path, int flags, mode_t mode = 0) {
  if (int err = seams::fault("open")) return std::unexpected(os_error(err));
  while (true) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

uint32_t fold_to_32(uint64_t v) {
  return static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32);
}

// Folder holding `path` for an fsync after a rename inside it.
fs::path parent_folder(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

IoResult<VolumeFileId> volume_file_id_of_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return volume_file_id_of_fd(fd, st);
}

IoResult<VolumeFileId> volume_file_id_of_fd(int fd, const struct ::stat& st) {
  struct statfs sfs;
  if (::fstatfs(fd, &sfs) != 0) return std::unexpected(last_os_error());
  uint64_t fsid = 0;
  static_assert(sizeof(sfs.f_fsid) == sizeof(fsid));
  std::memcpy(&fsid, &sfs.f_fsid, sizeof fsid);
  VolumeFileId id;
  id.volume_serial = fold_to_32(fsid != 0 ? fsid : static_cast<uint64_t>(st.st_dev));
  id.file_index = static_cast<uint64_t>(st.st_ino);
  return id;
}

IoResult<VolumeFileId> file_volume_id(const fs::path& path) {
  // O_NONBLOCK so that a FIFO cannot stall the open; no effect on files.
  FileHandle f = ZS_TRY(open_fd(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(last_os_error());
  // A folder opens read-only here, but a plain file open would refuse it.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  return volume_file_id_of_fd(f.fd(), st);
}

std::vector<IoResult<VolumeFileId>> file_volume_ids(std::span<const fs::path> paths) {
  std::vector<IoResult<VolumeFileId>> out;
  out.reserve(paths.size());
  FileHandle folder;
  std::string folder_path;
  bool have_folder = false;
  std::vector<std::pair<dev_t, uint32_t>> serials;  // per device, read once
  const uid_t euid = ::geteuid();
  for (const fs::path& path : paths) {
    // The text's last component and the folder before it, without splitting the path.
    const std::string& text = path.native();
    const size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      out.push_back(file_volume_id(path));
      continue;
    }
    const std::string_view parent = slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash);
    if (!have_folder || parent != folder_path) {
      folder_path.assign(parent);
      folder = FileHandle(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      have_folder = true;
    }
    struct stat st;
    // Anything but a readable regular file is settled by opening it, as one call does.
    // The owner's read bit alone decides for the owner, and the superuser reads
    // every file; others ask the system.
    const char* leaf = text.c_str() + slash + 1;
    if (!folder.valid() || ::fstatat(folder.fd(), leaf, &st, 0) != 0 || !S_ISREG(st.st_mode) ||
        (!(euid == 0 || (st.st_uid == euid && (st.st_mode & S_IRUSR))) &&
         ::faccessat(folder.fd(), leaf, R_OK, AT_EACCESS) != 0)) {
      out.push_back(file_volume_id(path));
      continue;
    }
    auto known = std::find_if(serials.begin(), serials.end(), [&](const auto& s) { return s.first == st.st_dev; });
    if (known == serials.end()) {
      struct statfs sfs;
      if (::statfs(path.c_str(), &sfs) != 0) {
        out.push_back(file_volume_id(path));
        continue;
      }
      uint64_t fsid = 0;
      std::memcpy(&fsid, &sfs.f_fsid, sizeof fsid);
      known = serials.insert(serials.end(),
                             {st.st_dev, fold_to_32(fsid != 0 ? fsid : static_cast<uint64_t>(st.st_dev))});
    }
    // The fault point of the open that this read stands for.
    if (int err = seams::fault("open")) {
      out.push_back(std::unexpected(os_error(err)));
      continue;
    }
    out.push_back(VolumeFileId{known->second, static_cast<uint64_t>(st.st_ino)});
  }
  return out;
}

IoResult<VolumeFileId> dir_volume_id(const fs::path& path) {
  // O_PATH needs no read access and opens files and folders alike.
  FileHandle f = ZS_TRY(open_fd(path, O_PATH));
  return volume_file_id_of_fd(f.fd());
}

IoResult<FileHandle> open_read_shared(const fs::path& path) {
  // Opened without blocking (a FIFO would wait for a writer), then switched
  // back so that reads block as usual.
  FileHandle f = ZS_TRY(open_fd(path, O_RDONLY | O_NONBLOCK));
  int flags = ::fcntl(f.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(last_os_error());
  return f;
}

IoResult<void> read_exact_at(const FileHandle& file, std::span<std::byte> buffer, uint64_t offset) {
  return read_exact_at(file.fd(), buffer, offset);
}

IoResult<void> read_exact_at(int fd, std::span<std::byte> buffer, uint64_t offset) {
  if (buffer.empty()) return {};
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // pread takes a signed offset: a range ending beyond it can never be read.
  if (offset > kMaxOffset || buffer.size() > kMaxOffset - offset)
    return std::unexpected(io_error(IoErrorKind::invalid_input, "file offset overflow"));
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n;
    if (int err = seams::fault("read_exact_at")) {
      errno = err;
      n = -1;
    } else {
      n = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                  static_cast<off_t>(offset + filled));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0)
      return std::unexpected(
          io_error(IoErrorKind::unexpected_eof, "failed to fill whole buffer at offset"));
    filled += static_cast<size_t>(n);
  }
  return {};
}

IoResult<FileHandle> lock_file_exclusive(const fs::path& path) { return lock_file_exclusive(path, true); }

IoResult<FileHandle> lock_file_exclusive(const fs::path& path, bool wait) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  FileHandle f = ZS_TRY(open_fd(path, O_RDWR | O_CREAT, 0644));
  // Open-file-description locks exclude every other open of the file, also
  // a second one in this process; classic POSIX record locks would not.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  while (true) {
    if (int err = seams::fault("lock_file_exclusive")) return std::unexpected(os_error(err));
    if (::fcntl(f.fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lk) == 0) return f;
    if (errno != EINTR) return std::unexpected(os_error(errno == EACCES ? EAGAIN : errno));
  }
}

bool entry_exists(const fs::path& path) {
  struct ::stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

IoResult<void> write_all(int fd, std::span<const std::byte> bytes, WriteTo to) {
  while (!bytes.empty()) {
    ssize_t n = to == WriteTo::socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                      : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return std::unexpected(os_error(EIO));  // no progress: never spin
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

IoResult<void> sync_directory(const fs::path& dir) {
  FileHandle f = ZS_TRY(open_fd(dir, O_RDONLY | O_DIRECTORY));
  if (int err = seams::fault("fsync")) return std::unexpected(os_error(err));
  if (::fsync(f.fd()) != 0) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> move_file_replace(const fs::path& from, const fs::path& to) {
  if (int err = seams::fault("rename")) return std::unexpected(os_error(err));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  // The move is on disk once both folder entries are.
  fs::path to_dir = parent_folder(to);
  fs::path from_dir = parent_folder(from);
  auto synced = sync_directory(to_dir);
  if (synced && from_dir != to_dir) synced = sync_directory(from_dir);
  if (!synced) {
    IoError e = synced.error();
    e.in_place = true;
    return std::unexpected(std::move(e));
  }
  return {};
}

IoResult<void> move_file_no_replace(const fs::path& from, const fs::path& to) {
  if (int e = seams::fault("move_file_no_replace")) return std::unexpected(os_error(e));
  int err = seams::fault("renameat2");
  if (err == 0) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
  }
  if (err != EINVAL) return std::unexpected(os_error(err));
  // The file system refuses RENAME_NOREPLACE (or the move itself is invalid).
  // A file can still move without overwriting through a new link. A folder
  // takes no second link: its new name is claimed by an empty folder of its
  // own (mkdir fails when the name is taken), which the rename then replaces
  // (a rename replaces only an empty folder; one that gained an entry in
  // between makes it fail, and nothing is replaced).
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(last_os_error());
    int rename_err = seams::fault("rename");
    if (rename_err == 0 && ::rename(from.c_str(), to.c_str()) != 0) rename_err = errno;
    if (rename_err != 0) {
      ::rmdir(to.c_str());
      return std::unexpected(os_error(rename_err == ENOTEMPTY ? EEXIST : rename_err));
    }
    return {};
  }
  if (int e = seams::fault("link")) return std::unexpected(os_error(e));
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
  int unlink_err = seams::fault("unlink");
  if (unlink_err == 0 && ::unlink(from.c_str()) != 0) unlink_err = errno;
  if (unlink_err != 0) {
    // Leave the source where it was rather than two names for one file.
    ::unlink(to.c_str());
    return std::unexpected(os_error(unlink_err));
  }
  return {};
}

IoResult<void> set_hidden_attribute(const fs::path& path) {
  // Names beginning with "." are hidden here; the entry only has to exist.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace zs
