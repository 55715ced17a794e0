// zs_bench_lightroom_share: the timed parts of bench/lightroom_share/run.
//   gen ROOT N JPEG     a share of N copies of JPEG under ROOT (Lightroom root); prints the descriptor path
//   intake ROOT DESC R  R takes of the share (its acknowledgement removed before each): seconds each
//   floor DIR R         R passes that lstat, open and read each file up to its frame header: seconds
//                       each, then the bytes read per file
//   sizes DIR           "name w h" of every file, as the sniffer reads them, sorted by name
//   sources FILE R      R reads of a sources file: seconds each
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zs/core/lightroom_share.hpp"

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<fs::path> files_of(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zs_bench_lightroom_share gen|intake|floor|sizes|sources ...\n");
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "gen" && argc == 5) {
    const fs::path root = argv[2];
    const int n = std::atoi(argv[3]);
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const fs::path folder = root / "Exports" / id;
    std::ifstream in(argv[4], std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::create_directories(folder);
    fs::create_directories(root / "Transfers");
    for (int i = 1; i <= n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%05d-IMG_%d.jpg", i, i);
      std::ofstream(folder / name, std::ios::binary) << jpeg;
    }
    const fs::path desc = root / "Transfers" / (id + ".zelnorselect-share");
    std::ofstream(desc, std::ios::binary) << "{\"version\":1,\"id\":\"" << id << "\",\"folder\":\"" << folder.native()
                                          << "\",\"count\":" << n << "}";
    std::printf("%s\n", desc.c_str());
    return 0;
  }
  if (cmd == "intake" && argc == 5) {
    const fs::path root = argv[2];
    const fs::path desc = argv[3];
    const int reps = std::atoi(argv[4]);
    const fs::path ack = desc.parent_path() / (desc.stem().native() + ".ack");
    for (int r = 0; r < reps; ++r) {
      fs::remove(ack);
      const double t0 = now();
      auto got = zs::read_share_descriptor(root, desc);
      const double t1 = now();
      if (!got) {
        std::fprintf(stderr, "intake: %s\n", got.error().to_string().c_str());
        return 1;
      }
      std::printf("%.6f\n", t1 - t0);
    }
    fs::remove(ack);
    return 0;
  }
  if (cmd == "floor" && argc == 4) {
    const auto files = files_of(argv[2]);
    const int reps = std::atoi(argv[3]);
    uint64_t bytes = 0;
    std::vector<unsigned char> buf(1 << 16);
    for (int r = 0; r < reps; ++r) {
      bytes = 0;
      const double t0 = now();
      for (const auto& f : files) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) != 0) return 1;
        int fd = ::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return 1;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        // The bytes up to and including the frame header's dimensions.
        for (ssize_t i = 0; i + 8 < n; ++i)
          if (buf[i] == 0xFF && buf[i + 1] == 0xC0) {
            bytes += static_cast<uint64_t>(i + 9);
            break;
          }
      }
      std::printf("%.6f\n", now() - t0);
    }
    std::printf("bytes %.1f\n", files.empty() ? 0.0 : static_cast<double>(bytes) / files.size());
    return 0;
  }
  if (cmd == "sizes" && argc == 3) {
    for (const auto& f : files_of(argv[2])) {
      auto wh = zs::sniff_share_jpeg_size(f);
      if (!wh) return 1;
      std::printf("%s %u %u\n", f.filename().c_str(), wh->first, wh->second);
    }
    return 0;
  }
  if (cmd == "sources" && argc == 4) {
    const int reps = std::atoi(argv[3]);
    for (int r = 0; r < reps; ++r) {
      const double t0 = now();
      auto m = zs::read_share_sources(argv[2]);
      const double t1 = now();
      if (m.empty()) {
        std::fprintf(stderr, "sources: not read\n");
        return 1;
      }
      std::printf("%.6f\n", t1 - t0);
    }
    return 0;
  }
  std::fprintf(stderr, "zs_bench_lightroom_share: bad arguments\n");
  return 2;
}
