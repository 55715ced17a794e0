// Folder listing and verified copies against find and cp + sync on the same
// files. bench/core/run_lists prepares the inputs and passes them in:
//   ZS_BENCH_LIST_DIR   a folder of 10,000 entries (RAW+JPEG pairs, some links)
//   ZS_BENCH_COPY_SRC   a large file to copy
//   ZS_BENCH_COPY_DIR   an empty folder on the same volume for the copies
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zs/core/copying.hpp"
#include "zs/core/folder_photos.hpp"

// Times the library's folder listing and verified copy beside external commands doing comparable
// work. Inputs come from environment variables, and a benchmark whose variable is unset is skipped
// with an error. The external commands go through one helper that spawns a process and waits for
// it, so their times include process start. Both copy benchmarks delete their target with the
// clock paused, so the next iteration finds no old file.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* env_or_skip(benchmark::State& state, const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) state.SkipWithError((std::string(name) + " not set (use bench/core/run_lists)").c_str());
  return v;
}

// Runs argv with stdout to /dev/null and waits; false on a failure.
bool run(std::vector<std::string> argv) {
  // The pointers refer to the strings of the by-value argv, which must stay unchanged until the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // No child was started in this case, so there is nothing to wait for.
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  // A child ended by a signal counts as a failure, as does a nonzero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_list_folder_photos(benchmark::State& state) {
  const char* dir = env_or_skip(state, "ZS_BENCH_LIST_DIR");
  if (!dir) return;
  size_t photos = 0;
  for (auto _ : state) {
    auto list = zs::list_folder_photos(dir);
    if (!list) {
      state.SkipWithError(list.error().to_string().c_str());
      return;
    }
    photos = list->photos.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["photos"] = static_cast<double>(photos);
}

void BM_find_listing(benchmark::State& state) {
  const char* dir = env_or_skip(state, "ZS_BENCH_LIST_DIR");
  if (!dir) return;
  for (auto _ : state) {
    // No shell is involved, so the folder name needs no quoting. The depth limit keeps find from
    // descending into subfolders.
    if (!run({"find", dir, "-maxdepth", "1", "-printf", "%y %p\n"})) {
      state.SkipWithError("find failed");
      return;
    }
  }
}

void BM_copy_file_verified(benchmark::State& state) {
  const char* src = env_or_skip(state, "ZS_BENCH_COPY_SRC");
  // The second variable is looked up only when the first is set, so the error names the first one
  // missing.
  const char* dir = src ? env_or_skip(state, "ZS_BENCH_COPY_DIR") : nullptr;
  if (!src || !dir) return;
  const fs::path target = fs::path(dir) / "ours.bin";
  const auto size = fs::file_size(src);
  for (auto _ : state) {
    auto r = zs::copy_file_verified(src, target);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_cp_sync(benchmark::State& state) {
  const char* src = env_or_skip(state, "ZS_BENCH_COPY_SRC");
  const char* dir = src ? env_or_skip(state, "ZS_BENCH_COPY_DIR") : nullptr;
  if (!src || !dir) return;
  const std::string target = (fs::path(dir) / "cp.bin").string();
  const auto size = fs::file_size(src);
  for (auto _ : state) {
    // cp can return while data is still in the page cache; sync on the target makes the timing
    // include writing it out.
    if (!run({"cp", src, target}) || !run({"sync", target})) {
      state.SkipWithError("cp or sync failed");
      return;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  // Three iterations over a file of 100 MB count as 300 MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_list_folder_photos)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is used because the work happens in a child process, whose CPU time is not this
// process's own.
BENCHMARK(BM_find_listing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_copy_file_verified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_cp_sync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
