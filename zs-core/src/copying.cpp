// Safe copies: temporary file in the destination folder, source snapshot
// before and after, no-replace rename to the final name.
#include "zs/core/copying.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "zs/core/path_key.hpp"
#include "zs/core/uuid.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

TempFileGuard::~TempFileGuard() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void remove_temp_file(TempFileGuard guard) { (void)guard; }

namespace {

constexpr size_t kBlock = 64 * 1024;
// Bytes written between two starts of their disk writes during a copy.
constexpr uint64_t kWriteBehind = 8 * 1024 * 1024;
// Files of at least this size compare their last block before the rest.
constexpr uint64_t kTailProbeFrom = 1024 * 1024;

std::atomic<uint64_t> g_verified_counter{0};
std::atomic<uint64_t> g_into_folder_counter{0};
std::atomic<uint64_t> g_comparison_bytes{0};

const char kChangedVerified[] = "The original changed while copying; please try again";
const char kChangedPaste[] = "Source file changed while copying; original was left untouched.";

struct Snapshot {
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
};

IoResult<Snapshot> snapshot_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return Snapshot{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

IoResult<FileHandle> create_new(const fs::path& path) {
  if (int err = seams::fault("create_new")) return std::unexpected(os_error(err));
  while (true) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

IoResult<size_t> read_some(int fd, void* buf, size_t len) {
  while (true) {
    if (int err = seams::fault("read")) return std::unexpected(os_error(err));
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

// Starts the disk writes of what was written to `out` since `*started` once a run of
// kWriteBehind bytes is there, so that the disk works while the copy goes on and
// the flush at the end waits for the last run only. A hint: its failure changes
// nothing (the flush still decides).
void write_behind(int out, uint64_t total, uint64_t* started) {
  if (total - *started < kWriteBehind) return;
  (void)::sync_file_range(out, static_cast<off_t>(*started), static_cast<off_t>(total - *started),
                          SYNC_FILE_RANGE_WRITE);
  *started = total;
}

// Copies from the source's current offset to its end; the number of bytes copied.
IoResult<uint64_t> copy_stream(int in, int out) {
  uint64_t total = 0, started = 0;
  // In-kernel copy first (shares extents where the file system can).
  bool kernel = seams::fault("copy_file_range") == 0;
  while (kernel) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kWriteBehind, 0);
    if (n > 0) {
      total += static_cast<uint64_t>(n);
      write_behind(out, total, &started);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    if (total == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                       errno == EBADF || errno == EPERM))
      break;  // not offered here: plain reads and writes
    return std::unexpected(last_os_error());
  }
  auto buf = std::make_unique<char[]>(kBlock * 4);
  while (true) {
    size_t n = ZS_TRY(read_some(in, buf.get(), kBlock * 4));
    if (n == 0) return total;
    if (int err = seams::fault("write")) return std::unexpected(os_error(err));
    ZS_TRY_VOID(write_all(out, std::string_view(buf.get(), n)));
    total += n;
    write_behind(out, total, &started);
  }
}

// Test seam: changes the source between the copy and the second snapshot.
void change_source_midway(const fs::path& source) {
  auto how = seams::test_value("copy_midway");
  if (!how) return;
  int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (*how == "append") {
      (void)::lseek(fd, 0, SEEK_END);
      (void)!::write(fd, "+", 1);
    } else if (*how == "truncate") {
      (void)!::ftruncate(fd, st.st_size / 2);
    } else if (*how == "touch") {
      struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      times[1].tv_sec += 7;
      (void)::futimens(fd, times);
    }
  }
  ::close(fd);
}

// Open source, snapshot, copy into a new temporary file, check the snapshot,
// carry the modification time, flush. `make_temp` creates the temporary file.
template <class MakeTemp>
IoResult<TempFileGuard> copy_to_temp(const fs::path& source, MakeTemp make_temp, const char* changed_message,
                                     IoErrorKind changed_kind) {
  FileHandle in = ZS_TRY(open_read_shared(source));
  Snapshot before = ZS_TRY(snapshot_of(in.fd()));
  auto [guard, out] = ZS_TRY(make_temp());
  uint64_t copied = ZS_TRY(copy_stream(in.fd(), out.fd()));
  change_source_midway(source);
  Snapshot after = ZS_TRY(snapshot_of(in.fd()));
  if (copied != before.size || before.size != after.size || before.mtime_sec != after.mtime_sec ||
      before.mtime_nsec != after.mtime_nsec)
    return std::unexpected(io_error(changed_kind, changed_message));
  struct timespec times[2] = {{0, UTIME_OMIT}, {before.mtime_sec, before.mtime_nsec}};
  (void)::futimens(out.fd(), times);  // a copy without the time is still a copy
  if (int err = seams::fault("copy_fsync")) return std::unexpected(os_error(err));
  if (::fsync(out.fd()) != 0) return std::unexpected(last_os_error());
  if (::close(out.release()) != 0) return std::unexpected(last_os_error());
  return std::move(guard);
}

// ".korvid-{pid}-{n}.partial" in `folder`, the next counter value on a clash.
auto numbered_temp(const fs::path& folder, std::atomic<uint64_t>& counter) {
  return [&folder, &counter]() -> IoResult<std::pair<TempFileGuard, FileHandle>> {
    const long pid = static_cast<long>(::getpid());
    while (true) {
      uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
      fs::path temp = folder / fmt::format(".korvid-{}-{}.partial", pid, n);
      auto fd = create_new(temp);
      if (fd) return std::pair{TempFileGuard(temp), std::move(*fd)};
      if (fd.error().kind != IoErrorKind::os || fd.error().os_code != EEXIST) return std::unexpected(fd.error());
    }
  };
}

// The file name's stem and extension: the extension follows the last dot
// unless that dot leads the name; "a." has an empty extension.
struct StemExt {
  std::string stem;
  std::optional<std::string> ext;
};
StemExt stem_and_extension(const fs::path& path) {
  std::string name = path.filename().native();
  size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

fs::path into_folder_candidate(const fs::path& folder, const fs::path& name, const StemExt& parts, uint32_t n) {
  if (n == 0) return folder / name;
  std::string out = fmt::format("{} ({})", parts.stem, n);
  if (parts.ext) out += "." + *parts.ext;
  return folder / out;
}

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

IoResult<fs::path> resolved(const fs::path& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::unexpected(last_os_error());
  fs::path out = strip_verbatim_prefix(fs::path(r));
  std::free(r);
  return out;
}

// Fills `len` bytes unless the file ends first; the count read.
IoResult<size_t> read_full(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    size_t n = ZS_TRY(read_some(fd, buf + got, len - got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

std::optional<long> temp_copy_writer(std::string_view name) {
  constexpr std::string_view kHead = ".korvid-", kExport = "export-", kTail = ".partial";
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return std::nullopt;
  std::string_view mid = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  if (mid.starts_with(kExport)) mid.remove_prefix(kExport.size());
  // "{pid}-{n}", both decimal without sign or leading zero.
  auto digits = [](std::string_view d) {
    if (d.empty() || d.size() > 19 || (d.size() > 1 && d[0] == '0')) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  size_t dash = mid.find('-');
  if (dash == std::string_view::npos || !digits(mid.substr(0, dash)) || !digits(mid.substr(dash + 1))) return std::nullopt;
  std::string_view pid = mid.substr(0, dash);
  if (pid.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : pid) v = v * 10 + (c - '0');
  if (v <= 0) return std::nullopt;
  return v;
}

size_t remove_stale_temp_copies(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const long self = long(::getpid());
  size_t removed = 0;
  while (dirent* e = ::readdir(dir)) {
    auto pid = temp_copy_writer(e->d_name);
    if (!pid || *pid == self) continue;
    // A process that still runs (or one this process may not signal) keeps its files.
    if (::kill(pid_t(*pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

void StaleTempSweep::folder(const fs::path& folder) {
  if (folder.empty() || !done_.insert(folder).second) return;
  remove_stale_temp_copies(folder);
}

IoResult<void> commit_temp_file(const fs::path& temp, const fs::path& final_path) {
  return move_file_no_replace(temp, final_path);
}

IoResult<void> copy_file_verified(const fs::path& source, const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) return std::unexpected(io_error(IoErrorKind::invalid_input, "target path has no parent folder"));
  TempFileGuard guard =
      ZS_TRY(copy_to_temp(source, numbered_temp(folder, g_verified_counter), kChangedVerified, IoErrorKind::other));
  ZS_TRY_VOID(commit_temp_file(guard.path(), target));
  guard.release();
  return {};
}

uint64_t comparison_bytes_read() { return g_comparison_bytes.load(std::memory_order_relaxed); }

IoResult<bool> files_identical(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0) return std::unexpected(last_os_error());
  if (::stat(b.c_str(), &sb) != 0) return std::unexpected(last_os_error());
  if (sa.st_size != sb.st_size) return false;
  FileHandle fa = ZS_TRY(open_read_shared(a));
  FileHandle fb = ZS_TRY(open_read_shared(b));
  auto ba = std::make_unique<char[]>(kBlock);
  auto bb = std::make_unique<char[]>(kBlock);
  // Photos of one size (one camera's uncompressed files) share their headers and
  // previews and differ in their sensor data, where a compare from the start
  // arrives last: the last block decides first. Equal last blocks, or an error
  // reading them, leave the answer to the whole compare below.
  if (static_cast<uint64_t>(sa.st_size) >= kTailProbeFrom) {
    const off_t at = sa.st_size - static_cast<off_t>(kBlock);
    const ssize_t ka = ::pread(fa.fd(), ba.get(), kBlock, at);
    const ssize_t kb = ka == static_cast<ssize_t>(kBlock) ? ::pread(fb.fd(), bb.get(), kBlock, at) : -1;
    if (ka > 0) g_comparison_bytes.fetch_add(static_cast<uint64_t>(ka), std::memory_order_relaxed);
    if (kb > 0) g_comparison_bytes.fetch_add(static_cast<uint64_t>(kb), std::memory_order_relaxed);
    if (ka == static_cast<ssize_t>(kBlock) && kb == ka && std::memcmp(ba.get(), bb.get(), kBlock) != 0) return false;
  }
  while (true) {
    size_t k = ZS_TRY(read_some(fa.fd(), ba.get(), kBlock));
    g_comparison_bytes.fetch_add(k, std::memory_order_relaxed);
    if (k == 0) {
      size_t more = ZS_TRY(read_some(fb.fd(), bb.get(), 1));
      g_comparison_bytes.fetch_add(more, std::memory_order_relaxed);
      return more == 0;
    }
    size_t got = ZS_TRY(read_full(fb.fd(), bb.get(), k));
    g_comparison_bytes.fetch_add(got, std::memory_order_relaxed);
    if (got < k) return false;
    if (std::memcmp(ba.get(), bb.get(), k) != 0) return false;
  }
}

IoResult<bool> same_file_or_identical(const fs::path& a, const fs::path& b) {
  auto ia = file_volume_id(a);
  auto ib = file_volume_id(b);
  if (ia && ib && !(ia->volume_serial == 0 && ia->file_index == 0) &&
      !(ib->volume_serial == 0 && ib->file_index == 0) && *ia == *ib)
    return true;
  return files_identical(a, b);
}

IoResult<CopyIntoFolderOutcome> copy_photo_into_folder(const fs::path& photo_in, const fs::path& folder_in) {
  fs::path photo = ZS_TRY(resolved(photo_in));
  fs::path folder = ZS_TRY(resolved(folder_in));
  struct stat ps, fs_;
  if (::stat(photo.c_str(), &ps) != 0 || !S_ISREG(ps.st_mode) || ::stat(folder.c_str(), &fs_) != 0 ||
      !S_ISDIR(fs_.st_mode))
    return std::unexpected(io_error(IoErrorKind::invalid_input, "Choose a photo and an existing destination folder"));
  fs::path name = photo.filename();
  if (name.empty()) return std::unexpected(io_error(IoErrorKind::invalid_input, "photo path has no file name"));

  fs::path first = folder / name;
  if (exists_following_links(first) && ZS_TRY(same_file_or_identical(photo, first)))
    return CopyIntoFolderOutcome{true, first};

  TempFileGuard guard = ZS_TRY(
      copy_to_temp(photo, numbered_temp(folder, g_into_folder_counter), kChangedVerified, IoErrorKind::other));
  const StemExt parts = stem_and_extension(name);
  for (uint32_t n = 0; n < 10000; ++n) {
    fs::path candidate = into_folder_candidate(folder, name, parts, n);
    if (exists_following_links(candidate) && ZS_TRY(same_file_or_identical(photo, candidate)))
      return CopyIntoFolderOutcome{true, candidate};
    auto moved = move_file_no_replace(guard.path(), candidate);
    if (moved) {
      guard.release();
      return CopyIntoFolderOutcome{false, candidate};
    }
    if (!is_already_exists(moved.error())) return std::unexpected(moved.error());
  }
  return std::unexpected(io_error(IoErrorKind::other, "Too many files with the same name"));
}

fs::path candidate_paste_path(const fs::path& folder, const fs::path& source, uint32_t attempt) {
  if (attempt == 0) return folder / source.filename();
  StemExt parts = stem_and_extension(source.filename());
  std::string out = fmt::format("{}_{}", parts.stem, static_cast<uint64_t>(attempt) + 1);
  if (parts.ext) out += "." + *parts.ext;
  return folder / out;
}

IoResult<fs::path> paste_file_safely(const fs::path& source, const fs::path& folder) {
  const fs::path temp = folder / (".korvid-paste-" + random_uuid_v4() + ".partial");
  auto make_temp = [&temp]() -> IoResult<std::pair<TempFileGuard, FileHandle>> {
    FileHandle fd = ZS_TRY(create_new(temp));
    return std::pair{TempFileGuard(temp), std::move(fd)};
  };
  TempFileGuard guard = ZS_TRY(copy_to_temp(source, make_temp, kChangedPaste, IoErrorKind::invalid_data));
  for (uint32_t i = 0; i < 10000; ++i) {
    fs::path candidate = candidate_paste_path(folder, source, i);
    auto moved = move_file_no_replace(guard.path(), candidate);
    if (moved) {
      guard.release();
      return candidate;
    }
    if (!is_already_exists(moved.error())) return std::unexpected(moved.error());
  }
  return std::unexpected(io_error(IoErrorKind::already_exists, "Too many filename collisions in destination folder."));
}

}  // namespace zs
