/*
 * Tests the file operations against real files in temporary folders: identity of files and
 * folders, reads at an offset, lock files, moves and the hidden attribute. Failures that are hard
 * to provoke come from ScopedFaults, which makes a named call fail with a given errno while it is
 * in scope; this is also how the move tests reach the path taken when renameat2 does not support
 * the no-replace flag. Besides the returned error, the move tests look at what is left on disk,
 * since a failed move must not lose or overwrite content.
 */
#include "zs/win32/file_primitives.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <vector>

#include "test_dir.hpp"

namespace zs {
namespace {

using test::read_file;
using test::ScopedFaults;
using test::TempDir;
using test::write_file;

std::vector<std::byte> bytes_of(const std::string& s) {
  std::vector<std::byte> v;
  for (char c : s) v.push_back(static_cast<std::byte>(c));
  return v;
}

TEST(FileIdentity, HardLinkSharesIdentityCopyDoesNot) {
  TempDir d;
  write_file(d / "f", "0123456789");
  // A hard link is a second name for the same inode, so it shares the file index; the copy is a
  // new inode on the same volume.
  ASSERT_EQ(::link((d / "f").c_str(), (d / "h").c_str()), 0);
  fs::copy_file(d / "f", d / "c");

  auto f = file_volume_id(d / "f");
  auto h = file_volume_id(d / "h");
  auto c = file_volume_id(d / "c");
  ASSERT_TRUE(f && h && c);
  EXPECT_EQ(*f, *h);
  EXPECT_EQ(f->volume_serial, c->volume_serial);
  EXPECT_NE(f->file_index, c->file_index);
  // The serial number stays within 32 bits even though its type has room for more.
  EXPECT_EQ(f->volume_serial >> 32, 0u);

  // Both forms agree on a file.
  auto df = dir_volume_id(d / "f");
  ASSERT_TRUE(df);
  EXPECT_EQ(*df, *f);
}

TEST(FileIdentity, FoldersNeedTheFolderForm) {
  TempDir d;
  fs::create_directory(d / "sub");
  auto as_file = file_volume_id(d / "sub");
  ASSERT_FALSE(as_file);
  // file_volume_id refuses folders with the error EISDIR instead of giving their identity.
  EXPECT_EQ(as_file.error().os_code, EISDIR);

  auto as_dir = dir_volume_id(d / "sub");
  ASSERT_TRUE(as_dir);
  struct stat st;
  ASSERT_EQ(::stat((d / "sub").c_str(), &st), 0);
  // The file index is the inode number that stat reports.
  EXPECT_EQ(as_dir->file_index, st.st_ino);

  auto missing = dir_volume_id(d / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST(FileIdentity, FifoDoesNotStallTheOpen) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "p").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here. If the open
  // waited, the test would hang rather than fail an expectation.
  EXPECT_TRUE(file_volume_id(d / "p"));
  EXPECT_TRUE(open_read_shared(d / "p"));
}

TEST(FileIdentity, OpenFaultPoint) {
  TempDir d;
  write_file(d / "f", "x");
  ScopedFaults faults("open=EACCES");
  auto r = file_volume_id(d / "f");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_access_denied(r.error()));
}

// The batch read gives each path what one call gives it, whatever the path is and
// whichever folders and volumes the list runs through.
TEST(FileIdentity, ManyAtOnceGiveWhatEachCallGives) {
  TempDir d;
  // Placed on /dev/shm where that exists, usually a separate volume, so that the list below can
  // change volumes in the middle.
  TempDir shm(fs::is_directory("/dev/shm") ? "/dev/shm" : nullptr);
  fs::create_directories(d / "sub");
  write_file(d / "a", "a");
  write_file(d / "sub/c", "c");
  write_file(shm / "x", "x");
  write_file(d / "locked", "l");
  // Root can still open a file with mode 0, so the test expects no fixed result for it, only the
  // same one that a single call gives.
  ASSERT_EQ(::chmod((d / "locked").c_str(), 0), 0);
  ASSERT_EQ(::link((d / "a").c_str(), (d / "b").c_str()), 0);
  ASSERT_EQ(::symlink((d / "sub/c").c_str(), (d / "to-c").c_str()), 0);
  ASSERT_EQ(::symlink((d / "gone").c_str(), (d / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "p").c_str(), 0600), 0);
  // Neighbouring entries change folder on purpose, and the list repeats a path, follows good and
  // dangling links and takes in a folder, a FIFO, a file name with a trailing slash and the root.
  // Results come back by position, so the index checks further down depend on this order.
  const std::vector<fs::path> paths = {d / "a",       d / "sub/c",    d / "b",          shm / "x",    d / "a",
                                       d / "to-c",    d / "dangling", d / "missing",    d / "sub",    d / "p",
                                       d / "locked",  d / "sub/../a", fs::path(d / "a") += "/", d / "nofolder/f",
                                       fs::path("/"), d / "sub/."};
  auto many = file_volume_ids(paths);
  ASSERT_EQ(many.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto one = file_volume_id(paths[i]);
    ASSERT_EQ(many[i].has_value(), one.has_value()) << paths[i];
    if (one) EXPECT_EQ(*many[i], *one) << paths[i];
    else EXPECT_EQ(many[i].error().os_code, one.error().os_code) << paths[i];
  }
  // These fixed checks do not rest on the single call. Entries 0 and 2 are a file and its hard
  // link, 1 and 5 a file and a symlink to it, 7 is missing and 8 is a folder.
  EXPECT_EQ(*many[0], *many[2]);
  EXPECT_EQ(*many[1], *many[5]);
  EXPECT_FALSE(many[7]);
  EXPECT_FALSE(many[8]);

  // The open fault point fails each path once, as it fails each call.
  ScopedFaults faults("open=EACCES");
  for (auto& r : file_volume_ids(paths)) EXPECT_FALSE(r);
}

// Gives each test an open file of 100 bytes whose content follows from the offset: byte i is 'A' +
// i % 26, so offset 40 holds 'O', the letter at 14. A read from the wrong place therefore shows up
// in the bytes.
class ReadExactAt : public testing::Test {
 protected:
  void SetUp() override {
    std::string content;
    for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>('A' + i % 26));
    content_ = content;
    write_file(dir_ / "data", content);
    auto f = open_read_shared(dir_ / "data");
    // A failed assertion in SetUp keeps the test body from running, so the tests can rely on file_
    // being open.
    ASSERT_TRUE(f);
    file_ = std::move(*f);
  }
  TempDir dir_;
  std::string content_;
  FileHandle file_;
};

TEST_F(ReadExactAt, Cases) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // There are two limits. kMax - 4 plus 10 wraps in 64 bits; kOffMax - 2 plus 10 fits in 64 bits
  // but is more than off_t can hold, and both are invalid input. kOffMax - 10 plus 10 is exactly
  // the largest off_t, so that read is attempted and meets the end of the file.
  constexpr uint64_t kOffMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  struct Case {
    uint64_t offset;
    size_t length;
    // Empty for cases that must succeed; the text is then not looked at.
    std::optional<IoErrorKind> error;
    const char* text;
  } cases[] = {
      {0, 100, std::nullopt, nullptr},
      {40, 7, std::nullopt, nullptr},
      {0, 0, std::nullopt, nullptr},
      {uint64_t{1} << 40, 0, std::nullopt, nullptr},  // empty: the file is not touched
      {kMax - 4, 0, std::nullopt, nullptr},
      {95, 10, IoErrorKind::unexpected_eof, "failed to fill whole buffer at offset"},
      {100, 1, IoErrorKind::unexpected_eof, "failed to fill whole buffer at offset"},
      {uint64_t{1} << 40, 1, IoErrorKind::unexpected_eof, "failed to fill whole buffer at offset"},
      {kMax - 4, 10, IoErrorKind::invalid_input, "file offset overflow"},
      {kMax, 1, IoErrorKind::invalid_input, "file offset overflow"},
      {kOffMax - 2, 10, IoErrorKind::invalid_input, "file offset overflow"},
      {kOffMax - 10, 10, IoErrorKind::unexpected_eof, "failed to fill whole buffer at offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    std::vector<std::byte> buf(c.length);
    auto r = read_exact_at(file_, buf, c.offset);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().to_string();
      // substr throws for a start beyond the end, so offsets above 100 are cut to 100, which gives
      // the empty string that a read of length 0 should match.
      EXPECT_EQ(buf, bytes_of(content_.substr(c.offset < 100 ? c.offset : 100, c.length)));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_EQ(r.error().to_string(), c.text);
    }
  }
}

TEST_F(ReadExactAt, ShortFileKeepsTheBytesRead) {
  std::vector<std::byte> buf(10, std::byte{0});
  auto r = read_exact_at(file_, buf, 95);
  ASSERT_FALSE(r);
  // Bytes 95 to 99 exist and are already in the buffer when the read meets the end. The call fails
  // as a whole, but those five are left in place.
  EXPECT_EQ(std::vector<std::byte>(buf.begin(), buf.begin() + 5), bytes_of(content_.substr(95)));
}

TEST_F(ReadExactAt, InterruptedReadsAreRepeatedOtherFailuresReturned) {
  {
    // One interrupted read must not be seen by the caller: the call succeeds with the right bytes.
    ScopedFaults faults("read_exact_at=EINTR@1");
    std::vector<std::byte> buf(4);
    ASSERT_TRUE(read_exact_at(file_, buf, 10));
    EXPECT_EQ(buf, bytes_of(content_.substr(10, 4)));
  }
  {
    ScopedFaults faults("read_exact_at=EIO");
    std::vector<std::byte> buf(4);
    auto r = read_exact_at(file_, buf, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::os);
    EXPECT_EQ(r.error().os_code, EIO);
    // An empty buffer never reaches the read.
    EXPECT_TRUE(read_exact_at(file_, std::span<std::byte>(), 10));
  }
}

TEST_F(ReadExactAt, NonSeekableFileFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FileHandle rd(fds[0]), wr(fds[1]);
  std::vector<std::byte> buf(1);
  auto r = read_exact_at(rd, buf, 0);
  ASSERT_FALSE(r);
  // Reading at an offset needs a seekable file, and a pipe answers with ESPIPE.
  EXPECT_EQ(r.error().os_code, ESPIPE);
}

// A second open of the lock file in this process, asking without waiting.
int probe_lock(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  // Zeroed because an open file description lock requires l_pid to be 0.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  // An F_OFD lock belongs to the open file and not to the process, so a second open conflicts even
  // within one process, which classic F_SETLK locks would not show. The errno is saved before
  // close can change it.
  int rc = ::fcntl(fd, F_OFD_SETLK, &lk) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

TEST(LockFileExclusive, CreatesParentsAndAnEmptyFile) {
  TempDir d;
  fs::path p = d / "x/y/z.lock";
  auto lock = lock_file_exclusive(p);
  ASSERT_TRUE(lock) << lock.error().to_string();
  EXPECT_TRUE(fs::is_directory(d / "x/y"));
  // Locking a byte beyond the end of a file is allowed and does not make it longer, so the lock
  // file stays empty.
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST(LockFileExclusive, KeepsExistingContent) {
  TempDir d;
  write_file(d / "l", "keep");
  {
    auto lock = lock_file_exclusive(d / "l");
    ASSERT_TRUE(lock);
  }
  // Opening the file for the lock must not truncate it.
  EXPECT_EQ(read_file(d / "l"), "keep");
}

TEST(LockFileExclusive, SecondHandleOfOneProcessIsRefused) {
  TempDir d;
  fs::path p = d / "a.lock";
  {
    auto lock = lock_file_exclusive(p);
    ASSERT_TRUE(lock);
    EXPECT_EQ(probe_lock(p), EAGAIN);
  }
  EXPECT_EQ(probe_lock(p), 0);  // closing the handle released it
}

TEST(LockFileExclusive, WaiterProceedsOnceTheHolderCloses) {
  TempDir d;
  fs::path p = d / "b.lock";
  auto first = lock_file_exclusive(p);
  ASSERT_TRUE(first);
  // The call blocks while first holds the lock, so it runs on another thread. A timeout after 200
  // ms is taken as the sign that it is waiting.
  auto waiter = std::async(std::launch::async, [&] { return lock_file_exclusive(p).has_value(); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  *first = FileHandle();
  // The 30 seconds are only an upper bound for slow machines; the wait ends as soon as the lock is
  // obtained.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(LockFileExclusive, FailuresAreReturned) {
  TempDir d;
  write_file(d / "file", "");
  // The parent "file" is a regular file, so the folders below it cannot be created.
  auto under_file = lock_file_exclusive(d / "file/sub/x.lock");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind, IoErrorKind::os);

  ScopedFaults faults("lock_file_exclusive=EIO");
  auto r = lock_file_exclusive(d / "c.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EIO);
}

TEST(MoveNoReplace, RefusesExistingTargetsAndLeavesBoth) {
  // The first pass uses renameat2 as it is. In the second it fails with EINVAL, as on a filesystem
  // without the no-replace flag, and the move has to keep the same promises by other means.
  for (const char* faults : {"", "renameat2=EINVAL"}) {
    SCOPED_TRACE(faults);
    ScopedFaults scoped(faults);
    TempDir d;
    write_file(d / "a", "source");
    write_file(d / "b", "target");
    auto r = move_file_no_replace(d / "a", d / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_already_exists(r.error()));
    EXPECT_EQ(read_file(d / "a"), "source");
    EXPECT_EQ(read_file(d / "b"), "target");

    // A file still moves, keeping its identity.
    auto before = file_volume_id(d / "a");
    ASSERT_TRUE(move_file_no_replace(d / "a", d / "c"));
    EXPECT_FALSE(fs::exists(d / "a"));
    EXPECT_EQ(read_file(d / "c"), "source");
    // The same identity shows that the file was renamed or relinked and not copied.
    EXPECT_EQ(file_volume_id(d / "c").value(), before.value());
  }
}

TEST(MoveNoReplace, Folders) {
  // With and without RENAME_NOREPLACE: a folder moves with its content and
  // never replaces what holds the target name, an empty folder included.
  for (const char* faults : {"", "renameat2=EINVAL"}) {
    SCOPED_TRACE(faults);
    ScopedFaults scoped(faults);
    TempDir d;
    fs::create_directory(d / "x");
    write_file(d / "x/in", "content");
    fs::create_directory(d / "y");
    write_file(d / "f", "file");
    for (const char* taken : {"y", "f"}) {
      auto r = move_file_no_replace(d / "x", d / taken);  // plain rename would replace y
      ASSERT_FALSE(r);
      EXPECT_TRUE(is_already_exists(r.error())) << r.error().to_string();
      EXPECT_EQ(read_file(d / "x/in"), "content");
    }
    EXPECT_TRUE(fs::is_empty(d / "y"));
    EXPECT_EQ(read_file(d / "f"), "file");

    // Returns 0 when stat fails. file_volume_id would not do here, as it refuses folders.
    auto inode = [](const fs::path& p) {
      struct stat st{};
      return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t before = inode(d / "x");
    ASSERT_TRUE(move_file_no_replace(d / "x", d / "z"));
    EXPECT_FALSE(fs::exists(d / "x"));
    EXPECT_EQ(read_file(d / "z/in"), "content");
    EXPECT_EQ(inode(d / "z"), before);
  }
  // The rename after the name is claimed fails: the claim is taken back.
  TempDir d;
  fs::create_directory(d / "x");
  // Two faults at once: the first forces the way without the flag, the second breaks its final
  // step, when z has already been made.
  ScopedFaults faults("renameat2=EINVAL,rename=EIO");
  auto r = move_file_no_replace(d / "x", d / "z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EIO);
  EXPECT_TRUE(fs::is_directory(d / "x"));
  // An empty folder left at z would make the next attempt fail as already existing.
  EXPECT_FALSE(fs::exists(d / "z"));
}

TEST(MoveNoReplace, FailedUnlinkLeavesTheSourceAlone) {
  TempDir d;
  write_file(d / "a", "source");
  // Without the flag a file gets its new name before the old one is unlinked. When that unlink
  // fails, the new name must go again, or the file would be left under both.
  ScopedFaults faults("renameat2=EINVAL,unlink=EBUSY");
  auto r = move_file_no_replace(d / "a", d / "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_sharing_violation(r.error()));
  EXPECT_EQ(read_file(d / "a"), "source");
  EXPECT_FALSE(fs::exists(d / "b"));
}

TEST(MoveNoReplace, MissingSourceAndOtherErrors) {
  TempDir d;
  auto r = move_file_no_replace(d / "none", d / "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_not_found(r.error()));
  write_file(d / "a", "x");
  // EXDEV, unlike EINVAL, does not lead to the other way of moving; it is returned to the caller.
  ScopedFaults faults("renameat2=EXDEV");
  auto x = move_file_no_replace(d / "a", d / "b");
  ASSERT_FALSE(x);
  EXPECT_TRUE(is_cross_device(x.error()));
  EXPECT_TRUE(fs::exists(d / "a"));
}

TEST(MoveReplace, LeavesOnlyTheNewContent) {
  TempDir d;
  fs::create_directory(d / "sub");
  write_file(d / "sub/new", "new");
  write_file(d / "target", "old");
  ASSERT_TRUE(move_file_replace(d / "sub/new", d / "target"));
  EXPECT_EQ(read_file(d / "target"), "new");
  EXPECT_FALSE(fs::exists(d / "sub/new"));
}

TEST(MoveReplace, ReportsRenameAndFlushFailures) {
  TempDir d;
  write_file(d / "a", "a");
  {
    ScopedFaults faults("rename=EBUSY");
    auto r = move_file_replace(d / "a", d / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_sharing_violation(r.error()));
    EXPECT_TRUE(fs::exists(d / "a"));
  }
  {
    // The source can be used again because the failed rename above left it in place. Here the
    // error comes from the flush and must not be swallowed.
    ScopedFaults faults("fsync=EIO");
    auto r = move_file_replace(d / "a", d / "b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EIO);
  }
}

TEST(Moves, OtherVolumeIsCrossDevice) {
  struct stat shm, tmp;
  TempDir d;
  // Moving between two folders of one volume would simply succeed, so the test needs /dev/shm to
  // exist and to have a device number different from that of the temporary folder.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(d.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate volume here";
  TempDir other("/dev/shm");
  write_file(other / "f", "x");
  auto a = move_file_replace(other / "f", d / "f");
  ASSERT_FALSE(a);
  EXPECT_TRUE(is_cross_device(a.error()));
  auto b = move_file_no_replace(other / "f", d / "f");
  ASSERT_FALSE(b);
  EXPECT_TRUE(is_cross_device(b.error()));
  // Neither move falls back to copying, so the source stays where it was.
  EXPECT_TRUE(fs::exists(other / "f"));
}

TEST(HiddenAttribute, NeedsAnExistingEntry) {
  TempDir d;
  write_file(d / ".korvid-cache", "");
  EXPECT_TRUE(set_hidden_attribute(d / ".korvid-cache"));
  // Folders are accepted as well as files.
  EXPECT_TRUE(set_hidden_attribute(d.path()));
  auto r = set_hidden_attribute(d / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_not_found(r.error()));
}

}  // namespace
}  // namespace zs
