#pragma once
// Positional reads for the metadata readers: whole ranges or nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "zs/win32/file_primitives.hpp"

namespace zs::fio {

std::optional<FileHandle> open(const std::filesystem::path& path);
std::optional<uint64_t> size(int fd);
// Exactly `len` bytes at `offset`, or none.
std::optional<std::vector<uint8_t>> read_at(int fd, uint64_t offset, size_t len);
bool read_into(int fd, uint64_t offset, void* dst, size_t len);

// Positional reads of a descriptor, for the container byte sources.
struct FdReadAt {
  int fd = -1;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const { return read_into(fd, offset, into.data(), into.size()); }
};

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace zs::fio
