// Link log: reading it back against a plain getline loop that splits the same
// file at tabs, and one recorded link against a bare open-append-close.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "zs/core/link_log.hpp"

namespace {

namespace fs = std::filesystem;

// Measures reading and appending to the link log, each beside a baseline that uses plain file
// calls. log_of writes one log per line count, so both readers get the same file. main has to call
// init_link_log before the benchmarks run, because record_file_link is given no log path. All
// files are made under one temporary folder, removed at the end.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "zs-bench-linklog-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// The second number carries the index, so different indexes give different identities whatever the
// random parts are: index 5 gives 2088821383-10000005- and two random numbers.
std::string identity(std::mt19937_64& rng, uint64_t index) {
  return std::to_string(2088821383) + "-" + std::to_string(10000000 + index) + "-" +
         std::to_string(1000000 + rng() % 50000000) + "-" + std::to_string(1700000000000000000ull + rng() % 100000000000000000ull);
}

// A log of `lines` lines as the program writes them: copies, exports and
// renames of photos of a few hundred shoots, some originals linked again.
const fs::path& log_of(size_t lines) {
  // Keeps the path for each line count. References into a std::map stay valid when more entries
  // are added, so returning one is sound.
  static std::map<size_t, fs::path> made;
  auto it = made.find(lines);
  if (it != made.end()) return it->second;
  fs::path p = work_dir() / ("log-" + std::to_string(lines) + ".tsv");
  std::ofstream out(p, std::ios::binary);
  // Seeded with the line count, so a log of a given size draws the same random sequence again.
  std::mt19937_64 rng(lines);
  const char* labels[] = {"Copy", "Export", "Copy", "Move", "Lightroom", "Copy"};
  std::vector<std::string> ids;
  for (size_t i = 0; i < lines; ++i) {
    std::string shoot = "/home/anna/Pictures/2024/2024-0" + std::to_string(1 + rng() % 9) + "-1" +
                        std::to_string(rng() % 10) + " Wedding " + std::to_string(rng() % 400);
    std::string name = "IMG_" + std::to_string(1000 + rng() % 9000);
    std::string old_id = (!ids.empty() && rng() % 5 == 0) ? ids[rng() % ids.size()] : identity(rng, i * 2);
    std::string new_id = identity(rng, i * 2 + 1);
    unsigned kind = rng() % 10;
    // About one line in ten is a rename: the same identity on both sides, with only the path
    // changed. old_id is not used then.
    if (kind == 0) {
      out << new_id << '\t' << shoot << '/' << name << ".CR3\t" << new_id << '\t' << shoot << "/Originals/" << name
          << ".CR3\trename\t" << 1700000000 + i << '\n';
    } else {
      out << old_id << '\t' << shoot << "/Originals/" << name << ".CR3\t" << new_id << '\t' << shoot << "/Export/"
          << name << ".jpg\t" << labels[rng() % 6] << '\t' << 1700000000 + i << '\n';
    }
    // The cap bounds the pool's memory; in a log of a million lines, later lines link back to
    // identities from the first 100,000.
    if (ids.size() < 100000) ids.push_back(new_id);
  }
  return made.emplace(lines, p).first->second;
}

// A high-water mark of the whole process, in kilobytes on Linux. It never falls, so it also covers
// log building and earlier benchmarks.
long peak_rss_kb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_getline_split(benchmark::State& state) {
  const fs::path& log = log_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::ifstream in(log, std::ios::binary);
    std::string line;
    size_t fields = 0;
    // The views point into line and hold only until the next getline, hence the clear for each
    // line.
    std::vector<std::string_view> parts;
    while (std::getline(in, line)) {
      parts.clear();
      std::string_view l(line);
      size_t start = 0;
      // The field after the last tab is added before the loop ends, so the 5 tabs of a generated
      // line give 6 fields.
      while (true) {
        size_t tab = l.find('\t', start);
        parts.push_back(l.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
      fields += parts.size();
    }
    benchmark::DoNotOptimize(fields);
  }
}

void BM_load_link_log(benchmark::State& state) {
  const fs::path& log = log_of(static_cast<size_t>(state.range(0)));
  size_t ids = 0;
  for (auto _ : state) {
    // The index is destroyed inside the loop, so its teardown is part of the time.
    zs::LinkIndex index = zs::load_link_log_from(log);
    ids = index.location_count();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["identities"] = static_cast<double>(ids);
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}

void BM_open_append_close(benchmark::State& state) {
  const fs::path log = work_dir() / "bare.tsv";
  const std::string line =
      "2088821383-10953603-5-1797823567685005877\t/home/anna/Pictures/2024/a/IMG_0001.CR3\t"
      "2088821383-10953613-5-1797823567695201677\t/home/anna/Pictures/2024/a/Export/IMG_0001.jpg\tCopy\t1700000000\n";
  for (auto _ : state) {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    ssize_t w = ::write(fd, line.data(), line.size());
    benchmark::DoNotOptimize(w);
    ::close(fd);
  }
  // The file grows with each iteration. Removing it lets the next run start from an empty one.
  fs::remove(log);
}

void BM_record_file_link(benchmark::State& state) {
  const fs::path a = work_dir() / "IMG_0001.CR3", b = work_dir() / "IMG_0001.jpg";
  std::ofstream(a) << "raw";
  std::ofstream(b) << "jpeg";
  for (auto _ : state) zs::record_file_link(a, b, "Copy");
  // Removes the log that the loop appended to, so that a later run does not start with its lines.
  fs::remove(*zs::link_log_path());
}

BENCHMARK(BM_getline_split)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_link_log)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_append_close)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_record_file_link)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  zs::init_link_log(work_dir() / "data");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
