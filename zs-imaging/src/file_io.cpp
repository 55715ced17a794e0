#include "file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>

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
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  const std::filesystem::path exe(buf);
  if (!exe.has_parent_path() || exe.parent_path().empty()) return std::nullopt;
  return exe.parent_path() / name;
}

}  // namespace zs::fio
