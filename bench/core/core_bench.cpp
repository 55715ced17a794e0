// Path keys and natural name order against the standard library on the same inputs.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of the process is counted, so a benchmark can report
// allocations per call.
static std::atomic<uint64_t> g_allocations{0};

// Replaces the global allocator so that library code called by the benchmarks is counted as well.
// Relaxed order is enough because only the total matters and the counter guards no other data.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a zero size is raised to
  // 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted exactly once.
void* operator new[](std::size_t n) { return operator new(n); }
// The memory comes from malloc, so these delete forms must release it with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

constexpr size_t kPaths = 10000;
constexpr size_t kNames = 20000;

// POSIX paths of 60 to 120 bytes as a photo library has them: about a third with
// non-ASCII folder names, a fifth with ".", ".." or doubled separators.
const std::vector<std::string>& sample_paths() {
  // Built once on the first call and then shared by reference, so later callers pay nothing for
  // it.
  static const std::vector<std::string> paths = [] {
    // The fixed seed gives repeated runs of one build the same paths.
    std::mt19937 rng(2024);
    const std::vector<std::string> users = {"anna", "photographer", "u", "mikael"};
    const std::vector<std::string> events = {"Wedding Smith", "Hochzeit M\xC3\xBCller", "\xD0\xA1\xD0\xB2\xD0\xB0\xD0\xB4\xD1\x8C\xD0\xB1\xD0\xB0",
                                             "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 Trip", "Portraits", "Studio",
                                             "Concert", "Caf\xC3\xA9 shoot"};
    const std::vector<std::string> subs = {"Originals", "Selected", "Export", "Social", "Edited", ""};
    const std::vector<std::string> stems = {"IMG_", "DSC0", "_MG_", "P101", "DSCF"};
    const std::vector<std::string> exts = {".CR3", ".NEF", ".ARW", ".JPG", ".jpg", ".RAF", ".DNG"};
    std::vector<std::string> out;
    while (out.size() < kPaths) {
      std::string p = "/home/" + users[rng() % users.size()] + "/Pictures/" + std::to_string(2015 + rng() % 10) + "/";
      // Months run from 01 to 09 and days from 10 to 19, so each draw is a valid date such as
      // 2019-04-17.
      p += std::to_string(2015 + rng() % 10) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
           std::to_string(rng() % 10) + " " + events[rng() % events.size()] + "/";
      // Three of the ten values alter the path and the other seven leave it as it is.
      unsigned noise = rng() % 10;
      if (noise == 0) p += "./";
      if (noise == 1) p += "tmp/../";
      if (noise == 2) p += "/";
      const std::string& sub = subs[rng() % subs.size()];
      if (!sub.empty()) p += sub + "/";
      p += stems[rng() % stems.size()] + std::to_string(1000 + rng() % 9000) + exts[rng() % exts.size()];
      // Draws outside the length range are dropped and drawn again. For example,
      // /home/u/Pictures/2015/2016-01-10 Studio/IMG_1234.CR3 has 52 bytes and is rejected.
      if (p.size() >= 60 && p.size() <= 120) out.push_back(p);
    }
    return out;
  }();
  return paths;
}

const std::vector<fs::path>& sample_fs_paths() {
  static const std::vector<fs::path> paths = [] {
    std::vector<fs::path> v;
    for (const auto& s : sample_paths()) v.emplace_back(s);
    return v;
  }();
  return paths;
}

void report(benchmark::State& state, size_t per_iteration, uint64_t allocations) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
  // An average over all calls: 50 iterations over 10,000 paths with 1,000,000 allocations give 2.
  // The divisor needs the finished iteration count, so this runs after the timed loop.
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * per_iteration));
}

void BM_path_key(benchmark::State& state) {
  const auto& paths = sample_fs_paths();
  // Read after the sample paths exist, otherwise the first benchmark would be charged for building
  // them.
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& p : paths) {
      std::string k = zs::path_key(p);
      benchmark::DoNotOptimize(k);
    }
  }
  report(state, paths.size(), g_allocations.load() - before);
}

void BM_lexically_normal(benchmark::State& state) {
  const auto& paths = sample_fs_paths();
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& p : paths) {
      // The standard library baseline works on the path text alone, without touching the file
      // system.
      fs::path k = p.lexically_normal();
      benchmark::DoNotOptimize(k);
    }
  }
  report(state, paths.size(), g_allocations.load() - before);
}

void BM_path_key_windows(benchmark::State& state) {
  const auto& paths = sample_paths();
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& p : paths) {
      std::string k = zs::path_key_windows(p);
      benchmark::DoNotOptimize(k);
    }
  }
  report(state, paths.size(), g_allocations.load() - before);
}

// Camera file names of several makers, with repeated counters across cards.
const std::vector<std::string>& sample_names() {
  static const std::vector<std::string> names = [] {
    std::mt19937 rng(99);
    const std::vector<std::string> stems = {"IMG_", "img_", "DSC0", "DSC_", "_MG_", "P10", "DSCF", "GOPR", "IMG_E"};
    const std::vector<std::string> exts = {".CR3", ".NEF", ".ARW", ".JPG", ".jpg", ".RAF", ".DNG", ".HEIC"};
    std::vector<std::string> out;
    while (out.size() < kNames) {
      // The number is not padded, so digit runs differ in length, as in IMG_7.JPG and
      // IMG_1234.JPG.
      std::string n = stems[rng() % stems.size()] + std::to_string(rng() % 10000);
      if (rng() % 20 == 0) n += " (" + std::to_string(1 + rng() % 3) + ")";
      n += exts[rng() % exts.size()];
      out.push_back(n);
    }
    return out;
  }();
  return names;
}

void BM_sort_compare_file_names(benchmark::State& state) {
  const auto& names = sample_names();
  for (auto _ : state) {
    // Sorting reorders the views, so each iteration starts again from the unsorted names. The
    // views point into the static list and copy no text.
    std::vector<std::string_view> v(names.begin(), names.end());
    std::stable_sort(v.begin(), v.end(),
                     [](std::string_view a, std::string_view b) { return zs::compare_file_names(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  // One item is a whole sort of all names, not one name or one comparison.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_sort_strcmp(benchmark::State& state) {
  const auto& names = sample_names();
  for (auto _ : state) {
    std::vector<const char*> v;
    v.reserve(names.size());
    for (const auto& n : names) v.push_back(n.c_str());
    // Plain byte order puts IMG_10 before IMG_9, because '1' is less than '9'.
    std::stable_sort(v.begin(), v.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

// A reported time covers the whole sample: 5,000 microseconds over 10,000 paths is 0.5 per path.
BENCHMARK(BM_path_key)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lexically_normal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_path_key_windows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sort_compare_file_names)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sort_strcmp)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
