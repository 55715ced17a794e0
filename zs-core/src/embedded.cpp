// Embedded JPEG preview search over a camera file: the quick search of the first
// 320 KiB, the TIFF directory candidates, the RAF header and the byte scan.
#include "zs/core/embedded.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jpeg_walk.hpp"

namespace zs {
namespace {

constexpr uint64_t kHeaderBytes = 96;
constexpr uint64_t kQuickBytes = 327'680;           // 320 KiB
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

struct ByteOrder {
  bool le = true;
  uint32_t u16(const uint8_t* p) const {
    return le ? (p[0] | (uint32_t{p[1]} << 8)) : ((uint32_t{p[0]} << 8) | p[1]);
  }
  uint32_t u32(const uint8_t* p) const {
    return le ? (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24))
              : ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  }
};

std::optional<ByteOrder> tiff_byte_order(std::span<const uint8_t> h) {
  if (h.size() < 4) return std::nullopt;
  if (std::memcmp(h.data(), "II\x2a\x00", 4) == 0) return ByteOrder{true};
  if (std::memcmp(h.data(), "MM\x00\x2a", 4) == 0) return ByteOrder{false};
  return std::nullopt;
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

// Reads the header sequentially from the start of a freshly opened file.
IoResult<void> read_header(const FileHandle& file, std::span<uint8_t> buf) {
  trace(0, buf.size());
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t r = ::read(file.fd(), buf.data() + done, buf.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (r == 0) return std::unexpected(io_error(IoErrorKind::unexpected_eof, "failed to fill whole buffer"));
    done += static_cast<size_t>(r);
  }
  return {};
}

// The windowed reader as a byte source of the shared marker walk.
struct WindowSource {
  WindowedReader& r;
  uint64_t size() const { return r.limit; }
  const uint8_t* view(uint64_t pos, uint64_t len) {
    auto v = windowed_read(r, pos, len);
    return v ? v->data() : nullptr;
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) {
    if (pos >= r.window_start && pos < r.window_start + r.window_filled) {
      uint64_t avail = r.window_start + r.window_filled - pos;
      return {r.window.data() + (pos - r.window_start), static_cast<size_t>(std::min(avail, max))};
    }
    if (pos >= r.limit) return {};
    auto v = windowed_read(r, pos, std::min({max, r.limit - pos, WindowedReader::kWindow}));
    return v ? *v : std::span<const uint8_t>{};
  }
};

// A candidate range as a byte source, read on demand: the first read is at most
// 64 KiB and each later one extends the buffer fourfold, so a range that is no
// JPEG stream costs one small read and a valid stream is read about once.
struct RangeSource {
  const FileHandle& file;
  uint64_t offset, length;
  std::vector<uint8_t> buf;
  bool failed = false;

  uint64_t size() const { return length; }
  bool ensure(uint64_t upto) {
    if (upto <= buf.size()) return true;
    if (failed) return false;
    const uint64_t have = buf.size();
    const uint64_t want = std::min(length, std::max({upto, have * 4, uint64_t{65536}}));
    if (have == 0) buf.reserve(length);  // address space only; pages are touched as read
    buf.resize(want);
    if (!read_at(file, std::span<uint8_t>(buf.data() + have, want - have), offset + have)) {
      buf.resize(have);
      failed = true;
      return false;
    }
    return true;
  }
  const uint8_t* view(uint64_t pos, uint64_t len) {
    if (pos > length || len > length - pos || !ensure(pos + len)) return nullptr;
    return buf.data() + pos;
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) {
    if (pos >= length) return {};
    if (pos >= buf.size() && !ensure(pos + 1)) return {};
    return {buf.data() + pos, static_cast<size_t>(std::min<uint64_t>(buf.size() - pos, max))};
  }
};

}  // namespace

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

std::optional<std::span<const uint8_t>> windowed_read(WindowedReader& r, uint64_t position,
                                                      uint64_t length) {
  if (position > UINT64_MAX - length || position + length > r.limit || length > WindowedReader::kWindow)
    return std::nullopt;
  if (position >= r.window_start && position + length <= r.window_start + r.window_filled)
    return std::span<const uint8_t>(r.window.data() + (position - r.window_start), length);
  const uint64_t fill = std::min(r.limit - position, WindowedReader::kWindow);
  if (r.window.size() < fill) r.window.resize(WindowedReader::kWindow);
  r.window_start = position;
  r.window_filled = 0;
  if (fill != 0) {
    auto rd = read_at(*r.file, std::span<uint8_t>(r.window.data(), fill), r.base + position);
    if (!rd) {
      r.error = rd.error();
      return std::nullopt;
    }
  }
  r.window_filled = fill;
  return std::span<const uint8_t>(r.window.data(), length);
}

std::optional<JpegProbe> scan_jpeg_stream(WindowedReader& reader) {
  WindowSource src{reader};
  return preview_detail::walk_jpeg(src);
}

std::optional<uint32_t> read_tiff_orientation(const std::filesystem::path& path) {
  auto file = open_read_shared(path);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < 8) return std::nullopt;
  uint8_t head[8];
  if (!read_at(*file, head, 0)) return std::nullopt;
  auto bo = tiff_byte_order(head);
  if (!bo) return std::nullopt;
  const uint64_t o = bo->u32(head + 4);
  if (o == 0 || o + 2 > size) return std::nullopt;
  uint8_t cnt[2];
  if (!read_at(*file, cnt, o)) return std::nullopt;
  const uint32_t count = bo->u16(cnt);
  if (count == 0 || count > kMaxEntries) return std::nullopt;
  auto entries = read_file_range(*file, o + 2, uint64_t{count} * 12, size);
  if (!entries) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries->data() + i * 12;
    if (bo->u16(e) == 274 && bo->u16(e + 2) == 3 && bo->u32(e + 4) == 1) {
      const uint32_t v = bo->u16(e + 8);
      if (v >= 1 && v <= 8) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

ContainerScan tiff_preview_candidates(const FileHandle& file, uint64_t size,
                                      std::span<const uint8_t> header) {
  ContainerScan out;
  auto bo = tiff_byte_order(header);
  if (!bo) return out;
  std::vector<uint64_t> stack{header.size() >= 8 ? bo->u32(header.data() + 4) : 0u};
  std::vector<uint64_t> visited;
  while (!stack.empty()) {
    const uint64_t off = stack.back();
    stack.pop_back();
    if (off == 0 || visited.size() >= kMaxDirectories ||
        std::find(visited.begin(), visited.end(), off) != visited.end())
      continue;
    visited.push_back(off);
    auto cnt = read_file_range(file, off, 2, size);
    if (!cnt) continue;
    const uint32_t count = bo->u16(cnt->data());
    if (count > kMaxEntries) continue;
    auto dir = read_file_range(file, off + 2, uint64_t{count} * 12 + 4, size);
    if (!dir) continue;

    uint32_t compression = 0;
    uint64_t strip_off = 0, strip_len = 0, jpeg_off = 0, jpeg_len = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = dir->data() + i * 12;
      const uint32_t tag = bo->u16(e), type = bo->u16(e + 2), n = bo->u32(e + 4);
      const uint32_t value = type == 3 ? bo->u16(e + 8) : bo->u32(e + 8);
      if (n == 1 && (type == 3 || type == 4 || type == 13)) {
        switch (tag) {
          case 259: compression = value; break;
          case 273: strip_off = value; break;
          case 279: strip_len = value; break;
          case 513: jpeg_off = value; break;
          case 514: jpeg_len = value; break;
          case 274:
            if (out.orientation == 0 && value >= 1 && value <= 8) out.orientation = value;
            break;
          case 330:
          case 34665: stack.push_back(value); break;
          default: break;
        }
      } else if (n != 1 && tag == 330 && type == 4 && n <= kMaxSubIfdArray) {
        if (auto arr = read_file_range(file, bo->u32(e + 8), uint64_t{n} * 4, size)) {
          for (uint32_t k = 0; k < n; ++k) stack.push_back(bo->u32(arr->data() + k * 4));
        }
      }
    }
    if (jpeg_off != 0 && jpeg_len != 0) out.candidates.push_back({jpeg_off, jpeg_len});
    if (strip_off != 0 && strip_len != 0 && (compression == 6 || compression == 7))
      out.candidates.push_back({strip_off, strip_len});
    stack.push_back(bo->u32(dir->data() + uint64_t{count} * 12));
  }
  return out;
}

IoResult<std::optional<EmbeddedPreview>> extract_embedded_preview(const std::filesystem::path& path,
                                                                  PreviewMode mode) {
  FileHandle file = ZS_TRY(open_read_shared(path));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(last_os_error());
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  std::vector<uint8_t> header(std::min(size, kHeaderBytes));
  ZS_TRY_VOID(read_header(file, header));

  // Quick path: one read of the first 320 KiB serves most grid thumbnails.
  if (mode == PreviewMode::thumbnail) {
    if (auto head = read_file_range(file, 0, std::min(size, kQuickBytes), size)) {
      std::optional<EmbeddedPreview> found = find_embedded_jpeg(*head);
      head.reset();
      if (found) {
        uint32_t& o = found->orientation;
        if (o < 2) {
          if (auto c = read_tiff_orientation(path)) {
            if (o == 0)
              o = *c;
            else if (*c >= 5 && *c <= 8 && found->width > found->height)
              o = *c;
          }
        }
        return found;
      }
    }
  }

  ContainerScan scan = tiff_preview_candidates(file, size, header);
  const uint32_t container = scan.orientation;
  if (size >= 92 && header.size() >= 92 && std::memcmp(header.data(), "FUJIFILMCCD-RAW ", 16) == 0) {
    ByteOrder be{false};
    scan.candidates.insert(scan.candidates.begin(),
                           PreviewCandidate{be.u32(header.data() + 84), be.u32(header.data() + 88)});
  }
  if (mode == PreviewMode::thumbnail && scan.candidates.size() >= 2) {
    std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                     [](const PreviewCandidate& a, const PreviewCandidate& b) { return a.length < b.length; });
  }

  std::optional<EmbeddedPreview> best;
  for (const PreviewCandidate& c : scan.candidates) {
    // The bounds of read_file_range; the range itself is read as the probe walks it.
    if (c.length == 0 || c.length > kMaxRange || c.offset > UINT64_MAX - c.length || c.offset + c.length > size)
      continue;
    RangeSource range{file, c.offset, c.length, {}};
    auto probe = preview_detail::walk_jpeg(range);
    if (!probe) continue;
    if (mode == PreviewMode::thumbnail && thumb_fit(probe->width, probe->height)) {
      range.buf.resize(probe->end);
      return EmbeddedPreview{std::move(range.buf), probe->width, probe->height,
                             probe->orientation != 0 ? probe->orientation : container};
    }
    if (replaces(best, probe->width, probe->height, mode)) {
      range.buf.resize(probe->end);
      range.buf.shrink_to_fit();
      best = EmbeddedPreview{std::move(range.buf), probe->width, probe->height,
                             probe->orientation != 0 ? probe->orientation : container};
    }
  }
  if (best) {
    const uint32_t l = long_side(best->width, best->height);
    if (mode == PreviewMode::thumbnail ? l >= 320 : l >= 1600) return best;
  }

  // Byte scan of the first 512 MiB through one window.
  const uint64_t scan_end = std::min(size, kScanBytes);
  std::vector<uint8_t> win;
  uint64_t win_start = 0, win_len = 0;
  uint64_t pos = 0;
  while (pos + 3 <= scan_end) {
    if (pos < win_start || pos + 3 > win_start + win_len) {
      const uint64_t len = std::min(scan_end - pos, kScanWindow);
      if (win.size() < len) win.resize(kScanWindow);
      ZS_TRY_VOID(read_at(file, std::span<uint8_t>(win.data(), len), pos));
      win_start = pos;
      win_len = len;
    }
    // Next FF D8 FF whose three bytes lie in the window.
    const uint64_t last = win_start + win_len - 3;  // last position testable here
    const uint8_t* w = win.data();
    uint64_t hit = UINT64_MAX;
    uint64_t at = pos;
#if ZS_PREVIEW_AVX2
    if (preview_detail::have_avx2()) {
      const size_t k = preview_detail::find_soi_avx2(w + (pos - win_start), static_cast<size_t>(last - pos + 3));
      if (k != SIZE_MAX) hit = pos + k;
      at = last + 1;  // searched
    }
#endif
    while (at <= last) {
      const void* ff = std::memchr(w + (at - win_start), 0xFF, last - at + 1);
      if (!ff) break;
      at = win_start + static_cast<uint64_t>(static_cast<const uint8_t*>(ff) - w);
      if (w[at - win_start + 1] == 0xD8 && w[at - win_start + 2] == 0xFF) {
        hit = at;
        break;
      }
      ++at;
    }
    if (hit == UINT64_MAX) {
      pos = last + 1;
      continue;
    }
    WindowedReader reader(file, hit, std::min(scan_end - hit, kMaxRange));
    auto probe = scan_jpeg_stream(reader);
    if (reader.error) return std::unexpected(std::move(*reader.error));
    if (!probe) {
      pos = hit + 1;
      continue;
    }
    pos = hit + probe->end;
    if (probe->width < 256 || probe->height < 128) continue;
    if (!replaces(best, probe->width, probe->height, mode)) continue;
    auto bytes = read_file_range(file, hit, probe->end, size);
    if (!bytes) continue;
    best = EmbeddedPreview{std::move(*bytes), probe->width, probe->height,
                           probe->orientation != 0 ? probe->orientation : container};
    if (mode == PreviewMode::thumbnail && thumb_fit(probe->width, probe->height)) return best;
  }
  return best;
}

}  // namespace zs
