// Resizer, JPEG decoder and JPEG encoder on a 24 MP image (6000 x 4000), one
// thread. `--fixtures DIR` first writes DIR/src.ppm and DIR/src.jpg (q92, 4:4:4)
// for the peer tools and for the decode benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"

namespace {

// Times resizing, decoding and encoding on inputs that are built once and kept in function-local
// statics. The RGBA and 16-bit images derive from the RGB one, so the resizers work on the same
// picture; the JPEG comes from the fixture folder. main handles --fixtures first, because
// source_jpeg reads its file on the first call and keeps the result, even an empty one.
constexpr uint32_t kW = 6000, kH = 4000;
std::string g_dir;

// A photo-like image: smooth gradients, some texture and noise.
const zs::Rgb8Image& source() {
  static zs::Rgb8Image im = [] {
    zs::Rgb8Image r{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 3)};
    // The fixed seed gives the same noise in each run.
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = r.pixels.data() + (size_t(y) * kW + x) * 3;
        double t = std::sin(x * 0.003) * std::cos(y * 0.002);
        // n runs from -4 to 4 and is shared by the pixel's three channels.
        int n = int(rng() % 9) - 4;
        p[0] = uint8_t(std::clamp(128 + 100 * t + n, 0.0, 255.0));
        // The clamp is needed before the cast: at x = 5999 the ramp gives 254, and noise of 4
        // makes 258, which does not fit a byte.
        p[1] = uint8_t(std::clamp(double(x * 255 / kW) + n, 0.0, 255.0));
        p[2] = uint8_t(std::clamp(double(y * 255 / kH) + 40 * std::sin(x * 0.05) + n, 0.0, 255.0));
      }
    return r;
  }();
  return im;
}

const zs::Rgba8Image& source_rgba() {
  static zs::Rgba8Image im = [] {
    const auto& s = source();
    zs::Rgba8Image r{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 4)};
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      std::memcpy(&r.pixels[i * 4], &s.pixels[i * 3], 3);
      // Alpha runs through 200 to 255 and starts again, so it is not a constant plane. As 6000 %
      // 56 is 8, the pattern shifts by 8 from row to row.
      r.pixels[i * 4 + 3] = uint8_t(200 + i % 56);
    }
    return r;
  }();
  return im;
}

// A file that cannot be opened gives an empty vector, which the decode benchmark tests for.
const std::vector<uint8_t>& source_jpeg() {
  static std::vector<uint8_t> j = [] {
    std::ifstream f(g_dir + "/src.jpg", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }();
  return j;
}

void BM_resize_rgb(benchmark::State& st) {
  const auto& s = source();
  for (auto _ : st) {
    auto r = zs::resize_rgb8(s, uint32_t(st.range(0)), uint32_t(st.range(1)));
    benchmark::DoNotOptimize(r->pixels.data());
  }
}
void BM_resize_rgba(benchmark::State& st) {
  const auto& s = source_rgba();
  for (auto _ : st) {
    auto r = zs::resize_rgba8(s, uint32_t(st.range(0)), uint32_t(st.range(1)));
    benchmark::DoNotOptimize(r->pixels.data());
  }
}
// The same pixels widened to 16 bits (x257).
template <class Img, class Src>
Img widened(const Src& s) {
  // Img must be an aggregate of width, height and samples, in that order. The factor maps the full
  // range exactly: 255 becomes 65535 and 128 becomes 32896.
  Img r{s.width, s.height, std::vector<uint16_t>(s.pixels.size())};
  for (size_t i = 0; i < s.pixels.size(); ++i) r.samples[i] = uint16_t(s.pixels[i] * 257u);
  return r;
}
void BM_resize_rgb16(benchmark::State& st) {
  // Built on the first run of this benchmark, ahead of the loop, so the widening is not timed.
  static const auto s = widened<zs::Rgb16Image>(source());
  for (auto _ : st) {
    auto r = zs::resize_rgb16(s, uint32_t(st.range(0)), uint32_t(st.range(1)));
    benchmark::DoNotOptimize(r->samples.data());
  }
}
void BM_resize_rgba16(benchmark::State& st) {
  static const auto s = widened<zs::Rgba16Image>(source_rgba());
  for (auto _ : st) {
    auto r = zs::resize_rgba16(s, uint32_t(st.range(0)), uint32_t(st.range(1)));
    benchmark::DoNotOptimize(r->samples.data());
  }
}
void BM_decode_jpeg(benchmark::State& st) {
  const auto& j = source_jpeg();
  if (j.empty()) {
    st.SkipWithError("no src.jpg: pass --fixtures DIR");
    return;
  }
  for (auto _ : st) {
    auto r = zs::decode_jpeg_rgb8(j);
    benchmark::DoNotOptimize(r->pixels.data());
  }
}
void BM_encode_jpeg(benchmark::State& st) {
  const auto& s = source();
  for (auto _ : st) {
    auto r = zs::encode_jpeg_rgb8(s, 92);
    benchmark::DoNotOptimize(r->data());
  }
}

// Both sizes keep the 3:2 shape of the source: 640 * 2 / 3 rounds to 427 and 2048 * 2 / 3 to 1365.
BENCHMARK(BM_resize_rgb)
    ->Args({640, 427})
    ->Args({2048, 1365})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_resize_rgba)
    ->Args({640, 427})
    ->Args({2048, 1365})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_resize_rgb16)->Args({2048, 1365})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resize_rgba16)->Args({2048, 1365})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode_jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs g_dir to be set. The PPM is a short text header followed by the 72,000,000 pixel bytes in
// one write, as the rows have no padding.
void write_fixtures() {
  const auto& s = source();
  std::ofstream ppm(g_dir + "/src.ppm", std::ios::binary);
  ppm << "P6\n" << kW << " " << kH << "\n255\n";
  ppm.write(reinterpret_cast<const char*>(s.pixels.data()), std::streamsize(s.pixels.size()));
  auto jpeg = zs::encode_jpeg_rgb8(s, 92);
  std::ofstream jf(g_dir + "/src.jpg", std::ios::binary);
  jf.write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Collects the program name and the arguments meant for the benchmark library. A --fixtures
  // without a folder after it lands here too.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--fixtures" && i + 1 < argc) {
      g_dir = argv[++i];
      write_fixtures();
    } else {
      rest.push_back(argv[i]);
    }
  }
  source();  // build the inputs before any timing
  source_rgba();
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
