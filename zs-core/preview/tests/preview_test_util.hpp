#pragma once
// Shared helpers of the preview tests: a temporary folder, file writing and a
// recorder of the reads the preview search makes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zs/core/embedded.hpp"
#include "zs/fixtures/fixtures.hpp"

namespace zs::test {

namespace fs = std::filesystem;
namespace fx = zs::fixtures;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = base / ("zs-preview-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Read {
  uint64_t offset, length;
  friend bool operator==(const Read&, const Read&) = default;
};

// Records every file read of the preview search while alive.
class ReadTrace {
 public:
  ReadTrace() {
    set_preview_read_observer([this](uint64_t o, uint64_t l) { reads.push_back({o, l}); });
  }
  ~ReadTrace() { set_preview_read_observer(nullptr); }
  bool has(uint64_t offset, uint64_t length) const {
    for (const auto& r : reads)
      if (r.offset == offset && r.length == length) return true;
    return false;
  }
  size_t count_at(uint64_t offset) const {
    size_t n = 0;
    for (const auto& r : reads) n += r.offset == offset;
    return n;
  }
  bool any_length(uint64_t length) const {
    for (const auto& r : reads)
      if (r.length == length) return true;
    return false;
  }
  // Where the reads end when they read the file once from its start, each
  // going on where the last one stopped; 0 otherwise.
  uint64_t head_end() const {
    uint64_t end = 0;
    for (const auto& r : reads) {
      if (r.offset != end) return 0;
      end += r.length;
    }
    return end;
  }
  std::vector<Read> reads;
};

inline fx::PreviewParams P(uint32_t w, uint32_t h, std::vector<uint32_t> o = {}) { return {w, h, std::move(o)}; }

inline IoResult<std::optional<EmbeddedPreview>> extract(const fs::path& p, PreviewMode m) {
  return extract_embedded_preview(p, m);
}

}  // namespace zs::test
