/*
 * Checks the zip writer by reading its output back field by field. dos_time and dos_date build the
 * expected stamps, and the little-endian readers pick values out of the finished archive. The
 * cancel tests share an atomic flag with write_zip_archive and then look at what is left in a
 * temporary directory. The last test drives ZipStreamWriter directly: open a file, write bytes,
 * then finish to get digest and size.
 */
#include "zs/gallery/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Packs hours, minutes and two-second steps into 16 bits: 13:45:37 gives 26624 + 1440 + 18 =
// 28082, the same as 13:45:36.
uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>(h * 2048 + m * 32 + s / 2); }
// Years count from 1980: 2026-03-04 gives 23552 + 96 + 4 = 23652.
uint16_t dos_date(int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) * 512 + mo * 32 + d); }

// Seven bits of year reach from 1980 to 2107. Later years are held at 2107, and those from 1970 on
// at 1980, with month, day and time kept; a 29 February that 2107 lacks moves to the 28th.
TEST(ZipDosTime, FromUnixSeconds) {
  struct Case {
    int64_t secs;
    DosDateTime want;
  } cases[] = {
      {1772631937, {dos_time(13, 45, 36), dos_date(2026, 3, 4)}},  // 2026-03-04 13:45:37: odd second down
      {-1, kZipFallbackTime},                                      // before 1970
      {172051200, {dos_time(8, 0, 0), dos_date(1980, 6, 15)}},     // 1975-06-15 08:00: year only
      {315532800, {0, dos_date(1980, 1, 1)}},
      {4108060799, {dos_time(23, 59, 58), dos_date(2100, 3, 6)}},  // 2100-03-06 23:59:59
      {5685681600, {dos_time(12, 0, 0), dos_date(2107, 3, 4)}},    // 2150-03-04 12:00: month and day kept
      {4359916801, {0, dos_date(2107, 2, 28)}},                    // 2108-02-29 00:00:01: no 29th in 2107
      {951782400, {0, dos_date(2000, 2, 29)}},                     // a leap day within range stays
  };
  for (const auto& c : cases) {
    DosDateTime got = dos_date_time_from_unix(c.secs);
    EXPECT_EQ(got.time, c.want.time) << c.secs;
    EXPECT_EQ(got.date, c.want.date) << c.secs;
  }
  EXPECT_EQ(kPreviewsZipTime, (DosDateTime{0, dos_date(2026, 1, 1)}));
  EXPECT_EQ(kZipFallbackTime, (DosDateTime{0, dos_date(2022, 1, 1)}));
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte, since the fields are little-endian. The cast to uint8_t keeps a
  // negative char from spreading ones over the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
// Widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t le64(const std::string& s, size_t at) { return le32(s, at) | (uint64_t{le32(s, at + 4)} << 32); }
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// Many empty entries of one source: the zip64 end records appear at 65,535.
void pack_empty_entries(size_t count, bool want_zip64) {
  TempDir dir;
  fs::path src = dir / "empty";
  { std::ofstream(src).flush(); }
  std::vector<ZipSourceEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) entries.push_back({std::to_string(i), "e" + std::to_string(i), src});
  auto packed = write_zip_archive(dir / "many.zip", entries, nullptr, kPreviewsZipTime);
  ASSERT_TRUE(packed) << packed.error().to_string();
  std::string bytes = test::read_file(dir / "many.zip");
  ASSERT_EQ(bytes.size(), packed->size);
  // The end record is 22 bytes long when it carries no comment.
  size_t eocd = bytes.size() - 22;
  ASSERT_EQ(le32(bytes, eocd), 0x06054B50u);
  uint16_t count16 = le16(bytes, eocd + 8);
  EXPECT_EQ(le16(bytes, eocd + 10), count16);
  if (!want_zip64) {
    EXPECT_EQ(count16, count);
    // A zip64 locator would sit in the 20 bytes just before the end record.
    EXPECT_NE(le32(bytes, eocd - 20), 0x07064B50u);
    return;
  }
  // 0xFFFF sends readers to the zip64 record for the count, found through the locator. The file
  // ends with central directory, 56-byte record, 20-byte locator and end record, in that order.
  EXPECT_EQ(count16, 0xFFFF);
  size_t locator = eocd - 20;
  ASSERT_EQ(le32(bytes, locator), 0x07064B50u);
  uint64_t record = le64(bytes, locator + 8);
  ASSERT_EQ(record, locator - 56);
  EXPECT_EQ(le32(bytes, locator + 16), 1u);
  ASSERT_EQ(le32(bytes, record), 0x06064B50u);
  // This size leaves out the signature and itself: 56 - 4 - 8 = 44.
  EXPECT_EQ(le64(bytes, record + 4), 44u);
  EXPECT_EQ(le64(bytes, record + 24), count);
  EXPECT_EQ(le64(bytes, record + 32), count);
  uint64_t cd_size = le64(bytes, record + 40), cd_offset = le64(bytes, record + 48);
  EXPECT_EQ(cd_offset + cd_size, record);
  EXPECT_EQ(le32(bytes, cd_offset), 0x02014B50u);
  // Only the count overflowed, so size and offset keep their real values here.
  EXPECT_EQ(le32(bytes, eocd + 12), cd_size);
  EXPECT_EQ(le32(bytes, eocd + 16), cd_offset);
}

TEST(ZipWriter, EntryCountBelowZip64) { pack_empty_entries(65534, false); }
// 65,535 is 0xFFFF, the marker itself, so it cannot stand as a plain count; 65,534 is the last
// that can.
TEST(ZipWriter, EntryCountNeedsZip64) { pack_empty_entries(65535, true); }

TEST(ZipWriter, CancelDuringLargeCopy) {
  TempDir dir;
  fs::path big = dir / "big.raw";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // 1 GiB, sparse
    ::close(fd);
  }
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  // Cancels once the copy pass has written some megabytes of the archive.
  std::thread canceller([&] {
    // Watching done lets the thread leave if the writer ends before a cancel, so the join does not
    // hang.
    while (!done) {
      for (const auto& e : fs::directory_iterator(dir.path())) {
        std::error_code ec;
        if (e.path().filename().string().starts_with("out.partial-") && fs::file_size(e.path(), ec) > (4u << 20)) {
          cancel = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto packed = write_zip_archive(dir / "out.zip", {{"k", "big.raw", big}}, &cancel, std::nullopt);
  done = true;
  canceller.join();
  ASSERT_FALSE(packed);
  EXPECT_TRUE(cancel.load());
  EXPECT_EQ(packed.error().kind, IoErrorKind::interrupted);
  EXPECT_EQ(packed.error().to_string(), "cancelled");
  EXPECT_FALSE(fs::exists(dir / "out.zip"));
  // The partial file must be gone too, leaving just the source.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "big.raw");
}

TEST(ZipWriter, CancelBeforeFirstEntryCreatesNoArchive) {
  TempDir dir;
  { std::ofstream(dir / "a") << "a"; }
  std::atomic<bool> cancel{true};
  auto packed = write_zip_archive(dir / "sub" / "out.zip", {{"k", "a", dir / "a"}}, &cancel, std::nullopt);
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().kind, IoErrorKind::interrupted);
  // The writer creates sub itself but leaves nothing in it.
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// The running digest and count follow only what reached the file.
TEST(ZipWriter, StreamDigestCoversWrittenBytes) {
  TempDir dir;
  ZipStreamWriter w;
  w.file = FileHandle(::open((dir / "s").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  std::string small(1000, 'x'), large(kZipChunkBytes + 5, 'y');
  ASSERT_TRUE(write_zip_bytes(w, std::span(reinterpret_cast<const uint8_t*>(small.data()), small.size())));
  ASSERT_TRUE(write_zip_bytes(w, std::span(reinterpret_cast<const uint8_t*>(large.data()), large.size())));
  EXPECT_EQ(w.count, small.size() + large.size());
  auto done = finish_zip_stream(std::move(w));
  ASSERT_TRUE(done);
  done->file = FileHandle();
  std::string on_disk = test::read_file(dir / "s");
  EXPECT_EQ(on_disk, small + large);
  Sha256Stream check;
  check.update(on_disk);
  EXPECT_EQ(done->sha256, digest_to_hex(check.finish()));
  EXPECT_EQ(done->size, on_disk.size());

  ZipStreamWriter failing;
  failing.file = FileHandle(::open((dir / "s2").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  {
    test::ScopedSeam seam("ZS_FAULTS", "write=ENOSPC");
    // Ten bytes stay in the buffer, so this call succeeds despite the fault; the error comes out
    // when finish_zip_stream writes them.
    ASSERT_TRUE(write_zip_bytes(failing, std::span(reinterpret_cast<const uint8_t*>(small.data()), 10)));
    auto r = finish_zip_stream(std::move(failing));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, ENOSPC);
  }
}

}  // namespace
}  // namespace zs
