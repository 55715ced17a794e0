// Encoding the photo list of a large folder (the open_catalog answer): our
// writer against building and dumping the same document as ordered_json.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "zs/app/json_boundary.hpp"

namespace {

// Times two encoders on one shared list of 20,000 entries. The list is made on the first call of
// photos, ahead of the timing loop. Both benchmarks report the length of their text as a counter,
// so the two outputs can be compared in size as well as in time.
constexpr size_t kPhotos = 20000;

// Values depend on the index alone, so the list is the same in each run. Index 1 gives
// IMG_1001.CR3, marked raw, with version key 1714561235_123456789_25001237.
std::vector<zs::PhotoEntry> make_photos() {
  std::vector<zs::PhotoEntry> photos;
  photos.reserve(kPhotos);
  const std::string folder = "/home/photographer/Pictures/2026-05-01 Hochzeit Müller/";
  for (size_t i = 0; i < kPhotos; ++i) {
    zs::PhotoEntry e;
    e.fileId = i + 1;
    e.fileName = "IMG_" + std::to_string(1000 + i) + (i % 2 ? ".CR3" : ".JPG");
    e.displayPath = folder + e.fileName;
    e.isRaw = i % 2 == 1;
    e.sizeBytes = 25'000'000 + i * 1237;
    e.mtimeSecs = 1714561234 + static_cast<int64_t>(i);
    e.versionKey = std::to_string(e.mtimeSecs) + "_123456789_" + std::to_string(e.sizeBytes);
    e.rating = static_cast<uint8_t>(i % 6);
    e.picked = i % 3 == 0;
    e.copied = i % 7 == 0;
    photos.push_back(std::move(e));
  }
  return photos;
}

const std::vector<zs::PhotoEntry>& photos() {
  static const std::vector<zs::PhotoEntry> p = make_photos();
  return p;
}

void BM_encode_ours(benchmark::State& state) {
  const auto& p = photos();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = zs::encode_command_answer(p);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_encode_ordered_json(benchmark::State& state) {
  const auto& p = photos();
  size_t bytes = 0;
  for (auto _ : state) {
    // ordered_json keeps the keys in the order of the assignments below. Starting from array()
    // makes an empty list come out as [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : p) {
      nlohmann::ordered_json j;
      j["fileId"] = e.fileId;
      j["fileName"] = e.fileName;
      j["displayPath"] = e.displayPath;
      j["isRaw"] = e.isRaw;
      j["sizeBytes"] = e.sizeBytes;
      j["mtimeSecs"] = e.mtimeSecs;
      j["versionKey"] = e.versionKey;
      j["rating"] = e.rating;
      j["picked"] = e.picked;
      j["copied"] = e.copied;
      // Moved, so that the time does not include a deep copy of the object.
      list.push_back(std::move(j));
    }
    std::string text = list.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_encode_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode_ordered_json)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
