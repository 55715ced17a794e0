/*
 * Reads byte ranges from an open descriptor and finds files next to the running executable,
 * reporting failure as an empty optional or false. read_at allocates the buffer and passes it to
 * read_into, so both share one all-or-nothing rule and the caller supplies every offset.
 */
#include "file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>

#include "zs/win32/protect.hpp"

namespace zs::fio {

std::optional<FileHandle> open(const std::filesystem::path& path) {
  auto h = open_read_shared(path);
  if (!h) return std::nullopt;
  return std::move(*h);
}

std::optional<uint64_t> size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

bool read_into(int fd, uint64_t offset, void* dst, size_t len) {
  // An empty range succeeds without touching the descriptor, whatever the offset.
  if (len == 0) return true;
  auto r = read_exact_at(fd, std::span<std::byte>(static_cast<std::byte*>(dst), len), offset);
  return bool(r);
}

std::optional<std::vector<uint8_t>> read_at(int fd, uint64_t offset, size_t len) {
  std::vector<uint8_t> b(len);
  if (!read_into(fd, offset, b.data(), len)) return std::nullopt;
  return b;
}

std::optional<std::filesystem::path> beside_program(std::string_view name) {
  auto exe = current_exe_path();
  if (!exe || exe->parent_path().empty()) return std::nullopt;
  return exe->parent_path() / name;
}

}  // namespace zs::fio
