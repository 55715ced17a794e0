// Profile and EXIF embedding into already encoded images.
#include "zs/imaging/embed.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "file_io.hpp"
#include "zs/core/container/tiff_directory.hpp"

namespace zs {

namespace {

// Splices ICC profiles and EXIF data into finished JPEG, PNG, WebP and TIFF bytes without touching
// the compressed pixels. Each embed function first checks its container and hands the input back
// unchanged when that check fails. JPEG and PNG get new segments or chunks right after their
// leading one, WebP is rebuilt around its image chunks, and TIFF has data and a new directory
// appended, after which the header is repointed. Big-endian helpers serve JPEG and PNG,
// little-endian ones WebP and TIFF.
void put_be16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put_be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put_le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(uint8_t(v >> s));
}
void put_le24(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s <= 16; s += 8) b.push_back(uint8_t(v >> s));
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed its size.
void set_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void append(std::vector<uint8_t>& b, ByteSpan s) { b.insert(b.end(), s.begin(), s.end()); }
void pad_even(std::vector<uint8_t>& b) {
  if (b.size() & 1) b.push_back(0);
}

// A segment's 16-bit length counts itself (2), the identifier (12) and two sequence bytes: 65,519
// + 16 = 65,535, the largest value that fits.
constexpr size_t kIccChunk = 65'519;

}  // namespace

std::vector<uint8_t> embed_jpeg_exif_icc(ByteSpan in, std::optional<ByteSpan> profile, std::optional<ByteSpan> exif) {
  if (in.size() < 2 || in[0] != 0xFF || in[1] != 0xD8) return {in.begin(), in.end()};
  // A JFIF APP0 segment has to stay directly behind the start marker, so insertion moves past it.
  // Its length excludes the two marker bytes: a length of 16 gives 16 + 4 = 20.
  size_t insert = 2;
  if (in.size() > 5 && in[2] == 0xFF && in[3] == 0xE0) {
    size_t l = fio::be16(&in[4]);
    if (l >= 2 && in.size() >= l + 4) insert = l + 4;
  }
  std::vector<uint8_t> out;
  out.reserve(in.size() + (exif ? exif->size() + 10 : 0) + (profile ? profile->size() + 18 * 256 : 0));
  out.insert(out.end(), in.begin(), in.begin() + ptrdiff_t(insert));
  // The length field counts itself and the six identifier bytes, so EXIF above 65,527 bytes does
  // not fit one segment and is left out.
  if (exif && exif->size() + 8 < 65536) {
    out.push_back(0xFF);
    out.push_back(0xE1);
    put_be16(out, uint32_t(exif->size() + 8));
    static constexpr uint8_t kId[6] = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), kId, kId + 6);
    append(out, *exif);
  }
  // A profile needing more than 255 segments cannot be carried whole and is left out.
  size_t chunks = profile ? (profile->size() + kIccChunk - 1) / kIccChunk : 0;
  if (chunks > 0 && chunks <= 255) {
    for (size_t i = 0; i < chunks; ++i) {
      // The last segment takes the remainder: 100,000 bytes become 65,519 and 34,481.
      ByteSpan c = profile->subspan(i * kIccChunk, std::min(kIccChunk, profile->size() - i * kIccChunk));
      out.push_back(0xFF);
      out.push_back(0xE2);
      put_be16(out, uint32_t(c.size() + 16));
      static constexpr char kId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
      out.insert(out.end(), kId, kId + 12);
      // Readers reassemble the profile from a sequence number starting at 1 and the total. Each is
      // a single byte, hence the limit of 255.
      out.push_back(uint8_t(i + 1));
      out.push_back(uint8_t(chunks));
      append(out, c);
    }
  }
  out.insert(out.end(), in.begin() + ptrdiff_t(insert), in.end());
  return out;
}

// The length field counts the data alone, while the checksum covers type and data. The type
// array's terminating zero is not written.
std::vector<uint8_t> build_png_chunk(const char (&type)[5], ByteSpan data) {
  std::vector<uint8_t> c;
  c.reserve(12 + data.size());
  put_be32(c, uint32_t(data.size()));
  c.insert(c.end(), type, type + 4);
  append(c, data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(4 + data.size()));
  put_be32(c, uint32_t(crc));
  return c;
}

std::vector<uint8_t> embed_png_icc_exif(ByteSpan in, std::string_view name, std::optional<ByteSpan> profile,
                                        std::optional<ByteSpan> exif) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (in.size() <= 32 || std::memcmp(in.data(), kSig, 8) != 0) return {in.begin(), in.end()};
  // Signature (8), length (4), type (4) and checksum (4) surround the first chunk's data, so a
  // 13-byte header chunk ends at 33. The 64-bit sum cannot wrap on a huge length.
  uint64_t first_end = uint64_t(fio::be32(&in[8])) + 20;
  if (in.size() < first_end) return {in.begin(), in.end()};
  std::vector<uint8_t> out;
  out.reserve(in.size() + (profile ? profile->size() + 128 : 0) + (exif ? exif->size() + 12 : 0));
  // The header chunk must stay first and iCCP must precede the palette and image data, so this is
  // a valid place for both additions.
  out.insert(out.end(), in.begin(), in.begin() + ptrdiff_t(first_end));
  if (profile) {
    // compressBound gives the worst-case size, and compress2 then overwrites cap with the real
    // one. If compression fails, only the profile is left out.
    uLongf cap = compressBound(uLong(profile->size()));
    std::vector<uint8_t> z(cap);
    if (compress2(z.data(), &cap, profile->data(), uLong(profile->size()), 6) == Z_OK) {
      z.resize(cap);
      std::vector<uint8_t> data(name.begin(), name.end());
      // The first zero ends the profile name, the second selects compression method 0, deflate.
      data.push_back(0);
      data.push_back(0);
      append(data, z);
      append(out, build_png_chunk("iCCP", data));
    }
  }
  if (exif) append(out, build_png_chunk("eXIf", *exif));
  out.insert(out.end(), in.begin() + ptrdiff_t(first_end), in.end());
  return out;
}

// The size field leaves out the pad byte: a 5-byte payload stores 5 but occupies 14 bytes with
// header and padding.
void append_riff_chunk(std::vector<uint8_t>& out, const char (&fourcc)[5], ByteSpan data) {
  out.insert(out.end(), fourcc, fourcc + 4);
  put_le32(out, uint32_t(data.size()));
  append(out, data);
  if (data.size() & 1) out.push_back(0);
}

std::vector<uint8_t> embed_webp_icc_exif(ByteSpan in, uint32_t width, uint32_t height, std::optional<ByteSpan> profile,
                                         std::optional<ByteSpan> exif) {
  std::vector<uint8_t> same(in.begin(), in.end());
  if (in.size() < 20 || std::memcmp(in.data(), "RIFF", 4) || std::memcmp(in.data() + 8, "WEBP", 4)) return same;
  if (!profile && !exif) return same;
  // The span points into the input, so a Kept entry is usable only while that buffer lives.
  struct Kept {
    char cc[5];
    ByteSpan data;
  };
  std::vector<Kept> kept;
  bool alpha = false;
  size_t pos = 12;
  // pos never passes the end, because the loop breaks first, so this unsigned subtraction cannot
  // wrap.
  while (in.size() - pos >= 8) {
    const uint8_t* h = in.data() + pos;
    uint64_t size = fio::le32(h + 4);
    uint64_t next = pos + 8 + size + (size & 1);
    if (pos + 8 + size > in.size()) return same;
    ByteSpan data = in.subspan(pos + 8, size_t(size));
    auto is = [&](const char* t) { return std::memcmp(h, t, 4) == 0; };
    // Transparency can be announced by the VP8X flags, by a separate ALPH chunk, or by the alpha
    // bit behind the two 14-bit dimensions in a VP8L header.
    if (is("VP8X") && size > 3 && (data[0] & 0x10)) alpha = true;
    if (is("ALPH")) alpha = true;
    if (is("VP8L") && size > 4 && (data[4] & 0x10)) alpha = true;
    // Only image data is carried over. Old VP8X, ICCP and EXIF chunks fall away, so the rebuilt
    // file holds no second copy.
    if (is("ALPH") || is("VP8 ") || is("VP8L")) {
      Kept k{};
      std::memcpy(k.cc, h, 4);
      k.data = data;
      kept.push_back(k);
    }
    // A final odd-sized chunk may lack its pad byte. It has already been kept, so the walk just
    // ends.
    if (next > in.size()) break;
    pos = size_t(next);
  }
  if (kept.empty()) return same;
  std::vector<uint8_t> body;
  body.reserve(in.size() + 32 + (profile ? profile->size() : 0) + (exif ? exif->size() : 0));
  body.insert(body.end(), {'W', 'E', 'B', 'P'});
  std::vector<uint8_t> vp8x;
  uint8_t flags = uint8_t((profile ? 0x20 : 0) | (alpha ? 0x10 : 0) | (exif ? 0x08 : 0));
  vp8x.push_back(flags);
  vp8x.insert(vp8x.end(), 3, 0);
  // The canvas size is stored minus one in 24 bits: a width of 4000 is written as 3999.
  put_le24(vp8x, width ? width - 1 : 0);
  put_le24(vp8x, height ? height - 1 : 0);
  append_riff_chunk(body, "VP8X", vp8x);
  // The container format wants the profile before the image data and EXIF after it.
  if (profile) append_riff_chunk(body, "ICCP", *profile);
  for (const auto& k : kept) {
    body.insert(body.end(), k.cc, k.cc + 4);
    put_le32(body, uint32_t(k.data.size()));
    append(body, k.data);
    if (k.data.size() & 1) body.push_back(0);
  }
  if (exif) append_riff_chunk(body, "EXIF", *exif);
  std::vector<uint8_t> out;
  out.reserve(body.size() + 8);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_le32(out, uint32_t(body.size()));
  append(out, body);
  return out;
}

std::vector<uint8_t> embed_tiff_icc_exif(std::vector<uint8_t> b, std::optional<ByteSpan> profile,
                                         const std::optional<ExportExifFields>& exif) {
  if (b.size() < 16 || b[0] != 0x49 || b[1] != 0x49 || b[2] != 0x2A || b[3] != 0x00) return b;
  uint64_t ifd = fio::le32(&b[4]);
  if (ifd + 2 > b.size()) return b;
  uint64_t count = fio::le16(&b[ifd]);
  if (ifd + 2 + 12 * count + 4 > b.size()) return b;
  // The link to the following directory is carried into the new one, so later pages stay
  // reachable.
  uint32_t next = fio::le32(&b[ifd + 2 + 12 * count]);
  ExifIfdLists lists;
  if (exif) lists = collect_exif_ifd_entries(*exif);
  // Old profile, Exif and GPS entries are dropped even when nothing replaces them. Other tags go
  // only if the new primary list supplies them, which avoids duplicates.
  auto replaced = [&](uint16_t tag) {
    if (tag == tiff::tag::kIccProfile || tag == tiff::tag::kExifIfd || tag == tiff::tag::kGpsIfd) return true;
    for (const auto& e : lists.primary)
      if (e.tag == tag) return true;
    return false;
  };
  struct Raw {
    uint16_t tag;
    std::array<uint8_t, 12> bytes;
  };
  std::vector<Raw> entries;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[ifd + 2 + 12 * i];
    uint16_t tag = fio::le16(e);
    if (replaced(tag)) continue;
    // Entries are copied raw. Their offsets stay valid because existing data never moves:
    // everything new is appended.
    Raw r{tag, {}};
    std::memcpy(r.bytes.data(), e, 12);
    entries.push_back(r);
  }
  auto make = [](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    Raw r{tag, {}};
    std::vector<uint8_t> v;
    v.push_back(uint8_t(tag));
    v.push_back(uint8_t(tag >> 8));
    v.push_back(uint8_t(type));
    v.push_back(uint8_t(type >> 8));
    put_le32(v, n);
    put_le32(v, value);
    std::memcpy(r.bytes.data(), v.data(), 12);
    return r;
  };
  pad_even(b);
  if (profile && !profile->empty() && b.size() + profile->size() <= 4'294'967'294ull) {
    uint32_t at = uint32_t(b.size());
    append(b, *profile);
    pad_even(b);
    entries.push_back(make(tiff::tag::kIccProfile, tiff::kUndefined, uint32_t(profile->size()), at));
  }
  // Offsets inside the directory are built from base, the file size before appending, so b must
  // not grow between reading base and the append.
  auto sub_ifd = [&](std::vector<ExifEntry>& list, uint16_t tag) {
    if (list.empty()) return;
    std::vector<uint8_t> buf;
    uint32_t base = uint32_t(b.size());
    size_t at = write_tiff_ifd(buf, base, std::move(list));
    append(b, buf);
    pad_even(b);
    entries.push_back(make(tag, 4, 1, uint32_t(base + at)));
  };
  sub_ifd(lists.exif, tiff::tag::kExifIfd);
  sub_ifd(lists.gps, tiff::tag::kGpsIfd);
  for (const auto& e : lists.primary) {
    const auto* a = std::get_if<exif_value::Ascii>(&e.value);
    if (!a) continue;
    std::vector<uint8_t> s(a->v.begin(), a->v.end());
    s.push_back(0);
    // Values of up to four bytes sit in the entry itself: "abc" with its terminator fits, "abcd"
    // needs an offset.
    if (s.size() > 4) {
      uint32_t at = uint32_t(b.size());
      append(b, s);
      pad_even(b);
      entries.push_back(make(e.tag, 2, uint32_t(s.size()), at));
    } else {
      Raw r = make(e.tag, 2, uint32_t(s.size()), 0);
      std::memcpy(r.bytes.data() + 8, s.data(), s.size());
      entries.push_back(r);
    }
  }
  // TIFF requires ascending tags, and the new entries were added behind the old ones.
  std::stable_sort(entries.begin(), entries.end(), [](const Raw& x, const Raw& y) { return x.tag < y.tag; });
  pad_even(b);
  uint32_t new_ifd = uint32_t(b.size());
  b.push_back(uint8_t(entries.size()));
  b.push_back(uint8_t(entries.size() >> 8));
  for (const auto& e : entries) b.insert(b.end(), e.bytes.begin(), e.bytes.end());
  put_le32(b, next);
  // Header bytes 4 to 7 locate the first directory. The old one remains in the file, but the
  // header no longer refers to it.
  set_le32(b, 4, new_ifd);
  return b;
}

}  // namespace zs
