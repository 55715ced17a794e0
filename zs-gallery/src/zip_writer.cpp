/*
 * Packs files into an uncompressed ZIP archive and returns its entries, size and SHA-256.
 * write_zip_archive reads a source twice: the first pass finds the CRC and size that the local
 * header must state, the second copies the data and confirms that nothing changed. Output passes
 * through a ZipStreamWriter, which buffers small writes, hashes what is written and counts bytes;
 * that count supplies the offsets stored in the headers. The archive grows under a temporary name,
 * is synced and closed, and then moves to its destination, while a guard removes it on failure.
 */
#include "zs/gallery/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <zlib.h>

#include "zs/core/path_key.hpp"
#include "zs/core/uuid.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kUtf8NameFlag = 0x0800;
// In a 32-bit field this value is the ZIP64 marker for "see the 64-bit field", so a size or offset
// equal to it already needs ZIP64. kMaxEntries16 plays the same part for the entry count.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMaxEntries16 = 0xFFFF;

// ZIP fields are little-endian, so the low byte goes first whatever the host's byte order: 0x0800
// is written as 00 08.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_name(std::vector<uint8_t>& out, std::string_view name) { out.insert(out.end(), name.begin(), name.end()); }
uint32_t clamp32(uint64_t v) { return v >= kMax32 ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(v); }

// Deletes the partial archive unless the final move has put it in place.
struct PartialFileGuard {
  fs::path path;
  bool armed = true;
  ~PartialFileGuard() {
    if (armed) ::unlink(path.c_str());
  }
};

IoError not_regular(std::string_view name) {
  return io_error(IoErrorKind::permission_denied,
                  "ZIP source must be a regular file (symlink rejected): " + std::string(name));
}

// A null pointer means the work cannot be cancelled. Relaxed ordering is enough, as no other data
// is read on the strength of this flag.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }
IoError cancel_error() { return io_error(IoErrorKind::interrupted, "cancelled"); }

// One pass opens the source without following a link and insists on a
// regular file, so a link swapped in after the metadata check is refused.
IoResult<FileHandle> open_source(const fs::path& source, std::string_view name) {
  if (int err = seams::fault("zip_pass")) return std::unexpected(os_error(err));
  int fd;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. O_NOFOLLOW makes a
  // symbolic link fail with ELOOP, which is reported as a rejected source.
  do fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular(name));
    return std::unexpected(last_os_error());
  }
  FileHandle f(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(name));
  // The file is known to be regular by now, so the flag that was needed just for opening is taken
  // off again before reading.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  return f;
}

// Reads up to the buffer's size; 0 at the end.
IoResult<size_t> read_some(int fd, std::vector<uint8_t>& buf) {
  while (true) {
    if (int err = seams::fault("read")) return std::unexpected(os_error(err));
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

struct PassDigest {
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string sha256;
};

uint32_t crc_update(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Hashes the bytes after they are written and does not touch count, which write_zip_bytes already
// raised when it buffered them.
IoResult<void> flush_buffer(ZipStreamWriter& w) {
  if (w.buffer.empty()) return {};
  std::span<const uint8_t> bytes(w.buffer);
  if (int err = seams::fault("write")) return std::unexpected(os_error(err));
  ZS_TRY_VOID(write_all(w.file.fd(), std::as_bytes(bytes)));
  w.sha.update(bytes);
  w.buffer.clear();
  return {};
}

// Needs the final size and CRC in the record, because both are stored ahead of the data. Method 0
// means stored, so the compressed and uncompressed sizes are the same number.
std::vector<uint8_t> local_header(const ZipEntryRecord& r) {
  bool zip64 = r.size >= kMax32;
  std::vector<uint8_t> h;
  h.reserve(30 + r.name.size() + 20);
  put32(h, kLocalSignature);
  put16(h, zip64 ? 45 : 20);
  put16(h, kUtf8NameFlag);
  put16(h, 0);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  put32(h, r.crc32);
  put32(h, clamp32(r.size));
  put32(h, clamp32(r.size));
  put16(h, static_cast<uint16_t>(r.name.size()));
  // The 20 extra bytes are a 2-byte id, a 2-byte length and two 8-byte sizes. A local header must
  // carry both sizes when it uses ZIP64.
  put16(h, zip64 ? 20 : 0);
  put_name(h, r.name);
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, r.size);
    put64(h, r.size);
  }
  return h;
}

// Puts just the fields that overflow into the ZIP64 extra. A small file lying beyond 4 GiB needs
// its offset alone: data_len is 8 and the extra length is 4 + 8 = 12. With large sizes as well, it
// is 24 and 28.
std::vector<uint8_t> central_header(const ZipEntryRecord& r) {
  bool big_size = r.size >= kMax32;
  bool big_offset = r.header_offset >= kMax32;
  uint16_t data_len = static_cast<uint16_t>((big_size ? 16 : 0) + (big_offset ? 8 : 0));
  uint16_t version = data_len ? 45 : 20;
  std::vector<uint8_t> h;
  h.reserve(46 + r.name.size() + 28);
  put32(h, kCentralSignature);
  put16(h, version);
  put16(h, version);
  put16(h, kUtf8NameFlag);
  put16(h, 0);
  put16(h, r.dos_time);
  put16(h, r.dos_date);
  put32(h, r.crc32);
  put32(h, clamp32(r.size));
  put32(h, clamp32(r.size));
  put16(h, static_cast<uint16_t>(r.name.size()));
  put16(h, data_len ? static_cast<uint16_t>(4 + data_len) : 0);
  put16(h, 0);  // comment
  put16(h, 0);  // disk number start
  put16(h, 0);  // internal attributes
  put32(h, 0);  // external attributes
  put32(h, clamp32(r.header_offset));
  put_name(h, r.name);
  if (data_len) {
    put16(h, 0x0001);
    put16(h, data_len);
    // The order is fixed by the format: the sizes come before the offset, and a reader finds the
    // offset by knowing which of the earlier fields are present.
    if (big_size) {
      put64(h, r.size);
      put64(h, r.size);
    }
    if (big_offset) put64(h, r.header_offset);
  }
  return h;
}

std::vector<uint8_t> end_records(uint64_t entries, uint64_t cd_offset, uint64_t cd_size) {
  std::vector<uint8_t> e;
  bool zip64 = cd_offset >= kMax32 || entries >= kMaxEntries16 || cd_size >= kMax32;
  if (zip64) {
    // The ZIP64 end record starts right after the central directory, so its position is the
    // directory's offset plus its size. The locator written after it points back there.
    uint64_t record_offset = cd_offset + cd_size;
    put32(e, kZip64EndSignature);
    // Counts the bytes after this field: two 2-byte versions, two 4-byte disk numbers and four
    // 8-byte values give 4 + 8 + 32 = 44.
    put64(e, 44);
    put16(e, 45);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, entries);
    put64(e, entries);
    put64(e, cd_size);
    put64(e, cd_offset);
    put32(e, kZip64LocatorSignature);
    put32(e, 0);
    put64(e, record_offset);
    put32(e, 1);
  }
  uint16_t count16 = entries >= kMaxEntries16 ? static_cast<uint16_t>(kMaxEntries16) : static_cast<uint16_t>(entries);
  put32(e, kEndSignature);
  put16(e, 0);
  put16(e, 0);
  put16(e, count16);
  put16(e, count16);
  put32(e, clamp32(cd_size));
  put32(e, clamp32(cd_offset));
  put16(e, 0);
  return e;
}

// A fixed time makes the headers independent of the files' timestamps. If the source cannot be
// examined, the fallback time is used and packing goes on.
DosDateTime entry_time(const fs::path& source, std::optional<DosDateTime> fixed) {
  if (fixed) return *fixed;
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return kZipFallbackTime;
  return dos_date_time_from_unix(st.st_mtim.tv_sec);
}

}  // namespace

// Accepts a bare filename, not a path: both kinds of slash are refused, as are "." and "..", so an
// entry cannot name another directory when unpacked.
IoResult<void> check_zip_entry_name(std::string_view name) {
  auto bad = [&](std::string text) { return std::unexpected(io_error(IoErrorKind::invalid_input, std::move(text))); };
  if (name.empty() || name == "." || name == "..") return bad("ZIP entry filename cannot be empty, '.', or '..'");
  if (name.size() > kZipEntryNameMaxBytes)
    return bad("ZIP entry filename exceeds " + std::to_string(kZipEntryNameMaxBytes) + " bytes: " + std::string(name));
  if (name.find_first_of("/\\") != std::string_view::npos)
    return bad("ZIP entry filename contains forbidden path syntax: " + std::string(name));
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return bad("ZIP entry filename contains control bytes: " + std::string(name));
  }
  return {};
}

// Flushes first when the new bytes would not fit, which keeps the output in order even when a
// large block then bypasses the buffer. count includes bytes still in the buffer, so it is the
// logical position in the archive.
IoResult<void> write_zip_bytes(ZipStreamWriter& w, std::span<const uint8_t> bytes) {
  if (w.buffer.capacity() < kZipChunkBytes) w.buffer.reserve(kZipChunkBytes);
  if (w.buffer.size() + bytes.size() > kZipChunkBytes) ZS_TRY_VOID(flush_buffer(w));
  if (bytes.size() >= kZipChunkBytes) {
    if (int err = seams::fault("write")) return std::unexpected(os_error(err));
    ZS_TRY_VOID(write_all(w.file.fd(), std::as_bytes(bytes)));
    w.sha.update(bytes);
  } else {
    w.buffer.insert(w.buffer.end(), bytes.begin(), bytes.end());
  }
  w.count += bytes.size();
  return {};
}

// Takes over the writer, which must not be used afterwards. The last flush has to come before the
// digest is finished, or the buffered tail would be missing from the hash.
IoResult<FinishedZipStream> finish_zip_stream(ZipStreamWriter&& writer) {
  ZipStreamWriter w = std::move(writer);
  if (auto flushed = flush_buffer(w); !flushed) return std::unexpected(flushed.error());  // w closes the file
  return FinishedZipStream{std::move(w.file), w.count, digest_to_hex(w.sha.finish())};
}

IoError zip_other_error(std::string_view what) { return io_error(IoErrorKind::other, std::string(what)); }

DosDateTime dos_date_time_from_unix(int64_t secs) {
  if (secs < 0) return kZipFallbackTime;
  int64_t days = secs / 86400;
  int64_t sod = secs % 86400;
  // Civil date from a day count (proleptic Gregorian, days since 1970-01-01).
  int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, counted from 1 March so that a leap day falls at the end
  // of its year. For 2000-01-01, days is 10957 and z is 730425, giving era 4, doe 146037, yoe 399,
  // doy 306 and mp 10; that is day 1 of month 1, and the step below raises y from 1999 to 2000.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // DOS dates hold the years 1980 to 2107. Outside that range the year is pinned while month, day
  // and time are kept.
  if (y < 1980) y = 1980;
  if (y > 2107) {
    y = 2107;
    if (m == 2 && d == 29) d = 28;  // 2107 is no leap year
  }
  DosDateTime t;
  // Packs hours, minutes and two-second units into 5, 6 and 5 bits, so odd seconds round down. The
  // date uses 7, 4 and 5 bits: 2000-01-01 gives 20 * 512 + 32 + 1 = 10273.
  t.time = static_cast<uint16_t>((sod / 3600) * 2048 + ((sod / 60) % 60) * 32 + (sod % 60) / 2);
  t.date = static_cast<uint16_t>((y - 1980) * 512 + m * 32 + d);
  return t;
}

// Leaves destination's own content untouched until the final move. Entries are written in the
// order given, and the central directory repeats that order.
IoResult<PackedZipArchive> write_zip_archive(const fs::path& destination, const std::vector<ZipSourceEntry>& entries,
                                             const std::atomic<bool>* cancel, std::optional<DosDateTime> fixed_time) {
  if (entries.empty())
    return std::unexpected(io_error(IoErrorKind::invalid_input, "cannot build an empty ZIP archive with 0 entries"));
  {
    // Names are compared in lower case, so "A.jpg" and "a.jpg" clash. Checking the whole list up
    // front means a bad name fails before a file or directory is created.
    std::set<std::string> seen;
    for (const auto& e : entries) {
      ZS_TRY_VOID(check_zip_entry_name(e.name));
      if (!seen.insert(unicode_lower(e.name)).second)
        return std::unexpected(io_error(IoErrorKind::already_exists, "duplicate ZIP entry filename: " + e.name));
    }
  }
  if (fs::path parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
  }
  fs::path temp = destination;
  // The extension is replaced, so "photos.zip" is built as "photos.partial-" plus a random id in
  // the same directory, and the last step is a rename between neighbours.
  temp.replace_extension("partial-" + random_uuid_v4_simple());
  // Declared before the writer, so on an early return the writer is destroyed first and the file
  // is closed by the time it is unlinked.
  PartialFileGuard guard{temp};
  ZipStreamWriter w;
  {
    if (int err = seams::fault("open")) return std::unexpected(os_error(err));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_os_error());
    w.file = FileHandle(fd);
  }
  std::vector<uint8_t> buf(kZipChunkBytes);
  PackedZipArchive out;
  out.path = destination;
  out.entries.reserve(entries.size());
  for (const auto& e : entries) {
    if (cancelled(cancel)) return std::unexpected(cancel_error());
    struct stat st;
    if (::lstat(e.source.c_str(), &st) != 0) return std::unexpected(last_os_error());
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::unexpected(not_regular(e.name));

    PassDigest first;
    {
      FileHandle src = ZS_TRY(open_source(e.source, e.name));
      Sha256Stream sha;
      // With no data, zlib's crc32 returns its starting value, 0, which is also the right CRC for
      // an empty file.
      first.crc = crc_update(0, {});
      while (true) {
        if (cancelled(cancel)) return std::unexpected(cancel_error());
        size_t n = ZS_TRY(read_some(src.fd(), buf));
        if (n == 0) break;
        std::span<const uint8_t> chunk(buf.data(), n);
        first.crc = crc_update(first.crc, chunk);
        sha.update(chunk);
        first.size += n;
      }
      first.sha256 = digest_to_hex(sha.finish());
    }

    ZipEntryRecord r;
    r.key = e.key;
    r.name = e.name;
    r.sha256 = first.sha256;
    r.size = first.size;
    r.crc32 = first.crc;
    DosDateTime t = entry_time(e.source, fixed_time);
    r.dos_time = t.time;
    r.dos_date = t.date;
    // count is the position where this header will begin; taken after the write it would point
    // past it. data_offset is read after the header for the same reason.
    r.header_offset = w.count;
    ZS_TRY_VOID(write_zip_bytes(w, local_header(r)));
    r.data_offset = w.count;

    FileHandle src = ZS_TRY(open_source(e.source, e.name));
    PassDigest second;
    second.crc = crc_update(0, {});
    Sha256Stream sha;
    while (true) {
      if (cancelled(cancel)) return std::unexpected(cancel_error());
      size_t n = ZS_TRY(read_some(src.fd(), buf));
      if (n == 0) break;
      std::span<const uint8_t> chunk(buf.data(), n);
      second.crc = crc_update(second.crc, chunk);
      sha.update(chunk);
      second.size += n;
      ZS_TRY_VOID(write_zip_bytes(w, chunk));
    }
    // The header written earlier already states the first pass's CRC and size, so different data
    // would make the entry invalid. The error return leaves the partial file to the guard.
    if (second.crc != first.crc || second.size != first.size || digest_to_hex(sha.finish()) != first.sha256)
      return std::unexpected(
          io_error(IoErrorKind::invalid_data, "source file '" + e.name + "' changed while packing ZIP archive"));
    out.entries.push_back(std::move(r));
  }

  // Must be read after the last entry's data and before the first central header, since the end
  // records need both the directory's start and its length.
  uint64_t cd_offset = w.count;
  for (const auto& r : out.entries) ZS_TRY_VOID(write_zip_bytes(w, central_header(r)));
  uint64_t cd_size = w.count - cd_offset;
  ZS_TRY_VOID(write_zip_bytes(w, end_records(out.entries.size(), cd_offset, cd_size)));

  FinishedZipStream done = ZS_TRY(finish_zip_stream(std::move(w)));
  if (!done.file.valid()) return std::unexpected(zip_other_error("the archive file was lost before its commit"));
  if (int err = seams::fault("fsync")) return std::unexpected(os_error(err));
  if (::fsync(done.file.fd()) != 0) return std::unexpected(last_os_error());
  // release gives up ownership, so the descriptor is not closed a second time by its handle, and
  // an error reported by close still stops the move.
  if (::close(done.file.release()) != 0) return std::unexpected(last_os_error());
  ZS_TRY_VOID(move_file_replace(temp, destination));
  // Reached once the move has succeeded; a failure before this point still deletes the temporary
  // file.
  guard.armed = false;
  out.sha256 = std::move(done.sha256);
  out.size = done.size;
  return out;
}

}  // namespace zs
