// Lightroom hand-off: how long a send of 5,000 photos holds the marks-store
// lock against the same 5,000 marks reads alone, and a repeated unsent-request
// test over 20 requests of 2,000 photos against listing and stat'ing them.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zs/app/lightroom.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/win32/lightroom_transfers.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the inputs on first use in one temporary folder, which main removes at the end. photos
// fills it with image files and a marks store, exchange with request files; function-local statics
// keep both, so setup stays out of the timing loops. The benchmarks come in pairs, a library call
// and the plainer work it is measured against.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "zs-bench-lightroom-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

struct Photos {
  std::optional<zs::MarksStore> marks;
  std::vector<fs::path> paths;
};

// 5,000 local photos, every second one rated and every third picked.
Photos& photos() {
  static Photos p = [] {
    Photos out;
    const fs::path dir = work_dir() / "photos";
    fs::create_directories(dir);
    for (int i = 0; i < 5000; ++i) {
      fs::path f = dir / ("IMG_" + std::to_string(i) + ".jpg");
      std::ofstream(f) << i;
      out.paths.push_back(f);
    }
    auto store = zs::open_marks_store(work_dir() / "data");
    if (!store) std::abort();
    out.marks = std::move(*store);
    std::vector<fs::path> rated, picked;
    // Gives 2,500 rated and 1,667 picked photos. Index 0 is both and index 1 neither, so the reads
    // meet all combinations.
    for (size_t i = 0; i < out.paths.size(); ++i) {
      if (i % 2 == 0) rated.push_back(out.paths[i]);
      if (i % 3 == 0) picked.push_back(out.paths[i]);
    }
    (void)zs::store_rating(*out.marks, rated, 4);
    (void)zs::store_pick(*out.marks, picked, true);
    return out;
  }();
  return p;
}

void BM_send_marks_hold(benchmark::State& state) {
  Photos& p = photos();
  zs::LightroomSend send;
  for (auto _ : state) {
    zs::read_send_marks(p.marks, p.paths, send);
    benchmark::DoNotOptimize(send.photos.data());
  }
}
BENCHMARK(BM_send_marks_hold)->Unit(benchmark::kMillisecond);

// The baseline: the same store and paths, one read per photo, without the rest of a send.
void BM_marks_reads_alone(benchmark::State& state) {
  Photos& p = photos();
  for (auto _ : state) {
    for (const auto& path : p.paths) benchmark::DoNotOptimize(zs::read_marks_by_identity(*p.marks, path));
  }
}
BENCHMARK(BM_marks_reads_alone)->Unit(benchmark::kMillisecond);

// 20 unanswered requests of 2,000 photos each.
const fs::path& exchange() {
  static const fs::path root = [] {
    fs::path r = work_dir() / "Lightroom";
    fs::create_directories(r / "Transfers");
    for (int q = 0; q < 20; ++q) {
      std::ofstream out(r / "Transfers" / ("req" + std::to_string(q) + ".request.json"));
      // The JSON is put together by hand, with the comma ahead of each photo but the first. The
      // photo paths are text only; no such files are made.
      out << "{\"photos\":[";
      for (int i = 0; i < 2000; ++i)
        out << (i ? "," : "") << "{\"path\":\"/photos/shoot" << q << "/IMG_" << i << ".jpg\",\"rating\":0}";
      out << "],\"store\":\"s\",\"version\":1}";
    }
    return r;
  }();
  return root;
}

void BM_unsent_repeat(benchmark::State& state) {
  const fs::path& root = exchange();
  // This path is in none of the requests, whose folders are shoot0 to shoot19. The call before the
  // loop is not timed, so the loop measures repeats alone.
  const fs::path photo = "/photos/elsewhere/IMG_1.jpg";
  (void)zs::photo_in_unsent_transfer(root, photo, &zs::path_key_text);
  for (auto _ : state) benchmark::DoNotOptimize(zs::photo_in_unsent_transfer(root, photo, &zs::path_key_text));
}
BENCHMARK(BM_unsent_repeat)->Unit(benchmark::kMicrosecond);

void BM_list_and_stat(benchmark::State& state) {
  const fs::path transfers = exchange() / "Transfers";
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(transfers)) {
      struct stat st {};
      // Adds 1 for each stat that succeeds, 20 in all when every request file is there.
      n += ::stat(e.path().c_str(), &st) == 0;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_list_and_stat)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error code keeps a failed cleanup from throwing. If no benchmark asked for the folder,
  // work_dir makes it here and it is removed at once.
  fs::remove_all(work_dir(), ec);
  return 0;
}
