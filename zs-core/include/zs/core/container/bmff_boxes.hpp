#pragma once
// The ISO base media file format box reader (ISO/IEC 14496-12 section 4.2, HEIF and
// CR3 files) over a byte source: box headers with 32- and 64-bit sizes checked against
// the enclosing box and the source, and one bounded walk that indexes the container
// boxes the readers look into. Standard library only.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "zs/core/container/byte_source.hpp"

namespace zs::bmff {

inline constexpr uint64_t kHeaderBytes = 8;        // 32-bit size, type
inline constexpr uint64_t kLargeHeaderBytes = 16;  // size 1, type, 64-bit size
inline constexpr uint64_t kFullBoxBytes = 4;       // version and flags of a full box
inline constexpr uint64_t kUuidBytes = 16;         // the extended type of a "uuid" box
inline constexpr uint32_t kMaxDepth = 8;           // nesting the index follows
inline constexpr uint32_t kMaxIndexedBoxes = 16384;
inline constexpr uint32_t kMaxSiblings = 4096;     // boxes read in one container

// The "uuid" box of a CR3 file's moov that holds its metadata boxes (CMT1…).
inline constexpr uint8_t kCr3MetadataUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

struct Box {
  char type[4] = {};
  uint64_t start = 0;    // of the size field
  uint64_t payload = 0;  // after the size, type and any 64-bit size
  uint64_t end = 0;
  uint32_t depth = 0;    // 0 for a top-level box
  int32_t parent = -1;   // index of the enclosing box in a BoxIndex
  bool clipped = false;  // ran past its container and was ended with it (Overrun::clip)
  bool opened = false;   // a container whose children the index holds (within its bounds)
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
  uint64_t payload_size() const { return end - payload; }
};

// What a box running past its container does: refuse the box, or end it with the
// container (a cut file whose readers still take what is there).
enum class Overrun { refuse, clip };

// The box header at `pos` inside [pos, limit) (limit taken down to the source's size).
// None when the header does not fit, its size is below the header's, or (refuse) the
// box runs past `limit`.
template <class Source>
std::optional<Box> box_at(Source& src, uint64_t pos, uint64_t limit, Overrun overrun = Overrun::refuse) {
  if (limit > src.size()) limit = src.size();
  if (pos > limit || limit - pos < kHeaderBytes) return std::nullopt;
  const uint8_t* h = src.view(pos, kHeaderBytes);
  if (!h) return std::nullopt;
  Box b;
  std::memcpy(b.type, h + 4, 4);
  b.start = pos;
  uint64_t size = container::be32(h), header = kHeaderBytes;
  if (size == 1) {
    if (limit - pos < kLargeHeaderBytes) return std::nullopt;
    const uint8_t* l = src.view(pos + kHeaderBytes, 8);
    if (!l) return std::nullopt;
    size = container::be64(l);
    header = kLargeHeaderBytes;
    if (size < kLargeHeaderBytes) return std::nullopt;
  } else if (size == 0) {
    size = limit - pos;  // to the end of the container
  } else if (size < kHeaderBytes) {
    return std::nullopt;
  }
  if (size > limit - pos) {
    if (overrun == Overrun::refuse) return std::nullopt;
    size = limit - pos;
    if (size < header) return std::nullopt;
    b.clipped = true;
  }
  b.payload = pos + header;
  b.end = pos + size;
  return b;
}

// Calls fn(const Box&) for the boxes one after another in [from, limit), at most
// `max_boxes`, until fn answers false or a header is refused.
template <class Source, class Fn>
void for_each_box(Source& src, uint64_t from, uint64_t limit, uint32_t max_boxes, Fn&& fn,
                  Overrun overrun = Overrun::refuse) {
  uint64_t pos = from;
  for (uint32_t n = 0; n < max_boxes; ++n) {
    auto b = box_at(src, pos, limit, overrun);
    if (!b || !fn(*b) || b->end <= pos) return;
    pos = b->end;
  }
}

// Where the children of `b` start when the index looks into it: the plain containers,
// meta (a full box), iinf (a full box with its entry count) and CR3's metadata uuid.
template <class Source>
std::optional<uint64_t> children_start(Source& src, const Box& b) {
  static constexpr const char* kPlain[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "iprp", "ipco", "edts"};
  for (const char* t : kPlain)
    if (b.is(t)) return b.payload;
  if (b.is("meta")) {
    if (b.payload_size() < kFullBoxBytes) return std::nullopt;
    return b.payload + kFullBoxBytes;
  }
  if (b.is("iinf")) {
    const uint8_t* v = b.payload_size() >= kFullBoxBytes ? src.view(b.payload, 1) : nullptr;
    if (!v) return std::nullopt;
    const uint64_t count_bytes = *v == 0 ? 2 : 4;
    if (b.payload_size() < kFullBoxBytes + count_bytes) return std::nullopt;
    return b.payload + kFullBoxBytes + count_bytes;
  }
  if (b.is("uuid") && b.payload_size() >= kUuidBytes) {
    const uint8_t* id = src.view(b.payload, kUuidBytes);
    if (id && std::memcmp(id, kCr3MetadataUuid, kUuidBytes) == 0) return b.payload + kUuidBytes;
  }
  return std::nullopt;
}

// The boxes of a file down to kMaxDepth, parents before their children and siblings in
// file order; a container whose list holds a refused header keeps the boxes before it.
struct BoxIndex {
  std::vector<Box> boxes;
  bool complete = true;  // false when a bound (boxes, depth) cut the walk short

  // The first box of `type` directly inside boxes[parent] (-1: at the top level).
  const Box* child(int32_t parent, const char* type) const {
    for (const Box& b : boxes)
      if (b.parent == parent && b.is(type)) return &b;
    return nullptr;
  }
  int32_t index_of(const Box& b) const { return static_cast<int32_t>(&b - boxes.data()); }
  // True when neither `b` nor a box enclosing it was clipped: the box as a walk that
  // refuses overruns sees it.
  bool whole(const Box& b) const {
    if (b.clipped) return false;
    for (int32_t p = b.parent; p >= 0; p = boxes[static_cast<size_t>(p)].parent)
      if (boxes[static_cast<size_t>(p)].clipped) return false;
    return true;
  }
  // True when every box enclosing `b` is of one of `types`.
  template <size_t N>
  bool enclosed_by(const Box& b, const char* const (&types)[N]) const {
    for (int32_t p = b.parent; p >= 0; p = boxes[static_cast<size_t>(p)].parent) {
      bool ok = false;
      for (const char* t : types) ok = ok || boxes[static_cast<size_t>(p)].is(t);
      if (!ok) return false;
    }
    return true;
  }
};

// Indexes the boxes in [0, limit) of `src`.
template <class Source>
BoxIndex index_boxes(Source& src, uint64_t limit, Overrun overrun = Overrun::refuse) {
  BoxIndex idx;
  struct Level {
    int32_t parent;
    uint64_t pos, end;
    uint32_t read;
  };
  std::vector<Level> stack{{-1, 0, limit < src.size() ? limit : src.size(), 0}};
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.read >= kMaxSiblings) {
      idx.complete = false;
      stack.pop_back();
      continue;
    }
    auto b = box_at(src, l.pos, l.end, overrun);
    if (!b || b->end <= l.pos) {
      stack.pop_back();
      continue;
    }
    if (idx.boxes.size() >= kMaxIndexedBoxes) {
      idx.complete = false;
      break;
    }
    ++l.read;
    l.pos = b->end;
    b->parent = l.parent;
    b->depth = static_cast<uint32_t>(stack.size() - 1);
    idx.boxes.push_back(*b);
    if (auto from = children_start(src, *b)) {
      if (b->depth + 1 >= kMaxDepth) {
        idx.complete = false;
        continue;
      }
      idx.boxes.back().opened = true;
      stack.push_back({static_cast<int32_t>(idx.boxes.size() - 1), *from, b->end, 0});
    }
  }
  return idx;
}

}  // namespace zs::bmff
