#pragma once
// Positional reads for the metadata readers: whole ranges or nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zs/core/container/byte_source.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs::fio {

std::optional<FileHandle> open(const std::filesystem::path& path);
std::optional<uint64_t> size(int fd);
// Exactly `len` bytes at `offset`, or none.
std::optional<std::vector<uint8_t>> read_at(int fd, uint64_t offset, size_t len);
bool read_into(int fd, uint64_t offset, void* dst, size_t len);

// The file `name` in the running program's folder (/proc/self/exe), where the
// libraries and helpers loaded at run time are installed.
std::optional<std::filesystem::path> beside_program(std::string_view name);

// Positional reads of a descriptor, for the container byte sources.
struct FdReadAt {
  int fd = -1;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const { return read_into(fd, offset, into.data(), into.size()); }
};

using container::be16;
using container::be32;
using container::be64;
using container::le16;
using container::le32;

}  // namespace zs::fio
