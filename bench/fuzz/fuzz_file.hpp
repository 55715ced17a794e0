#pragma once
// The system decoder layer reads files: each input is written to one temporary file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.hpp"

namespace zs::fuzz {
inline const std::filesystem::path& write_input(const uint8_t* data, size_t size) {
  static std::filesystem::path path;
  static int fd = -1;
  if (fd < 0) {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zs-fuzz-XXXXXX";
    fd = mkstemp(t.data());
    check(fd >= 0, "temporary file");
    path = t;
    std::atexit([] { ::unlink(path.c_str()); });
  }
  check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "write input");
  return path;
}
}  // namespace zs::fuzz
