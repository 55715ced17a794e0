#pragma once
// The chunk readers of PNG (PNG 3rd edition section 5.3) and RIFF (WebP) files over a
// byte source: chunk headers with their lengths checked against the source, chunk
// data skipped, never read. Standard library only.
#include <cstdint>
#include <cstring>
#include <optional>

#include "zs/core/container/byte_source.hpp"

namespace zs::chunks {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr uint64_t kPngSignatureBytes = 8;
inline constexpr uint64_t kPngHeaderBytes = 8;   // length, type
inline constexpr uint64_t kPngCrcBytes = 4;
inline constexpr uint64_t kPngMaxLength = 0x7FFFFFFF;
inline constexpr uint64_t kIhdrBytes = 13;
inline constexpr uint64_t kRiffFileHeaderBytes = 12;  // "RIFF", size, form type
inline constexpr uint64_t kRiffHeaderBytes = 8;       // type, little-endian size
inline constexpr uint32_t kMaxChunks = 1u << 20;

struct Chunk {
  char type[4] = {};
  uint64_t start = 0;   // of the chunk header
  uint64_t data = 0;    // of the chunk data
  uint64_t length = 0;  // of the data
  uint64_t next = 0;    // where the next chunk's header starts
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

template <class Source>
bool is_png(Source& src) {
  const uint8_t* s = src.view(0, kPngSignatureBytes);
  return s && std::memcmp(s, kPngSignature, kPngSignatureBytes) == 0;
}

// "RIFF" <size> `form` at the start of the source.
template <class Source>
bool is_riff(Source& src, const char* form) {
  const uint8_t* h = src.view(0, kRiffFileHeaderBytes);
  return h && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, form, 4) == 0;
}

// The PNG chunk whose header is at `pos`: none when the header or the data runs past
// the source (the CRC after the data is not required).
template <class Source>
std::optional<Chunk> png_chunk_at(Source& src, uint64_t pos) {
  const uint8_t* h = src.view(pos, kPngHeaderBytes);
  if (!h) return std::nullopt;
  Chunk c;
  c.length = container::be32(h);
  std::memcpy(c.type, h + 4, 4);
  c.start = pos;
  c.data = pos + kPngHeaderBytes;
  if (c.length > kPngMaxLength || c.length > src.size() - c.data) return std::nullopt;
  c.next = c.data + c.length + kPngCrcBytes;
  return c;
}

// The RIFF chunk whose header is at `pos`: none when the header or the data runs past
// the source; the next chunk starts after the data padded to an even length.
template <class Source>
std::optional<Chunk> riff_chunk_at(Source& src, uint64_t pos) {
  const uint8_t* h = src.view(pos, kRiffHeaderBytes);
  if (!h) return std::nullopt;
  Chunk c;
  std::memcpy(c.type, h, 4);
  c.length = container::le32(h + 4);
  c.start = pos;
  c.data = pos + kRiffHeaderBytes;
  if (c.length > src.size() - c.data) return std::nullopt;
  c.next = c.data + c.length + (c.length & 1);
  return c;
}

// Calls fn(const Chunk&) for each PNG chunk after the signature until fn answers false
// or a chunk is refused.
template <class Source, class Fn>
void for_each_png_chunk(Source& src, Fn&& fn) {
  uint64_t pos = kPngSignatureBytes;
  for (uint32_t n = 0; n < kMaxChunks; ++n) {
    auto c = png_chunk_at(src, pos);
    if (!c || !fn(*c)) return;
    pos = c->next;
  }
}

// The same for the chunks of a RIFF file after its 12-byte header.
template <class Source, class Fn>
void for_each_riff_chunk(Source& src, Fn&& fn) {
  uint64_t pos = kRiffFileHeaderBytes;
  for (uint32_t n = 0; n < kMaxChunks; ++n) {
    auto c = riff_chunk_at(src, pos);
    if (!c || !fn(*c)) return;
    pos = c->next;
  }
}

}  // namespace zs::chunks
