// Store benchmarks against bare SQLite and the system calls they stand on,
// measured in one run on the same files. Prints one JSON result record per
// metric: {name, unit, n, ours, peers:[{tool, command, value, comparable}],
// ratio, target, met, spread}. Times are medians of five repetitions; spread
// is (max - min) / median of ours over them.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/core/path_key.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/folder_cache.hpp"
#include "zs/storage/marks_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

// Five is odd, so the median in stats is the third sorted sample and needs no averaging.
constexpr int kReps = 5;

// Returns seconds; the callers multiply by 1000 because their records are in milliseconds per
// call.
double seconds_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Stats {
  double median = 0, spread = 0;
};
// Needs at least one sample. Times 4, 9, 5, 6, 5 sort to 4, 5, 5, 6, 9, giving median 5 and spread
// 5 / 5 = 1. A zero median reports spread 0 instead of dividing by it.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double med = v[v.size() / 2];
  return {med, med > 0 ? (v.back() - v.front()) / med : 0};
}
// No warm-up run is thrown away. A slow first call therefore widens the spread but hardly moves
// the median.
Stats repeat(const std::function<double()>& one) {
  std::vector<double> v;
  for (int i = 0; i < kReps; ++i) v.push_back(one());
  return stats(v);
}

double round3(double x) { return std::round(x * 1000) / 1000; }

// Expects ours and peer in the same unit, since the ratio divides one by the other: 3 ms against 2
// ms is 1.5. A peer of zero gives ratio 0. The target is compared with the unrounded ratio, so the
// printed value can equal the target while met is false.
void record(const std::string& name, const std::string& unit, size_t n, Stats ours, const std::string& tool,
            const std::string& command, double peer, double target) {
  Json j;
  j["name"] = name;
  j["unit"] = unit;
  j["n"] = n;
  j["ours"] = round3(ours.median);
  j["peers"] = Json::array({Json{{"tool", tool}, {"command", command}, {"value", round3(peer)}, {"comparable", true}}});
  double ratio = peer > 0 ? ours.median / peer : 0;
  j["ratio"] = round3(ratio);
  j["target"] = target;
  j["met"] = ratio <= target;
  j["spread"] = round3(ours.spread);
  std::printf("%s\n", j.dump().c_str());
  // Flushed after each record, so the finished metrics are already out if a later benchmark ends
  // the process.
  std::fflush(stdout);
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The connection is opened without SQLite's own mutex, so two threads must not use it at once. The
// busy timeout makes it wait up to 1.5 seconds for a lock before giving up.
sqlite3* open_bare(const fs::path& p) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 1500);
  // With a rollback journal in DELETE mode, the commit of a write includes creating and removing
  // the journal file, and the peer's time contains that.
  exec(db, "PRAGMA journal_mode = DELETE");
  exec(db, "PRAGMA synchronous = NORMAL");
  return db;
}

// ---- marks ------------------------------------------------------------------

void bench_store_rating(const fs::path& dir) {
  // The photos exist as real files because path_identity is asked about each of them further down.
  fs::create_directories(dir / "photos");
  std::vector<fs::path> paths;
  for (int i = 0; i < 500; ++i) {
    paths.push_back(dir / "photos" / ("IMG_" + std::to_string(i) + ".CR3"));
    std::ofstream(paths.back()) << "x";
  }
  auto store = zs::open_marks_store(dir / "ours");
  if (!store) return;
  // The bare peer writes the same upserts with the identities read beforehand.
  sqlite3* db = open_bare(dir / "bare.sqlite");
  // The next_rev row has to exist beforehand, because each transaction bumps it with an UPDATE,
  // which would change nothing without a row.
  exec(db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS marks (path_key TEXT PRIMARY KEY, display_path TEXT NOT NULL, vol_id INTEGER,"
           " file_idx INTEGER, rating INTEGER NOT NULL DEFAULT 0, picked INTEGER NOT NULL DEFAULT 0, rating_rev INTEGER,"
           " picked_rev INTEGER);"
           "INSERT OR IGNORE INTO meta VALUES ('next_rev', '1')");
  std::vector<std::string> keys;
  std::vector<std::pair<int64_t, int64_t>> ids;
  for (const auto& p : paths) {
    keys.push_back(p.string());
    // A photo without an identity is stored as the pair 0, 0, so ids stays in step with keys and
    // both can be indexed by the same i.
    ids.push_back(zs::path_identity(p).value_or(std::pair<int64_t, int64_t>{0, 0}));
  }
  int rating = 0;
  // The rating changes on every repetition, 1 to 5 here, so no call stores the value that is
  // already there. The peer goes on with the same counter and writes 0 to 4.
  Stats ours = repeat([&] { return seconds_of([&] { (void)zs::store_rating(*store, paths, ++rating % 6); }) * 1000; });
  Stats bare = repeat([&] {
    return seconds_of([&] {
             ++rating;
             // One explicit transaction holds all 500 upserts, so they share a single commit.
             // Without it each statement would commit on its own and the peer would be far slower.
             exec(db, "BEGIN");
             exec(db, "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'next_rev'");
             sqlite3_stmt* st = nullptr;
             // The first repetition inserts the 500 rows and the later four take the ON CONFLICT
             // path. COALESCE keeps the stored identity when the new one is NULL. Preparing the
             // statement is part of the timed work.
             sqlite3_prepare_v2(db,
                                "INSERT INTO marks (path_key, display_path, vol_id, file_idx, rating, picked, rating_rev,"
                                " picked_rev) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL) ON CONFLICT(path_key) DO UPDATE SET"
                                " display_path = excluded.display_path, vol_id = COALESCE(excluded.vol_id, marks.vol_id),"
                                " file_idx = COALESCE(excluded.file_idx, marks.file_idx), rating = excluded.rating,"
                                " rating_rev = excluded.rating_rev",
                                -1, &st, nullptr);
             for (size_t i = 0; i < keys.size(); ++i) {
               // SQLITE_STATIC tells SQLite not to copy the text, so keys must stay unchanged
               // until the statement is finalized.
               sqlite3_bind_text(st, 1, keys[i].c_str(), -1, SQLITE_STATIC);
               sqlite3_bind_text(st, 2, keys[i].c_str(), -1, SQLITE_STATIC);
               sqlite3_bind_int64(st, 3, ids[i].first);
               sqlite3_bind_int64(st, 4, ids[i].second);
               sqlite3_bind_int(st, 5, rating % 6);
               // The stored rating is the counter modulo 6, while the counter itself serves as the
               // revision and so rises with every repetition.
               sqlite3_bind_int(st, 6, rating);
               sqlite3_step(st);
               // A statement that has been stepped must be reset before it can be bound and run
               // for the next row.
               sqlite3_reset(st);
             }
             sqlite3_finalize(st);
             exec(db, "COMMIT");
           }) *
           1000;
  });
  sqlite3_close(db);
  record("store_rating_500", "ms/call", 500, ours, "sqlite3", "one transaction of 500 prepared upserts", bare.median,
         2.0);
}

void bench_read_marks_batch(const fs::path& dir) {
  auto store = zs::open_marks_store(dir / "batch");
  if (!store) return;
  std::vector<fs::path> paths;
  // These photos are never created on disk here; they exist only as paths and as rows in the
  // store.
  for (int i = 0; i < 10000; ++i) paths.push_back(dir / "shoot" / ("IMG_" + std::to_string(i) + ".CR3"));
  (void)zs::store_rating(*store, paths, 3);
  // The peer opens the store's own database file, so both sides look up the same 10000 rows.
  sqlite3* db = open_bare(dir / "batch" / "marks.sqlite");
  std::vector<std::string> keys;
  for (const auto& p : paths) keys.push_back(p.string());
  size_t found = 0;
  Stats ours = repeat([&] { return seconds_of([&] { found = zs::read_marks_batch(*store, paths).size(); }) * 1000; });
  Stats bare = repeat([&] {
    return seconds_of([&] {
             std::unordered_map<std::string, int> out;
             // Splits the keys into queries of 500, which makes 10000 / 500 = 20 of them. The
             // minimum shortens the last chunk if the count is not a multiple of 500.
             for (size_t start = 0; start < keys.size(); start += 500) {
               size_t n = std::min<size_t>(500, keys.size() - start);
               std::string sql = "SELECT path_key, rating, picked, rating_rev, picked_rev FROM marks WHERE path_key IN (";
               // Builds ?1,?2,?3 and so on, with the comma left out before the first. The numbers
               // match the bind positions i + 1 used below.
               for (size_t i = 0; i < n; ++i) sql += (i ? ",?" : "?") + std::to_string(i + 1);
               sql += ")";
               sqlite3_stmt* st = nullptr;
               sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
               for (size_t i = 0; i < n; ++i)
                 sqlite3_bind_text(st, static_cast<int>(i + 1), keys[start + i].c_str(), -1, SQLITE_STATIC);
               // Column text is valid only until the next step, so the key is copied into the map.
               // Filling a map also makes the peer build a result keyed by path instead of merely
               // counting rows.
               while (sqlite3_step(st) == SQLITE_ROW)
                 out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int(st, 1);
               sqlite3_finalize(st);
             }
           }) *
           1000;
  });
  sqlite3_close(db);
  // A wrong count is reported on stderr, which keeps standard output to JSON records alone.
  if (found != paths.size()) std::fprintf(stderr, "read_marks_batch found %zu\n", found);
  record("read_marks_batch_10000", "ms/call", 10000, ours, "sqlite3", "20 chunked IN (?1..?500) queries", bare.median,
         1.5);
}

// ---- folder cache -------------------------------------------------------------

struct Latency {
  double p50 = 0, p99 = 0;
};
// Takes sorted samples by index, without interpolation: for 5000 lookups p50 is v[2500] and p99 is
// v[4950]. The input must not be empty.
Latency latencies(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void bench_get_cache_entry(const fs::path& dir) {
  fs::create_directories(dir / "cache");
  auto cache = zs::open_folder_cache(dir / "cache", std::nullopt);
  if (!cache) return;
  constexpr int kRows = 5000;
  // One 16 KB buffer is handed to all 5000 rows, which saves building 5000 separate payloads of
  // about 80 MB together.
  auto thumb = std::make_shared<std::vector<uint8_t>>(16 * 1024, uint8_t{1});
  std::vector<zs::NewCacheRow> rows;
  // The size 1000 and time 1700000000 are the same values the lookups pass in below; the two
  // places have to be changed together.
  for (int i = 0; i < kRows; ++i) rows.push_back({"IMG_" + std::to_string(i) + ".JPG", 1000, 1700000000, 0, thumb});
  zs::put_cache_entries(*cache, rows);
  sqlite3* db = nullptr;
  // Opened without the create flag, so this works only because the cache above has already made
  // the file.
  sqlite3_open_v2((dir / "cache" / ".korvid-cache").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 1200);
  sqlite3_stmt* bare_st = nullptr;
  // Prepared once and reused by both runs, so the peer's time holds no SQL parsing. It is
  // finalized only after the second run.
  sqlite3_prepare_v2(db, "SELECT size, mt, data FROM entries WHERE name = ?1 AND kind = ?2", -1, &bare_st, nullptr);
  std::vector<std::string> names;
  // 7919 shares no factor with 5000, so each name comes up exactly once in a scattered order: 0,
  // 2919, 838 and so on. Neighbouring lookups therefore do not follow insertion order.
  for (int i = 0; i < kRows; ++i) names.push_back("IMG_" + std::to_string((i * 7919) % kRows) + ".JPG");

  // Runs twice, once undisturbed and once beside a writer; the label keeps the metric names apart.
  auto run = [&](const char* label) {
    std::vector<double> p50o, p99o, p50b, p99b;
    for (int rep = 0; rep < kReps; ++rep) {
      std::vector<double> ours, bare;
      for (const auto& n : names) {
        // Ours and the peer alternate on each name, so both meet the same machine load and, in the
        // second run, the same writer. The time t1 ends one interval and starts the other.
        auto t0 = Clock::now();
        auto hit = zs::get_cache_entry(cache->conn, n, "thumb640-v2", 1000, 1700000000);
        auto t1 = Clock::now();
        sqlite3_bind_text(bare_st, 1, n.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(bare_st, 2, "thumb640-v2", -1, SQLITE_STATIC);
        // The blob pointer is valid only until the statement is reset or stepped, and copying it
        // makes the peer pay for delivering 16 KB as well.
        std::vector<uint8_t> copy;
        if (sqlite3_step(bare_st) == SQLITE_ROW) {
          auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(bare_st, 2));
          copy.assign(p, p + sqlite3_column_bytes(bare_st, 2));
        }
        // Resetting ends the read, so the peer holds no shared lock between lookups that could
        // keep the writer waiting.
        sqlite3_reset(bare_st);
        auto t2 = Clock::now();
        if (!hit) std::fprintf(stderr, "miss %s\n", n.c_str());
        ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
      }
      // Percentiles are taken within each repetition, and the record then uses the median of the
      // five. One bad repetition thus cannot set the reported p99.
      auto lo = latencies(ours), lb = latencies(bare);
      p50o.push_back(lo.p50);
      p99o.push_back(lo.p99);
      p50b.push_back(lb.p50);
      p99b.push_back(lb.p99);
    }
    const std::string cmd = "reused prepared primary-key SELECT copying the blob";
    record(std::string("get_cache_entry_p50") + label, "us/lookup", kRows, stats(p50o), "sqlite3", cmd,
           stats(p50b).median, 1.5);
    record(std::string("get_cache_entry_p99") + label, "us/lookup", kRows, stats(p99o), "sqlite3", cmd,
           stats(p99b).median, 1.5);
  };
  run("");
  // The same lookups while another connection writes batches of 200 x 40 KB.
  std::atomic<bool> stop{false};
  // The writer opens its own cache connection in its own thread; the atomic flag tells it when to
  // stop. Names repeat after ten batches, so there are at most 10 * 200 = 2000 different NEW_
  // names, none of which the IMG_ lookups ask for.
  std::thread writer([&] {
    auto w = zs::open_folder_cache(dir / "cache", std::nullopt);
    if (!w) return;
    auto big = std::make_shared<std::vector<uint8_t>>(40 * 1024, uint8_t{2});
    int batch = 0;
    while (!stop) {
      std::vector<zs::NewCacheRow> b;
      for (int i = 0; i < 200; ++i) b.push_back({"NEW_" + std::to_string(batch % 10) + "_" + std::to_string(i) + ".JPG", 1, 1, 0, big});
      zs::put_cache_entries(*w, b);
      ++batch;
      // The writer thread flushes a batch at a time, not back to back.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  run("_during_writes");
  // The flag must be set before the join, or the loop would never end. The join must come before
  // this function returns, because the thread uses stop and dir by reference.
  stop = true;
  writer.join();
  sqlite3_finalize(bare_st);
  sqlite3_close(db);
}

// ---- copy history ---------------------------------------------------------------

void bench_copied_sources_in(const fs::path& dir) {
  // Target files are really created, so the peer's stat calls find something. The /src paths are
  // only text in the records.
  fs::create_directories(dir / "dest");
  zs::CopyHistory h;
  for (int i = 0; i < 5000; ++i) {
    fs::path target = dir / "dest" / ("IMG_" + std::to_string(i) + ".CR3");
    std::ofstream(target) << "x";
    zs::CopyRecord r;
    r.sourcePath = r.sourceKey = "/src/IMG_" + std::to_string(i) + ".CR3";
    r.destDir = r.destDirKey = (dir / "dest").string();
    r.targetPath = target.string();
    h.records.push_back(std::move(r));
  }
  size_t found = 0;
  Stats ours = repeat([&] { return seconds_of([&] { found = zs::copied_sources_in(h, dir / "dest").size(); }) * 1000; });
  Stats bare = repeat([&] {
    return seconds_of([&] {
             struct stat st{};
             // The results of stat are ignored, as only the cost of one system call per target
             // matters.
             for (const auto& r : h.records) ::stat(r.targetPath.c_str(), &st);
           }) *
           1000;
  });
  if (found != 5000) std::fprintf(stderr, "copied_sources_in found %zu\n", found);
  record("copied_sources_in_5000", "ms/call", 5000, ours, "libc", "stat(2) of the 5000 target paths", bare.median, 2.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The scratch base is the first argument, else TMPDIR, else /tmp.
  std::string base = argc > 1 ? argv[1] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  std::string tmpl = base + "/zs-bench-storage-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  // Built only after mkdtemp has replaced the X characters in tmpl; an earlier copy would hold the
  // unfinished name.
  fs::path dir(tmpl);
  // Each benchmark gets a subdirectory of its own, so none reads a store or file left by another.
  bench_store_rating(dir / "rating");
  bench_read_marks_batch(dir / "read");
  bench_get_cache_entry(dir / "get");
  bench_copied_sources_in(dir / "copied");
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing after the results have been printed.
  fs::remove_all(dir, ec);
  return 0;
}
