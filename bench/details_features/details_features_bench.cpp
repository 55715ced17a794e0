// Photo details and similar-frame features against the decodes they are made of:
// a details miss on a 24 MP JPEG against decode_raster_rgb8 at 384 px, one on a
// NEF against its preview's decode, a cache hit against the miss, and the features of 1,000 mixed JPEG and NEF files on
// the data-parallel pool against only their decodes. Fixtures are generated
// into --fixtures DIR (kept between runs).
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zs/core/embedded.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/fixtures/fixtures.hpp"
#include "zs/win32/allocator.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/similarity.hpp"

namespace fs = std::filesystem;
namespace fx = zs::fixtures;

namespace {

fs::path g_dir = "/var/tmp/zs-bench-details";
fs::path g_large;
std::vector<fs::path> g_mixed;
constexpr int kMixed = 1000;

void write_file(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void prepare() {
  fs::create_directories(g_dir);
  g_large = g_dir / "large-6000x4000.jpg";
  if (!fs::exists(g_large)) {
    fx::JpegParams p;
    p.width = 6000;
    p.height = 4000;
    p.quality = 90;
    write_file(g_large, fx::make_jpeg(p));
  }
  fs::path mixed = g_dir / "mixed";
  fs::create_directories(mixed);
  for (int i = 0; i < kMixed; ++i) {
    const bool nef = i % 2 == 1;
    fs::path p = mixed / (std::to_string(i) + (nef ? ".nef" : ".jpg"));
    g_mixed.push_back(p);
    if (fs::exists(p)) continue;
    if (nef) {
      fx::RawRecipe r;
      r.layout = "nef";
      r.previews = {{160, 120, {}}, {1620, 1080, {}}};
      r.container_orientation = (i % 4 == 1) ? 6 : 1;
      r.seed = uint32_t(i % 16 + 1);
      fx::write_raw(r, p);
    } else {
      fx::JpegParams j;
      j.width = 1600;
      j.height = 1200;
      j.seed = uint32_t(i % 16 + 1);
      write_file(p, fx::make_jpeg(j));
    }
  }
}

void BM_decode_raster_384(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zs::decode_raster_rgb8(g_large, 384);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// A miss: the key and the whole computation, without the cache.
void BM_details_miss(benchmark::State& state) {
  for (auto _ : state) {
    auto key = zs::photo_details_key(g_large, false);
    auto d = zs::compute_photo_details(g_large, false);
    if (!d.histogram) state.SkipWithError("no histogram");
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(d);
  }
}

// A RAW miss: a NEF whose 1620 x 1080 preview is turned (Orientation 6), against
// only its preview's extraction and decode (BM_one_decode/1).
void BM_details_miss_raw(benchmark::State& state) {
  const fs::path& p = g_mixed[1];
  for (auto _ : state) {
    auto d = zs::compute_photo_details(p, false);
    if (!d.histogram) state.SkipWithError("no histogram");
    benchmark::DoNotOptimize(d);
  }
}

void BM_details_hit(benchmark::State& state) {
  (void)zs::load_photo_details(g_large, false);
  for (auto _ : state) {
    auto d = zs::load_photo_details(g_large, false);
    benchmark::DoNotOptimize(d);
  }
}

// Only the decodes the features are made from: the 128 px raster decode, or the
// embedded preview's extraction and decode.
bool decode_only(const fs::path& p) {
  if (zs::is_raw_file(p)) {
    auto pv = zs::extract_embedded_preview(p, zs::PreviewMode::full);
    if (!pv || !*pv) return false;
    auto img = zs::decode_jpeg_rgb8((**pv).jpeg);
    benchmark::DoNotOptimize(img);
    return img.has_value();
  }
  auto img = zs::decode_raster_rgb8(p, 128);
  benchmark::DoNotOptimize(img);
  return img.has_value();
}

void BM_mixed_decodes_pool(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> failed{0};
    tbb::parallel_for(0, int(g_mixed.size()), [&](int i) {
      if (!decode_only(g_mixed[size_t(i)])) failed.fetch_add(1);
    });
    if (failed) state.SkipWithError("decode failed");
  }
}

void BM_mixed_features_pool(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> failed{0};
    tbb::parallel_for(0, int(g_mixed.size()), [&](int i) {
      auto f = zs::similarity_features_for_path(g_mixed[size_t(i)]);
      if (!f) failed.fetch_add(1);
      benchmark::DoNotOptimize(f);
    });
    if (failed) state.SkipWithError("features failed");
  }
}

// One file of each kind on this thread: the decodes, then the features.
void BM_one_decode(benchmark::State& state) {
  const fs::path& p = g_mixed[size_t(state.range(0))];
  for (auto _ : state)
    if (!decode_only(p)) state.SkipWithError("decode failed");
}

void BM_one_features(benchmark::State& state) {
  const fs::path& p = g_mixed[size_t(state.range(0))];
  for (auto _ : state) {
    auto f = zs::similarity_features_for_path(p);
    if (!f) state.SkipWithError("features failed");
    benchmark::DoNotOptimize(f);
  }
}

}  // namespace

BENCHMARK(BM_one_decode)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_one_features)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_raster_384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_details_miss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_details_miss_raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_details_hit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_mixed_decodes_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mixed_features_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  zs::tune_process_allocator();  // as the programs run
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fixtures") == 0 && i + 1 < argc) {
      g_dir = argv[++i];
      continue;
    }
    rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
