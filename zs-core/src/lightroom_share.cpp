/*
 * Finds share descriptors waiting in Transfers, checks one together with its export folder, and
 * takes it by writing an .ack file beside it. list_pending_shares picks candidates by name, type
 * and missing .ack without opening them. read_share_descriptor does the full check, including the
 * header of each JPEG, and creates the .ack last, so a share refused earlier stays pending. It
 * tests entries without following links, then compares the opened inode with the tested one, so a
 * swap in between is refused. The descriptor's stem names the .ack and the Exports folder too.
 */
#include "zs/core/lightroom_share.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/uuid.hpp"

namespace zs::json {
ZS_JSON_RECORD(QuillmarShareDescriptor, false, req("version", &S::version), req("id", &S::id),
               req("folder", &S::folder), req("count", &S::count));
}  // namespace zs::json

namespace zs {

namespace {

constexpr std::string_view kNotRegularText = "Share descriptor must be a regular non-symlink file.";
constexpr std::string_view kTooLargeText = "Share descriptor exceeds maximum allowed size.";
constexpr std::string_view kNoParentText = "Share descriptor path has no parent directory.";
constexpr std::string_view kOutsideText = "Share descriptor must reside strictly inside Lightroom\\Transfers.";
constexpr std::string_view kBadNameText = "Invalid descriptor filename";
constexpr std::string_view kBadExtensionText = "Share descriptor must end in .quillmar-share or .zelnorselect-share.";
constexpr std::string_view kNameUuidText = "Share descriptor filename must be a valid UUID.";
constexpr std::string_view kIdUuidText = "Share descriptor id must be a valid UUID.";
constexpr std::string_view kIdMismatchText = "Share descriptor id does not match filename UUID.";
constexpr std::string_view kAcknowledgedText = "This Lightroom share handoff has already been acknowledged.";
constexpr std::string_view kFolderNotDirText = "Share export folder must be a regular non-symlink directory.";
constexpr std::string_view kExpectedNotDirText = "Expected Lightroom export directory is invalid or a symlink.";
constexpr std::string_view kFolderMismatchText = "Share folder must match Lightroom\\Exports\\{uuid} exactly.";
constexpr std::string_view kNonRegularEntryText = "Share export folder contains a symlink or non-regular entry.";
constexpr std::string_view kOnlyJpegText = "Share export folder may contain only .jpg/.jpeg files.";
constexpr std::string_view kNoJpegText = "Share export folder contains no JPEG files.";

constexpr std::string_view kMissingSofText = "JPEG missing valid SOF dimension header";

// Compared with a lowercased name, so the entries must be lowercase themselves.
constexpr std::array<std::string_view, 2> kDescriptorEndings = {".zelnorselect-share", ".quillmar-share"};

IoError denied(std::string_view text) { return io_error(IoErrorKind::permission_denied, std::string(text)); }
IoError bad_data(std::string_view text) { return io_error(IoErrorKind::invalid_data, std::string(text)); }

// Changes A to Z alone and keeps the length, so multi-byte UTF-8 passes through and a length
// measured on the copy holds for the original, which descriptor_stem relies on.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The stem of a descriptor name ending in one of the two extensions (ASCII case ignored).
std::optional<std::string> descriptor_stem(std::string_view name) {
  // The size test is strict so that a bare extension gives no empty stem. The stem is cut from the
  // original name, not from this copy: "AB12.Quillmar-Share" gives "AB12", and the .ack and export
  // folder names are built from that spelling.
  const std::string lower = ascii_lower(name);
  for (auto ending : kDescriptorEndings)
    if (lower.size() > ending.size() && lower.ends_with(ending)) return std::string(name.substr(0, name.size() - ending.size()));
  return std::nullopt;
}

IoResult<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return st;
}

// Inode numbers are unique only within one device, so both fields must match.
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// realpath resolves links and fails when the path does not exist. With a null buffer it allocates
// the result by malloc, which is why free releases it here.
IoResult<fs::path> canonical_of(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::unexpected(last_os_error());
  fs::path out(r);
  std::free(r);
  return out;
}

// Opens an entry that an lstat found regular without following a link and
// without blocking, then checks it is still that file: `swapped` otherwise.
IoResult<FileHandle> open_checked(int dirfd, const char* name, const struct stat& tested, std::string_view swapped) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW fails with ELOOP when the last component is a link. The caller's lstat found a
    // regular file, so the entry was replaced since, and the caller's own text is reported instead
    // of a system error.
    if (errno == ELOOP) return std::unexpected(denied(swapped));
    return std::unexpected(last_os_error());
  }
  FileHandle f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  // Only a regular file gets here, whose reads O_NONBLOCK does not change.
  if (!S_ISREG(st.st_mode) || !same_inode(st, tested)) return std::unexpected(denied(swapped));
  return f;
}

// Up to `limit` bytes from the start of an open file.
IoResult<std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  out.resize(static_cast<size_t>(std::min<uint64_t>(limit, 1u << 16)));
  size_t filled = 0;
  while (filled < limit) {
    // The buffer starts at 64 KiB at most and doubles up to the limit: with a limit of 100000 it
    // goes from 65536 to 100000. Callers pass their maximum plus one, so a result longer than the
    // maximum shows that the file is too large.
    if (filled == out.size()) out.resize(static_cast<size_t>(std::min<uint64_t>(limit, out.size() * 2)));
    ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  out.resize(filled);
  return out;
}

// Reads of the sniffer: 64 KiB at a time, the position the real offset of
// the next byte, and nothing at or beyond `end`.
class ScanReader {
 public:
  // The two ways to stop are kept apart because callers report them differently: eof means the
  // file ended, past_limit means the scan reached its own bound while the file may go on.
  enum class Got { byte, eof, past_limit };

  ScanReader(int fd, uint64_t end) : fd_(fd), end_(end) {}

  uint64_t position() const { return pos_; }

  IoResult<Got> next(uint8_t& out) {
    if (pos_ >= end_) return Got::past_limit;
    // The buffer covers file offsets start_ to start_ + len_. With len_ at 0, as at the beginning,
    // no position lies inside it, so the first call fills it.
    if (pos_ < start_ || pos_ >= start_ + len_) {
      if (auto r = fill(); !r) return std::unexpected(std::move(r).error());
      if (len_ == 0) return Got::eof;
    }
    out = buf_[static_cast<size_t>(pos_ - start_)];
    ++pos_;
    return Got::byte;
  }

  // Moves the position without reading; the next call of next() refills if that left the buffer.
  // The sum stops at UINT64_MAX, since a wrapped position would send the scan back to the start of
  // the file.
  void skip(uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }

 private:
  IoResult<void> fill() {
    start_ = pos_;
    len_ = 0;
    // next() has already checked that pos_ is below end_, so the subtraction cannot wrap.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), end_ - pos_));
    // off_t is signed, so a position above LLONG_MAX cannot be passed to pread. Leaving len_ at 0
    // makes next() report the end of the file.
    if (pos_ > static_cast<uint64_t>(LLONG_MAX)) return {};
    for (;;) {
      ssize_t n = ::pread(fd_, buf_.data(), want, static_cast<off_t>(pos_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error());
      }
      len_ = static_cast<size_t>(n);
      return {};
    }
  }

  int fd_;
  uint64_t end_;
  uint64_t pos_ = 0;
  uint64_t start_ = 0;
  size_t len_ = 0;
  std::array<uint8_t, 1u << 16> buf_;  // filled before it is read
};

// C4, C8 and CC are missing on purpose: in the JPEG marker range C0 to CF these are the Huffman
// tables, a reserved code and the arithmetic conditioning, none of which carries the image size.
bool is_frame_header(uint8_t m) {
  switch (m) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

IoError short_read() { return io_error(IoErrorKind::unexpected_eof, "failed to fill whole buffer"); }

// Exactly n bytes, big-endian into `value`, or the read's failure; the scan
// limit reads as the missing frame header.
IoResult<void> read_be(ScanReader& r, size_t n, std::array<uint8_t, 8>& bytes) {
  // n must not exceed the 8 bytes of the array. The bytes are stored in file order, and the caller
  // combines them into numbers.
  for (size_t i = 0; i < n; ++i) {
    auto got = r.next(bytes[i]);
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == ScanReader::Got::eof) return std::unexpected(short_read());
    if (*got == ScanReader::Got::past_limit) return std::unexpected(bad_data(kMissingSofText));
  }
  return {};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names of an open folder in listing order; "." and ".." left out.
IoResult<std::vector<std::string>> list_names(int dirfd) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // handed over and the caller can go on using dirfd. Both share one read position: a second
  // listing through the same dirfd would start where this one ended.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(last_os_error());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dup));
  if (!dir) {
    // Saved first because close may change errno.
    int e = errno;
    ::close(dup);
    return std::unexpected(os_error(e));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno before the call is what
    // tells the two apart.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      break;
    }
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return names;
}

}  // namespace

namespace share {
// Expects the extension without its dot, so a caller holding ".jpg" must cut the first character.
bool is_jpeg_extension(std::string_view ext) {
  const std::string lower = ascii_lower(ext);
  return lower == "jpg" || lower == "jpeg";
}
}  // namespace share

// Compares the exact bytes left after the prefix is stripped, so paths that differ in letter case
// count as different here. same_path_ci_windows is the variant that folds case.
bool same_path_ci(const fs::path& a, const fs::path& b) {
  return strip_verbatim_prefix(a).native() == strip_verbatim_prefix(b).native();
}

bool same_path_ci_windows(std::string_view a, std::string_view b) {
  return unicode_lower(strip_verbatim_prefix_text(a)) == unicode_lower(strip_verbatim_prefix_text(b));
}

IoResult<QuillmarShareDescriptor> parse_share_descriptor(std::string_view bytes) {
  auto d = json::decode_strict<QuillmarShareDescriptor>(bytes);
  if (!d) return std::unexpected(bad_data(d.error()));
  return *d;
}

std::optional<std::map<std::string, std::string>> parse_share_sources(std::string_view bytes) {
  auto m = json::decode_strict<std::map<std::string, std::string>>(bytes);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// A file that is missing, not regular, too large, unreadable or malformed gives an empty map, so
// callers cannot tell these from a file with no entries. The size is tested again after reading
// because the file may have grown since the lstat.
std::map<std::string, std::string> read_share_sources(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<uint64_t>(st.st_size) > kShareSourcesLimit) return {};
  auto f = open_checked(AT_FDCWD, path.c_str(), st, "");
  if (!f) return {};
  auto bytes = read_up_to(f->fd(), kShareSourcesLimit + 1);
  if (!bytes || bytes->size() > kShareSourcesLimit) return {};
  auto m = parse_share_sources(*bytes);
  return m ? std::move(*m) : std::map<std::string, std::string>{};
}

// Walks the marker segments until a frame header gives the size, without decoding the image. The
// reader's bound is one past the scan limit, so the byte at offset kShareJpegScanLimit can still
// be read. For FF D8 FF C0 00 11 08 02 00 03 00 the segment length is 17, the height 512 and the
// width 768.
IoResult<std::pair<uint32_t, uint32_t>> sniff_share_jpeg_fd(int fd) {
  ScanReader r(fd, kShareJpegScanLimit + 1);
  std::array<uint8_t, 8> b{};
  ZS_TRY_VOID(read_be(r, 2, b));
  if (b[0] != 0xFF || b[1] != 0xD8) return std::unexpected(bad_data("not a valid JPEG file (missing SOI marker)"));
  while (r.position() <= kShareJpegScanLimit) {
    uint8_t c = 0;
    auto got = ZS_TRY(r.next(c));
    if (got != ScanReader::Got::byte) break;
    // Stray bytes between segments are passed over until the next FF.
    if (c != 0xFF) continue;
    uint8_t marker = 0xFF;
    // A marker may be preceded by a run of FF fill bytes; the first other byte is the marker code.
    while (marker == 0xFF) {
      got = ZS_TRY(r.next(marker));
      if (got == ScanReader::Got::eof) return std::unexpected(bad_data("truncated JPEG marker"));
      if (got == ScanReader::Got::past_limit) return std::unexpected(bad_data(kMissingSofText));
    }
    // These codes stand alone with no length field. Reading one would take the following bytes for
    // a length and skip to a wrong place.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // End of image or start of scan: the frame header has to come before either, so going further
    // would only search compressed data.
    if (marker == 0xD9 || marker == 0xDA) return std::unexpected(bad_data(kMissingSofText));
    ZS_TRY_VOID(read_be(r, 2, b));
    const uint32_t length = uint32_t{b[0]} << 8 | b[1];
    // The length counts its own two bytes, so 2 is an empty segment. The check also keeps length -
    // 2 below from wrapping.
    if (length < 2) return std::unexpected(bad_data("invalid JPEG segment length"));
    if (is_frame_header(marker)) {
      // Seven is the length field, one precision byte and two bytes each for height and width. The
      // read below takes the five after the length, which puts the height at b[1] and the width at
      // b[3].
      if (length < 7) return std::unexpected(bad_data("truncated JPEG SOF segment"));
      ZS_TRY_VOID(read_be(r, 5, b));
      const uint32_t height = uint32_t{b[1]} << 8 | b[2];
      const uint32_t width = uint32_t{b[3]} << 8 | b[4];
      if (width != 0 && height != 0 && uint64_t{width} * height <= kShareJpegPixelLimit)
        return std::pair{width, height};
      return std::unexpected(bad_data(fmt::format("JPEG dimensions out of bounds ({}x{})", width, height)));
    }
    r.skip(length - 2);
  }
  return std::unexpected(bad_data(kMissingSofText));
}

IoResult<std::pair<uint32_t, uint32_t>> sniff_share_jpeg_size(const fs::path& path) {
  auto f = ZS_TRY(open_read_shared(path));
  return sniff_share_jpeg_fd(f.fd());
}

// A folder that cannot be opened or listed gives an empty list. Entries that vanish, are not
// regular files or have an unsuitable name are left out silently; the descriptor's content is not
// looked at here.
std::vector<fs::path> list_pending_shares(const fs::path& lightroom_root) {
  const fs::path transfers = lightroom_root / "Transfers";
  int dirfd = ::open(transfers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return {};
  FileHandle dir(dirfd);
  auto names = list_names(dirfd);
  if (!names) return {};
  struct Pending {
    fs::path path;
    struct timespec mtime;
  };
  std::vector<Pending> kept;
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!text::is_valid_utf8(name)) continue;
    auto stem = descriptor_stem(name);
    if (!stem || !parse_uuid(*stem)) continue;
    // An entry of any type under this name counts as an acknowledgement, even a dangling link,
    // because the link itself is tested.
    struct stat ack {};
    if (::fstatat(dirfd, (*stem + ".ack").c_str(), &ack, AT_SYMLINK_NOFOLLOW) == 0) continue;
    kept.push_back({transfers / name, st.st_mtim});
  }
  // Oldest first, down to nanoseconds; equal times keep the listing order.
  std::stable_sort(kept.begin(), kept.end(), [](const Pending& a, const Pending& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  std::vector<fs::path> out;
  out.reserve(kept.size());
  for (auto& p : kept) out.push_back(strip_verbatim_prefix(p.path));
  return out;
}

// Success means the share now belongs to this caller: a second call for the same descriptor fails
// with already_exists. The cheap tests of the descriptor come first, then its content, the export
// folder and each photo. The steps must stay in this order, because writing the .ack before the
// last check would use up a share that is then refused.
IoResult<ShareContents> read_share_descriptor(const fs::path& lightroom_root, const fs::path& descriptor) {
  // 1-3: the descriptor itself, links not followed.
  const struct stat dst = ZS_TRY(lstat_of(descriptor));
  if (!S_ISREG(dst.st_mode)) return std::unexpected(denied(kNotRegularText));
  if (static_cast<uint64_t>(dst.st_size) > kShareDescriptorLimit) return std::unexpected(bad_data(kTooLargeText));
  // 4-6: it lies directly in Transfers.
  const fs::path transfers = ZS_TRY(canonical_of(lightroom_root / "Transfers"));
  const fs::path canon = ZS_TRY(canonical_of(descriptor));
  // The root directory is its own parent, which the second test catches.
  if (!canon.has_parent_path() || canon.parent_path() == canon) return std::unexpected(denied(kNoParentText));
  // Both sides are canonical, so links along the way are resolved, and comparing the direct parent
  // also refuses a descriptor in a subfolder of Transfers.
  if (!same_path_ci(canon.parent_path(), transfers)) return std::unexpected(denied(kOutsideText));
  // 7-9: its name.
  const std::string name = canon.filename().native();
  if (!text::is_valid_utf8(name)) return std::unexpected(io_error(IoErrorKind::invalid_input, std::string(kBadNameText)));
  auto stem = descriptor_stem(name);
  if (!stem) return std::unexpected(io_error(IoErrorKind::invalid_input, std::string(kBadExtensionText)));
  auto stem_uuid = parse_uuid(*stem);
  if (!stem_uuid) return std::unexpected(bad_data(kNameUuidText));
  // 10-12: its bytes, from the file that was tested. Test builds hold or fail
  // here and before each JPEG's open (ZS_FAULTS=share_descriptor_open=…, share_jpeg_open=…).
  if (int e = seams::fault("share_descriptor_open")) return std::unexpected(os_error(e));
  // Opened by its canonical path but compared with the inode from the first lstat, which ties the
  // bytes read to the entry tested.
  FileHandle file = ZS_TRY(open_checked(AT_FDCWD, canon.c_str(), dst, kNotRegularText));
  const std::string bytes = ZS_TRY(read_up_to(file.fd(), kShareDescriptorLimit + 1));
  file = FileHandle();
  if (bytes.size() > kShareDescriptorLimit) return std::unexpected(bad_data(kTooLargeText));
  const QuillmarShareDescriptor desc = ZS_TRY(parse_share_descriptor(bytes));
  // 13-16: what it says.
  if (desc.version != 1) return std::unexpected(bad_data(fmt::format("Unsupported share descriptor version: {}", desc.version)));
  // Blanks around the id are dropped for parsing alone; the .ack and the result carry desc.id as
  // it was written.
  std::string_view id = desc.id;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  while (!id.empty() && kSpace.find(id.front()) != std::string_view::npos) id.remove_prefix(1);
  while (!id.empty() && kSpace.find(id.back()) != std::string_view::npos) id.remove_suffix(1);
  auto id_uuid = parse_uuid(id);
  if (!id_uuid) return std::unexpected(bad_data(kIdUuidText));
  // The parsed values are compared, not the texts.
  if (*id_uuid != *stem_uuid) return std::unexpected(bad_data(kIdMismatchText));
  // An early answer that saves the work on the folder. It does not settle a race: another reader
  // can still acknowledge after this test, and the move without replacing at the end decides.
  const fs::path ack = transfers / (*stem + ".ack");
  if (entry_exists(ack)) return std::unexpected(io_error(IoErrorKind::already_exists, std::string(kAcknowledgedText)));
  // 17-22: the export folder is Exports/{stem} itself.
  const fs::path folder(desc.folder);
  // lstat has to come before canonical_of, which would resolve a link and hide that the folder was
  // one.
  const struct stat fst = ZS_TRY(lstat_of(folder));
  if (!S_ISDIR(fst.st_mode)) return std::unexpected(denied(kFolderNotDirText));
  const fs::path expected = lightroom_root / "Exports" / *stem;
  const struct stat est = ZS_TRY(lstat_of(expected));
  if (!S_ISDIR(est.st_mode)) return std::unexpected(denied(kExpectedNotDirText));
  const fs::path canon_folder = ZS_TRY(canonical_of(folder));
  const fs::path canon_expected = ZS_TRY(canonical_of(expected));
  if (!same_path_ci(canon_folder, canon_expected)) return std::unexpected(denied(kFolderMismatchText));
  // 23-29: every entry, read through the folder that was tested (test builds
  // hold or fail here with ZS_FAULTS=share_folder_open=…).
  if (int e = seams::fault("share_folder_open")) return std::unexpected(os_error(e));
  int dirfd = ::open(canon_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(denied(kFolderNotDirText));
    return std::unexpected(last_os_error());
  }
  FileHandle dir(dirfd);
  struct stat opened {};
  if (::fstat(dirfd, &opened) != 0) return std::unexpected(last_os_error());
  // The path could have been given to another folder since the lstat; from here on entries are
  // reached through dirfd and not through the path.
  if (!same_inode(opened, fst)) return std::unexpected(denied(kFolderNotDirText));
  const std::vector<std::string> names = ZS_TRY(list_names(dirfd));
  std::vector<std::string> accepted;
  // One unsuitable entry refuses the whole share; nothing is skipped.
  for (const auto& entry : names) {
    struct stat st {};
    if (::fstatat(dirfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(denied(kNonRegularEntryText));
    const std::string ext = fs::path(entry).extension().native();
    // The extension includes its dot, so fewer than two characters means none or a bare dot. A
    // file named just ".jpg" has no extension for std::filesystem and is refused too.
    if (ext.size() < 2 || !text::is_valid_utf8(ext) || !share::is_jpeg_extension(std::string_view(ext).substr(1)))
      return std::unexpected(bad_data(kOnlyJpegText));
    // Tested before the file is opened: with kShareFileLimit photos accepted, the next one ends
    // the read.
    if (accepted.size() >= kShareFileLimit)
      return std::unexpected(bad_data(fmt::format("Share export exceeds {} photos.", kShareFileLimit)));
    if (int e = seams::fault("share_jpeg_open")) return std::unexpected(os_error(e));
    FileHandle jpeg = ZS_TRY(open_checked(dirfd, entry.c_str(), st, kNonRegularEntryText));
    ZS_TRY_VOID(sniff_share_jpeg_fd(jpeg.fd()));
    accepted.push_back(entry);
  }
  if (accepted.empty()) return std::unexpected(bad_data(kNoJpegText));

  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(accepted.size());
  // std::move is just a cast here, and the name is moved when the pair is built, after the key was
  // computed from it. The lowercase key is used for sorting alone, so "A.JPG" comes before "b.jpg"
  // and both keep their spelling. From here on accepted holds moved-from strings.
  for (auto& n : accepted) keyed.emplace_back(unicode_lower(bytes_to_string_lossy(n)), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // The acknowledgement takes the share: a flushed temporary moved in without
  // replacing, so of two reads at once only one can take it.
  // Test builds hold (ZS_FAULTS=share_ack=wait:FILE) or fail the acknowledgement here.
  if (int e = seams::fault("share_ack")) return std::unexpected(os_error(e));
  // The replace handler puts a substitute for invalid UTF-8 in the id, where the default one would
  // throw.
  const std::string ack_bytes =
      "{\"id\":" + nlohmann::json(desc.id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}\n";
  const fs::path temp = exchange_temp_path(ack);
  if (auto w = write_new_file_synced(temp, ack_bytes); !w) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(w).error());
  }
  if (auto m = move_file_no_replace(temp, ack); !m) {
    ::unlink(temp.c_str());
    // Another reader got there between the early test and this move, so the answer is the same as
    // for a share acknowledged long ago.
    if (is_already_exists(m.error()))
      return std::unexpected(io_error(IoErrorKind::already_exists, std::string(kAcknowledgedText)));
    return std::unexpected(std::move(m).error());
  }
  (void)sync_directory(transfers);

  ShareContents out;
  out.id = desc.id;
  out.folder = path_to_string_lossy(strip_verbatim_prefix(canon_folder));
  // The number of files found and checked, not the figure in the descriptor.
  out.count = keyed.size();
  out.version = desc.version;
  out.files.reserve(keyed.size());
  for (auto& [key, n] : keyed) out.files.push_back(canon_folder / n);
  return out;
}

}  // namespace zs
