// open_catalog and read_capture_dates over the folders that bench/catalog/run
// prepares: ZS_BENCH_PHOTOS (5,000 small photos) and ZS_BENCH_RAWS (5,000 RAW files).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "zs/app/app_state.hpp"
#include "zs/app/background_jobs.hpp"
#include "zs/app/catalog.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/app/image_cache_access.hpp"
#include "zs/app/zsimg.hpp"

namespace fs = std::filesystem;

namespace {

// An unset variable marks the run as skipped and returns null, so each caller must return on null
// before it uses the folder.
const char* env_or_skip(benchmark::State& st, const char* name) {
  const char* v = getenv(name);
  if (v == nullptr || *v == 0) st.SkipWithError("folder variable not set");
  return v;
}

void BM_open_catalog_warm(benchmark::State& st) {
  const char* dir = env_or_skip(st, "ZS_BENCH_PHOTOS");
  if (dir == nullptr) return;
  auto state = zs::new_app_state(std::nullopt, zs::AppStateOptions{false});
  (void)zs::open_catalog_body(*state, dir);  // registers the ids, warms the page cache
  // Declared outside the loop so that the counter set after timing can report the photo count of
  // the last pass.
  size_t n = 0;
  for (auto _ : st) {
    auto r = zs::open_catalog_body(*state, dir);
    if (!r) st.SkipWithError("open_catalog failed");
    // SkipWithError does not leave the loop body, so a failed result still reaches this line and
    // must be tested before it is dereferenced.
    n = r ? r->photos.size() : 0;
    benchmark::DoNotOptimize(n);
  }
  st.counters["photos"] = static_cast<double>(n);
}
BENCHMARK(BM_open_catalog_warm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_capture_dates_warm(benchmark::State& st) {
  const char* dir = env_or_skip(st, "ZS_BENCH_RAWS");
  if (dir == nullptr) return;
  auto state = zs::new_app_state(std::nullopt, zs::AppStateOptions{false});
  auto listing = zs::open_catalog_body(*state, dir);
  if (!listing) {
    st.SkipWithError("listing failed");
    return;
  }
  std::vector<uint64_t> ids;
  for (const auto& p : listing->photos) ids.push_back(p.fileId);
  auto queue = zs::start_image_queue(zs::image_worker_count());
  // Loaded once, after the folder is opened, so the untimed first call and the timed calls all
  // pass the same generation number.
  uint64_t gen = zs::folder_generation(*state->image_cache).load();
  (void)zs::collect_capture_dates(*queue, state->image_cache, state->file_ids, gen, ids);
  for (auto _ : st) {
    auto r = zs::collect_capture_dates(*queue, state->image_cache, state->file_ids, gen, ids);
    benchmark::DoNotOptimize(r.size());
  }
  st.counters["files"] = static_cast<double>(ids.size());
  st.counters["workers"] = static_cast<double>(zs::image_worker_count());
}
// The reads go through a worker queue, so wall-clock time is used; the main thread's CPU time
// would miss work done on the workers.
BENCHMARK(BM_read_capture_dates_warm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reads on one thread without the queue: the per-file cost.
void BM_read_capture_time_quick_one_thread(benchmark::State& st) {
  const char* dir = env_or_skip(st, "ZS_BENCH_RAWS");
  if (dir == nullptr) return;
  std::vector<fs::path> files;
  // Paths are collected before timing, so the directory walk is not measured. The iterator does
  // not enter subfolders, and entries are not filtered by type.
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  for (auto _ : st) {
    size_t n = 0;
    for (const auto& f : files) n += zs::read_capture_time_quick(f).has_value();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_read_capture_time_quick_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
