#pragma once
// The RAF header's pointer to the embedded JPEG preview: its offset and length,
// big-endian at bytes 84 and 88 after the "FUJIFILMCCD-RAW " mark. Standard library only.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "zs/core/container/byte_source.hpp"

namespace zs::raf {

inline constexpr size_t kHeaderBytes = 92;  // through the preview's length

// True when `head` (at least 16 bytes) starts with the RAF mark.
inline bool has_mark(std::span<const uint8_t> head) noexcept {
  return head.size() >= 16 && std::memcmp(head.data(), "FUJIFILMCCD-RAW ", 16) == 0;
}

// The preview's range as the header states it (not checked against the file).
inline std::optional<container::ByteRange> preview_range(std::span<const uint8_t> header) noexcept {
  if (header.size() < kHeaderBytes || !has_mark(header)) return std::nullopt;
  return container::ByteRange{container::be32(header.data() + 84), container::be32(header.data() + 88)};
}

}  // namespace zs::raf
