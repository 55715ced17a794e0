// The EXIF reader: one byte source (memory or file range) under a container
// search and a TIFF directory walk.
#include "zs/imaging/exif_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "exif_search.hpp"
#include "zs/core/container/bmff_boxes.hpp"
#include "zs/core/container/chunks.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/container/raf_header.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "zs/imaging/formats.hpp"

namespace zs {

// A decoded field fills just one of these four lists, so the sum is its number of values. Text
// counts strings, not bytes: "ab\0cd\0" gives 2.
size_t ExifField::component_count() const {
  return ascii.size() + ints.size() + rationals.size() + reals.size();
}

// Signed and non-integer types give none, even for a positive value. Directory pointers of the IFD
// type pass, since read_ifd() stores them as long.
std::optional<uint32_t> ExifField::first_unsigned() const {
  if ((type == ExifType::byte || type == ExifType::short_ || type == ExifType::long_) && !ints.empty())
    return uint32_t(ints.front());
  return std::nullopt;
}

// The first match in reading order wins, and thumbnail fields never match. The pointer aims into
// fields, so it holds only while that vector is unchanged.
const ExifField* ExifData::get(uint16_t tag, ExifContext context) const {
  for (const auto& f : fields)
    if (f.tag == tag && f.context == context && f.image == ExifImage::primary) return &f;
  return nullptr;
}

// Ignores the context. read_ifd() stores a directory's own fields before those of its
// sub-directories, so a tag present in both is answered from the outer one.
const ExifField* ExifData::first_primary(uint16_t tag) const {
  for (const auto& f : fields)
    if (f.tag == tag && f.image == ExifImage::primary) return &f;
  return nullptr;
}

namespace {

// A directory that claims more entries than this is refused whole, while a value over the byte
// limits below only loses its own field.
constexpr size_t kMaxEntries = 4096;
constexpr uint64_t kMaxFieldBytes = 4u << 20;    // one value
constexpr uint64_t kMaxTotalBytes = 32u << 20;   // all values of one structure

// Memory or a file under one EXIF search, seen as the slice [base, base + length)
// being read: a byte source for the container readers, shared by its sub-slices.
class Source {
 public:
  using File = container::FileWindowSource<ExifReadFn>;
  using Under = std::variant<container::SpanSource, File>;

  static Source memory(std::span<const uint8_t> b) {
    return Source(std::make_shared<Under>(std::in_place_type<container::SpanSource>, b), 0, b.size());
  }
  static Source file(ExifReadFn read, uint64_t length) {
    return Source(std::make_shared<Under>(std::in_place_type<File>, std::move(read), 0, length, kWindow), 0, length);
  }
  // The new slice shares the underlying source and adds to the base: sub(100, n) followed by
  // sub(6, m) starts at byte 106 of the source. The caller must pass a range that lies inside this
  // slice.
  Source sub(uint64_t off, uint64_t len) const { return Source(under_, base_ + off, len); }

  uint64_t size() const { return length_; }
  uint64_t base() const { return base_; }
  const std::optional<container::ReadFault>& fault() const {
    return std::visit([](auto& u) -> const std::optional<container::ReadFault>& { return u.fault(); }, *under_);
  }
  // Positions count from the slice's start. The check against length_ comes first, so a sub-slice
  // can't read bytes of the file that lie beyond its own end.
  const uint8_t* view(uint64_t pos, uint64_t len) {
    if (!container::in_bounds(pos, len, length_)) return nullptr;
    return std::visit([&](auto& u) { return u.view(base_ + pos, len); }, *under_);
  }
  // Unlike view(), this shortens the request to what is left of the slice, and a position at or
  // past the end gives an empty span rather than a failure.
  std::span<const uint8_t> run(uint64_t pos, uint64_t max) {
    if (pos >= length_) return {};
    return std::visit([&](auto& u) { return u.run(base_ + pos, std::min(max, length_ - pos)); }, *under_);
  }
  bool read(uint64_t off, void* dst, size_t n) {
    // A read of nothing succeeds up to and including the end offset. This lets locate() take an
    // empty input and end with no result.
    if (n == 0) return container::in_bounds(off, 0, length_);
    const uint8_t* v = view(off, n);
    if (!v) return false;
    std::memcpy(dst, v, n);
    return true;
  }
  bool read_vec(uint64_t off, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    return read(off, out.data(), n);
  }

 private:
  static constexpr uint64_t kWindow = 8192;
  Source(std::shared_ptr<Under> u, uint64_t base, uint64_t length) : under_(std::move(u)), base_(base), length_(length) {}
  std::shared_ptr<Under> under_;
  uint64_t base_ = 0, length_ = 0;
};

// Works for one run(): the result is moved out at the end, and total_ adds up the value bytes of
// all directories, so the limit covers the structure as a whole.
class TiffParser {
 public:
  TiffParser(Source src, bool raw_marks) : src_(std::move(src)), raw_marks_(raw_marks) {}

  std::optional<ExifData> run() {
    auto h = tiff::Reader<Source>::header(src_, raw_marks_);
    if (!h) return std::nullopt;
    tiff::Reader<Source> reader(src_, h->first, UINT32_MAX);
    // The reader is a local of run(), so read_ifd() may be called only while run() is active.
    reader_ = &reader;
    le_ = h->first.le;
    data_.little_endian = le_;
    std::optional<uint64_t> next;
    // Only the main directory is required. If the thumbnail directory after it is broken, the
    // fields already read still stand.
    if (!read_ifd(h->second, ExifContext::tiff, ExifImage::primary, &next)) return std::nullopt;
    // A zero link ends the chain. The null last argument means that the thumbnail's own link is
    // not followed, so a third directory is never read.
    if (next && *next) read_ifd(*next, ExifContext::tiff, ExifImage::thumbnail, nullptr);
    return std::move(data_);
  }

 private:
  uint16_t u16(const uint8_t* p) const { return uint16_t(container::load_u16(p, le_)); }
  uint32_t u32(const uint8_t* p) const { return container::load_u32(p, le_); }

  bool read_ifd(uint64_t offset, ExifContext ctx, ExifImage image, std::optional<uint64_t>* next) {
    tiff::Reader<Source>& r = *reader_;
    // An offset already visited is refused, which ends the recursion when directories point back
    // at each other.
    if (!r.first_visit(offset)) return false;
    auto dir = r.directory(offset);
    if (!dir || dir->count > kMaxEntries) return false;
    const uint8_t* view = r.entries(*dir, dir->count, false);
    if (!view) return false;
    // Copied because the value reads in the loop go through the same source, and a view into a
    // file window need not outlive the next read.
    const std::vector<uint8_t> entries(view, view + size_t{dir->count} * 12);
    if (next) *next = r.next_link(*dir);
    std::vector<std::pair<uint32_t, ExifContext>> subs;
    for (size_t i = 0; i < dir->count; ++i) {
      const tiff::Entry e = r.decode(entries.data() + 12 * i);
      // An entry of unknown type has no computable length, so it is skipped and the rest of the
      // directory is still read.
      const uint32_t ts = tiff::type_size(e.type);
      if (!ts) continue;
      const uint64_t bytes = e.value_bytes();
      // Tested before the value is fetched, so an oversized count costs no read. A skipped value
      // adds nothing to total_, and smaller ones after it can still fit.
      if (bytes > kMaxFieldBytes || total_ + bytes > kMaxTotalBytes) continue;
      auto v = r.value(e, kMaxFieldBytes);
      if (!v) continue;  // value outside the structure
      const std::vector<uint8_t> value(v->begin(), v->end());
      total_ += bytes;
      ExifField f;
      f.tag = e.tag;
      f.context = ctx;
      f.image = image;
      // The stored type becomes long for IFD pointers, while decode() below still gets the entry's
      // raw type and handles both alike.
      f.type = ExifType(e.type == tiff::kIfd ? tiff::kLong : e.type);
      decode(f, e.type, e.count, value.data());
      // The count test guards ints[0] below: decode() puts one integer in the list per value for
      // these two types.
      const bool pointer = (e.type == tiff::kLong || e.type == tiff::kIfd) && e.count >= 1;
      // Each pointer tag counts only in its proper context, so nesting goes no deeper than main,
      // exif, interop. The same tag number elsewhere stays an ordinary field.
      if (pointer && ctx == ExifContext::tiff && e.tag == tiff::tag::kExifIfd)
        subs.push_back({uint32_t(f.ints[0]), ExifContext::exif});
      if (pointer && ctx == ExifContext::tiff && e.tag == tiff::tag::kGpsIfd)
        subs.push_back({uint32_t(f.ints[0]), ExifContext::gps});
      if (pointer && ctx == ExifContext::exif && e.tag == tiff::tag::kInteropIfd)
        subs.push_back({uint32_t(f.ints[0]), ExifContext::interop});
      data_.fields.push_back(std::move(f));
    }
    // Followed after the loop so that this directory's fields come first in the result. A
    // sub-directory that fails is dropped without failing its parent, and the thumbnail's
    // sub-directories keep the thumbnail mark.
    for (auto [off, sub_ctx] : subs) read_ifd(off, sub_ctx, image, nullptr);
    return true;
  }

  // n counts values, not bytes, and v must hold n times the type's size, still in the structure's
  // byte order.
  void decode(ExifField& f, uint16_t type, uint32_t n, const uint8_t* v) {
    switch (type) {
      case 2: {
        std::string_view all(reinterpret_cast<const char*>(v), n);
        size_t start = 0;
        // Splits at each NUL: "a\0b\0" gives "a" and "b", as the scan ends at the last byte. Two
        // NULs in a row give an empty string, and text with no closing NUL is kept to its end.
        while (start < all.size()) {
          size_t z = all.find('\0', start);
          if (z == std::string_view::npos) {
            f.ascii.emplace_back(all.substr(start));
            break;
          }
          f.ascii.emplace_back(all.substr(start, z - start));
          start = z + 1;
        }
        break;
      }
      case 1: case 7:
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(v[i]);
        break;
      case 6:
        // The narrow signed cast restores the sign before widening: byte 0xFF becomes -1, not 255.
        // The signed 16-bit and 32-bit cases do the same.
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(int8_t(v[i]));
        break;
      case 3:
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(u16(v + 2 * i));
        break;
      case 8:
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(int16_t(u16(v + 2 * i)));
        break;
      case 4: case 13:
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(u32(v + 4 * i));
        break;
      case 9:
        for (uint32_t i = 0; i < n; ++i) f.ints.push_back(int32_t(u32(v + 4 * i)));
        break;
      case 5:
        for (uint32_t i = 0; i < n; ++i) f.rationals.push_back({u32(v + 8 * i), u32(v + 8 * i + 4)});
        break;
      case 10:
        for (uint32_t i = 0; i < n; ++i)
          f.rationals.push_back({int32_t(u32(v + 8 * i)), int32_t(u32(v + 8 * i + 4))});
        break;
      case 11:
        for (uint32_t i = 0; i < n; ++i) {
          // The bits are put into the machine's order as an integer first, then copied into the
          // float, which avoids an unaligned or type-punned read.
          uint32_t b = u32(v + 4 * i);
          float x;
          std::memcpy(&x, &b, 4);
          f.reals.push_back(x);
        }
        break;
      case 12:
        for (uint32_t i = 0; i < n; ++i) {
          // Two 32-bit halves make the 64-bit pattern. The low half comes first in a little-endian
          // structure and the high half first in a big-endian one.
          uint64_t b = le_ ? (uint64_t(u32(v + 8 * i + 4)) << 32 | u32(v + 8 * i))
                           : (uint64_t(u32(v + 8 * i)) << 32 | u32(v + 8 * i + 4));
          double x;
          std::memcpy(&x, &b, 8);
          f.reals.push_back(x);
        }
        break;
    }
  }

  Source src_;
  bool raw_marks_ = false;
  tiff::Reader<Source>* reader_ = nullptr;
  bool le_ = true;
  ExifData data_;
  uint64_t total_ = 0;
};

// A camera file may carry its directories under ORF's marks; an EXIF block or a bare
// TIFF structure inside a container must use TIFF's own.
std::optional<ExifData> parse_source(Source s, bool raw_marks = false) {
  return TiffParser(std::move(s), raw_marks).run();
}

// ---- containers ------------------------------------------------------------

std::optional<Source> jpeg_exif(Source& s) {
  std::optional<Source> found;
  // Returning true moves on to the next segment. APP1 also carries other data such as XMP, so a
  // segment without the Exif identifier is passed over, and the first one with it ends the walk.
  jpeg::for_each_header_segment(s, [&](const jpeg::Segment& seg) {
    if (seg.marker != jpeg::kAPP1 || seg.payload_len < jpeg::kExifIdSize) return true;
    const uint8_t* id = s.view(seg.payload, jpeg::kExifIdSize);
    if (id && jpeg::is_exif_payload(id, jpeg::kExifIdSize))
      found = s.sub(seg.payload + jpeg::kExifIdSize, seg.payload_len - jpeg::kExifIdSize);
    return !found;
  });
  return found;
}

// The eXIf chunk holds the TIFF structure with no identifier before it, so the whole chunk data is
// the slice.
std::optional<Source> png_exif(Source& s) {
  std::optional<Source> found;
  bool end = false;
  chunks::for_each_png_chunk(s, [&](const chunks::Chunk& c) {
    if (c.is("eXIf")) found = s.sub(c.data, c.length);
    end = c.is("IEND");
    return !found && !end;
  });
  return found;
}

std::optional<Source> webp_exif(Source& s) {
  std::optional<Source> found;
  chunks::for_each_riff_chunk(s, [&](const chunks::Chunk& c) {
    if (!c.is("EXIF")) return true;
    uint8_t id[6];
    // Both forms in use are accepted. With the six-byte identifier, a chunk of 106 bytes gives a
    // 100-byte slice; without it the whole chunk is taken.
    if (c.length >= 6 && s.read(c.data, id, 6) && !std::memcmp(id, "Exif\0\0", 6)) found = s.sub(c.data + 6, c.length - 6);
    else found = s.sub(c.data, c.length);
    return false;
  });
  return found;
}

// Big-endian, for the variable field widths of iloc: bytes 01 02 give 258, and a width of 0 gives
// 0, which is how an absent field reads.
uint64_t read_uint(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

bool is_heif_brand(const uint8_t* b) {
  static const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "heif", "avif", "avis"};
  for (const char* k : kBrands)
    if (!std::memcmp(b, k, 4)) return true;
  return false;
}

// The Exif item of a HEIF file through its box index: the item's id from the infe
// entries of meta's iinf, its place from meta's iloc.
std::optional<Source> heif_exif(Source& s, const bmff::BoxIndex& idx) {
  if (idx.boxes.empty() || !idx.boxes[0].is("ftyp") || !idx.whole(idx.boxes[0])) return std::nullopt;
  const bmff::Box& ftyp = idx.boxes[0];
  std::vector<uint8_t> brands;
  // Up to 64 four-byte entries are examined: the major brand, the minor version, then the
  // compatible brands. One known brand among them is enough.
  uint64_t blen = std::min<uint64_t>(ftyp.payload_size(), 256);
  if (!s.read_vec(ftyp.payload, size_t(blen), brands)) return std::nullopt;
  bool heif = false;
  for (size_t i = 0; i + 4 <= brands.size(); i += 4)
    if (i != 4 && is_heif_brand(&brands[i])) heif = true;  // skip minor version
  if (!heif) return std::nullopt;
  const bmff::Box* meta = idx.child(-1, "meta");
  if (!meta || !idx.whole(*meta) || meta->payload_size() < bmff::kFullBoxBytes) return std::nullopt;
  const int32_t meta_at = idx.index_of(*meta);
  std::optional<uint32_t> exif_id;
  std::vector<uint8_t> iloc;
  // iloc and the item entries may come in either order, so this pass only collects them and iloc
  // is parsed once the item's id is known.
  for (const bmff::Box& b : idx.boxes) {
    if (!idx.whole(b)) continue;
    if (b.parent == meta_at && b.is("iloc")) {
      uint64_t len = b.payload_size();
      if (len > (1u << 20) || !s.read_vec(b.payload, size_t(len), iloc)) return std::nullopt;
    } else if (!exif_id && b.is("infe") && b.parent >= 0 && idx.boxes[size_t(b.parent)].is("iinf") &&
               idx.boxes[size_t(b.parent)].parent == meta_at) {
      std::vector<uint8_t> ib;
      uint64_t il = std::min<uint64_t>(b.payload_size(), 16);
      if (il >= 4 && s.read_vec(b.payload, size_t(il), ib)) {
        uint8_t ver = ib[0];
        // Version 2 has a 16-bit id at byte 4 and its type at byte 8. Version 3 widens the id to
        // 32 bits, which moves the type to byte 10.
        if (ver == 2 && il >= 12 && !std::memcmp(&ib[8], "Exif", 4)) exif_id = container::be16(&ib[4]);
        if (ver == 3 && il >= 14 && !std::memcmp(&ib[10], "Exif", 4)) exif_id = container::be32(&ib[4]);
      }
    }
  }
  if (!exif_id || iloc.size() < 8) return std::nullopt;
  // iloc: version/flags, sizes, items
  uint8_t ver = iloc[0];
  // Each size is a half-byte: 0x44 in byte 4 means four-byte offsets and four-byte lengths. The
  // sizes hold for every item in the box.
  unsigned off_size = iloc[4] >> 4, len_size = iloc[4] & 15, base_size = iloc[5] >> 4;
  unsigned idx_size = (ver == 1 || ver == 2) ? (iloc[5] & 15) : 0;
  size_t p = 6;
  auto need = [&](size_t n) { return p + n <= iloc.size(); };
  uint64_t items;
  if (ver < 2) {
    if (!need(2)) return std::nullopt;
    items = container::be16(&iloc[p]);
    p += 2;
  } else {
    if (!need(4)) return std::nullopt;
    items = container::be32(&iloc[p]);
    p += 4;
  }
  for (uint64_t i = 0; i < items; ++i) {
    unsigned id_size = ver < 2 ? 2 : 4;
    if (!need(id_size)) return std::nullopt;
    uint64_t id = read_uint(&iloc[p], id_size);
    p += id_size;
    unsigned method = 0;
    if (ver == 1 || ver == 2) {
      if (!need(2)) return std::nullopt;
      method = iloc[p + 1] & 15;
      p += 2;
    }
    if (!need(2 + base_size)) return std::nullopt;
    p += 2;
    uint64_t base = read_uint(&iloc[p], base_size);
    p += base_size;
    if (!need(2)) return std::nullopt;
    unsigned extents = container::be16(&iloc[p]);
    p += 2;
    uint64_t first_off = 0, first_len = 0;
    // All extents are stepped over, though only the first is kept, because the next item starts
    // right after the last one.
    for (unsigned e = 0; e < extents; ++e) {
      if (!need(idx_size + off_size + len_size)) return std::nullopt;
      p += idx_size;
      uint64_t eo = read_uint(&iloc[p], off_size);
      p += off_size;
      uint64_t el = read_uint(&iloc[p], len_size);
      p += len_size;
      if (e == 0) {
        first_off = eo;
        first_len = el;
      }
    }
    if (id != *exif_id) continue;
    // Only construction method 0, plain file offsets, with a single extent can be given as one
    // slice of the file.
    if (method != 0 || extents != 1) return std::nullopt;
    uint64_t start = base + first_off;
    if (start > s.size()) return std::nullopt;
    // A length of 0 stands for everything up to the end of the file.
    uint64_t len = first_len ? first_len : s.size() - start;
    if (len > s.size() - start || len < 4) return std::nullopt;
    uint8_t hb[4];
    if (!s.read(start, hb, 4)) return std::nullopt;
    // The item opens with a four-byte count of bytes to skip before the TIFF header. With start
    // 1000, len 200 and a count of 6, the slice starts at 1010 and is 190 bytes long.
    uint64_t skip = container::be32(hb);
    if (skip > len - 4) return std::nullopt;
    return s.sub(start + 4 + skip, len - 4 - skip);
  }
  return std::nullopt;
}

// The TIFF structure of the container in `s`, or none. `boxes`: the index of an
// ISO-BMFF file already walked.
std::optional<Source> locate(Source s, const bmff::BoxIndex* boxes) {
  uint8_t h[12] = {};
  if (!s.read(0, h, std::min<uint64_t>(12, s.size()))) return std::nullopt;
  // The file itself (ORF's own marks too), or the block of its container.
  if (s.size() >= 8 && tiff::raw_byte_order(h)) return s;
  if (s.size() >= 2 && h[0] == 0xFF && h[1] == jpeg::kSOI) return jpeg_exif(s);
  // A RAF file's EXIF is its embedded JPEG preview's, where the header points.
  if (s.size() >= raf::kHeaderBytes && std::memcmp(h, "FUJIFILMCCD-", 12) == 0) {
    uint8_t rh[raf::kHeaderBytes];
    if (!s.read(0, rh, sizeof rh)) return std::nullopt;
    auto range = raf::preview_range(rh);
    if (!range || !container::in_bounds(range->offset, range->length, s.size())) return std::nullopt;
    // Segment positions inside the preview count from its own start, and the slice's base turns
    // them back into file offsets.
    Source preview = s.sub(range->offset, range->length);
    uint8_t soi[2];
    if (preview.size() < 2 || !preview.read(0, soi, 2) || soi[0] != 0xFF || soi[1] != jpeg::kSOI) return std::nullopt;
    return jpeg_exif(preview);
  }
  const FormatRow* f = format_of_content(std::span<const uint8_t>(h, std::min<uint64_t>(12, s.size())));
  if (f && f->metadata == Metadata::png_chunks) return png_exif(s);
  if (f && f->metadata == Metadata::riff_chunks) return webp_exif(s);
  if (s.size() >= 12 && !std::memcmp(h + 4, "ftyp", 4)) {
    if (boxes) return heif_exif(s, *boxes);
    const bmff::BoxIndex local = bmff::index_boxes(s, s.size());
    return heif_exif(s, local);
  }
  return std::nullopt;
}

std::optional<ExifData> search(Source s) {
  auto inner = locate(std::move(s), nullptr);
  if (!inner) return std::nullopt;
  // Base 0 means that locate() returned the file itself, since a block within a container always
  // lies behind some header bytes. Only then may ORF's marks be accepted.
  const bool whole = inner->base() == 0;
  return parse_source(std::move(*inner), whole);
}

}  // namespace

std::optional<ExifData> parse_tiff_exif(std::span<const uint8_t> bytes) { return parse_source(Source::memory(bytes)); }

std::optional<ExifData> find_exif_in_bytes(std::span<const uint8_t> bytes) { return search(Source::memory(bytes)); }

std::optional<ExifData> find_exif_via(ExifReadFn read, uint64_t length) {
  return search(Source::file(std::move(read), length));
}

// The source starts at byte 0 of the file, so the slice's base is an absolute offset, which
// parse_exif_via() can use on a new reader.
std::optional<container::ByteRange> locate_exif_via(ExifReadFn read, uint64_t length, const bmff::BoxIndex* boxes) {
  auto inner = locate(Source::file(std::move(read), length), boxes);
  if (!inner) return std::nullopt;
  return container::ByteRange{inner->base(), inner->size()};
}

std::optional<ExifData> parse_exif_via(ExifReadFn read, uint64_t length, container::ByteRange place) {
  // The place may come from an earlier search, so it is checked against the length given here
  // before any slice is made.
  if (!container::in_bounds(place.offset, place.length, length)) return std::nullopt;
  // A block at the start is the file itself, which may carry ORF's marks.
  return parse_source(Source::file(std::move(read), length).sub(place.offset, place.length), place.offset == 0);
}

}  // namespace zs
