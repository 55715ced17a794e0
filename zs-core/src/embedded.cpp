// Embedded JPEG preview search over a camera file: the quick search of the first
// 320 KiB (read as far as it needs), the TIFF directory candidates, the RAF header and the byte scan.
#include "zs/core/embedded.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jpeg_walk.hpp"
#include "zs/core/container/raf_header.hpp"
#include "zs/core/container/tiff_directory.hpp"

namespace zs {
namespace {

constexpr uint64_t kHeaderBytes = 96;
constexpr uint64_t kQuickBytes = kPhotoHeadBytes;
constexpr uint64_t kQuickFirstBytes = 16ull << 10;
constexpr uint64_t kQuickGrowBytes = 64ull << 10;
constexpr uint64_t kMaxRange = 64ull << 20;         // 64 MiB
constexpr uint64_t kScanBytes = 512ull << 20;       // 512 MiB
constexpr uint64_t kScanWindow = 65'538;
constexpr uint32_t kMaxDirectories = 64;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxSubIfdArray = 64;

#if ZS_TEST_SEAMS
PreviewReadObserver& observer() {
  static PreviewReadObserver o;
  return o;
}
void trace(uint64_t offset, uint64_t length) {
  if (observer()) observer()(offset, length);
}
#else
inline void trace(uint64_t, uint64_t) {}
#endif

IoResult<void> read_at(const FileHandle& file, std::span<uint8_t> buf, uint64_t offset) {
  trace(offset, buf.size());
  return read_exact_at(file, std::as_writable_bytes(buf), offset);
}

uint32_t long_side(uint32_t w, uint32_t h) { return std::max(w, h); }
uint64_t area(uint32_t w, uint32_t h) { return uint64_t{w} * h; }

// Whether a new preview of w × h replaces `best` (ties keep the earlier one).
bool replaces(const std::optional<EmbeddedPreview>& best, uint32_t w, uint32_t h, PreviewMode mode) {
  if (!best) return true;
  if (mode == PreviewMode::thumbnail && long_side(best->width, best->height) >= 320)
    return long_side(w, h) >= 320 && area(w, h) < area(best->width, best->height);
  return area(w, h) > area(best->width, best->height);
}

bool thumb_fit(uint32_t w, uint32_t h) {
  const uint32_t l = long_side(w, h);
  return l >= 320 && l <= 640;
}

// Reads the header from the start of the file, whatever the descriptor's position.
IoResult<void> read_header(const FileHandle& file, std::span<uint8_t> buf) {
  trace(0, buf.size());
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t r = ::pread(file.fd(), buf.data() + done, buf.size() - done, static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (r == 0) return std::unexpected(io_error(IoErrorKind::unexpected_eof, "failed to fill whole buffer"));
    done += static_cast<size_t>(r);
  }
  return {};
}

using FileRange = container::RangeSource<FileReadAt>;
using PreviewRange = container::RangeSource<FileReadAt, std::vector<uint8_t>>;
// Capacity past a candidate's stream: an answer that gains an orientation block
// (36 bytes) grows in place.
constexpr uint64_t kAnswerTailRoom = 64;

}  // namespace

bool FileReadAt::operator()(uint64_t offset, std::span<uint8_t> into) const {
  if (offset < head.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), head.size() - offset));
    std::memcpy(into.data(), head.data() + offset, n);
    into = into.subspan(n);
    offset += n;
    if (into.empty()) return true;
  }
  if (held && held->budget != 0) return read_beyond_head(offset, into);
  auto r = read_at(*file, into, offset);
  if (!r) {
    if (error && !*error) *error = r.error();
    return false;
  }
  return true;
}

bool FileReadAt::read_beyond_head(uint64_t offset, std::span<uint8_t> into) const {
  auto& ranges = held->ranges;
  size_t i = 0;
  while (!into.empty()) {
    while (i < ranges.size() && ranges[i].offset + ranges[i].bytes.size() <= offset) ++i;
    if (i < ranges.size() && ranges[i].offset <= offset) {
      const HeldReads::Range& r = ranges[i];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), r.offset + r.bytes.size() - offset));
      std::memcpy(into.data(), r.bytes.data() + (offset - r.offset), n);
      into = into.subspan(n);
      offset += n;
      continue;
    }
    // The gap up to the next held range, read once.
    size_t n = into.size();
    if (i < ranges.size()) n = static_cast<size_t>(std::min<uint64_t>(n, ranges[i].offset - offset));
    const std::span<uint8_t> part = into.first(n);
    if (auto r = read_at(*file, part, offset); !r) {
      if (error && !*error) *error = r.error();
      return false;
    }
    if (held->bytes + n <= held->budget) {
      ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i),
                    HeldReads::Range{offset, std::vector<uint8_t>(part.begin(), part.end())});
      held->bytes += n;
      ++i;
    }
    into = into.subspan(n);
    offset += n;
  }
  return true;
}

namespace {
constexpr size_t kSpareCapacity = 512u << 10;
thread_local container::ReadBuffer t_spares[2];
}  // namespace

container::ReadBuffer take_read_buffer() noexcept {
  for (auto& b : t_spares)
    if (b.capacity() != 0) return std::move(b);
  return {};
}

void give_back_read_buffer(container::ReadBuffer&& buffer) noexcept {
  if (buffer.capacity() == 0 || buffer.capacity() > kSpareCapacity) return;
  for (auto& b : t_spares)
    if (b.capacity() == 0) {
      buffer.clear();
      b = std::move(buffer);
      return;
    }
}

#if ZS_TEST_SEAMS
void set_preview_read_observer(PreviewReadObserver o) { observer() = std::move(o); }
#endif

std::optional<std::vector<uint8_t>> read_file_range(const FileHandle& file, uint64_t offset,
                                                    uint64_t length, uint64_t size) {
  if (length == 0 || length > kMaxRange) return std::nullopt;
  if (offset > UINT64_MAX - length || offset + length > size) return std::nullopt;
  std::vector<uint8_t> buf(length);
  if (!read_at(file, buf, offset)) return std::nullopt;
  return buf;
}

std::optional<JpegProbe> scan_jpeg_stream(WindowedReader& reader) {
  return preview_detail::walk_jpeg(reader.source);
}

IoResult<PhotoSource> open_photo_source(const std::filesystem::path& path) {
  PhotoSource photo;
  photo.path = path;
  photo.file = ZS_TRY(open_read_shared(path));
  photo.head = take_read_buffer();
  struct stat st {};
  if (::fstat(photo.file.fd(), &st) != 0) return std::unexpected(last_os_error());
  photo.size = static_cast<uint64_t>(st.st_size);
  return photo;
}

IoResult<void> read_photo_head(PhotoSource& photo, uint64_t length) {
  const uint64_t want = std::min(photo.size, length);
  const size_t have = photo.head.size();
  if (have >= want) return {};
  photo.head.resize(static_cast<size_t>(want));
  if (auto r = read_at(photo.file, std::span<uint8_t>(photo.head).subspan(have), have); !r) {
    photo.head.resize(have);
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

IoResult<void> read_whole_photo(PhotoSource& photo, uint64_t limit) {
  if (photo.head.size() < photo.size && photo.size > limit)
    return std::unexpected(io_error(IoErrorKind::other, "file too large"));
  return read_photo_head(photo, photo.size);
}

std::optional<uint32_t> first_directory_orientation(PhotoSource& photo) {
  if (!photo.first_orientation) {
    std::optional<IoError> error;
    container::FileWindowSource<FileReadAt> src(photo_reader(photo, &error), 0, photo.size, 0);
    photo.first_orientation = tiff::first_directory_orientation(src, kMaxEntries, true);
  }
  return *photo.first_orientation;
}

const bmff::BoxIndex& photo_boxes(PhotoSource& photo) {
  if (!photo.boxes) {
    // Box headers lie far apart: each is read exactly, never a window around it.
    container::FileWindowSource<FileReadAt> src(photo_reader(photo), 0, photo.size, 0);
    photo.boxes = bmff::index_boxes(src, photo.size, bmff::Overrun::clip);
  }
  return *photo.boxes;
}

std::optional<jpeg::FrameHeader> photo_frame_header(PhotoSource& photo) {
  if (!photo.frame_header) {
    container::FileWindowSource<FileReadAt> src(photo_reader(photo), 0, photo.size, 4096);
    const uint8_t* soi = src.view(0, 2);
    if (soi && soi[0] == 0xFF && soi[1] == jpeg::kSOI)
      photo.frame_header = jpeg::read_frame_size(src, jpeg::HeaderWalk{.resync = true, .max_markers = 4096});
    else
      photo.frame_header.emplace();
  }
  return *photo.frame_header;
}

std::optional<uint32_t> read_tiff_orientation(const std::filesystem::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return std::nullopt;
  return first_directory_orientation(*photo);
}

namespace {

// The preview candidates of the directories reachable from the first one.
template <class Source>
ContainerScan walk_preview_directories(Source& src, const tiff::ByteOrder* bo, uint64_t first) {
  ContainerScan out;
  tiff::Reader reader(src, *bo, kMaxDirectories);
  std::vector<uint64_t> stack{first};
  while (!stack.empty()) {
    const uint64_t off = stack.back();
    stack.pop_back();
    if (off == 0 || !reader.first_visit(off)) continue;
    auto dir = reader.directory(off);
    if (!dir || dir->count > kMaxEntries) continue;
    const uint8_t* view = reader.entries(*dir, dir->count, true);
    if (!view) continue;
    // A copy: reading a SubIFD array below replaces the source's view.
    const std::vector<uint8_t> entries(view, view + uint64_t{dir->count} * 12 + 4);
    const uint64_t next = bo->u32(entries.data() + uint64_t{dir->count} * 12);

    uint32_t compression = 0;
    uint64_t strip_off = 0, strip_len = 0, jpeg_off = 0, jpeg_len = 0;
    for (uint32_t i = 0; i < dir->count; ++i) {
      const tiff::Entry e = reader.decode(entries.data() + uint64_t{i} * 12);
      if (e.count == 1 && (e.type == tiff::kShort || e.type == tiff::kLong || e.type == tiff::kIfd)) {
        switch (e.tag) {
          case tiff::tag::kCompression: compression = e.first; break;
          case tiff::tag::kStripOffsets: strip_off = e.first; break;
          case tiff::tag::kStripByteCounts: strip_len = e.first; break;
          case tiff::tag::kJpegInterchangeFormat: jpeg_off = e.first; break;
          case tiff::tag::kJpegInterchangeFormatLength: jpeg_len = e.first; break;
          case tiff::tag::kOrientation:
            if (out.orientation == 0 && e.first >= 1 && e.first <= 8) out.orientation = e.first;
            break;
          case tiff::tag::kSubIfds:
          case tiff::tag::kExifIfd: stack.push_back(e.first); break;
          default: break;
        }
      } else if (e.count != 1 && e.tag == tiff::tag::kSubIfds && e.type == tiff::kLong && e.count <= kMaxSubIfdArray) {
        if (e.count == 0) continue;
        if (auto v = reader.value(e, uint64_t{kMaxSubIfdArray} * 4))
          for (uint32_t k = 0; k < e.count; ++k) stack.push_back(bo->u32(v->data() + k * 4));
      }
    }
    if (jpeg_off != 0 && jpeg_len != 0) out.candidates.push_back({jpeg_off, jpeg_len});
    if (strip_off != 0 && strip_len != 0 &&
        (compression == tiff::kCompressionOldJpeg || compression == tiff::kCompressionJpeg))
      out.candidates.push_back({strip_off, strip_len});
    stack.push_back(next);
  }
  return out;
}

uint64_t first_directory_offset(std::span<const uint8_t> header, const tiff::ByteOrder& bo) {
  return header.size() >= 8 ? bo.u32(header.data() + 4) : 0u;
}

// Where the quick search reads to next when its prefix of `head` did not answer:
// the nearest end of a preview the directories held in `head` point at (the answer
// is most often that stream), else twice the prefix (at least 64 KiB); at most `quick`.
// When less of the window would be left past that preview's end than the read to
// reach it, the read goes on to the window's end: a second read would cost more than
// the bytes (the search reads on when the preview is not the answer).
uint64_t next_quick_length(std::span<const uint8_t> head, uint64_t quick) {
  uint64_t nearest = UINT64_MAX;
  if (auto bo = tiff::raw_byte_order(head)) {
    container::SpanSource src{head};
    for (const PreviewCandidate& c : walk_preview_directories(src, &*bo, first_directory_offset(head, *bo)).candidates)
      if (c.length <= quick && c.offset <= quick - c.length && c.offset + c.length > head.size())
        nearest = std::min(nearest, c.offset + c.length);
  }
  if (nearest != UINT64_MAX) return quick - nearest < nearest - head.size() ? quick : nearest;
  return std::min(quick, std::max<uint64_t>(kQuickGrowBytes, uint64_t{head.size()} * 2));
}

}  // namespace

ContainerScan tiff_preview_candidates(const FileHandle& file, uint64_t size, std::span<const uint8_t> header,
                                      std::span<const uint8_t> head, HeldReads* held) {
  auto bo = tiff::byte_order(header);
  if (!bo) return {};
  std::optional<IoError> error;
  container::FileWindowSource<FileReadAt> src(FileReadAt{&file, &error, head, held}, 0, size, 0);
  return walk_preview_directories(src, &*bo, first_directory_offset(header, *bo));
}

IoResult<std::optional<EmbeddedPreview>> extract_embedded_preview(const std::filesystem::path& path,
                                                                  PreviewMode mode) {
  PhotoSource photo = ZS_TRY(open_photo_source(path));
  return extract_embedded_preview(photo, mode);
}

IoResult<std::optional<EmbeddedPreview>> extract_embedded_preview(PhotoSource& photo, PreviewMode mode) {
  const FileHandle& file = photo.file;
  const uint64_t size = photo.size;

  std::vector<uint8_t> header(std::min(size, kHeaderBytes));
  // Thumbnails: the quick search over the first 320 KiB, read from the start only
  // as far as its answer needs (16 KiB, then to the end of the preview the
  // directories read so far point at, else twice as far). The head gives the
  // header and the first directory's orientation and stays in the photo for the
  // directory walk below.
  bool have_header = false;
  if (mode == PreviewMode::thumbnail && size != 0) {
    // Each read is what the search needs: the kernel's read-ahead from the
    // file's start would read far past a small preview.
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_RANDOM);
    const uint64_t quick = std::min(size, kQuickBytes);
    uint64_t want = std::min(quick, kQuickFirstBytes);
    photo.head.reserve(static_cast<size_t>(quick));  // grown in place, never copied
    std::optional<EmbeddedPreview> found;
    QuickSearchState searched;
    while (read_photo_head(photo, want)) {
      const bool complete = photo.head.size() >= quick;
      bool more = false;
      found = find_embedded_jpeg(photo.head, complete, more, searched);
      if (found || !more) {
        have_header = true;
        break;
      }
      want = next_quick_length(photo.head, quick);
    }
    if (have_header) std::copy_n(photo.head.begin(), header.size(), header.begin());
    if (found) {
      found->orientation = preview_orientation(found->orientation, found->width, found->height,
                                               [&] { return first_directory_orientation(photo); });
      return found;
    }
  }
  if (!have_header && photo.head.size() >= header.size())
    std::copy_n(photo.head.begin(), header.size(), header.begin());
  else if (!have_header)
    ZS_TRY_VOID(read_header(file, header));

  // The directory walk takes what is read of the head: the quick read, else the header.
  ContainerScan scan = tiff_preview_candidates(file, size, header,
                                               photo.head.size() >= header.size() ? std::span<const uint8_t>(photo.head)
                                                                                  : std::span<const uint8_t>(header),
                                               &photo.held);
  const uint32_t container = scan.orientation;
  if (auto raf = size >= raf::kHeaderBytes ? raf::preview_range(header) : std::nullopt)
    scan.candidates.insert(scan.candidates.begin(), PreviewCandidate{raf->offset, raf->length});
  if (mode == PreviewMode::thumbnail && scan.candidates.size() >= 2) {
    std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                     [](const PreviewCandidate& a, const PreviewCandidate& b) { return a.length < b.length; });
  }

  std::optional<EmbeddedPreview> best;
  for (const PreviewCandidate& c : scan.candidates) {
    // The bounds of read_file_range; the range itself is read as the probe walks it.
    if (c.length == 0 || c.length > kMaxRange || c.offset > UINT64_MAX - c.length || c.offset + c.length > size)
      continue;
    std::optional<IoError> error;
    // Read into the vector the answer keeps: the stream is never copied out again,
    // and the room past it lets an orientation block be spliced in place.
    PreviewRange range(FileReadAt{&file, &error, photo.head, &photo.held}, c.offset, c.length, {},
                       kAnswerTailRoom);
    auto probe = preview_detail::walk_jpeg(range);
    const bool fit = probe && mode == PreviewMode::thumbnail && thumb_fit(probe->width, probe->height);
    if (probe && (fit || replaces(best, probe->width, probe->height, mode))) {
      // The walk read through the stream's end.
      std::vector<uint8_t> bytes = range.release();
      bytes.resize(static_cast<size_t>(probe->end));
      best = EmbeddedPreview{std::move(bytes), probe->width, probe->height,
                             probe->orientation != 0 ? probe->orientation : container};
    }
    if (fit) return best;
  }
  if (best) {
    const uint32_t l = long_side(best->width, best->height);
    if (mode == PreviewMode::thumbnail ? l >= 320 : l >= 1600) return best;
  }

  // Byte scan of the first 512 MiB, read ahead as usual, window by window. A stream
  // found is walked through a range that begins with the window's bytes from the hit
  // on; the scan then goes on in that range's bytes, so nothing is read twice, and
  // memory stays within one window or one stream whatever the file's size.
  if (mode == PreviewMode::thumbnail) ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_NORMAL);
  const uint64_t scan_end = std::min(size, kScanBytes);
  std::optional<IoError> error;
  const FileReadAt read{&file, &error, photo.head, &photo.held};
  container::ReadBuffer win = take_read_buffer();
  win.clear();
  struct GiveBack {
    container::ReadBuffer& b;
    ~GiveBack() { give_back_read_buffer(std::move(b)); }
  } give_back{win};
  uint64_t win_start = 0;  // the file offset of win[0]
  uint64_t pos = 0;
  while (pos + 3 <= scan_end) {
    if (pos + 3 > win_start + win.size()) {
      // The next window, keeping the bytes from pos on that this one holds.
      const uint64_t keep = pos < win_start + win.size() ? win_start + win.size() - pos : 0;
      if (keep != 0) std::memmove(win.data(), win.data() + (pos - win_start), static_cast<size_t>(keep));
      const uint64_t len = std::min(scan_end - pos, std::max(kScanWindow, keep));
      try {
        win.resize(static_cast<size_t>(len));
      } catch (...) {
        break;
      }
      win_start = pos;
      if (!read(pos + keep, std::span<uint8_t>(win.data() + keep, static_cast<size_t>(len - keep)))) {
        win.clear();
        if (error) return std::unexpected(std::move(*error));
        break;
      }
    }
    // Next FF D8 FF whose three bytes lie in the window.
    const uint64_t last = win_start + win.size() - 3;  // last position testable here
    const size_t k = jpeg::find_soi(win.data() + (pos - win_start), static_cast<size_t>(last - pos + 3));
    if (k == SIZE_MAX) {
      pos = last + 1;
      continue;
    }
    const uint64_t hit = pos + k;
    FileRange stream(read, hit, std::min(scan_end - hit, kMaxRange));
    {
      // The window becomes the stream's first bytes.
      const uint64_t have = std::min(win_start + win.size() - hit, stream.length);
      if (hit != win_start) std::memmove(win.data(), win.data() + (hit - win_start), static_cast<size_t>(have));
      win.resize(static_cast<size_t>(have));
      win_start = hit;
      stream.buf = std::move(win);
    }
    auto probe = preview_detail::walk_jpeg(stream);
    win = stream.release();
    if (error) return std::unexpected(std::move(*error));
    if (!probe) {
      pos = hit + 1;
      continue;
    }
    pos = hit + probe->end;
    if (probe->width < 256 || probe->height < 128) continue;
    if (!replaces(best, probe->width, probe->height, mode)) continue;
    best = EmbeddedPreview{std::vector<uint8_t>(win.begin(), win.begin() + static_cast<std::ptrdiff_t>(probe->end)),
                           probe->width, probe->height, probe->orientation != 0 ? probe->orientation : container};
    if (mode == PreviewMode::thumbnail && thumb_fit(probe->width, probe->height)) return best;
  }
  return best;
}

}  // namespace zs
