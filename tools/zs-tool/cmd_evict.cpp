// Page-cache control for the benchmarks: `evict` drops files from the page
// cache (cold runs) and `read-ranges` reads byte ranges of files with N
// threads, the physical limit that serving embedded previews is compared with.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zs_tool.hpp"

namespace zs::tool {
namespace {

namespace fs = std::filesystem;

bool parse_u64(const std::string& s, uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Bytes of the open file that are in the page cache (mincore over a mapping).
uint64_t resident_bytes(int fd, uint64_t size) {
  if (size == 0) return 0;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> vec((size + page - 1) / page);
  uint64_t resident = 0;
  if (mincore(map, size, vec.data()) == 0) {
    for (size_t i = 0; i < vec.size(); ++i)
      if (vec[i] & 1) resident += std::min<uint64_t>(page, size - i * static_cast<uint64_t>(page));
  }
  munmap(map, size);
  return resident;
}

// Paths named on the command line and in --list files (one a line); folders
// stand for every regular file below them.
std::vector<fs::path> collect_files(const ParsedArgs& p) {
  std::vector<std::string> names = p.positional;
  for (const auto& list : p.options_named("list")) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
  }
  std::vector<fs::path> files;
  for (const auto& n : names) {
    std::error_code ec;
    if (fs::is_directory(n, ec)) {
      for (auto it = fs::recursive_directory_iterator(n, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    } else {
      files.emplace_back(n);
    }
  }
  return files;
}

int cmd_evict(const Args& args) {
  auto p = parse_args(args, {"list"});
  auto files = collect_files(p);
  if (files.empty()) return usage_error("usage: evict [--list FILE]... PATH...");
  uint64_t count = 0, bytes = 0, before = 0, after = 0;
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    before += resident_bytes(fd, size);
    // Dirty pages are not dropped: write them back first.
    fdatasync(fd);
    int rc = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (rc != 0) {
      ::close(fd);
      return fail(os_error(rc));
    }
    after += resident_bytes(fd, size);
    ::close(fd);
    ++count;
    bytes += size;
  }
  nlohmann::ordered_json j;
  j["files"] = count;
  j["bytes"] = bytes;
  j["residentBefore"] = before;
  j["residentAfter"] = after;
  return print_json(j);
}

struct Range {
  std::string path;
  uint64_t offset = 0, length = 0;
};

// read-ranges --threads N LIST: LIST has "OFFSET LENGTH PATH" lines. Each
// range is opened, read with pread into a buffer of its own and closed, as a
// server answering it would; the ranges are shared out to N threads.
int cmd_read_ranges(const Args& args) {
  auto p = parse_args(args, {"threads"});
  if (p.positional.size() != 1) return usage_error("usage: read-ranges [--threads N] LIST");
  uint64_t threads_arg = 1;
  if (auto t = p.option("threads");
      t && (!parse_u64(*t, threads_arg) || threads_arg == 0 || threads_arg > 1024))
    return usage_error("read-ranges: --threads takes 1 to 1024");
  const int threads = static_cast<int>(threads_arg);
  std::vector<Range> ranges;
  {
    std::ifstream in(p.positional[0]);
    if (!in) return fail("cannot read " + p.positional[0], "not_found", ENOENT);
    for (std::string line; std::getline(in, line);) {
      Range r;
      size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
      if (b == std::string::npos || !parse_u64(line.substr(0, a), r.offset) ||
          !parse_u64(line.substr(a + 1, b - a - 1), r.length) || r.length > (uint64_t{1} << 30))
        return usage_error("read-ranges: bad line: " + line);
      r.path = line.substr(b + 1);
      ranges.push_back(std::move(r));
    }
  }
  std::vector<double> ms(ranges.size(), 0);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> total{0};
  std::atomic<int> errors{0};
  auto t0 = std::chrono::steady_clock::now();
  auto body = [&] {
    std::vector<char> buf;
    for (size_t i; (i = next.fetch_add(1)) < ranges.size();) {
      const auto& r = ranges[i];
      auto s = std::chrono::steady_clock::now();
      int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++errors;
        continue;
      }
      buf.assign(r.length, 0);
      uint64_t got = 0;
      while (got < r.length) {
        ssize_t n = pread(fd, buf.data() + got, r.length - got, static_cast<off_t>(r.offset + got));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      ::close(fd);
      if (got != r.length) ++errors;
      total += got;
      ms[i] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(body);
  for (auto& t : pool) t.join();
  double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  nlohmann::ordered_json j;
  j["ranges"] = ranges.size();
  j["threads"] = threads;
  j["bytes"] = total.load();
  j["errors"] = errors.load();
  j["wallMs"] = wall;
  j["medianMs"] = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  j["perRangeMs"] = ms;
  return print_json(j);
}

}  // namespace

ZS_TOOL_COMMAND("evict", cmd_evict,
                "evict [--list FILE]... PATH...: drop the files (folders: every file below) from "
                "the page cache");
ZS_TOOL_COMMAND("read-ranges", cmd_read_ranges,
                "read-ranges [--threads N] LIST: pread the \"OFFSET LENGTH PATH\" ranges of LIST "
                "with N threads");

}  // namespace zs::tool
