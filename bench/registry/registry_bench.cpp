// The default-apps status read against one JSON parse of the same store file.
// Prints one JSON result record {name, unit, n, ours, peers:[{tool, command,
// value, comparable}], ratio, target, met, spread}. Times are medians of five
// repetitions; spread is (max - min) / median of ours over them.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/app/dispatcher.hpp"
#include "zs/app/shell_registration.hpp"
#include "zs/win32/registry.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

// An odd number of repetitions puts the median on a real sample: stats takes index 5 / 2 = 2, the
// third of five sorted times.
constexpr int kReps = 5;
constexpr int kUnrelatedKeys = 5000;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same bytes under a new inode, so a reader cannot keep what it parsed.
void replace_store(const fs::path& hive, const std::string& bytes) {
  // The temporary file sits beside the store, so the rename stays on one filesystem and swaps the
  // name in a single step.
  fs::path tmp = hive;
  tmp += ".bench";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename below.
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, hive);
}

struct Stats {
  double median = 0, spread = 0;
};
// Works on its own copy because sorting reorders it, and needs at least one sample. Times 10, 12,
// 11, 15, 10 sort to 10, 10, 11, 12, 15, giving median 11 and spread 5 / 11, about 0.455.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double med = v[v.size() / 2];
  return {med, med > 0 ? (v.back() - v.front()) / med : 0};
}
double round3(double x) { return std::round(x * 1000) / 1000; }

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp overwrites the six trailing X characters in place, so the template has to live in a
  // writable string.
  std::string tmpl = std::string(argc > 1 ? argv[1] : "/tmp") + "/zs-bench-registry-XXXXXX";
  const fs::path root = mkdtemp(tmpl.data());
  // Both variables are set before the first zs call, so code that looks them up finds paths under
  // the scratch root.
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("QUILLMAR_GALLERY_WORK_ROOT", (root / "data").c_str(), 1);
  auto applied = zs::apply_default_apps("/opt/zelnor-select/zelnor-select", zs::default_app_extensions(), true, false, {});
  // Spreads the keys over 50 vendors with 100 products each; i = 123 becomes
  // Software\Vendor23\Product123.
  auto filled = zs::reg_update([](zs::RegEdit& e) -> zs::RegStatus {
    for (int i = 0; i < kUnrelatedKeys; ++i)
      ZS_TRY_VOID(e.set_string("Software\\Vendor" + std::to_string(i % 50) + "\\Product" + std::to_string(i), "Path",
                               "C:\\Program Files\\Product " + std::to_string(i)));
    return {};
  });
  if (!applied || !filled) {
    std::fprintf(stderr, "could not fill the store\n");
    return 1;
  }
  const fs::path hive = *zs::reg_hive_path(zs::RegHive::current_user);
  const std::string bytes = slurp(hive);

  zs::Runtime runtime(1, 1);
  zs::CommandHost host;
  host.runtime = &runtime;
  std::vector<double> ours, peer;
  for (int rep = 0; rep < kReps; ++rep) {
    replace_store(hive, bytes);
    // The responder captures this promise by reference. Waiting on its future in the same
    // iteration keeps the promise alive until the answer has arrived.
    std::promise<zs::CommandAnswer> answered;
    zs::CommandCall call;
    call.name = "get_default_app_status_cmd";
    call.payload = nlohmann::json::object();
    call.responder = zs::Responder([&](zs::CommandAnswer a) { answered.set_value(std::move(a)); });
    auto t0 = Clock::now();
    zs::handle_command(host, std::move(call));
    zs::CommandAnswer a = answered.get_future().get();
    auto t1 = Clock::now();
    // Checked after t1, so the text search is not timed. The answer must contain an array that
    // ends in ".mdc", which stops a failed status from being counted as a fast one.
    if (!a.ok || a.text.find("\".mdc\"]") == std::string::npos) {
      std::fprintf(stderr, "status failed: %s\n", a.text.c_str());
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

    // The peer also starts from a freshly replaced file, and its interval covers both reading and
    // parsing it.
    replace_store(hive, bytes);
    auto t2 = Clock::now();
    auto doc = nlohmann::json::parse(slurp(hive));
    auto t3 = Clock::now();
    if (!doc.is_object()) return 1;
    peer.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  runtime.shutdown();
  Stats o = stats(ours), p = stats(peer);
  const double ratio = p.median > 0 ? o.median / p.median : 0;
  Json j;
  j["name"] = "reg_status";
  j["unit"] = "ms/call";
  j["n"] = kUnrelatedKeys;
  j["ours"] = round3(o.median);
  j["peers"] = Json::array({Json{{"tool", "floor"},
                                 {"command", "one nlohmann::json::parse of the same HKCU.json"},
                                 {"value", round3(p.median)},
                                 {"comparable", true}}});
  j["ratio"] = round3(ratio);
  j["target"] = 2.0;
  // Compares the unrounded ratio, so 2.0004 is printed as 2.0 but is not met.
  j["met"] = ratio <= 2.0;
  j["spread"] = round3(o.spread);
  std::printf("%s\n", j.dump().c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
