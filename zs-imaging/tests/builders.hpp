/*
 * Builds image files in memory byte by byte, so a test can choose tags, offsets, chunk order and
 * byte order itself. A typical path starts with Tiff, whose entry helpers fill the directories and
 * whose build() lays them out; the resulting block then goes into a container through exif_app1,
 * heif_with_exif or cr3_file. Small framing functions put lengths, checksums and padding around a
 * payload, and larger ones join their results. tiny_jpeg and the WebP builders take their data
 * from real encoders, while tiny_png is laid out by hand. Tiff keeps its byte order as state, so
 * entries must come from an object of the same order as the one that builds them.
 */
#pragma once
// Byte builders for imaging tests: TIFF/EXIF structures of any type and byte
// order, JPEG/PNG/WebP/HEIF/CR3 containers around them.
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace zs::test {

using Bytes = std::vector<uint8_t>;

// One entry: tag, TIFF type, count and the raw value bytes (already in the target byte order).
struct TEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes raw;
};

// Builds TIFF structures with IFD0, an optional Exif and GPS directory and IFD1.
class Tiff {
 public:
  explicit Tiff(bool big_endian = false) : be_(big_endian) {}
  bool be() const { return be_; }

  Bytes u16s(std::initializer_list<uint32_t> v) const {
    Bytes b;
    for (uint32_t x : v) put16(b, x);
    return b;
  }
  Bytes u32s(std::initializer_list<uint32_t> v) const {
    Bytes b;
    for (uint32_t x : v) put32(b, x);
    return b;
  }
  // The count includes the terminator when there is one: "abc" gives count 4, or 3 with nul =
  // false, which yields an unterminated string.
  TEntry ascii(uint16_t tag, std::string_view s, bool nul = true) const {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return {tag, 2, uint32_t(b.size()), b};
  }
  TEntry shrt(uint16_t tag, uint32_t v) const { return {tag, 3, 1, u16s({v})}; }
  TEntry lng(uint16_t tag, uint32_t v) const { return {tag, 4, 1, u32s({v})}; }
  TEntry byte(uint16_t tag, std::initializer_list<uint8_t> v) const { return {tag, 1, uint32_t(v.size()), Bytes(v)}; }
  TEntry undef(uint16_t tag, const Bytes& v) const { return {tag, 7, uint32_t(v.size()), v}; }
  // The count is the number of fractions, not of integers: one pair gives count 1 and 8 raw bytes,
  // so a rational is stored out of line.
  TEntry rat(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> v, uint16_t type = 5) const {
    Bytes b;
    for (auto [n, d] : v) {
      put32(b, n);
      put32(b, d);
    }
    return {tag, type, uint32_t(v.size()), b};
  }
  // The casts keep the two's complement bits, so -1 is stored as 0xFFFFFFFF; type 10 marks the
  // pair as signed.
  TEntry srat(uint16_t tag, int32_t n, int32_t d) const { return rat(tag, {{uint32_t(n), uint32_t(d)}}, 10); }

  std::vector<TEntry> ifd0, exif, gps, ifd1;
  bool odd_offsets = false;  // place out-of-line values at odd offsets

  Bytes build() const {
    Bytes out = be_ ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    // The first directory offset is 8, the size of this header, so IFD0 must be the first thing
    // written after it.
    put32(out, 8);
    // Works on a copy, because the pointer entries are added here and build() is const; repeated
    // calls start from the same ifd0.
    std::vector<TEntry> d0 = ifd0;
    size_t exif_slot = SIZE_MAX, gps_slot = SIZE_MAX;
    if (!exif.empty()) {
      // The Exif offset is not known until IFD0 has been written, so a zero placeholder goes in
      // and its index is kept for patching.
      exif_slot = d0.size();
      d0.push_back(lng(34665, 0));
    }
    if (!gps.empty()) {
      gps_slot = d0.size();
      d0.push_back(lng(34853, 0));
    }
    size_t p0 = write_dir(out, d0);
    auto patch = [&](size_t dir, size_t idx, uint32_t v) {
      // The value field of entry idx follows the 2-byte entry count, idx entries of 12 bytes and 8
      // bytes of tag, type and count. With dir 8 and idx 1 that is 8 + 2 + 12 + 8 = 30.
      size_t at = dir + 2 + 12 * idx + 8;
      Bytes t;
      put32(t, v);
      std::memcpy(&out[at], t.data(), 4);
    };
    if (!exif.empty()) patch(p0, exif_slot, uint32_t(write_dir(out, exif)));
    if (!gps.empty()) patch(p0, gps_slot, uint32_t(write_dir(out, gps)));
    if (!ifd1.empty()) {
      size_t p1 = write_dir(out, ifd1);
      // The link to the next directory sits right after the last entry. It counts d0, not ifd0,
      // because the added pointers move it; without IFD1 it stays zero, which ends the chain.
      size_t next_at = p0 + 2 + 12 * d0.size();
      Bytes t;
      put32(t, uint32_t(p1));
      std::memcpy(&out[next_at], t.data(), 4);
    }
    return out;
  }

  void put16(Bytes& b, uint32_t v) const { be_ ? be16(b, v) : le16(b, v); }
  void put32(Bytes& b, uint32_t v) const { be_ ? test::be32(b, v) : le32(b, v); }

 private:
  // Writes entries (in the given order) and their values; returns the directory offset.
  size_t write_dir(Bytes& out, const std::vector<TEntry>& entries) const {
    // Directories start at even offsets, even when the values before them end at an odd one.
    if (out.size() & 1) out.push_back(0);
    size_t pos = out.size();
    put16(out, uint32_t(entries.size()));
    // Reserves the whole table and the 4-byte next link before any value is appended, so
    // out-of-line values land behind the directory. The zero fill also pads short values.
    out.resize(out.size() + 12 * entries.size() + 4, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TEntry& e = entries[i];
      Bytes h;
      put16(h, e.tag);
      put16(h, e.type);
      put32(h, e.count);
      size_t at = pos + 2 + 12 * i;
      std::memcpy(&out[at], h.data(), 8);
      // Values of up to 4 bytes live in the entry itself, left-aligned in both byte orders: a
      // big-endian SHORT 6 becomes 00 06 00 00.
      if (e.raw.size() <= 4) {
        std::memcpy(&out[at + 8], e.raw.data(), e.raw.size());
      } else {
        // One filler byte makes an even position odd; this must happen before the offset is
        // recorded below.
        if (odd_offsets && !(out.size() & 1)) out.push_back(0xEE);
        Bytes o;
        put32(o, uint32_t(out.size()));
        std::memcpy(&out[at + 8], o.data(), 4);
        out.insert(out.end(), e.raw.begin(), e.raw.end());
      }
    }
    return pos;
  }
  bool be_;
};

// A small baseline JPEG (TurboJPEG) of a flat colour.
inline Bytes tiny_jpeg(int w = 16, int h = 16) {
  tjhandle t = tjInitCompress();
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  // With a null buffer the library allocates the output itself, so it has to be released with
  // tjFree after the copy.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  if (tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &buf, &len, TJSAMP_420, 85, 0) != 0)
    throw std::runtime_error("jpeg encode");
  Bytes out(buf, buf + len);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

// A JPEG segment: FF marker, length, payload.
inline Bytes segment(uint8_t marker, const Bytes& payload) {
  Bytes b = {0xFF, marker};
  // The length covers its own two bytes but not the marker: a 10-byte payload stores 12. The field
  // has 16 bits, so a payload may hold at most 65533 bytes.
  be16(b, uint32_t(payload.size() + 2));
  append(b, payload);
  return b;
}

// Inserts segments right after SOI.
inline Bytes jpeg_with(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const auto& s : segments) append(out, s);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// TIFF offsets count from the start of the TIFF block, so the 6-byte prefix needs no change to
// them.
inline Bytes exif_app1(const Bytes& tiff) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  append(p, tiff);
  return segment(0xE1, p);
}

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes c;
  be32(c, uint32_t(data.size()));
  append(c, type);
  append(c, data);
  // The checksum covers the type and the data but not the length, hence the skip of 4 bytes; type
  // must have exactly four characters.
  uLong crc = crc32(0, c.data() + 4, uInt(4 + data.size()));
  be32(c, uint32_t(crc));
  return c;
}

inline Bytes zlib(const Bytes& in, int level = 6) {
  uLongf cap = compressBound(uLong(in.size()));
  // compressBound gives the worst-case size; compress2 then overwrites cap with the real size, to
  // which the buffer is cut.
  Bytes z(cap);
  compress2(z.data(), &cap, in.data(), uLong(in.size()), level);
  z.resize(cap);
  return z;
}

// A valid 2x2 RGB PNG with extra chunks placed before or after IDAT.
inline Bytes tiny_png(const std::vector<Bytes>& before_idat = {}, const std::vector<Bytes>& after_idat = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  be32(ihdr, 2);
  be32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  append(out, png_chunk("IHDR", ihdr));
  for (const auto& c : before_idat) append(out, c);
  // Each row begins with filter byte 0: red and green in the first row, blue and white in the
  // second, 14 bytes in all.
  Bytes raw = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  append(out, png_chunk("IDAT", zlib(raw)));
  for (const auto& c : after_idat) append(out, c);
  append(out, png_chunk("IEND", {}));
  return out;
}

// The profile is deflated whatever method says, so a nonzero value changes only the declared
// method byte.
inline Bytes iccp_chunk(const Bytes& profile, uint8_t method = 0) {
  Bytes d = bytes_of("icc");
  d.push_back(0);
  d.push_back(method);
  append(d, zlib(profile));
  return png_chunk("iCCP", d);
}

inline Bytes riff_chunk(std::string_view cc, const Bytes& data) {
  Bytes b = bytes_of(cc);
  le32(b, uint32_t(data.size()));
  append(b, data);
  // Chunks are padded to even length, but the stored size leaves the pad out: 5 data bytes store 5
  // and take up 14 bytes with the header.
  if (data.size() & 1) b.push_back(0);
  return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes body = bytes_of("WEBP");
  for (const auto& c : chunks) append(body, c);
  Bytes out = bytes_of("RIFF");
  // The size counts "WEBP" and the chunks, not the 8 bytes of "RIFF" and the size itself.
  le32(out, uint32_t(body.size()));
  append(out, body);
  return out;
}

inline Bytes webp_lossy(int w = 8, int h = 8) {
  std::vector<uint8_t> px(size_t(w) * h * 3, 120);
  uint8_t* out = nullptr;
  size_t n = WebPEncodeRGB(px.data(), w, h, w * 3, 80, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

inline Bytes webp_lossless_alpha(int w = 8, int h = 8) {
  std::vector<uint8_t> px(size_t(w) * h * 4, 90);
  // Starts at the first alpha byte and steps two pixels, so alpha alternates between 10 and 90 and
  // the image is not opaque.
  for (size_t i = 3; i < px.size(); i += 8) px[i] = 10;
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes b;
  // Unlike PNG and RIFF sizes, a box size includes its own 8-byte header.
  be32(b, uint32_t(payload.size() + 8));
  append(b, type);
  append(b, payload);
  return b;
}
inline Bytes full_box(std::string_view type, uint8_t version, const Bytes& payload) {
  Bytes p = {version, 0, 0, 0};
  append(p, payload);
  return box(type, p);
}

// A HEIF file: ftyp heic, meta (iinf with an Exif item 1, iloc pointing at mdat), optional
// extra meta children (e.g. iprp/ipco/colr), and mdat holding 4-byte offset 0 + the TIFF.
inline Bytes heif_with_exif(const Bytes& tiff, const std::vector<Bytes>& meta_extra = {}) {
  Bytes ftyp = bytes_of("heic");
  be32(ftyp, 0);
  append(ftyp, "mif1heic");
  Bytes out = box("ftyp", ftyp);
  Bytes infe_p;
  be16(infe_p, 1);  // item id
  be16(infe_p, 0);
  append(infe_p, "Exif");
  infe_p.push_back(0);
  Bytes iinf_p;
  be16(iinf_p, 1);
  append(iinf_p, full_box("infe", 2, infe_p));
  Bytes iinf = full_box("iinf", 0, iinf_p);
  Bytes item_data;
  be32(item_data, 0);
  append(item_data, tiff);
  // iloc v0: offset_size 4, length_size 4, base_offset_size 0
  auto make_meta = [&](uint32_t data_offset) {
    Bytes iloc_p = {0x44, 0x00};
    be16(iloc_p, 1);
    be16(iloc_p, 1);  // item id
    be16(iloc_p, 0);  // data ref
    be16(iloc_p, 1);  // extents
    be32(iloc_p, data_offset);
    be32(iloc_p, uint32_t(item_data.size()));
    Bytes meta_p;
    Bytes hdlr_p(4, 0);
    append(hdlr_p, "pict");
    hdlr_p.resize(hdlr_p.size() + 13, 0);
    append(meta_p, full_box("hdlr", 0, hdlr_p));
    append(meta_p, iinf);
    append(meta_p, full_box("iloc", 0, iloc_p));
    for (const auto& e : meta_extra) append(meta_p, e);
    return full_box("meta", 0, meta_p);
  };
  // The first pass only measures. The offset field is always 4 bytes wide, so the second pass with
  // the real value has the same length.
  Bytes meta = make_meta(0);
  // The item starts behind ftyp, meta and the 8-byte mdat header. Without extra boxes that is 24 +
  // 110 + 8 = 142.
  uint32_t data_offset = uint32_t(out.size() + meta.size() + 8);
  append(out, make_meta(data_offset));
  append(out, box("mdat", item_data));
  return out;
}

inline Bytes cr3_uuid() {
  return {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
}

// A CR3 container: ftyp "crx " and moov/uuid with CMT boxes; moov_first puts moov before ftyp.
inline Bytes cr3_file(const std::vector<std::pair<std::string, Bytes>>& cmts, bool moov_first = false) {
  Bytes ftyp = bytes_of("crx ");
  be32(ftyp, 1);
  append(ftyp, "crx isom");
  Bytes uuid_p = cr3_uuid();
  // The boxes follow the 16 identifier bytes directly, in the order given, so a test can repeat or
  // reorder them.
  for (const auto& [type, data] : cmts) append(uuid_p, box(type, data));
  Bytes moov = box("moov", box("uuid", uuid_p));
  Bytes f = box("ftyp", ftyp);
  Bytes out;
  if (moov_first) {
    append(out, moov);
    append(out, f);
  } else {
    append(out, f);
    append(out, moov);
  }
  append(out, box("mdat", Bytes(64, 0)));
  return out;
}

// The text is enclosed by two NUL bytes, one ending the signature and one ending the JSON.
inline Bytes xiaomi_app4(std::string_view json) {
  Bytes p = bytes_of("XIAOMI_CUSTOMIZE");
  p.push_back(0);
  append(p, json);
  p.push_back(0);
  return segment(0xE4, p);
}

// Runs a command and returns its stdout.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace zs::test
