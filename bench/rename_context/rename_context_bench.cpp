// The clock-offset suggestion at two photo counts over the same minutes, and
// the features of stored thumbnails (ZS_BENCH_THUMBS: a folder of them), the
// peer of the similar-frame search.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "zs/core/rename_timing.hpp"
#include "zs/imaging/similarity.hpp"

namespace {

constexpr int64_t kT0 = 1714559400000;
constexpr int kMinutes = 600;

// `per_camera` photos of each camera spread over the same active minutes of a
// 600-minute session (a fixed 40 % of them), the target 5 minutes behind.
std::vector<zs::RenamePhotoInput> session(int per_camera) {
  std::mt19937_64 rng(7);
  std::vector<int> active;
  for (int m = 0; m < kMinutes; ++m)
    if (rng() % 5 < 2) active.push_back(m);
  std::vector<zs::RenamePhotoInput> out;
  out.reserve(size_t(per_camera) * 2);
  for (int i = 0; i < per_camera; ++i) {
    int64_t t = kT0 + int64_t(active[rng() % active.size()]) * 60000 + int64_t(rng() % 60000);
    zs::RenamePhotoInput ref, tgt;
    ref.cameraId = "ref";
    ref.captureEpochMs = t;
    tgt.cameraId = "tgt";
    tgt.captureEpochMs = t - 300000 + int64_t(rng() % 3000);
    out.push_back(std::move(ref));
    out.push_back(std::move(tgt));
  }
  return out;
}

void BM_suggest_camera_offset(benchmark::State& state) {
  const auto inputs = session(int(state.range(0)));
  const zs::RenameConfig config;
  for (auto _ : state) {
    auto s = zs::suggest_camera_offset(inputs, "ref", "tgt", config);
    benchmark::DoNotOptimize(s);
    if (!s.supported) { static std::string m; m = s.reason + " " + std::to_string(s.matchingMinutes) + " " + std::to_string(s.agreeingSections) + " " + std::to_string(s.offsetSecs); state.SkipWithError(m.c_str()); }
  }
}
BENCHMARK(BM_suggest_camera_offset)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::vector<uint8_t>> load_thumbs() {
  std::vector<std::vector<uint8_t>> out;
  const char* dir = std::getenv("ZS_BENCH_THUMBS");
  if (!dir) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// The features of every stored thumbnail on the data-parallel pool, as the search takes them.
void BM_features_from_thumbnails(benchmark::State& state) {
  static const auto thumbs = load_thumbs();
  if (thumbs.empty()) {
    state.SkipWithError("ZS_BENCH_THUMBS holds no thumbnails");
    return;
  }
  for (auto _ : state) {
    std::vector<float> first(thumbs.size());
    tbb::parallel_for(size_t{0}, thumbs.size(), [&](size_t i) {
      auto f = zs::similarity_features_from_bytes(thumbs[i]);
      first[i] = f ? (*f)[0] : -1;
    });
    benchmark::DoNotOptimize(first.data());
  }
  state.counters["thumbnails"] = double(thumbs.size());
}
BENCHMARK(BM_features_from_thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
