// Embedded-preview extraction over a zs-fixtures benchmark set, against the pread
// of exactly the same ranges and against exiv2 / exiftool / dcraw run once over
// the same files. Prints one JSON result record per metric.
//   zs_bench_preview --set DIR [--scan FILE] [--reps N] [--peer-reps N] [--no-peers] [--tool ZS_TOOL]
// With --tool, preview_thumb_process_files_per_s times our extraction as a whole
// process over the list (zs-tool preview --out-dir, writing each preview as exiv2
// -ep1 does), run alternately with exiv2; preview_thumb_process_cold_files_per_s the
// same with the set evicted from the page cache (zs-tool evict) before each run.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/core/embedded.hpp"
#include "zs/win32/allocator.hpp"

// ---- heap accounting for the peak memory of one call -------------------------
namespace {
// Bytes currently held through the replaced operators below, and the highest value since g_peak
// was last set. Memory from direct malloc or mmap calls is not counted. Both are
// constant-initialized, so allocations made before main can already update them.
std::atomic<int64_t> g_live{0}, g_peak{0};
// Counts the usable size, which may exceed the size asked for; note_free uses the same measure, so
// a block adds and removes the same amount. fetch_add returns the old total, hence the second
// addition.
void note_alloc(void* p) {
  if (!p) return;
  int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends as soon as another thread has stored a value
  // at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
}  // namespace

// The replaced global operators pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  // malloc(0) may return null, which would look like exhaustion here, while operator new must
  // return a real pointer for size 0.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The array and sized forms all forward to the two basic operators, so a block is counted exactly
// once.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // Must come before the free: the usable size can be asked only of a block that is still
  // allocated.
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

struct Range {
  uint64_t offset, length;
};
// What one extraction did on one file. ranges keeps the order of the reads, and bytes adds up
// their lengths, so a range read twice counts twice. preview is the JPEG's size, 0 if none was
// found.
struct FileRun {
  std::vector<Range> ranges;
  uint64_t bytes = 0;
  uint64_t preview = 0;
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// An empty vector gives 0, which fps in main turns into -1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
// Range relative to the median: 9, 10 and 12 give 0.3. Without samples the result is 0.
double spread(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double m = median(v);
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return m > 0 ? (*hi - *lo) / m : 0;
}
double round3(double x) { return std::round(x * 1000) / 1000; }

// Seconds for one pass over the list. The outer test is for a call that succeeded, the inner one
// for a preview being there; a file that fails either still counts in the time and is reported
// after the clock stops.
double run_ours(const std::vector<std::string>& files, zs::PreviewMode mode) {
  auto t0 = Clock::now();
  size_t found = 0;
  for (const auto& f : files) {
    auto r = zs::extract_embedded_preview(f, mode);
    if (r && *r) ++found;
  }
  double t = seconds_since(t0);
  if (found != files.size()) std::fprintf(stderr, "warning: %zu of %zu files without a preview\n", files.size() - found, files.size());
  return t;
}

// The reads of each call (test builds observe them) and the peak heap of one call.
std::vector<FileRun> record_ranges(const std::vector<std::string>& files, zs::PreviewMode mode, int64_t* peak_bytes) {
  std::vector<FileRun> out;
  // The observer reaches the current file's record through this pointer. It is set anew after each
  // emplace_back, since growth of out moves the elements.
  FileRun* cur = nullptr;
#if ZS_TEST_SEAMS
  // The callback refers to locals of this function, so it has to be removed before returning.
  zs::set_preview_read_observer([&](uint64_t o, uint64_t l) {
    cur->ranges.push_back({o, l});
    cur->bytes += l;
  });
#endif
  for (const auto& f : files) {
    out.emplace_back();
    cur = &out.back();
    // Reserved before the baseline is taken, so that recording up to 64 reads allocates nothing
    // that would count as the call's own heap.
    cur->ranges.reserve(64);
    // The peak restarts from what is already live, so the difference belongs to this call: a base
    // of 10 MiB and a peak of 42 MiB give 32 MiB. *peak_bytes keeps the maximum across calls, so
    // the caller must initialize it.
    const int64_t base = g_live.load();
    g_peak.store(base);
    auto r = zs::extract_embedded_preview(f, mode);
    if (r && *r) cur->preview = (*r)->jpeg.size();
    *peak_bytes = std::max(*peak_bytes, g_peak.load() - base);
  }
#if ZS_TEST_SEAMS
  zs::set_preview_read_observer(nullptr);
#endif
  return out;
}

// The I/O floor for an extraction pass: the same ranges in the same order, with no parsing.
// runs[i] must belong to files[i]. The buffer fits the longest range and is allocated before the
// clock starts.
double run_replay(const std::vector<std::string>& files, const std::vector<FileRun>& runs) {
  uint64_t max_len = 0;
  for (const auto& r : runs)
    for (const auto& x : r.ranges) max_len = std::max(max_len, x.length);
  std::vector<char> buf(max_len);
  auto t0 = Clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    ::fstat(fd, &st);
    for (const auto& x : runs[i].ranges) {
      uint64_t done = 0;
      // pread may return less than asked, so it is repeated until the range is complete; end of
      // file or an error ends the range early.
      while (done < x.length) {
        ssize_t n = ::pread(fd, buf.data() + done, x.length - done, static_cast<off_t>(x.offset + done));
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
      }
    }
    ::close(fd);
  }
  return seconds_since(t0);
}

// Reads the file from start to end. A file of 100000 bytes in chunks of 65536 takes reads of 65536
// and 34464 bytes and a last one that returns 0.
double run_pread_chunks(const std::string& file, uint64_t chunk) {
  std::vector<char> buf(chunk);
  auto t0 = Clock::now();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), chunk, static_cast<off_t>(off));
    if (n <= 0) break;
    off += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return seconds_since(t0);
}

// Runs a peer once; -1 when it cannot be started.
double run_peer(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // Startup of the peer is part of its time, whereas run_ours measures calls inside this process.
  auto t0 = Clock::now();
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds_since(t0);
}

// Shortens a command for the record by cutting it at the first absolute path containing "/0000",
// which is taken as the start of the file list. "exiv2 -q /set/0000.nef ..." with n = 24 becomes
// "exiv2 -q <24 files>". Output directories come earlier in the list and stay visible, as long as
// their paths lack that pattern.
std::string command_text(const std::vector<std::string>& argv, size_t n) {
  std::string s;
  for (const auto& a : argv) {
    if (a.rfind('/', 0) == 0 && a.find("/0000") != std::string::npos) break;
    s += a + " ";
  }
  return s + "<" + std::to_string(n) + " files>";
}

// Absent optionals become null so that the keys stay the same across metrics. met comes from the
// caller, who compares unrounded values, so it can differ from what the printed ratio suggests.
json record(const std::string& name, const std::string& unit, size_t n, double ours, json peers,
            std::optional<double> ratio, std::optional<double> target, std::optional<bool> met, double spr) {
  json j;
  j["name"] = name;
  j["unit"] = unit;
  j["n"] = n;
  j["ours"] = round3(ours);
  j["peers"] = std::move(peers);
  j["ratio"] = ratio ? json(round3(*ratio)) : json(nullptr);
  j["target"] = target ? json(*target) : json(nullptr);
  j["met"] = met ? json(*met) : json(nullptr);
  j["spread"] = round3(spr);
  return j;
}

// A negative value means the peer was not measured and is written as null. comparable is only
// passed through to the record.
json peer(const std::string& tool, const std::string& command, double value, bool comparable) {
  return json{{"tool", tool}, {"command", command}, {"value", value < 0 ? json(nullptr) : json(round3(value))}, {"comparable", comparable}};
}

}  // namespace

int main(int argc, char** argv) {
  zs::tune_process_allocator();  // as the programs run
  std::string set_dir, scan_file, tool;
  int reps = 5, peer_reps = 3;
  bool peers = true;
  // An option that needs a value but comes last matches no branch and ends in the usage message
  // with exit code 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--set" && i + 1 < argc) set_dir = argv[++i];
    else if (a == "--scan" && i + 1 < argc) scan_file = argv[++i];
    else if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
    else if (a == "--peer-reps" && i + 1 < argc) peer_reps = std::atoi(argv[++i]);
    else if (a == "--no-peers") peers = false;
    else if (a == "--tool" && i + 1 < argc) tool = argv[++i];
    else {
      std::fprintf(stderr, "usage: zs_bench_preview --set DIR [--scan FILE] [--reps N] [--peer-reps N] [--no-peers] [--tool ZS_TOOL]\n");
      return 2;
    }
  }
#if !ZS_TEST_SEAMS
  // Without the observer the recorded ranges would stay empty, and both the replay and the
  // extra-bytes figure would mean nothing.
  std::fprintf(stderr, "zs_bench_preview needs a build with ZS_TEST_SEAMS (the dev preset) to see the reads\n");
  return 1;
#endif
  std::vector<std::string> files, layouts;
  {
    std::ifstream in(fs::path(set_dir) / "set.json");
    if (!in) {
      std::fprintf(stderr, "no %s/set.json (zs-fixtures set -o DIR)\n", set_dir.c_str());
      return 1;
    }
    json set = json::parse(in);
    for (const auto& m : set) {
      files.push_back(m["path"].get<std::string>());
      // Kept parallel to files by index, without the leading dot. Each path needs an extension,
      // because substr(1) on an empty string throws.
      layouts.push_back(fs::path(files.back()).extension().string().substr(1));
    }
  }
  const size_t n = files.size();
  std::vector<json> out;

  // Warm the page cache and record what each mode reads.
  run_ours(files, zs::PreviewMode::thumbnail);
  run_ours(files, zs::PreviewMode::full);
  // Shared by both recording passes and later the scan, so it ends as the largest heap use of any
  // single recorded call.
  int64_t peak = 0;
  auto thumb_runs = record_ranges(files, zs::PreviewMode::thumbnail, &peak);
  auto full_runs = record_ranges(files, zs::PreviewMode::full, &peak);

  std::vector<double> t_thumb, t_full, r_thumb, r_full;
  // Extraction and replay alternate, so slow changes in machine load fall on both sides of the
  // ratio.
  for (int i = 0; i < reps; ++i) {
    t_thumb.push_back(run_ours(files, zs::PreviewMode::thumbnail));
    r_thumb.push_back(run_replay(files, thumb_runs));
    t_full.push_back(run_ours(files, zs::PreviewMode::full));
    r_full.push_back(run_replay(files, full_runs));
  }
  const double thumb = median(t_thumb), full = median(t_full);

  // Peers, each run once over all files per repetition.
  std::vector<std::string> exiv2 = {"exiv2", "-q", "-f", "-ep1", "-l", (fs::temp_directory_path() / "zs-bench-exiv2").string()};
  std::vector<std::string> exiftool = {"exiftool", "-q", "-q", "-b", "-PreviewImage"};
  std::vector<std::string> dcraw = {"dcraw", "-e", "-c"};
  // The output directory has to be the last element at this point; the file names are appended
  // only afterwards.
  fs::create_directories(exiv2.back());
  for (auto* v : {&exiv2, &exiftool, &dcraw}) v->insert(v->end(), files.begin(), files.end());
  std::vector<std::string> ours_process;
  if (!tool.empty()) {
    ours_process = {tool, "preview", "--mode", "thumb", "--out-dir", (fs::temp_directory_path() / "zs-bench-ours").string()};
    fs::create_directories(ours_process.back());
    ours_process.insert(ours_process.end(), files.begin(), files.end());
  }
  // -1 marks a figure that was not measured; it passes through fps and comes out as null for a
  // peer.
  double p_exiv2 = -1, p_exiftool = -1, p_dcraw = -1, p_ours_process = -1, p_exiv2_cold = -1, p_ours_cold = -1;
  std::vector<double> t_ours_process, t_ours_cold;
  if (peers) {
    // The warm run's time is dropped. The first timed run stands for all: if it could not start,
    // the result is -1. peer_reps must be at least 1.
    auto med = [&](const std::vector<std::string>& cmd) {
      run_peer(cmd);  // warm
      std::vector<double> t;
      for (int i = 0; i < peer_reps; ++i) t.push_back(run_peer(cmd));
      return t[0] < 0 ? -1.0 : median(t);
    };
    // With a tool given, exiv2 is timed only in these alternating runs, and the same p_exiv2 then
    // serves both the in-process and the whole-process record.
    if (!ours_process.empty()) {
      // exiv2 and our process in turn, each after one warm run.
      run_peer(exiv2);
      run_peer(ours_process);
      std::vector<double> te;
      for (int i = 0; i < peer_reps; ++i) {
        te.push_back(run_peer(exiv2));
        t_ours_process.push_back(run_peer(ours_process));
      }
      p_exiv2 = te[0] < 0 ? -1.0 : median(te);
      p_ours_process = t_ours_process[0] < 0 ? -1.0 : median(t_ours_process);
      // Cold: the set dropped from the page cache (zs-tool evict) before each run of either side.
      const fs::path list = fs::temp_directory_path() / "zs-bench-preview-evict.list";
      {
        // The inner scope closes the stream, so the list is fully written before the evict command
        // is given its path.
        std::ofstream l(list);
        for (const auto& f : files) l << f << '\n';
      }
      const std::vector<std::string> evict = {tool, "evict", "--list", list.string()};
      std::vector<double> tce;
      for (int i = 0; i < peer_reps; ++i) {
        // Evicting once per pair would not do: whichever side ran first would fill the page cache
        // for the other.
        run_peer(evict);
        tce.push_back(run_peer(exiv2));
        run_peer(evict);
        t_ours_cold.push_back(run_peer(ours_process));
      }
      fs::remove(list);
      p_exiv2_cold = tce[0] < 0 ? -1.0 : median(tce);
      p_ours_cold = t_ours_cold[0] < 0 ? -1.0 : median(t_ours_cold);
    } else {
      p_exiv2 = med(exiv2);
    }
    p_exiftool = med(exiftool);
    p_dcraw = med(dcraw);
  }
  // Turns seconds for the whole list into files per second: 24 files in 0.5 s is 48. Zero or
  // negative times give -1.
  auto fps = [&](double t) { return t > 0 ? n / t : -1.0; };
  {
    json ps = json::array({peer("exiv2", command_text(exiv2, n), fps(p_exiv2), true),
                           peer("exiftool", command_text(exiftool, n), fps(p_exiftool), false),
                           peer("dcraw", command_text(dcraw, n), fps(p_dcraw), false)});
    std::optional<double> ratio;
    // Ours is timed inside this process and exiv2 with its startup, so this ratio also holds
    // exiv2's process cost. The whole-process record below puts both on the same footing.
    if (p_exiv2 > 0) ratio = fps(thumb) / fps(p_exiv2);
    out.push_back(record("preview_thumb_files_per_s", "files/s", n, fps(thumb), ps, ratio, 5.0,
                         ratio ? std::optional<bool>(*ratio >= 5.0) : std::nullopt, spread(t_thumb)));
  }
  if (!ours_process.empty()) {
    json ps = json::array({peer("exiv2", command_text(exiv2, n), fps(p_exiv2), true)});
    std::optional<double> ratio;
    if (p_exiv2 > 0 && p_ours_process > 0) ratio = fps(p_ours_process) / fps(p_exiv2);
    json j = record("preview_thumb_process_files_per_s", "files/s", n, fps(p_ours_process), ps, ratio, 5.0,
                    ratio ? std::optional<bool>(*ratio >= 5.0) : std::nullopt, spread(t_ours_process));
    j["command"] = command_text(ours_process, n);
    j["whole_process"] = true;
    out.push_back(std::move(j));
    json pc = json::array({peer("exiv2", command_text(exiv2, n) + ", evicted", fps(p_exiv2_cold), true)});
    std::optional<double> rc;
    if (p_exiv2_cold > 0 && p_ours_cold > 0) rc = fps(p_ours_cold) / fps(p_exiv2_cold);
    json c = record("preview_thumb_process_cold_files_per_s", "files/s", n, fps(p_ours_cold), pc, rc, 5.0,
                    rc ? std::optional<bool>(*rc >= 5.0) : std::nullopt, spread(t_ours_cold));
    c["command"] = command_text(ours_process, n);
    c["whole_process"] = true;
    c["cold"] = true;
    out.push_back(std::move(c));
  }
  {
    json ps = json::array({peer("exiftool", command_text(exiftool, n), fps(p_exiftool), true),
                           peer("dcraw", command_text(dcraw, n), fps(p_dcraw), true)});
    std::optional<double> ratio;
    // The ratio is taken against dcraw; exiftool is listed beside it, and no target is set.
    if (p_dcraw > 0) ratio = fps(full) / fps(p_dcraw);
    out.push_back(record("preview_full_files_per_s", "files/s", n, fps(full), ps, ratio, std::nullopt, std::nullopt,
                         spread(t_full)));
  }
  {
    // Bytes read beyond the preview itself, TIFF-based layouts.
    double worst = 0;
    // Only the four listed extensions count, so the n of this record can be smaller than the set.
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      const std::string& l = layouts[i];
      if (l != "dng" && l != "nef" && l != "cr2" && l != "arw") continue;
      ++m;
      // Converted to double before subtracting, since the unsigned difference would wrap if a
      // preview were larger than the bytes read. 300 KiB read for a 100 KiB preview counts as 200.
      worst = std::max(worst, (static_cast<double>(thumb_runs[i].bytes) - static_cast<double>(thumb_runs[i].preview)) / 1024.0);
    }
    out.push_back(record("preview_thumb_extra_bytes_tiff", "KiB/file (max)", m, worst, json::array(), worst / 400.0, 400.0,
                         worst <= 400.0, 0));
  }
  // A ratio of times, so lower is better: at most 1.3 times the bare reads meets the target.
  out.push_back(record("preview_thumb_vs_pread", "s", n, thumb,
                       json::array({peer("pread", "pread of the same ranges, one buffer", median(r_thumb), true)}),
                       thumb / median(r_thumb), 1.3, thumb <= 1.3 * median(r_thumb), spread(t_thumb)));
  out.push_back(record("preview_full_vs_pread", "s", n, full,
                       json::array({peer("pread", "pread of the same ranges, one buffer", median(r_full), true)}),
                       full / median(r_full), 1.3, full <= 1.3 * median(r_full), spread(t_full)));

  if (!scan_file.empty()) {
    std::vector<std::string> one{scan_file};
    // One untimed pass of each kind first, so that both timed sides find the file in the page
    // cache.
    run_ours(one, zs::PreviewMode::full);
    run_pread_chunks(scan_file, 65536);
    int64_t scan_peak = 0;
    record_ranges(one, zs::PreviewMode::full, &scan_peak);
    // Folds the scan into the overall peak, so it has to happen before the peak heap record is
    // built.
    peak = std::max(peak, scan_peak);
    std::vector<double> ts, tp;
    for (int i = 0; i < reps; ++i) {
      auto t0 = Clock::now();
      auto r = zs::extract_embedded_preview(scan_file, zs::PreviewMode::full);
      // The clock stops while r is still alive, so releasing the preview is not timed.
      ts.push_back(seconds_since(t0));
      tp.push_back(run_pread_chunks(scan_file, 65536));
      (void)r;
    }
    out.push_back(record("preview_scan_512mib_vs_pread", "s", 1, median(ts),
                         json::array({peer("pread", "pread in 64 KiB chunks", median(tp), true)}),
                         median(ts) / median(tp), 1.5, median(ts) <= 1.5 * median(tp), spread(ts)));
  }
  const double peak_mib = static_cast<double>(peak) / (1 << 20);
  // Comes to 64 + 131076 / 1048576, about 64.125 MiB. The record shows the rounded limit, while
  // met compares with the exact one.
  const double limit = 64.0 + 2 * 65538.0 / (1 << 20);
  out.push_back(record("preview_peak_heap_per_call", "MiB", n, peak_mib, json::array(), peak_mib / limit, round3(limit),
                       peak_mib <= limit, 0));
  std::string load;
  if (std::ifstream la("/proc/loadavg"); la) std::getline(la, load);
  // Records are held back until all measuring is done, so they carry one common load reading,
  // taken at the end, which includes the load this run made.
  for (auto& j : out) {
    // Cuts at the third space and so keeps the three averages: "0.50 0.40 0.30 1/200 1234" becomes
    // "0.50 0.40 0.30". An unreadable file leaves an empty string.
    j["load_average"] = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    std::cout << j.dump() << "\n";
  }
  return 0;
}
