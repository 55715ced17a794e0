// The batch-rename planner against one readdir + lstat pass over the same
// folder, its execution against a plain rename loop, and the journal writer
// against nlohmann::ordered_json. bench/rename/run prepares the folders and
// passes them in:
//   ZS_BENCH_RENAME_ONE   one folder: IMG_00000..IMG_04999 as .CR2, .JPG, .xmp
//   ZS_BENCH_RENAME_TEN   ten such folders d0..d9
//   ZS_BENCH_RENAME_WORK  scratch space for the executions (fresh folders of
//                         ZS_BENCH_RENAME_PHOTOS photos, default 5000)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zs/core/rename_execute.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/core/rename_plan.hpp"

namespace {

namespace fs = std::filesystem;

// The plan benchmarks name exactly this many photos in each folder, so it has to agree with the
// folders that are passed in.
constexpr int kPhotos = 5000;
constexpr int64_t kT0 = 1714559400000;

// A null return means the benchmark has already been marked as skipped, so callers test the
// pointer and leave before their timing loop.
const char* env_or_skip(benchmark::State& state, const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    state.SkipWithError((std::string(name) + " not set (use bench/rename/run)").c_str());
  return v;
}

// One photo a second; the folders were shot one after another.
std::vector<zs::RenamePhotoInput> inputs_of(const std::vector<fs::path>& folders,
                                            int photos = kPhotos) {
  std::vector<zs::RenamePhotoInput> out;
  // The clock runs on across folders instead of restarting. With 5000 photos each, the first photo
  // of the second folder is at kT0 + 5,000,000 ms, so no two inputs share a capture time.
  int64_t t = kT0;
  for (const auto& folder : folders)
    for (int i = 0; i < photos; ++i) {
      zs::RenamePhotoInput in;
      // Just the .CR2 path is passed in; the .JPG and .xmp files beside it are not listed as
      // inputs.
      in.path = (folder / fmt::format("IMG_{:05}.CR2", i)).native();
      in.cameraId = in.cameraLabel = "Camera";
      in.captureEpochMs = t;
      t += 1000;
      out.push_back(std::move(in));
    }
  return out;
}

// Shared by the plan and the execution benchmarks, so both work on the same kind of rename. The
// capture-time order relies on the strictly rising times from inputs_of.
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
  // Inputs and config are built before the loop, so the measured time is that of plan_batch_rename
  // and not of formatting 5000 or 50000 paths.
  const auto inputs = inputs_of(folders);
  const auto config = wedding();
  size_t moves = 0;
  for (auto _ : state) {
    zs::RenamePreview p = zs::plan_batch_rename(inputs, config);
    if (p.error) {
      state.SkipWithError(p.error->c_str());
      return;
    }
    // The preview dies with each iteration, so its move count is copied out for the counter set
    // after the loop.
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
  // Folder order matters: inputs_of gives d0 the earliest capture times and d9 the latest. Ten
  // folders of 5000 photos make the 50000 in the name.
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
    // The descriptor belongs to the directory stream and closedir releases it, so it must not be
    // closed separately. Looking names up relative to it saves building a full path for each
    // entry.
    const int fd = ::dirfd(d);
    // Starts again on each pass, so the counter describes one scan. readdir normally reports "."
    // and ".." as well, so 15000 files count as 15002 entries.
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

// An unset or empty variable means kPhotos. Other text goes through atoi, so a value that does not
// start with a number gives 0 photos.
int exec_photos() {
  const char* v = std::getenv("ZS_BENCH_RENAME_PHOTOS");
  return v && *v ? std::atoi(v) : kPhotos;
}

// A fresh folder of `photos` photos as .CR2, .JPG and .xmp (empty files).
bool shoot(const fs::path& dir, int photos) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  for (int i = 0; i < photos; ++i)
    for (const char* ext : {"CR2", "JPG", "xmp"}) {
      const int fd = ::open((dir / fmt::format("IMG_{:05}.{}", i, ext)).c_str(),
                            O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
    }
  return true;
}

// The photos, the journals and the undo file all live below work, so deleting that one folder
// clears everything an execution leaves in these places.
struct ExecScene {
  fs::path work, folder, journals, undo;
  zs::RenamePreview plan;
};

// Shoots a fresh folder and plans its rename (outside the timed section).
std::optional<ExecScene> exec_scene(benchmark::State& state, const char* subdir) {
  const char* w = env_or_skip(state, "ZS_BENCH_RENAME_WORK");
  if (!w) return std::nullopt;
  ExecScene s;
  s.work = fs::path(w) / subdir;
  s.folder = s.work / "photos";
  s.journals = s.work / zs::kJournalsFolderName;
  s.undo = s.journals / zs::kLastRenameUndoName;
  std::error_code ec;
  // Clears the renamed photos and journals of the previous iteration, so each execution starts
  // from the original names.
  fs::remove_all(s.work, ec);
  // Read once and used for both the files and the plan inputs, so the plan cannot name a photo
  // that was not created.
  const int photos = exec_photos();
  if (!shoot(s.folder, photos)) {
    state.SkipWithError("could not create the photos");
    return std::nullopt;
  }
  s.plan = zs::plan_batch_rename(inputs_of({s.folder}, photos), wedding());
  if (s.plan.error) {
    state.SkipWithError(s.plan.error->c_str());
    return std::nullopt;
  }
  return s;
}

// An execution uses up its folder, so each iteration shoots and plans a new one while the timer is
// paused. The 15000 in the name is 5000 photos times three files and holds for the default photo
// count.
void BM_rename_execute_15000(benchmark::State& state) {
  uint64_t moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = exec_scene(state, "execute");
    if (!scene) return;
    state.ResumeTiming();
    auto done = zs::execute_batch_rename(scene->plan, scene->journals, scene->undo);
    state.PauseTiming();
    if (!done) {
      state.SkipWithError(done.error().error.message.c_str());
      return;
    }
    moves = done->moves.size();
    // The timer has to be running again when the iteration ends, because the benchmark library
    // stops it itself after the last one.
    state.ResumeTiming();
  }
  state.counters["moves"] = static_cast<double>(moves);
}

// The peer: the same moves over a copy of the same folder, each file lstat'ed,
// moved to a temporary name and then to its new name.
void BM_rename_loop(benchmark::State& state) {
  uint64_t moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = exec_scene(state, "loop");
    if (!scene) return;
    // The moves are flattened into plain pairs while the timer is paused, so walking the plan does
    // not count against the loop.
    std::vector<std::pair<std::string, std::string>> ops;
    for (const auto& item : scene->plan.items)
      for (const auto& op : item.operations) ops.emplace_back(op.from, op.to);
    state.ResumeTiming();
    moves = 0;
    // Every source is parked under a temporary name before any final name is taken. With moves a
    // to b and b to c, a single pass would overwrite b; here both are parked first, and then b and
    // c are filled.
    for (const auto& [from, to] : ops) {
      struct stat st;
      const std::string temp = from + ".zs-tmp";
      if (::lstat(from.c_str(), &st) != 0 || ::rename(from.c_str(), temp.c_str()) != 0) {
        state.SkipWithError("rename failed");
        return;
      }
      benchmark::DoNotOptimize(st);
    }
    // Rebuilds the same temporary name from the source, so the suffix must match the one in the
    // pass above.
    for (const auto& [from, to] : ops) {
      if (::rename((from + ".zs-tmp").c_str(), to.c_str()) != 0) {
        state.SkipWithError("rename failed");
        return;
      }
      ++moves;
    }
  }
  state.counters["moves"] = static_cast<double>(moves);
}

// The committed journal of one execution, for the writer benchmarks.
const zs::BatchRenameJournal* executed_journal(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles on an iteration
  // count. The static journal makes one successful execution serve all those calls and both writer
  // benchmarks; after a failure it stays empty and the next call tries again.
  static std::optional<zs::BatchRenameJournal> journal;
  if (journal) return &*journal;
  auto scene = exec_scene(state, "journal");
  if (!scene) return nullptr;
  auto done = zs::execute_batch_rename(scene->plan, scene->journals, scene->undo);
  if (!done) {
    state.SkipWithError(done.error().error.message.c_str());
    return nullptr;
  }
  journal = std::move(*done);
  return &*journal;
}

void BM_rename_journal_serialize(benchmark::State& state) {
  const auto* journal = executed_journal(state);
  if (!journal) return;
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = zs::serialize_rename_journal(*journal);
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    // Reported beside the time so that the output size can be compared with that of the
    // ordered_json peer.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["moves"] = static_cast<double>(journal->moves.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The peer: the same journal as an ordered_json document, dumped pretty.
void BM_ordered_json_dump(benchmark::State& state) {
  const auto* journal = executed_journal(state);
  if (!journal) return;
  auto text = zs::serialize_rename_journal(*journal);
  if (!text) {
    state.SkipWithError(text.error().message.c_str());
    return;
  }
  // Parsing our own text gives the peer the same members in the same order. This happens before
  // the loop, so only the dump is timed.
  const auto doc = nlohmann::ordered_json::parse(*text);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc.dump(2);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["moves"] = static_cast<double>(journal->moves.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

// The iteration count is fixed because the library sizes runs by timed work alone and would not
// see the cost of shooting a folder each time. Wall-clock time is used because CPU time leaves out
// waiting on the filesystem.
BENCHMARK(BM_rename_execute_15000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_rename_loop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_rename_journal_serialize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ordered_json_dump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rename_plan_5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rename_plan_50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readdir_lstat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
