// The zsimg memory hit on the calling thread against one copy of its body, and
// the thumbnail writer's commits per 1,000 cold thumbnails of one folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "zs/app/file_ids.hpp"
#include "zs/app/image_cache_access.hpp"
#include "zs/app/zsimg.hpp"

namespace fs = std::filesystem;

namespace {

constexpr size_t kThumbBytes = 60000;  // a typical 640 px JPEG thumbnail

struct HitFixture {
  std::shared_ptr<zs::ImageSchemeState> state = std::make_shared<zs::ImageSchemeState>();
  HitFixture() {
    state->image_cache = zs::start_image_cache(zs::new_file_id_registry(), std::nullopt, 64 << 20, 64 << 20);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(kThumbBytes, 0x5A);
    zs::put_ram_thumbnail(*state->image_cache, 7, "1_2_3", bytes, "image/jpeg", 640, 427, 1);
  }
};

void BM_ram_hit(benchmark::State& st) {
  static HitFixture f;
  std::vector<uint8_t> sink;
  for (auto _ : st) {
    zs::handle_image_request(f.state, "main", zs::ImageRequestInfo{"/thumb/7", std::string("v=1_2_3&grid=5"), {}},
                             zs::ImageResponder([&](zs::HttpAnswer a) {
                               sink.assign(a.body->begin(), a.body->end());  // the host's one copy
                             }));
    benchmark::DoNotOptimize(sink.data());
  }
}
BENCHMARK(BM_ram_hit);

void BM_copy_body(benchmark::State& st) {
  std::vector<uint8_t> src(kThumbBytes, 0x5A), sink;
  for (auto _ : st) {
    sink.assign(src.begin(), src.end());
    benchmark::DoNotOptimize(sink.data());
  }
}
BENCHMARK(BM_copy_body);

// 1,000 thumbnails offered as a decode road would (waiting when the channel is
// full); reports commits per 1,000 rows.
void BM_writer_commits(benchmark::State& st) {
  std::string tmpl = "/tmp/zs-bench-zsimg-XXXXXX";
  fs::path root = mkdtemp(tmpl.data());
  auto cache = zs::start_image_cache(zs::new_file_id_registry(), std::nullopt, 1 << 20, 1 << 20);
  auto bytes = std::make_shared<const std::vector<uint8_t>>(kThumbBytes, 0x5A);
  std::vector<fs::path> photos;
  for (int i = 0; i < 1000; ++i) {
    photos.push_back(root / ("IMG_" + std::to_string(i) + ".jpg"));
    std::ofstream(photos.back()) << "x";
  }
  double commits = 0;
  for (auto _ : st) {
    const auto before = zs::thumbnail_writer_counts(*cache);
    for (auto& p : photos) zs::write_thumbnail_when_room(*cache, p, bytes);
    while (zs::thumbnail_writer_counts(*cache).rows - before.rows < photos.size())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    commits = double(zs::thumbnail_writer_counts(*cache).commits - before.commits);
  }
  st.counters["commits_per_1000"] = commits;
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_writer_commits)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
