#include "zs/core/identity.hpp"

#include <sys/stat.h>

#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

std::string u128_to_string(unsigned __int128 v) {
  char buf[40];
  size_t pos = sizeof buf;
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(buf + pos, sizeof buf - pos);
}

}  // namespace

std::optional<std::string> file_identity_key(const fs::path& path) {
  // Size and time first (links followed), then the identity from the open file.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Only regular files: folders have no identity text, and opening a FIFO or a
  // device to read its identity could block or have side effects.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto id = file_volume_id(path);
  if (!id) return std::nullopt;
  if (id->volume_serial == 0 && id->file_index == 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  unsigned __int128 nanos = static_cast<unsigned __int128>(static_cast<uint64_t>(st.st_mtim.tv_sec)) * 1000000000u +
                            static_cast<uint64_t>(st.st_mtim.tv_nsec);
  std::string out = std::to_string(id->volume_serial);
  out.push_back('-');
  out += std::to_string(id->file_index);
  out.push_back('-');
  out += std::to_string(static_cast<uint64_t>(st.st_size));
  out.push_back('-');
  out += u128_to_string(nanos);
  return out;
}

}  // namespace zs
