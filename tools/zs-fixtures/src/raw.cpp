// Camera-file layouts. Each layout is a build function over an assembler of chunks
// (header, directories, JPEG blobs, raw filler) that runs twice: the first pass
// measures every chunk, the second writes with the offsets the first pass fixed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {
namespace {

// Builds synthetic camera files together with a manifest of the JPEG streams inside them. A
// builder reserves chunks in file order, fills them and notes its streams; write_raw runs it
// twice, placing the chunks after each run, so that the second run can store real offsets. Chunk
// ids index both the chunk list and the offset list, so both runs must reserve the same chunks
// with the same sizes. The chunks then go to disk, and the manifest is computed from the same JPEG
// parameters. Recipes can also ask for broken directories, which the TIFF builders add at the end.
struct Chunk {
  enum Kind { kBlob, kDirectory, kFiller } kind = kBlob;
  Bytes data;
  Ifd ifd;
  uint64_t filler = 0;
  // Absolute offset where the chunk has to start; without it the chunk follows the one before.
  std::optional<uint64_t> fixed;
};

// Collects one run's chunks and notes. It only refers to the writer and the offset list, so both
// must outlive it and the list must not change during the run.
class Assembler {
 public:
  Assembler(const TiffWriter& w, const std::vector<uint64_t>& offsets, uint64_t total)
      : w_(w), offsets_(offsets), total_(total) {}
  // The order of these calls is the order in the file. A chunk may be filled later, which lets a
  // directory point to data that comes after it.
  size_t reserve() {
    chunks_.emplace_back();
    return chunks_.size() - 1;
  }
  void blob(size_t id, Bytes b, std::optional<uint64_t> fixed = {}) {
    chunks_[id].kind = Chunk::kBlob;
    chunks_[id].data = std::move(b);
    chunks_[id].fixed = fixed;
  }
  void directory(size_t id, Ifd ifd) {
    chunks_[id].kind = Chunk::kDirectory;
    chunks_[id].ifd = std::move(ifd);
  }
  void filler(size_t id, uint64_t size) {
    chunks_[id].kind = Chunk::kFiller;
    chunks_[id].filler = size;
  }
  // The reference holds only until the next reserve(), which may move the chunks.
  Ifd& dir(size_t id) { return chunks_[id].ifd; }
  // Gives 0 in the first run, when no offsets are known yet. The cast to 32 bits fits because
  // write_raw rejects files of 4 GiB or more.
  uint32_t off(size_t id) const { return id < offsets_.size() ? static_cast<uint32_t>(offsets_[id]) : 0; }
  // The file size found by the previous run, 0 in the first.
  uint64_t total() const { return total_; }
  const TiffWriter& w() const { return w_; }
  std::vector<Chunk>& chunks() { return chunks_; }
  // Notes a stream that fills a whole chunk. Its offset is looked up from the id once the layout
  // is final.
  void stream(size_t id, std::string name, const JpegParams& params, std::string ref) {
    streams_.push_back({id, std::nullopt, std::move(name), params, std::move(ref)});
  }
  // A stream inside a larger chunk, by absolute offset.
  void stream_at(uint64_t at, std::string name, const JpegParams& params, std::string ref) {
    streams_.push_back({0, at, std::move(name), params, std::move(ref)});
  }
  // Where a stream sits: at counts when set, otherwise the chunk with this id.
  struct Noted {
    size_t id;
    std::optional<uint64_t> at;
    std::string name;
    JpegParams params;
    std::string ref;
  };
  std::vector<Noted>& streams() { return streams_; }

 private:
  const TiffWriter& w_;
  const std::vector<uint64_t>& offsets_;
  uint64_t total_;
  std::vector<Chunk> chunks_;
  std::vector<Noted> streams_;
};

// Must give the number of bytes that write_raw later stores for the chunk, since the next chunk is
// placed by it.
uint64_t chunk_size(const Chunk& p) {
  switch (p.kind) {
    case Chunk::kBlob: return p.data.size();
    case Chunk::kDirectory: return TiffWriter::size_of(p.ifd);
    case Chunk::kFiller: return p.filler;
  }
  return 0;
}

JpegParams preview_jpeg(const RawRecipe& r, const PreviewParams& p, size_t slot) {
  JpegParams s;
  s.width = p.width;
  s.height = p.height;
  s.progressive = r.progressive;
  // Adding the slot gives each preview its own pixels, so streams of equal size can still be told
  // apart by hash.
  s.seed = r.seed + static_cast<uint32_t>(slot);
  s.exif_orientations = p.exif_orientations;
  return s;
}

// A recipe's own list replaces the defaults as a whole; the two are not merged.
std::vector<PreviewParams> previews_or(const RawRecipe& r, std::vector<PreviewParams> defaults) {
  if (r.previews.empty()) return defaults;
  return r.previews;
}

// IFD0 entries every TIFF-based layout shares.
void camera_entries(const RawRecipe& r, const TiffWriter& w, std::vector<IfdEntry>& e) {
  e.push_back(w.ascii(271, r.make));
  e.push_back(w.ascii(272, r.model));
  e.push_back(w.ascii(306, r.date_time));
  // Orientation 0 leaves the entry out. LONG and SHORT are both possible, so that readers can be
  // tried on either type.
  if (r.container_orientation != 0)
    e.push_back(r.container_orientation_type == kLong ? w.longs(274, {r.container_orientation})
                                                      : w.shorts(274, {r.container_orientation}));
}

// Describes an uncompressed RGB image stored as a single strip: the rows per strip equal the
// height, and strip and bytes give its offset and length.
void uncompressed_rgb(const TiffWriter& w, std::vector<IfdEntry>& e, uint32_t width, uint32_t height,
                      uint32_t strip, uint32_t bytes, uint32_t subfile) {
  e.push_back(w.longs(254, {subfile}));
  e.push_back(w.longs(256, {width}));
  e.push_back(w.longs(257, {height}));
  e.push_back(w.shorts(258, {8, 8, 8}));
  e.push_back(w.shorts(259, {1}));
  e.push_back(w.shorts(262, {2}));
  e.push_back(w.longs(273, {strip}));
  e.push_back(w.shorts(277, {3}));
  e.push_back(w.longs(278, {height}));
  e.push_back(w.longs(279, {bytes}));
  e.push_back(w.shorts(284, {1}));
}

// The size is fixed at 6000 x 4000 and does not follow the filler. At 14 bits that would be
// 42,000,000 bytes, while the length entry states the amount the recipe asked for.
void raw_entries(const TiffWriter& w, std::vector<IfdEntry>& e, uint32_t strip, uint64_t bytes, uint32_t compression) {
  e.push_back(w.longs(254, {0}));
  e.push_back(w.longs(256, {6000}));
  e.push_back(w.longs(257, {4000}));
  e.push_back(w.shorts(258, {14}));
  e.push_back(w.shorts(259, {compression}));
  e.push_back(w.shorts(262, {32803}));
  e.push_back(w.longs(273, {strip}));
  e.push_back(w.shorts(277, {1}));
  e.push_back(w.longs(278, {4000}));
  e.push_back(w.longs(279, {static_cast<uint32_t>(bytes)}));
}

// Uses a fixed seed, so the embedded RGB thumbnail stays the same whatever seed the recipe has.
// Despite its name the picture is colored.
Bytes gray_rgb(uint32_t w, uint32_t h) { return test_pixels_rgb(w, h, 7); }

// Applies the directory faults that every TIFF layout supports.
struct TiffFaults {
  std::vector<size_t> chain;      // IFD0 and its next links, in order
  size_t first_preview_dir = SIZE_MAX;
  size_t first_preview_len_tag = 0;  // 514 or 279
  size_t first_preview_blob = SIZE_MAX;
  size_t subifd_dir = SIZE_MAX;      // directory holding the SubIFDs entry
};

// Runs after the builder has filled its directories, in both passes. Each change must add the same
// number of bytes in the two passes, even though offsets are still 0 in the first.
void apply_faults(const RawRecipe& r, Assembler& a, const TiffFaults& f, const std::vector<size_t>& extra_chain) {
  const TiffWriter& w = a.w();
  std::vector<size_t> chain = f.chain;
  chain.insert(chain.end(), extra_chain.begin(), extra_chain.end());
  // Links each directory to the next, with the extra ones behind the layout's own: {ifd0, ifd1}
  // plus two extras gives ifd0, ifd1, extra 0, extra 1.
  for (size_t i = 0; i + 1 < chain.size(); ++i) a.dir(chain[i]).next = a.off(chain[i + 1]);
  if (!chain.empty()) {
    Ifd& last = a.dir(chain.back());
    // Turns the end of the chain into a loop, either onto the last directory itself or back to the
    // first. With a single directory both give the same link. Any other text leaves the chain
    // ending normally.
    if (r.next_link == "self") last.next = a.off(chain.back());
    if (r.next_link == "back") last.next = a.off(chain.front());
  }
  // Pads the list of sub-directories up to the requested count by repeating its last offset. Two
  // offsets x and y with a count of 5 become x, y, y, y, y; a list that is already long enough
  // keeps its length.
  if (r.subifd_array != 0 && f.subifd_dir != SIZE_MAX) {
    for (auto& e : a.dir(f.subifd_dir).entries) {
      if (e.tag != 330) continue;
      std::vector<uint32_t> v;
      for (uint32_t i = 0; i < e.count; ++i) {
        const uint8_t* p = e.data.data() + i * 4;
        // The entry already holds its values in the writer's byte order, so they are decoded the
        // same way before being encoded again.
        v.push_back(w.big_endian() ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                   : (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24));
      }
      while (v.size() < r.subifd_array) v.push_back(v.empty() ? 0 : v.back());
      e = w.longs(330, v);
    }
  }
  if (f.first_preview_dir != SIZE_MAX) {
    Ifd& d = a.dir(f.first_preview_dir);
    if (r.range_past_end) {
      for (auto& e : d.entries)
        if (e.tag == f.first_preview_len_tag) {
          const uint64_t at = a.off(f.first_preview_blob);
          // The stated length runs 4096 bytes past the end of the file. With a size of 10,000,000
          // and the preview at 2,000,000 it becomes 8,004,096. In the first pass both numbers are
          // 0 and the value is 4096, which takes the same space.
          e = w.longs(e.tag, {static_cast<uint32_t>(a.total() > at ? a.total() - at + 4096 : 4096)});
        }
    }
    if (r.huge_directory) {
      // Fills the directory up to 4097 entries. The filler tags run from 60000 plus the starting
      // count to 64096, so they fit 16 bits and do not repeat.
      for (uint32_t i = static_cast<uint32_t>(d.entries.size()); i < 4097; ++i) {
        const uint8_t b = 0;
        d.entries.push_back(w.bytes(static_cast<uint16_t>(60000 + i % 5000), kByte, std::span<const uint8_t>(&b, 1)));
      }
    }
  }
}

using Build = std::function<void(const RawRecipe&, Assembler&)>;

// Reserves a chain of empty directories (the ifd_chain fault).
std::vector<size_t> reserve_chain(const RawRecipe& r, Assembler& a) {
  std::vector<size_t> ids;
  for (uint32_t i = 0; i < r.ifd_chain; ++i) {
    size_t id = a.reserve();
    a.directory(id, Ifd{{a.w().longs(256, {1})}, 0});
    ids.push_back(id);
  }
  return ids;
}

// Reserves its chunk right away, so the place of the call among the other reserve() calls decides
// where the directory lands.
size_t exif_dir(const RawRecipe& r, Assembler& a) {
  size_t id = a.reserve();
  a.directory(id, Ifd{{a.w().ascii(36867, r.date_time_original)}, 0});
  return id;
}

// Puts an RGB thumbnail in IFD0 and hangs the raw data and the JPEG previews below it as
// sub-directories. The directories come first in the file, then thumbnail, previews and raw
// filler.
void build_dng(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{6000, 4000, {}}});
  size_t hdr = a.reserve(), ifd0 = a.reserve(), exif = exif_dir(r, a), raw_dir = a.reserve();
  std::vector<size_t> pdirs;
  for (size_t i = 0; i < previews.size(); ++i) pdirs.push_back(a.reserve());
  auto chain = reserve_chain(r, a);
  size_t thumb = a.reserve();
  std::vector<size_t> jpegs;
  for (size_t i = 0; i < previews.size(); ++i) jpegs.push_back(a.reserve());
  size_t raw = a.reserve();

  a.blob(hdr, w.header(a.off(ifd0)));
  Bytes rgb = gray_rgb(256, 171);
  // The length is taken before the move empties the buffer: 256 * 171 * 3 = 131,328.
  const uint32_t rgb_len = static_cast<uint32_t>(rgb.size());
  a.blob(thumb, std::move(rgb));
  // The raw directory takes place 0 in the list, so preview i is SubIFD i + 1, as its stream note
  // says.
  std::vector<uint32_t> subs{a.off(raw_dir)};
  for (size_t i = 0; i < previews.size(); ++i) {
    JpegParams s = preview_jpeg(r, previews[i], i);
    Bytes j = make_jpeg(s);
    const uint32_t len = static_cast<uint32_t>(j.size());
    a.blob(jpegs[i], std::move(j));
    a.stream(jpegs[i], "preview" + std::to_string(i), s, "SubIFD " + std::to_string(i + 1) + " 273/279");
    std::vector<IfdEntry> e;
    e.push_back(w.longs(254, {1}));
    e.push_back(w.longs(256, {previews[i].width}));
    e.push_back(w.longs(257, {previews[i].height}));
    e.push_back(w.shorts(258, {8, 8, 8}));
    e.push_back(w.shorts(259, {7}));
    e.push_back(w.shorts(262, {6}));
    e.push_back(w.longs(273, {a.off(jpegs[i])}));
    e.push_back(w.shorts(277, {3}));
    e.push_back(w.longs(278, {previews[i].height}));
    e.push_back(w.longs(279, {len}));
    e.push_back(w.shorts(284, {1}));
    a.directory(pdirs[i], Ifd{std::move(e), 0});
    subs.push_back(a.off(pdirs[i]));
  }
  std::vector<IfdEntry> e0;
  uncompressed_rgb(w, e0, 256, 171, a.off(thumb), rgb_len, 1);
  camera_entries(r, w, e0);
  e0.push_back(w.longs(330, subs));
  e0.push_back(w.longs(34665, {a.off(exif)}));
  const uint8_t ver[4] = {1, 4, 0, 0}, back[4] = {1, 1, 0, 0};
  e0.push_back(w.bytes(50706, kByte, ver));
  e0.push_back(w.bytes(50707, kByte, back));
  e0.push_back(w.ascii(50708, r.make + " " + r.model));
  a.directory(ifd0, Ifd{std::move(e0), 0});
  std::vector<IfdEntry> er;
  raw_entries(w, er, a.off(raw), r.raw_bytes, 1);
  a.directory(raw_dir, Ifd{std::move(er), 0});
  a.filler(raw, r.raw_bytes);
  TiffFaults f;
  f.chain = {ifd0};
  f.subifd_dir = ifd0;
  // The first preview is the one whose range and directory get broken; its length sits in entry
  // 279 here.
  if (!previews.empty()) {
    f.first_preview_dir = pdirs[0];
    f.first_preview_len_tag = 279;
    f.first_preview_blob = jpegs[0];
  }
  apply_faults(r, a, f, chain);
}

// Like the DNG layout, but previews are referenced by 513/514 and listed before the raw directory,
// so preview i is SubIFD i.
void build_nef(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{6000, 4000, {}}});
  size_t hdr = a.reserve(), ifd0 = a.reserve(), exif = exif_dir(r, a);
  std::vector<size_t> pdirs;
  for (size_t i = 0; i < previews.size(); ++i) pdirs.push_back(a.reserve());
  size_t raw_dir = a.reserve();
  auto chain = reserve_chain(r, a);
  size_t thumb = a.reserve();
  std::vector<size_t> jpegs;
  // Reserving the filler before or after the previews is all it takes to move them. With the
  // filler first, a reader has to seek far into the file to reach a preview.
  size_t raw = r.previews_after_raw ? a.reserve() : 0;
  for (size_t i = 0; i < previews.size(); ++i) jpegs.push_back(a.reserve());
  if (!r.previews_after_raw) raw = a.reserve();

  a.blob(hdr, w.header(a.off(ifd0)));
  Bytes rgb = gray_rgb(160, 120);
  const uint32_t rgb_len = static_cast<uint32_t>(rgb.size());
  a.blob(thumb, std::move(rgb));
  std::vector<uint32_t> subs;
  for (size_t i = 0; i < previews.size(); ++i) {
    JpegParams s = preview_jpeg(r, previews[i], i);
    Bytes j = make_jpeg(s);
    const uint32_t len = static_cast<uint32_t>(j.size());
    a.blob(jpegs[i], std::move(j));
    a.stream(jpegs[i], "preview" + std::to_string(i), s, "SubIFD " + std::to_string(i) + " 513/514");
    std::vector<IfdEntry> e;
    e.push_back(w.longs(254, {1}));
    e.push_back(w.shorts(259, {6}));
    e.push_back(w.longs(513, {a.off(jpegs[i])}));
    e.push_back(w.longs(514, {len}));
    e.push_back(w.shorts(531, {2}));
    a.directory(pdirs[i], Ifd{std::move(e), 0});
    subs.push_back(a.off(pdirs[i]));
  }
  // Added last so that the preview numbers start at 0.
  subs.push_back(a.off(raw_dir));
  std::vector<IfdEntry> e0;
  uncompressed_rgb(w, e0, 160, 120, a.off(thumb), rgb_len, 1);
  camera_entries(r, w, e0);
  e0.push_back(w.longs(330, subs));
  e0.push_back(w.longs(34665, {a.off(exif)}));
  a.directory(ifd0, Ifd{std::move(e0), 0});
  std::vector<IfdEntry> er;
  raw_entries(w, er, a.off(raw), r.raw_bytes, 1);
  a.directory(raw_dir, Ifd{std::move(er), 0});
  a.filler(raw, r.raw_bytes);
  TiffFaults f;
  f.chain = {ifd0};
  f.subifd_dir = ifd0;
  if (!previews.empty()) {
    f.first_preview_dir = pdirs[0];
    f.first_preview_len_tag = 514;
    f.first_preview_blob = jpegs[0];
  }
  apply_faults(r, a, f, chain);
}

// Uses a chain of four directories instead of sub-directories: full JPEG, thumbnail JPEG, small
// RGB image and raw data. Exactly the first two previews are used. As there is no sub-directory
// list, the subifd_array setting has no effect here.
void build_cr2(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{6000, 4000, {}}, {160, 120, {}}});
  if (previews.size() < 2) throw std::invalid_argument("cr2 needs two previews (IFD0 full, IFD1 thumbnail)");
  size_t hdr = a.reserve(), ifd0 = a.reserve(), ifd1 = a.reserve(), ifd2 = a.reserve(), ifd3 = a.reserve(),
         exif = exif_dir(r, a);
  auto chain = reserve_chain(r, a);
  size_t thumb_jpeg = a.reserve(), small_rgb = a.reserve(), full = a.reserve(), raw = a.reserve();

  Bytes h = w.header(a.off(ifd0));
  // The header grows to 16 bytes: a marker and version at 8 to 11, then at 12 the offset of the
  // raw directory, so a reader can go there without following the chain.
  h.resize(16);
  h[8] = 'C'; h[9] = 'R'; h[10] = 2; h[11] = 0;
  w.put32(h.data() + 12, a.off(ifd3));
  a.blob(hdr, std::move(h));

  JpegParams s0 = preview_jpeg(r, previews[0], 0), s1 = preview_jpeg(r, previews[1], 1);
  Bytes j0 = make_jpeg(s0), j1 = make_jpeg(s1);
  const uint32_t l0 = static_cast<uint32_t>(j0.size()), l1 = static_cast<uint32_t>(j1.size());
  a.blob(full, std::move(j0));
  // The thumbnail is stored ahead of the full image, although its note comes second. Notes follow
  // preview order, chunks follow reserve order.
  a.blob(thumb_jpeg, std::move(j1));
  a.stream(full, "preview0", s0, "IFD0 273/279");
  a.stream(thumb_jpeg, "preview1", s1, "IFD1 513/514");
  Bytes rgb = gray_rgb(384, 256);
  const uint32_t rgb_len = static_cast<uint32_t>(rgb.size());
  a.blob(small_rgb, std::move(rgb));

  std::vector<IfdEntry> e0;
  e0.push_back(w.longs(256, {previews[0].width}));
  e0.push_back(w.longs(257, {previews[0].height}));
  e0.push_back(w.shorts(258, {8, 8, 8}));
  e0.push_back(w.shorts(259, {6}));
  e0.push_back(w.longs(273, {a.off(full)}));
  e0.push_back(w.longs(279, {l0}));
  camera_entries(r, w, e0);
  e0.push_back(w.longs(34665, {a.off(exif)}));
  a.directory(ifd0, Ifd{std::move(e0), 0});
  a.directory(ifd1, Ifd{{w.shorts(259, {6}), w.longs(513, {a.off(thumb_jpeg)}), w.longs(514, {l1})}, 0});
  std::vector<IfdEntry> e2;
  uncompressed_rgb(w, e2, 384, 256, a.off(small_rgb), rgb_len, 1);
  a.directory(ifd2, Ifd{std::move(e2), 0});
  std::vector<IfdEntry> e3;
  e3.push_back(w.shorts(259, {6}));
  e3.push_back(w.longs(273, {a.off(raw)}));
  e3.push_back(w.longs(279, {static_cast<uint32_t>(r.raw_bytes)}));
  a.directory(ifd3, Ifd{std::move(e3), 0});
  a.filler(raw, r.raw_bytes);
  TiffFaults f;
  f.chain = {ifd0, ifd1, ifd2, ifd3};
  f.first_preview_dir = ifd0;
  f.first_preview_len_tag = 279;
  f.first_preview_blob = full;
  apply_faults(r, a, f, chain);
}

// IFD0 refers to the larger preview and IFD1 to the thumbnail, both through 513/514; the raw data
// hangs below IFD0 as the only sub-directory. Further previews in the recipe are not used.
void build_arw(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{1616, 1080, {}}, {160, 120, {}}});
  if (previews.size() < 2) throw std::invalid_argument("arw needs two previews (IFD0 preview, IFD1 thumbnail)");
  size_t hdr = a.reserve(), ifd0 = a.reserve(), ifd1 = a.reserve(), raw_dir = a.reserve(), exif = exif_dir(r, a);
  auto chain = reserve_chain(r, a);
  size_t pj = a.reserve(), tj = a.reserve(), raw = a.reserve();
  a.blob(hdr, w.header(a.off(ifd0)));
  JpegParams s0 = preview_jpeg(r, previews[0], 0), s1 = preview_jpeg(r, previews[1], 1);
  Bytes j0 = make_jpeg(s0), j1 = make_jpeg(s1);
  const uint32_t l0 = static_cast<uint32_t>(j0.size()), l1 = static_cast<uint32_t>(j1.size());
  a.blob(pj, std::move(j0));
  a.blob(tj, std::move(j1));
  a.stream(pj, "preview0", s0, "IFD0 513/514");
  a.stream(tj, "preview1", s1, "IFD1 513/514");
  std::vector<IfdEntry> e0;
  e0.push_back(w.longs(254, {1}));
  e0.push_back(w.shorts(259, {6}));
  camera_entries(r, w, e0);
  e0.push_back(w.longs(330, {a.off(raw_dir)}));
  e0.push_back(w.longs(513, {a.off(pj)}));
  e0.push_back(w.longs(514, {l0}));
  e0.push_back(w.longs(34665, {a.off(exif)}));
  a.directory(ifd0, Ifd{std::move(e0), 0});
  a.directory(ifd1, Ifd{{w.longs(254, {1}), w.shorts(259, {6}), w.longs(513, {a.off(tj)}), w.longs(514, {l1})}, 0});
  std::vector<IfdEntry> er;
  raw_entries(w, er, a.off(raw), r.raw_bytes, 32767);
  a.directory(raw_dir, Ifd{std::move(er), 0});
  a.filler(raw, r.raw_bytes);
  // IFD0 is at once the chain's start, the holder of the sub-directory list and the first
  // preview's directory, so several faults can meet in it.
  TiffFaults f;
  f.chain = {ifd0, ifd1};
  f.subifd_dir = ifd0;
  f.first_preview_dir = ifd0;
  f.first_preview_len_tag = 514;
  f.first_preview_blob = pj;
  apply_faults(r, a, f, chain);
}

// TIFF-like directories under a private magic: IIRO (orf) and IIU (rw2).
void build_orf(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{160, 120, {}}, {1600, 1200, {}}});
  size_t hdr = a.reserve(), ifd0 = a.reserve(), exif = exif_dir(r, a);
  std::vector<size_t> dirs, jpegs;
  for (size_t i = 0; i < previews.size(); ++i) dirs.push_back(a.reserve());
  for (size_t i = 0; i < previews.size(); ++i) jpegs.push_back(a.reserve());
  size_t raw = a.reserve();
  a.blob(hdr, w.header(a.off(ifd0), 0x4F52));
  std::vector<IfdEntry> e0;
  raw_entries(w, e0, a.off(raw), r.raw_bytes, 1);
  camera_entries(r, w, e0);
  e0.push_back(w.longs(34665, {a.off(exif)}));
  a.directory(ifd0, Ifd{std::move(e0), dirs.empty() ? 0u : a.off(dirs[0])});
  for (size_t i = 0; i < previews.size(); ++i) {
    JpegParams s = preview_jpeg(r, previews[i], i);
    Bytes j = make_jpeg(s);
    const uint32_t len = static_cast<uint32_t>(j.size());
    a.blob(jpegs[i], std::move(j));
    a.stream(jpegs[i], "preview" + std::to_string(i), s, "IFD" + std::to_string(i + 1) + " 513/514");
    // Each directory points to the next, and the last has link 0, which ends the chain.
    a.directory(dirs[i], Ifd{{w.shorts(259, {6}), w.longs(513, {a.off(jpegs[i])}), w.longs(514, {len})},
                             i + 1 < previews.size() ? a.off(dirs[i + 1]) : 0u});
  }
  a.filler(raw, r.raw_bytes);
}

// Keeps the whole JPEG previews as values of IFD0 entries, with tag 46 for the first, 47 for the
// second and so on. There are no preview directories, and apply_faults is not called.
void build_rw2(const RawRecipe& r, Assembler& a) {
  const TiffWriter& w = a.w();
  auto previews = previews_or(r, {{1920, 1440, {}}});
  size_t hdr = a.reserve(), ifd0 = a.reserve();
  std::vector<size_t> jpegs;
  for (size_t i = 0; i < previews.size(); ++i) jpegs.push_back(a.reserve());
  size_t raw = a.reserve();
  a.blob(hdr, w.header(a.off(ifd0), 0x55));
  std::vector<IfdEntry> e0;
  const uint8_t ver[4] = {'0', '3', '4', '0'};
  e0.push_back(w.bytes(1, kUndefined, ver));
  e0.push_back(w.shorts(2, {6000}));
  e0.push_back(w.shorts(3, {4000}));
  // As the cameras write it: make and model in IFD0, the capture time only in the
  // JPEG's EXIF.
  e0.push_back(w.ascii(271, r.make));
  e0.push_back(w.ascii(272, r.model));
  if (r.container_orientation != 0)
    e0.push_back(r.container_orientation_type == kLong ? w.longs(274, {r.container_orientation})
                                                      : w.shorts(274, {r.container_orientation}));
  e0.push_back(w.longs(280, {a.off(raw)}));
  for (size_t i = 0; i < previews.size(); ++i) {
    JpegParams s = preview_jpeg(r, previews[i], i);
    // Only the first preview carries the camera data. It changes the JPEG's bytes, so it has to be
    // set before encoding and also be part of the params given to stream().
    if (i == 0) {
      s.make = r.make;
      s.model = r.model;
      s.date_time = r.date_time_original;
    }
    Bytes j = make_jpeg(s);
    // Built by hand because the value is a separate chunk: the count is the JPEG's size and the
    // offset that of its blob, while the entry's own data stays empty. The size must be read
    // before j is moved below.
    IfdEntry e{static_cast<uint16_t>(46 + i), kUndefined, static_cast<uint32_t>(j.size()), {}, a.off(jpegs[i])};
    e0.push_back(std::move(e));
    a.blob(jpegs[i], std::move(j));
    a.stream(jpegs[i], "preview" + std::to_string(i), s, "IFD0 tag " + std::to_string(46 + i));
  }
  a.directory(ifd0, Ifd{std::move(e0), 0});
  a.filler(raw, r.raw_bytes);
}

// Writes a fixed 160-byte header, one JPEG and the filler, without TIFF directories around them.
// Only the first preview is used.
void build_raf(const RawRecipe& r, Assembler& a) {
  auto previews = previews_or(r, {{1920, 1280, {}}});
  if (previews.empty()) throw std::invalid_argument("raf needs a preview");
  size_t hdr = a.reserve(), jpeg = a.reserve(), raw = a.reserve();
  JpegParams s = preview_jpeg(r, previews[0], 0);
  // The header has no place for an orientation, so the container's value goes into the JPEG unless
  // the preview brings its own.
  if (s.exif_orientations.empty() && r.container_orientation != 0) s.exif_orientations = {r.container_orientation};
  s.make = r.make;
  s.model = r.model;
  s.date_time = r.date_time_original;
  Bytes j = make_jpeg(s);
  const uint32_t len = static_cast<uint32_t>(j.size());
  Bytes h(160, 0);
  std::memcpy(h.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  // At most 31 bytes of the model are copied. They end at 28 + 31 = 59, so byte 59 stays 0 and
  // separates the name from the text at 60.
  std::memcpy(h.data() + 28, r.model.data(), std::min<size_t>(r.model.size(), 31));
  std::memcpy(h.data() + 60, "0100", 4);
  // The header's numbers are big-endian whatever byte order the recipe asks for, so a writer of
  // its own is used.
  TiffWriter be(true);
  be.put32(h.data() + 84, a.off(jpeg));
  be.put32(h.data() + 88, len);
  be.put32(h.data() + 92, a.off(raw));
  be.put32(h.data() + 96, 0);
  be.put32(h.data() + 100, a.off(raw));
  be.put32(h.data() + 104, static_cast<uint32_t>(r.raw_bytes));
  a.blob(hdr, std::move(h));
  a.blob(jpeg, std::move(j));
  a.stream(jpeg, "preview0", s, "RAF header 84/88");
  a.filler(raw, r.raw_bytes);
}

const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
const uint8_t kPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                  0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
// Keeps the low 16 bits and drops the rest, which be32 relies on to put a number together from two
// halves.
void be16(Bytes& out, uint32_t v) { out.push_back(uint8_t(v >> 8)); out.push_back(uint8_t(v)); }
void be32(Bytes& out, uint32_t v) { be16(out, v >> 16); be16(out, v & 0xFFFF); }

// ftyp, moov (metadata uuid with CMT1, CMT2, CMT4, THMB), the PRVW uuid, then mdat.
void build_cr3(const RawRecipe& r, Assembler& a) {
  auto previews = previews_or(r, {{160, 120, {}}, {1620, 1080, {}}, {6000, 4000, {}}});
  if (previews.size() < 3) throw std::invalid_argument("cr3 needs three previews (THMB, PRVW, mdat)");
  size_t head = a.reserve(), main = a.reserve(), raw = a.reserve();
  // The TIFF blocks inside the boxes are little-endian here, independent of the recipe's byte
  // order.
  TiffWriter w(false);
  JpegParams st = preview_jpeg(r, previews[0], 0), sp = preview_jpeg(r, previews[1], 1), sm = preview_jpeg(r, previews[2], 2);
  Bytes thmb = make_jpeg(st), prvw = make_jpeg(sp), mainj = make_jpeg(sm);

  Bytes ftyp_p = {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  Bytes ftyp = box("ftyp", ftyp_p);

  std::vector<IfdEntry> c1;
  camera_entries(r, w, c1);
  Bytes cmt1 = box("CMT1", tiff_block(w, std::move(c1)));
  Bytes cmt2 = box("CMT2", tiff_block(w, {w.ascii(36867, r.date_time_original), w.rational(33434, 1, 250)}));
  const uint8_t gpsver[4] = {2, 3, 0, 0};
  Bytes cmt4 = box("CMT4", tiff_block(w, {w.bytes(0, kByte, gpsver)}));
  const std::string cncv_text = "CanonCR3_001/00.09.00/00.00.00";
  Bytes cncv = box("CNCV", Bytes(cncv_text.begin(), cncv_text.end()));
  Bytes thmb_p;
  be32(thmb_p, 0);  // version, flags
  be16(thmb_p, previews[0].width);
  be16(thmb_p, previews[0].height);
  be32(thmb_p, static_cast<uint32_t>(thmb.size()));
  be16(thmb_p, 1);
  be16(thmb_p, 0);
  // Taken before the JPEG is appended: an 8-byte box header plus 16 bytes of fields puts the
  // picture at 24 within its box.
  const size_t thmb_jpeg_in_box = 8 + thmb_p.size();
  append(thmb_p, thmb);
  Bytes thmb_box = box("THMB", thmb_p);

  Bytes meta;  // payload of the metadata uuid box after the uuid
  append(meta, cncv);
  append(meta, cmt1);
  append(meta, cmt2);
  append(meta, cmt4);
  // Distance from the start of the metadata to the THMB box. It depends on the boxes appended so
  // far, so it has to be read exactly here.
  const size_t thmb_in_meta = meta.size();
  append(meta, thmb_box);
  Bytes meta_box = uuid_box(kCanonUuid, meta);
  Bytes mvhd_p(100, 0);
  Bytes mvhd = box("mvhd", mvhd_p);
  Bytes moov_p;
  // The metadata box must stay first in moov, because the thumbnail's offset below counts nothing
  // in front of it.
  append(moov_p, meta_box);
  append(moov_p, mvhd);
  Bytes moov = box("moov", moov_p);

  Bytes prvw_p;
  be32(prvw_p, 0);
  be16(prvw_p, 1);
  be16(prvw_p, previews[1].width);
  be16(prvw_p, previews[1].height);
  be16(prvw_p, 1);
  be32(prvw_p, static_cast<uint32_t>(prvw.size()));
  const size_t prvw_jpeg_in_box = 8 + prvw_p.size();
  append(prvw_p, prvw);
  Bytes prvw_box = box("PRVW", prvw_p);
  Bytes outer_p = {0, 0, 0, 0, 0, 0, 0, 1};
  // Box header, uuid and the 8 bytes already in outer_p: 8 + 16 + 8 = 32. With the 24 bytes inside
  // PRVW, the JPEG starts 56 bytes after outer_at.
  const size_t prvw_in_outer = 8 + 16 + outer_p.size();
  append(outer_p, prvw_box);
  Bytes outer = uuid_box(kPreviewUuid, outer_p);

  Bytes file;
  append(file, ftyp);
  const uint64_t moov_at = file.size();
  append(file, moov);
  const uint64_t outer_at = file.size();
  append(file, outer);
  // Counts the mdat header, the full-size JPEG and the filler. The size field has 32 bits, hence
  // the limit below.
  const uint64_t mdat_size = 8 + mainj.size() + r.raw_bytes;
  if (mdat_size > 0xFFFFFFFFull) throw std::invalid_argument("cr3 mdat too large");
  be32(file, static_cast<uint32_t>(mdat_size));
  file.insert(file.end(), {'m', 'd', 'a', 't'});

  // Adds up the way down: the moov header, the uuid box header and its 16-byte uuid, then the
  // place in the metadata and in THMB. With moov at 24 this is 56 + thmb_in_meta + 24.
  const uint64_t thmb_at = moov_at + 8 + 8 + 16 + thmb_in_meta + thmb_jpeg_in_box;
  const uint64_t prvw_at = outer_at + prvw_in_outer + prvw_jpeg_in_box;
  a.blob(head, std::move(file));
  a.blob(main, std::move(mainj));
  a.filler(raw, r.raw_bytes);
  // Both JPEGs lie inside the head chunk, so they have no id of their own. The head is the first
  // chunk and starts at 0, so positions in it are also file offsets.
  a.stream_at(thmb_at, "thmb", st, "moov/uuid/THMB");
  a.stream_at(prvw_at, "prvw", sp, "uuid/PRVW");
  a.stream(main, "mdat", sm, "mdat");
}

const std::vector<std::pair<std::string, Build>>& builders() {
  // A new layout becomes available by adding it here; raw_layouts lists the names in this order.
  static const std::vector<std::pair<std::string, Build>> b = {
      {"dng", build_dng}, {"nef", build_nef}, {"cr2", build_cr2}, {"arw", build_arw},
      {"orf", build_orf}, {"rw2", build_rw2}, {"raf", build_raf}, {"cr3", build_cr3},
  };
  return b;
}

// Used only when the recipe does not choose a byte order.
bool default_big_endian(const std::string& layout) { return layout == "nef" || layout == "raf"; }

void write_all(int fd, const uint8_t* p, size_t n, uint64_t at) {
  while (n > 0) {
    // pwrite may store less than asked or be interrupted by a signal, so the loop moves on by what
    // was written and tries again after EINTR.
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "pwrite");
    }
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
}

void write_filler(int fd, uint64_t at, uint64_t size, const std::string& mode, uint32_t seed) {
  // Sparse filler writes nothing: write_raw has already set the file's size, so the range reads as
  // zeros without its data being stored.
  if (mode == "sparse" || size == 0) return;
  std::vector<uint64_t> buf(1 << 17);  // 1 MiB
  // The two halves of the constant differ, while the seed is mixed into both alike, so the state
  // cannot become 0. From 0 the shifts below would yield only zeros.
  uint64_t state = 0x2545F4914F6CDD1Dull ^ (uint64_t{seed} << 32 | seed);
  if (mode == "zeros") std::fill(buf.begin(), buf.end(), 0);
  while (size > 0) {
    // New values for each block, so random filler does not repeat every 1 MiB. The same seed and
    // size give the same bytes on one machine.
    if (mode == "random") {
      for (auto& v : buf) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        v = state * 0x2545F4914F6CDD1Dull;
      }
    }
    // The last block may be shorter: 2.5 MiB is written as 1, 1 and 0.5 MiB.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size() * 8));
    write_all(fd, reinterpret_cast<const uint8_t*>(buf.data()), n, at);
    at += n;
    size -= n;
  }
}

}  // namespace

const std::vector<std::string>& raw_layouts() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [name, fn] : builders()) n.push_back(name);
    return n;
  }();
  return names;
}

// Checks the recipe, lays the file out, writes it and describes it. A recipe that names a sensor
// is handed to write_sensor_dng instead, before its layout or filler is looked at.
Manifest write_raw(const RawRecipe& r, const fs::path& path) {
  if (!r.sensor.empty()) return write_sensor_dng(r, path);
  const Build* build = nullptr;
  for (const auto& [name, fn] : builders())
    if (name == r.layout) build = &fn;
  if (!build) throw std::invalid_argument("unknown layout: " + r.layout);
  if (r.filler != "sparse" && r.filler != "zeros" && r.filler != "random")
    throw std::invalid_argument("unknown filler: " + r.filler);
  const bool be = r.big_endian.value_or(default_big_endian(r.layout));
  TiffWriter w(be);

  // Pass 1 measures, pass 2 writes with the offsets pass 1 fixed.
  std::vector<uint64_t> offsets;
  uint64_t total = 0;
  std::vector<Chunk> chunks;
  std::vector<Assembler::Noted> streams;
  std::vector<uint64_t> sizes1;
  for (int pass = 0; pass < 2; ++pass) {
    Assembler a(w, offsets, total);
    (*build)(r, a);
    // Adds a JPEG that no directory or header mentions. It comes after the builder's chunks, so
    // its offset must lie behind all of them.
    if (r.unreferenced_offset) {
      size_t id = a.reserve();
      JpegParams s;
      s.width = r.unreferenced.width;
      s.height = r.unreferenced.height;
      s.exif_orientations = r.unreferenced.exif_orientations;
      // Keeps its pixels apart from those of the numbered previews, which use the seed plus their
      // slot.
      s.seed = r.seed + 99;
      s.progressive = r.progressive;
      a.blob(id, make_jpeg(s), r.unreferenced_offset);
      a.stream(id, "unreferenced", s, "unreferenced");
    }
    std::vector<uint64_t> next;
    uint64_t pos = 0;
    std::vector<uint64_t> sizes;
    for (const Chunk& p : a.chunks()) {
      if (p.fixed) {
        // Chunks are placed in order and never moved back, so an offset inside earlier data cannot
        // be met. A larger one leaves a gap.
        if (*p.fixed < pos) throw std::invalid_argument("fixed offset overlaps earlier data");
        pos = *p.fixed;
      }
      // Chunks start at even offsets. A chunk that would start at 1001 moves to 1002, and an odd
      // fixed offset is rounded up in the same way.
      pos = (pos + 1) & ~uint64_t{1};
      next.push_back(pos);
      sizes.push_back(chunk_size(p));
      pos += sizes.back();
    }
    // The offsets used in this pass came from the first pass's sizes. If a size changed, they
    // would point to the wrong places, so builders must not let sizes depend on offsets.
    if (pass == 1 && sizes != sizes1) throw std::logic_error("layout changed size between passes");
    sizes1 = sizes;
    // Replaced only after the builder is done, because the assembler reads this list by reference.
    offsets = next;
    total = pos;
    if (total > 0xFFFFFFFFull) throw std::invalid_argument("file larger than 4 GiB");
    chunks = std::move(a.chunks());
    streams = std::move(a.streams());
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  try {
    // Sets the full length first. Gaps between chunks and sparse filler are then never written and
    // read as zeros.
    if (::ftruncate(fd, static_cast<off_t>(total)) != 0)
      throw std::system_error(errno, std::generic_category(), "ftruncate");
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& p = chunks[i];
      if (p.kind == Chunk::kBlob) {
        write_all(fd, p.data.data(), p.data.size(), offsets[i]);
      } else if (p.kind == Chunk::kDirectory) {
        Bytes buf(TiffWriter::size_of(p.ifd));
        // The directory is written at position 0 of its own buffer, while its place in the file is
        // passed separately.
        w.write(buf, 0, p.ifd, offsets[i]);
        write_all(fd, buf.data(), buf.size(), offsets[i]);
      } else {
        // A filler seed of 0 counts as not set and falls back to the recipe's seed.
        write_filler(fd, offsets[i], p.filler, r.filler, r.filler_seed ? r.filler_seed : r.seed);
      }
    }
  } catch (...) {
    ::close(fd);
    // The descriptor is closed before the error moves on; the partly written file stays on disk.
    throw;
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");

  Manifest m;
  m.path = path.string();
  m.file_size = total;
  // These two layouts fix their own byte order, so the recipe's choice is not reported for them.
  m.byte_order = r.layout == "cr3" ? "II" : r.layout == "raf" ? "MM" : be ? "MM" : "II";
  m.container_orientation = r.container_orientation;
  m.container_orientation_type = r.container_orientation == 0 ? "" : (r.container_orientation_type == kLong ? "LONG" : "SHORT");
  for (const auto& n : streams) {
    // Same parameters as in the builder, so this gives the bytes that were embedded, usually from
    // the cache. Length and hash describe the real stream, even when range_past_end made the
    // directory state a longer one.
    Bytes j = make_jpeg(n.params);
    StreamInfo s;
    s.name = n.name;
    // Streams inside a larger chunk bring their own offset; for the others the chunk's start is
    // the stream's start.
    s.offset = n.at ? *n.at : offsets[n.id];
    s.length = j.size();
    s.width = n.params.width;
    s.height = n.params.height;
    s.orientation = expected_stream_orientation(n.params);
    s.sha256 = sha256_hex(j);
    s.referenced_from = n.ref;
    m.streams.push_back(std::move(s));
  }
  return m;
}

// Uses the ordered JSON type, so members appear in the order they are set here and the output
// stays easy to compare.
nlohmann::ordered_json Manifest::to_json() const {
  nlohmann::ordered_json j;
  j["path"] = path;
  j["file_size"] = file_size;
  j["byte_order"] = byte_order;
  j["container_orientation"] = container_orientation;
  j["container_orientation_type"] = container_orientation_type;
  j["streams"] = nlohmann::ordered_json::array();
  for (const auto& s : streams) {
    nlohmann::ordered_json e;
    e["name"] = s.name;
    e["offset"] = s.offset;
    e["length"] = s.length;
    e["width"] = s.width;
    e["height"] = s.height;
    e["orientation"] = s.orientation;
    e["sha256"] = s.sha256;
    e["referenced_from"] = s.referenced_from;
    j["streams"].push_back(e);
  }
  return j;
}

// Returns the first stream with exactly this size, or null. Equal sizes hide later streams, and
// the pointer is good only while the streams vector is unchanged.
const StreamInfo* Manifest::find(uint32_t width, uint32_t height) const {
  for (const auto& s : streams)
    if (s.width == width && s.height == height) return &s;
  return nullptr;
}

// Members left out keep the recipe's defaults, and an unknown name throws, so a typing error does
// not quietly yield an ordinary file. Layout and filler names are taken as they are and checked
// later in write_raw.
RawRecipe recipe_from_json(const nlohmann::json& j) {
  RawRecipe r;
  // Width and height are required and at() throws without them; orientations are optional. The
  // same reader serves the single unreferenced stream, which is wrapped in a one-element array for
  // it.
  auto previews = [](const nlohmann::json& a) {
    std::vector<PreviewParams> out;
    for (const auto& p : a) {
      PreviewParams s;
      s.width = p.at("width").get<uint32_t>();
      s.height = p.at("height").get<uint32_t>();
      if (p.contains("orientations")) s.exif_orientations = p.at("orientations").get<std::vector<uint32_t>>();
      out.push_back(s);
    }
    return out;
  };
  for (const auto& [k, v] : j.items()) {
    // Values of the two-way settings are compared with one word only: byte_order is big-endian for
    // "MM" and little-endian for any other text, and orientation_type is LONG for "LONG" and SHORT
    // otherwise.
    if (k == "layout") r.layout = v.get<std::string>();
    else if (k == "byte_order") r.big_endian = v.get<std::string>() == "MM";
    else if (k == "previews") r.previews = previews(v);
    else if (k == "orientation") r.container_orientation = v.get<uint32_t>();
    else if (k == "orientation_type") r.container_orientation_type = v.get<std::string>() == "LONG" ? kLong : kShort;
    else if (k == "progressive") r.progressive = v.get<bool>();
    else if (k == "previews_after_raw") r.previews_after_raw = v.get<bool>();
    else if (k == "filler") r.filler = v.get<std::string>();
    else if (k == "raw_bytes") r.raw_bytes = v.get<uint64_t>();
    else if (k == "seed") r.seed = v.get<uint32_t>();
    else if (k == "filler_seed") r.filler_seed = v.get<uint32_t>();
    else if (k == "make") r.make = v.get<std::string>();
    else if (k == "model") r.model = v.get<std::string>();
    else if (k == "date_time") r.date_time = v.get<std::string>();
    else if (k == "date_time_original") r.date_time_original = v.get<std::string>();
    else if (k == "next_link") r.next_link = v.get<std::string>();
    else if (k == "huge_directory") r.huge_directory = v.get<bool>();
    else if (k == "subifd_array") r.subifd_array = v.get<uint32_t>();
    else if (k == "ifd_chain") r.ifd_chain = v.get<uint32_t>();
    else if (k == "range_past_end") r.range_past_end = v.get<bool>();
    else if (k == "unreferenced_offset") r.unreferenced_offset = v.get<uint64_t>();
    else if (k == "unreferenced") r.unreferenced = previews(nlohmann::json::array({v})).at(0);
    else throw std::invalid_argument("unknown recipe member: " + k);
  }
  return r;
}

}  // namespace zs::fixtures
