// The batch-rename planner against one readdir + lstat pass over the same
// folder. bench/rename/run prepares the folders and passes them in:
//   ZS_BENCH_RENAME_ONE   one folder: IMG_00000..IMG_04999 as .CR2, .JPG, .xmp
//   ZS_BENCH_RENAME_TEN   ten such folders d0..d9
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zs/core/rename_plan.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 5000;
constexpr int64_t kT0 = 1714559400000;

const char* env_or_skip(benchmark::State& state, const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    state.SkipWithError((std::string(name) + " not set (use bench/rename/run)").c_str());
  return v;
}

// One photo a second; the folders were shot one after another.
std::vector<zs::RenamePhotoInput> inputs_of(const std::vector<fs::path>& folders) {
  std::vector<zs::RenamePhotoInput> out;
  int64_t t = kT0;
  for (const auto& folder : folders)
    for (int i = 0; i < kPhotos; ++i) {
      zs::RenamePhotoInput in;
      in.path = (folder / fmt::format("IMG_{:05}.CR2", i)).native();
      in.cameraId = in.cameraLabel = "Camera";
      in.captureEpochMs = t;
      t += 1000;
      out.push_back(std::move(in));
    }
  return out;
}

zs::RenameConfig wedding() {
  zs::RenameConfig c;
  c.template_ = zs::RenameTemplate::textNumber;
  c.text = "Wedding";
  c.separator = "_";
  c.startNumber = 1;
  c.automaticDigits = true;
  c.orderMode = "captureTime";
  return c;
}

void plan(benchmark::State& state, const std::vector<fs::path>& folders) {
  const auto inputs = inputs_of(folders);
  const auto config = wedding();
  size_t moves = 0;
  for (auto _ : state) {
    zs::RenamePreview p = zs::plan_batch_rename(inputs, config);
    if (p.error) {
      state.SkipWithError(p.error->c_str());
      return;
    }
    moves = p.totalFilesToMove;
    benchmark::DoNotOptimize(p);
  }
  state.counters["moves"] = static_cast<double>(moves);
}

void BM_rename_plan_5000(benchmark::State& state) {
  const char* dir = env_or_skip(state, "ZS_BENCH_RENAME_ONE");
  if (dir) plan(state, {fs::path(dir)});
}

void BM_rename_plan_50000(benchmark::State& state) {
  const char* dir = env_or_skip(state, "ZS_BENCH_RENAME_TEN");
  if (!dir) return;
  std::vector<fs::path> folders;
  for (int i = 0; i < 10; ++i) folders.push_back(fs::path(dir) / fmt::format("d{}", i));
  plan(state, folders);
}

// The peer: every entry of the folder read and looked up without following links.
void BM_readdir_lstat(benchmark::State& state) {
  const char* dir = env_or_skip(state, "ZS_BENCH_RENAME_ONE");
  if (!dir) return;
  size_t entries = 0;
  for (auto _ : state) {
    DIR* d = ::opendir(dir);
    if (!d) {
      state.SkipWithError("opendir failed");
      return;
    }
    const int fd = ::dirfd(d);
    entries = 0;
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++entries;
      benchmark::DoNotOptimize(st);
    }
    ::closedir(d);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

}  // namespace

BENCHMARK(BM_rename_plan_5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rename_plan_50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readdir_lstat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
