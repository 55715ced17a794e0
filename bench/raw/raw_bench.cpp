// zs_bench_raw: wall times of zs_raw_decode (through libzs_raw.so) and the split
// of one decode between the decoder's own stages and our conversion pass.
//   zs_bench_raw decode FILE BITS REPS      median ms of zs_raw_decode
//   zs_bench_raw phases FILE BITS REPS [keep|clip]
//                                           median ms: decoder (open+unpack+develop), ours (the rest)
//   zs_bench_raw develop FILE BITS REPS keep|clip
//                                           median ms of run_decode over one mapping with values
//                                           above white kept (as shipped) or clipped (LibRaw's own)
//   zs_bench_raw concurrent BITS FILE...    one thread per file, all at once: wall ms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "libraw_decoder.hpp"
#include "pipeline.hpp"
#include "zs_raw/zs_raw.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// Sorts its own copy and takes the upper middle value for an even count. At least one sample is
// needed, so REPS must be 1 or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One full decode through the C interface. The path goes in as pointer and length. On success the
// pixel buffer belongs to the caller and goes back through zs_raw_free with its length; on failure
// only the message is used. The release falls within the time its callers measure.
bool decode_once(const std::string& path, uint32_t bits) {
  uint32_t w, h, b, sb;
  uint8_t* data;
  size_t len;
  char err[256];
  const int st = zs_raw_decode(reinterpret_cast<const uint8_t*>(path.data()), path.size(), bits, &w, &h, &b, &sb, &data,
                               &len, err, sizeof err);
  if (st != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err);
    return false;
  }
  zs_raw_free(data, len);
  return true;
}

// Times the decoder's stages inside one run_decode.
struct Timed final : zs::raw::RawDecoder {
  // Wraps a LibRaw decoder behind the same interface, so run_decode drives it like the real one
  // while the stage times add up in decoder_ms. Use a new object for each decode, as the sum is
  // never reset.
  explicit Timed(zs::raw::Highlights h) : inner(zs::raw::make_libraw_decoder(h)) {}
  std::unique_ptr<zs::raw::RawDecoder> inner;
  double decoder_ms = 0;
  // Keeps f's result across the second clock reading, so f must return a value.
  template <class F>
  auto timed(F f) {
    auto t = Clock::now();
    auto r = f();
    decoder_ms += ms_since(t);
    return r;
  }
  std::optional<std::string> open(std::span<const uint8_t> file) override {
    return timed([&] { return inner->open(file); });
  }
  std::optional<std::string> unpack() override { return timed([&] { return inner->unpack(); }); }
  // The plain queries are forwarded untimed; whatever they cost ends up in the "ours" share.
  uint32_t bits_per_sample() const override { return inner->bits_per_sample(); }
  std::optional<uint32_t> white_level() const override { return inner->white_level(); }
  uint32_t orientation() const override { return inner->orientation(); }
  std::optional<std::string> develop(zs::raw::DevelopedImage& out) override {
    return timed([&] { return inner->develop(out); });
  }
  // Release counts as decoder time too. The lambda returns a dummy 0 because timed cannot hold a
  // void result.
  void release() override {
    timed([&] {
      inner->release();
      return 0;
    });
  }
};

// Read-only mapping of a whole file, released with the object. A null data is the only sign of
// failure, so callers test it first. An empty file also ends up there, as mmap rejects a length of
// zero.
struct Mapped {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int fd = -1;
  explicit Mapped(const std::string& path) {
    fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    void* base = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) return;
    data = static_cast<const uint8_t*>(base);
    size = static_cast<size_t>(st.st_size);
  }
  ~Mapped() {
    if (data) ::munmap(const_cast<uint8_t*>(data), size);
    // Checked apart from data, because the file may have been opened without the mapping
    // succeeding.
    if (fd >= 0) ::close(fd);
  }
};

// The mapping is made once outside the loop, so opening the file is not timed. Creating the
// decoder, freeing the pixels and destroying the decoder's result message aside, each sample is
// one run_decode.
int develop(const std::string& path, uint32_t bits, int reps, zs::raw::Highlights h) {
  Mapped m(path);
  if (!m.data) return 1;
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    auto d = zs::raw::make_libraw_decoder(h);
    zs::raw::DecodeResult r;
    std::string msg;
    if (zs::raw::run_decode(*d, {m.data, m.size}, bits, r, msg) != 0) {
      std::fprintf(stderr, "%s\n", msg.c_str());
      return 1;
    }
    std::free(r.data);
    t.push_back(ms_since(t0));
  }
  std::cout << nlohmann::json{{"median_ms", median(t)}}.dump() << "\n";
  return 0;
}

// Splits each decode into time inside the wrapped stages and the remainder: 100 ms in total with
// 80 in the decoder leaves 20. The two medians are taken separately, so they need not add up to
// the total of any one run.
int phases(const std::string& path, uint32_t bits, int reps, zs::raw::Highlights h) {
  Mapped m(path);
  if (!m.data) return 1;
  std::vector<double> dec, ours;
  for (int i = 0; i < reps; ++i) {
    // Built before the clock starts, so creating the decoder counts for neither share here,
    // whereas develop includes it.
    Timed t(h);
    zs::raw::DecodeResult r;
    std::string msg;
    auto t0 = Clock::now();
    if (zs::raw::run_decode(t, {m.data, m.size}, bits, r, msg) != 0) {
      std::fprintf(stderr, "%s\n", msg.c_str());
      return 1;
    }
    const double total = ms_since(t0);
    // run_decode leaves the pixel buffer to the caller. It is freed after total is taken, so the
    // free is not counted.
    std::free(r.data);
    dec.push_back(t.decoder_ms);
    ours.push_back(total - t.decoder_ms);
  }
  std::cout << nlohmann::json{{"decoder_ms", median(dec)}, {"ours_ms", median(ours)}}.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "decode") {
    const uint32_t bits = static_cast<uint32_t>(std::stoul(argv[3]));
    std::vector<double> t;
    for (int i = 0; i < std::stoi(argv[4]); ++i) {
      auto t0 = Clock::now();
      if (!decode_once(argv[2], bits)) return 1;
      t.push_back(ms_since(t0));
    }
    std::cout << nlohmann::json{{"median_ms", median(t)}}.dump() << "\n";
    return 0;
  }
  const std::string cmd = argc >= 2 ? argv[1] : "";
  if (argc >= 5 && (cmd == "phases" || cmd == "develop")) {
    // Without a fifth argument both commands keep values above white; any other word than keep or
    // clip exits with 2.
    const std::string mode = argc >= 6 ? argv[5] : "keep";
    if (mode != "keep" && mode != "clip") return 2;
    const auto highlights = mode == "keep" ? zs::raw::Highlights::keep : zs::raw::Highlights::clip;
    return cmd == "phases" ? phases(argv[2], std::stoul(argv[3]), std::stoi(argv[4]), highlights)
                           : develop(argv[2], std::stoul(argv[3]), std::stoi(argv[4]), highlights);
  }
  if (argc >= 4 && std::string(argv[1]) == "concurrent") {
    const uint32_t bits = static_cast<uint32_t>(std::stoul(argv[2]));
    std::vector<std::string> files(argv + 3, argv + argc);
    bool ok = true;
    auto t0 = Clock::now();
    std::vector<std::thread> th;
    // Each thread holds its own copy of the path and decodes one file once.
    for (const auto& f : files) th.emplace_back([&, f] { ok &= decode_once(f, bits); });
    for (auto& t : th) t.join();
    // Read after the last join, so the wall time runs from before the first thread's creation to
    // the end of the slowest decode.
    std::cout << nlohmann::json{{"wall_ms", ms_since(t0)}, {"ok", ok}}.dump() << "\n";
    return ok ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: zs_bench_raw decode FILE BITS REPS | phases|develop FILE BITS REPS [keep|clip] | concurrent BITS "
               "FILE...\n");
  return 2;
}
