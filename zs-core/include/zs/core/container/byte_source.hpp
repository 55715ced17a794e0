#pragma once
// Byte sources under the container readers (JPEG segments, TIFF directories). Standard
// library only and throwing nothing, so the thumbnail plug-in compiles them as they are.
//
// A byte source offers:
//   uint64_t size() const;                              bytes the reader may use
//   const uint8_t* view(uint64_t pos, uint64_t len);    len bytes at pos, or nullptr
//   std::span<const uint8_t> run(uint64_t pos, uint64_t max);
//                                                       1..max contiguous bytes at pos, or empty
//   const std::optional<ReadFault>& fault() const;      why the last refused call refused
// A pointer from view() or run() stays valid only until the next call. A refused call
// records its reason: past the end, or a read that failed or came back short.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace zs::container {

// Value-initialisation that leaves the bytes as they are: a buffer that a read fills
// next is neither zeroed nor touched before the read.
template <class T>
struct UninitAllocator : std::allocator<T> {
  using value_type = T;
  UninitAllocator() noexcept = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T, class U>
bool operator==(const UninitAllocator<T>&, const UninitAllocator<U>&) noexcept {
  return true;
}

// Bytes about to be read over: resize() leaves the new bytes uninitialised.
using ReadBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

struct ReadFault {
  enum class Kind {
    past_end,    // the range is outside the source
    read_failed, // the underlying read failed or came back short
    too_large,   // the range is over what the source may hold at once
  };
  Kind kind = Kind::past_end;
  uint64_t offset = 0;
  uint64_t length = 0;

  const char* reason() const noexcept {
    switch (kind) {
      case Kind::past_end: return "range past the end of the data";
      case Kind::read_failed: return "short read";
      case Kind::too_large: return "range too large";
    }
    return "";
  }
};

// Where some bytes lie in a source.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// True when [pos, pos + len) lies inside [0, size), without overflow.
inline bool in_bounds(uint64_t pos, uint64_t len, uint64_t size) noexcept {
  return pos <= size && len <= size - pos;
}

// Memory as a byte source.
struct SpanSource {
  std::span<const uint8_t> bytes;
  std::optional<ReadFault> last_fault;

  explicit SpanSource(std::span<const uint8_t> b) noexcept : bytes(b) {}
  uint64_t size() const noexcept { return bytes.size(); }
  const std::optional<ReadFault>& fault() const noexcept { return last_fault; }
  const uint8_t* view(uint64_t pos, uint64_t len) noexcept {
    if (!in_bounds(pos, len, bytes.size())) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, len};
      return nullptr;
    }
    return bytes.data() + pos;
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) noexcept {
    if (pos >= bytes.size()) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, 1};
      return {};
    }
    return bytes.subspan(pos, std::min<uint64_t>(bytes.size() - pos, max));
  }
};

// ReadAt: a callable bool(uint64_t offset, std::span<uint8_t> into) that fills `into`
// exactly from the underlying file (positions relative to the file's start), or fails.

// A file (or a stream inside one at `base`) seen through one window. Reads inside the
// bytes kept from the start of the file (`head`, filled by the owner) are served from
// them; every other view reads its window, at most `window` bytes from the position
// (`window` 0, or a view longer than the window: exactly the bytes asked for).
template <class ReadAt>
struct FileWindowSource {
  ReadAt read_at;
  uint64_t base = 0;
  uint64_t length = 0;                  // bytes the reader may use, from base
  uint64_t window = 0;
  std::span<const uint8_t> head;        // the file's first bytes, already read
  ReadBuffer buf;
  uint64_t buf_start = 0, buf_filled = 0;  // relative to base
  std::optional<ReadFault> last_fault;

  FileWindowSource(ReadAt r, uint64_t base_offset, uint64_t len, uint64_t window_bytes,
                   std::span<const uint8_t> head_bytes = {})
      : read_at(std::move(r)), base(base_offset), length(len), window(window_bytes), head(head_bytes) {}

  uint64_t size() const noexcept { return length; }
  const std::optional<ReadFault>& fault() const noexcept { return last_fault; }

  const uint8_t* view(uint64_t pos, uint64_t len) noexcept {
    if (!in_bounds(pos, len, length)) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, len};
      return nullptr;
    }
    if (base <= head.size() && in_bounds(pos, len, head.size() - base)) return head.data() + base + pos;
    if (pos >= buf_start && len <= buf_filled && pos - buf_start <= buf_filled - len)
      return buf.data() + (pos - buf_start);
    // A view longer than the window is read exactly.
    const uint64_t fill = window == 0 || len > window ? len : std::min(length - pos, window);
    if (!fill_at(pos, fill)) return nullptr;
    return buf.data();
  }

  std::span<const uint8_t> run(uint64_t pos, uint64_t max) noexcept {
    if (pos >= length) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, 1};
      return {};
    }
    if (pos >= buf_start && pos - buf_start < buf_filled)
      return {buf.data() + (pos - buf_start), static_cast<size_t>(std::min(buf_filled - (pos - buf_start), max))};
    const uint64_t want = std::min({max, length - pos, window == 0 ? max : window});
    const uint8_t* v = view(pos, want);
    return v ? std::span<const uint8_t>(v, want) : std::span<const uint8_t>{};
  }

 private:
  bool fill_at(uint64_t pos, uint64_t fill) noexcept {
    try {
      if (buf.size() < fill) buf.resize(std::max(fill, window));
    } catch (...) {
      last_fault = ReadFault{ReadFault::Kind::too_large, pos, fill};
      return false;
    }
    buf_start = pos;
    buf_filled = 0;
    if (fill != 0 && !read_at(base + pos, std::span<uint8_t>(buf.data(), fill))) {
      last_fault = ReadFault{ReadFault::Kind::read_failed, pos, fill};
      return false;
    }
    buf_filled = fill;
    return true;
  }
};

// A range of a file read on demand into one growing buffer: the first read is at most
// 64 KiB and each later one extends the buffer fourfold, so a range that turns out not
// to hold what was looked for costs one small read and a valid one is read about once.
// The buffer may come from the caller (`spare`: its capacity is reused, its bytes are
// not); release() hands it back. `Buffer` = std::vector<uint8_t> makes the bytes read
// the very vector an answer can take (each extension zero-filled before it is read
// into); `tail_room` bytes of capacity past the range let that answer grow a little
// in place.
template <class ReadAt, class Buffer = ReadBuffer>
struct RangeSource {
  ReadAt read_at;
  uint64_t offset = 0, length = 0;
  Buffer buf;
  bool failed = false;
  std::optional<ReadFault> last_fault;
  uint64_t tail_room = 0;

  RangeSource(ReadAt r, uint64_t off, uint64_t len, Buffer spare = {}, uint64_t room = 0)
      : read_at(std::move(r)), offset(off), length(len), buf(std::move(spare)), tail_room(room) {
    buf.clear();
  }

  uint64_t size() const noexcept { return length; }
  const std::optional<ReadFault>& fault() const noexcept { return last_fault; }

  bool ensure(uint64_t upto) noexcept {
    if (upto <= buf.size()) return true;
    if (failed) return false;
    const uint64_t have = buf.size();
    const uint64_t want = std::min(length, std::max({upto, have * 4, uint64_t{65536}}));
    try {
      // Address space only; pages are touched as read.
      if (have == 0 && buf.capacity() < length + tail_room) buf.reserve(length + tail_room);
      buf.resize(want);
    } catch (...) {
      failed = true;
      last_fault = ReadFault{ReadFault::Kind::too_large, have, want - have};
      return false;
    }
    if (!read_at(offset + have, std::span<uint8_t>(buf.data() + have, want - have))) {
      buf.resize(have);
      failed = true;
      last_fault = ReadFault{ReadFault::Kind::read_failed, have, want - have};
      return false;
    }
    return true;
  }
  const uint8_t* view(uint64_t pos, uint64_t len) noexcept {
    if (!in_bounds(pos, len, length)) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, len};
      return nullptr;
    }
    if (!ensure(pos + len)) return nullptr;
    return buf.data() + pos;
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) noexcept {
    if (pos >= length) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, 1};
      return {};
    }
    if (pos >= buf.size() && !ensure(pos + 1)) return {};
    return {buf.data() + pos, static_cast<size_t>(std::min<uint64_t>(buf.size() - pos, max))};
  }
  // The bytes read so far, and
  std::span<const uint8_t> bytes() const noexcept { return buf; }
  // the buffer itself, for the next range or for the answer.
  Buffer release() noexcept { return std::move(buf); }
};

// The bytes [base, base + length) of another source, as a source of their own.
template <class Source>
struct SliceSource {
  Source* under = nullptr;
  uint64_t base = 0, length = 0;
  std::optional<ReadFault> last_fault;

  uint64_t size() const noexcept { return length; }
  const std::optional<ReadFault>& fault() const noexcept { return last_fault ? last_fault : under->fault(); }
  const uint8_t* view(uint64_t pos, uint64_t len) {
    if (!in_bounds(pos, len, length)) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, len};
      return nullptr;
    }
    return under->view(base + pos, len);
  }
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) {
    if (pos >= length) {
      last_fault = ReadFault{ReadFault::Kind::past_end, pos, 1};
      return {};
    }
    return under->run(base + pos, std::min(max, length - pos));
  }
};

// Big- and little-endian loads.
inline uint32_t load_u16(const uint8_t* p, bool le) noexcept {
  return le ? (p[0] | (uint32_t{p[1]} << 8)) : ((uint32_t{p[0]} << 8) | p[1]);
}
inline uint32_t load_u32(const uint8_t* p, bool le) noexcept {
  return le ? (p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24))
            : ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

inline uint16_t be16(const uint8_t* p) noexcept { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) noexcept { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint16_t le16(const uint8_t* p) noexcept { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t le32(const uint8_t* p) noexcept {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace zs::container
