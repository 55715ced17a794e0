// set_rating through the dispatcher against store_rating on the same paths,
// and file-id lookups from one and from eight threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/file_ids.hpp"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path root;
  std::unique_ptr<zs::AppState> state;
  std::vector<uint64_t> ids;
  std::vector<fs::path> paths;
  std::string args;
  Fixture() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer rather than a string
    // literal.
    std::string tmpl = "/tmp/zs-bench-commands-XXXXXX";
    root = mkdtemp(tmpl.data());
    // Set before new_app_state, so that code reading the variable during construction already sees
    // the temporary folder.
    setenv("QUILLMAR_GALLERY_WORK_ROOT", (root / "data").c_str(), 1);
    state = zs::new_app_state(std::nullopt);
    for (int i = 0; i < 500; ++i) {
      // Only the path is made up and registered; no image file is created on disk.
      fs::path p = root / ("IMG_" + std::to_string(i) + ".CR3");
      paths.push_back(p);
      ids.push_back(zs::register_file_path(*state->file_ids, p));
    }
    args = "{\"fileIds\":[";
    // The comma goes before each id but the first: ids 1, 2, 3 give
    // {"fileIds":[1,2,3],"rating":3}.
    for (size_t i = 0; i < ids.size(); ++i) args += (i ? "," : "") + std::to_string(ids[i]);
    args += "],\"rating\":3}";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  // Built on the first call, which both rating benchmarks make before their timed loops, then
  // shared until the program exits.
  static Fixture f;
  return f;
}

void BM_set_rating_dispatch(benchmark::State& s) {
  Fixture& f = fixture();
  zs::CommandHost host;
  host.state = f.state.get();
  for (auto _ : s) {
    zs::CommandCall call;
    call.name = "set_rating";
    // Parsing is inside the timed loop, so its cost counts towards the dispatch figure but not
    // towards BM_store_rating.
    call.payload = nlohmann::json::parse(f.args);
    bool ok = false;
    // The lambda writes to a local by reference and ok is tested right after handle_command, so an
    // answer has to arrive before that call returns to count as success.
    call.responder = zs::Responder([&](zs::CommandAnswer a) { ok = a.ok; });
    zs::handle_command(host, std::move(call));
    if (!ok) s.SkipWithError("set_rating failed");
  }
}
BENCHMARK(BM_set_rating_dispatch)->Unit(benchmark::kMillisecond);

void BM_store_rating(benchmark::State& s) {
  Fixture& f = fixture();
  for (auto _ : s) {
    bool stored = f.state->marks.with([&](std::optional<zs::MarksStore>& m) { return m && zs::store_rating(*m, f.paths, 3); });
    if (!stored) s.SkipWithError("store_rating failed");
  }
}
BENCHMARK(BM_store_rating)->Unit(benchmark::kMillisecond);

std::shared_ptr<zs::FileIdRegistry> big_registry() {
  // Initialisation of a local static is thread-safe: one of the eight threads fills the registry
  // while the others wait for it.
  static auto reg = [] {
    auto r = zs::new_file_id_registry();
    for (int i = 0; i < 50000; ++i) zs::register_file_path(*r, "/shoot/" + std::to_string(i) + ".jpg");
    return r;
  }();
  return reg;
}

void BM_file_path_for_id(benchmark::State& s) {
  auto reg = big_registry();
  // Spreads the starting points: thread 0 starts from 1, thread 7 from 1 + 7 * 6151 = 43058.
  uint64_t id = 1 + static_cast<uint64_t>(s.thread_index()) * 6151;
  size_t found = 0;
  for (auto _ : s) {
    for (int k = 0; k < 1000; ++k) {
      // Steps to the next id and wraps within 1 to 50000: 1 becomes 2, and 50000 becomes 1.
      id = id % 50000 + 1;
      found += zs::file_path_for_id(*reg, id).has_value();
    }
  }
  benchmark::DoNotOptimize(found);
  s.SetItemsProcessed(s.iterations() * 1000);
}
BENCHMARK(BM_file_path_for_id)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
