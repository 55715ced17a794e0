// Our own TIFF directory and ISO base-media box writers.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {
namespace {
// Bytes per value for each TIFF field type; bytes() divides by it to get the count. Unknown types
// count as single bytes.
uint32_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}
}  // namespace

// Shifting the value out byte by byte makes the result independent of the host's byte order. Only
// the low 16 bits are kept.
void TiffWriter::put16(uint8_t* p, uint32_t v) const {
  if (be_) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
  else { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
}
void TiffWriter::put32(uint8_t* p, uint32_t v) const {
  if (be_) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
  else { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
}

IfdEntry TiffWriter::shorts(uint16_t tag, std::vector<uint32_t> v) const {
  IfdEntry e{tag, kShort, static_cast<uint32_t>(v.size()), Bytes(v.size() * 2), std::nullopt};
  for (size_t i = 0; i < v.size(); ++i) put16(e.data.data() + i * 2, v[i]);
  return e;
}
IfdEntry TiffWriter::longs(uint16_t tag, std::vector<uint32_t> v) const {
  IfdEntry e{tag, kLong, static_cast<uint32_t>(v.size()), Bytes(v.size() * 4), std::nullopt};
  for (size_t i = 0; i < v.size(); ++i) put32(e.data.data() + i * 4, v[i]);
  return e;
}
IfdEntry TiffWriter::ifds(uint16_t tag, std::vector<uint32_t> v) const {
  IfdEntry e = longs(tag, std::move(v));
  e.type = kIfd;
  return e;
}
// The count includes the terminating zero, so "DNG" has count 4 and still fits inside its entry.
IfdEntry TiffWriter::ascii(uint16_t tag, std::string_view text) const {
  IfdEntry e{tag, kAscii, static_cast<uint32_t>(text.size() + 1), Bytes(text.begin(), text.end()), std::nullopt};
  e.data.push_back(0);
  return e;
}
// The raw bytes must already be in the writer's byte order, as they are copied unchanged. The
// count is derived: 72 bytes of type 10 make 9 values.
IfdEntry TiffWriter::bytes(uint16_t tag, uint16_t type, std::span<const uint8_t> raw) const {
  return IfdEntry{tag, type, static_cast<uint32_t>(raw.size() / type_size(type)), Bytes(raw.begin(), raw.end()), std::nullopt};
}
IfdEntry TiffWriter::rational(uint16_t tag, uint32_t num, uint32_t den) const {
  IfdEntry e{tag, kRational, 1, Bytes(8), std::nullopt};
  put32(e.data.data(), num);
  put32(e.data.data() + 4, den);
  return e;
}

// Two bytes of entry count, 12 per entry and 4 for the next-directory offset, plus the values too
// long for their entry, each padded to even. One entry with 5 bytes of data needs 2 + 12 + 4 + 6 =
// 24. This must agree with what write() lays down.
uint64_t TiffWriter::size_of(const Ifd& ifd) {
  uint64_t n = 2 + 12 * uint64_t{ifd.entries.size()} + 4;
  for (const auto& e : ifd.entries)
    if (!e.external && e.data.size() > 4) n += (e.data.size() + 1) & ~uint64_t{1};
  return n;
}

// Puts the directory at position at in out, with its long values right behind it. Stored value
// offsets are file_base plus the position in out, so out may be a piece of a larger file.
void TiffWriter::write(Bytes& out, uint64_t at, const Ifd& ifd, uint64_t file_base) const {
  std::vector<const IfdEntry*> order;
  for (const auto& e : ifd.entries) order.push_back(&e);
  // TIFF requires ascending tags. The stable sort keeps entries with the same tag in the order
  // they were added.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tag < b->tag; });
  // The buffer is never grown here, so the caller has to size it with size_of() beforehand.
  if (at + size_of(ifd) > out.size()) throw std::logic_error("directory outside its buffer");
  uint8_t* p = out.data() + at;
  put16(p, static_cast<uint32_t>(order.size()));
  uint64_t extra = at + 2 + 12 * uint64_t{order.size()} + 4;
  for (size_t i = 0; i < order.size(); ++i) {
    const IfdEntry& e = *order[i];
    uint8_t* q = p + 2 + i * 12;
    put16(q, e.tag);
    put16(q + 2, e.type);
    put32(q + 4, e.count);
    // Values shorter than four bytes sit at the left of the field, in either byte order, and the
    // rest must read as zero.
    std::memset(q + 8, 0, 4);
    if (e.external) {
      put32(q + 8, *e.external);
    } else if (e.data.size() <= 4) {
      std::memcpy(q + 8, e.data.data(), e.data.size());
    } else {
      put32(q + 8, static_cast<uint32_t>(file_base + extra));
      std::memcpy(out.data() + extra, e.data.data(), e.data.size());
      // The same rounding as in size_of(), so the running position ends exactly at the computed
      // size.
      extra += (e.data.size() + 1) & ~uint64_t{1};
    }
  }
  put32(p + 2 + 12 * order.size(), ifd.next);
}

Bytes TiffWriter::header(uint32_t first_ifd, uint16_t magic) const {
  Bytes h(8);
  h[0] = h[1] = be_ ? 'M' : 'I';
  put16(h.data() + 2, magic);
  put32(h.data() + 4, first_ifd);
  return h;
}

// The directory directly follows the 8-byte header, hence the 8 as first offset, as write position
// and in the buffer size.
Bytes tiff_block(const TiffWriter& w, std::vector<IfdEntry> entries) {
  Ifd ifd{std::move(entries), 0};
  Bytes out = w.header(8);
  out.resize(8 + TiffWriter::size_of(ifd));
  w.write(out, 8, ifd);
  return out;
}

// The size field is big-endian whatever byte order a TiffWriter uses, and it counts its own 8-byte
// header: a 4-byte payload gives 12.
Bytes box(std::string_view type, std::span<const uint8_t> payload) {
  if (type.size() != 4) throw std::invalid_argument("box type must have four characters");
  const uint64_t size = 8 + payload.size();
  Bytes out(8);
  out[0] = uint8_t(size >> 24); out[1] = uint8_t(size >> 16); out[2] = uint8_t(size >> 8); out[3] = uint8_t(size);
  std::memcpy(out.data() + 4, type.data(), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The 16 identifier bytes go in front of the payload and so count towards the size, 24 bytes more
// than the payload alone.
Bytes uuid_box(std::span<const uint8_t, 16> uuid, std::span<const uint8_t> payload) {
  Bytes p(uuid.begin(), uuid.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return box("uuid", p);
}

// Gives 64 lowercase digits, high half of each byte first: 0xAF becomes "af".
std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) { s += hex[md[i] >> 4]; s += hex[md[i] & 15]; }
  return s;
}

}  // namespace zs::fixtures
