// zs-raw-probe: calls the C interface of libzs_raw.so directly and prints JSON.
//   zs-raw-probe --version
//   zs-raw-probe decode PATH [--bits N] [--err-len N] [--null ARG] [--path-hex HEX] [--pixel X,Y]...
//       ARG: path width height bits source_bits data len err
//   zs-raw-probe threads N REPEAT FILE...   (every decode equals the single-threaded one)
//   zs-raw-probe blocks FILE.dng|FILE.ppm    (size and bounding boxes of bright and mid-grey pixels)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs_raw/zs_raw.h"

using json = nlohmann::ordered_json;

namespace {

// Written into the output variables before a call, so that a failing decode can be shown to have
// left them alone. The pointer value is only compared in that case.
constexpr uint32_t kSentinel32 = 0xDEADBEEF;
uint8_t* const kSentinelData = reinterpret_cast<uint8_t*>(uintptr_t{0x5A5A});
constexpr size_t kSentinelLen = 0xA5A5;

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Reads two digits per byte and drops an odd last digit; std::stoul throws when a pair does not
// start with a number. It allows path bytes that an argument cannot carry, such as zero.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  // XOR comes before the multiplication, which wraps modulo 2^64. The result depends on byte
  // order, and an empty buffer yields the starting value.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

int version() {
  size_t n = 0;
  const uint8_t* v = zs_raw_version(&n);
  const uint8_t* again = zs_raw_version(nullptr);
  json j;
  j["version"] = std::string(reinterpret_cast<const char*>(v), n);
  j["out_len"] = n;
  // strlen relies on a terminating zero after the text. The length is reported only when no zero
  // byte occurs within the first `n` bytes, otherwise 0.
  j["bytes"] = std::strlen(reinterpret_cast<const char*>(v)) >= n ? n : 0;
  j["null_out_len_same_pointer"] = again == v;
  std::cout << j.dump() << "\n";
  return 0;
}

// Returns 2 for bad arguments and 0 once the library was called, even when decoding failed:
// callers have to read `status` in the JSON.
int decode(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<uint8_t> path(argv[2], argv[2] + std::strlen(argv[2]));
  uint32_t requested = 8;
  size_t err_len = 512;
  std::vector<std::string> nulls;
  std::vector<std::pair<uint32_t, uint32_t>> pixels;
  // Options come as name and value pairs starting at argv[3]; the loop stops when no full pair is
  // left.
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--bits") requested = static_cast<uint32_t>(std::stoul(v));
    else if (a == "--err-len") err_len = std::stoul(v);
    else if (a == "--null") nulls.push_back(v);
    else if (a == "--path-hex") path = unhex(v);
    else if (a == "--pixel") pixels.emplace_back(std::stoul(v), std::stoul(v.substr(v.find(',') + 1)));
    else return 2;
  }
  auto is_null = [&](const char* n) {
    for (const auto& x : nulls)
      if (x == n) return true;
    return false;
  };
  uint32_t w = kSentinel32, h = kSentinel32, bits = kSentinel32, sbits = kSentinel32;
  uint8_t* data = kSentinelData;
  size_t len = kSentinelLen;
  // The 16 bytes past err_len are a guard zone. The library is told only err_len, so a write
  // beyond it shows up in errBytes.
  std::vector<uint8_t> err(err_len + 16, 0xAA);
  const int32_t status = zs_raw_decode(
      is_null("path") ? nullptr : path.data(), path.size(), requested, is_null("width") ? nullptr : &w,
      is_null("height") ? nullptr : &h, is_null("bits") ? nullptr : &bits, is_null("source_bits") ? nullptr : &sbits,
      is_null("data") ? nullptr : &data, is_null("len") ? nullptr : &len,
      is_null("err") ? nullptr : reinterpret_cast<char*>(err.data()), err_len);
  json j;
  j["status"] = status;
  // Counts bytes up to the first one still holding the 0xAA fill. A message "abc" with its
  // terminator gives touched = 4 and nul = 3.
  size_t touched = 0;
  while (touched < err.size() && err[touched] != 0xAA) ++touched;
  size_t nul = 0;
  while (nul < touched && err[nul] != 0) ++nul;
  // Null when no terminator was found among the written bytes, which includes the case where
  // nothing was written.
  j["error"] = nul < touched ? json(std::string(err.begin(), err.begin() + static_cast<long>(nul))) : json(nullptr);
  j["errBytes"] = hex(err.data(), touched);  // every byte written into err
  if (status != 0) {
    j["sentinelsKept"] = w == kSentinel32 && h == kSentinel32 && bits == kSentinel32 && sbits == kSentinel32 &&
                         data == kSentinelData && len == kSentinelLen;
  } else {
    j["width"] = w;
    j["height"] = h;
    j["bits"] = bits;
    j["sourceBits"] = is_null("source_bits") ? json(nullptr) : json(sbits);
    j["len"] = len;
    j["hash"] = fnv1a(data, len);
    json px = json::array();
    const size_t pb = bits == 16 ? 6 : 3;
    for (auto [x, y] : pixels) {
      json v = json::array();
      // A position outside the image adds an empty array, so the results stay in step with the
      // order of the --pixel options.
      if (x < w && y < h) {
        // Widened to size_t before multiplying, so a large image cannot overflow 32-bit
        // arithmetic.
        const uint8_t* p = data + (static_cast<size_t>(y) * w + x) * pb;
        for (int c = 0; c < 3; ++c) v.push_back(bits == 16 ? p[2 * c] | p[2 * c + 1] << 8 : p[c]);
      }
      px.push_back(v);
    }
    j["pixels"] = px;
    // Comes after the hash and the pixel reads, which both use the library's buffer.
    zs_raw_free(data, len);
  }
  std::cout << j.dump() << "\n";
  return 0;
}

struct One {
  int32_t status;
  uint32_t w, h, bits;
  size_t len;
  uint64_t hash;
  // Compares all fields, so two decodes are equal only if status, dimensions, depth, length and
  // pixel hash agree. A failed decode keeps hash 0.
  bool operator==(const One&) const = default;
};

One decode_one(const std::string& path, uint32_t bits) {
  uint32_t w = 0, h = 0, b = 0, sb = 0;
  uint8_t* data = nullptr;
  size_t len = 0;
  char err[256];
  // Braced initializers are evaluated left to right, so the decode call has filled w, h, b and len
  // before they are copied into the later fields. Parentheses would not guarantee that order.
  One o{zs_raw_decode(reinterpret_cast<const uint8_t*>(path.data()), path.size(), bits, &w, &h, &b, &sb, &data, &len,
                      err, sizeof err),
        w, h, b, len, 0};
  if (o.status == 0) {
    o.hash = fnv1a(data, len);
    zs_raw_free(data, len);
  }
  return o;
}

int threads(int argc, char** argv) {
  // Requires at least one file, which also keeps the modulo by files.size() below from dividing by
  // zero.
  if (argc < 5) return 2;
  const int n = std::stoi(argv[2]), repeat = std::stoi(argv[3]);
  std::vector<std::string> files(argv + 4, argv + argc);
  std::vector<One> expect;
  // Reference results, made before any thread starts. Files at even positions are decoded at 8
  // bits, those at odd positions at 16, and the threads must use the same rule.
  for (size_t i = 0; i < files.size(); ++i) expect.push_back(decode_one(files[i], i % 2 ? 16 : 8));
  std::atomic<int> mismatches{0}, decodes{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < n; ++t)
    pool.emplace_back([&, t] {
      for (int r = 0; r < repeat; ++r) {
        // Threads start at different files: with three files, thread 1 goes through 1, 2, 0.
        // Different files and depths are thus decoded side by side.
        const size_t i = static_cast<size_t>(t + r) % files.size();
        if (!(decode_one(files[i], i % 2 ? 16 : 8) == expect[i])) ++mismatches;
        ++decodes;
      }
    });
  for (auto& th : pool) th.join();
  int ok = 0;
  for (const auto& e : expect) ok += e.status == 0;
  json j;
  j["decodes"] = decodes.load();
  j["mismatches"] = mismatches.load();
  j["filesDecoded"] = ok;
  std::cout << j.dump() << "\n";
  // Only mismatches make the exit code 1. A file that fails the same way each time still matches,
  // and shows up only as a lower filesDecoded.
  return mismatches.load() == 0 ? 0 : 1;
}

// Bounding boxes of pixels whose first channel is above 220 ("bright") or within 40..220 ("mid").
json blocks_of(const uint8_t* rgb, uint32_t w, uint32_t h) {
  // Each box is min x, min y, max x, max y and starts inside out, so the first matching pixel sets
  // all four. A class without pixels keeps the start values, such as 640, 480, -1, -1; the signed
  // type is needed for the -1.
  int64_t box[2][4] = {{w, h, -1, -1}, {w, h, -1, -1}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = rgb[(static_cast<size_t>(y) * w + x) * 3];
      // 221 and above is bright, 40 to 220 is mid, and anything darker belongs to neither box.
      const int k = v > 220 ? 0 : v >= 40 ? 1 : -1;
      if (k < 0) continue;
      box[k][0] = std::min<int64_t>(box[k][0], x);
      box[k][1] = std::min<int64_t>(box[k][1], y);
      box[k][2] = std::max<int64_t>(box[k][2], x);
      box[k][3] = std::max<int64_t>(box[k][3], y);
    }
  json j;
  j["width"] = w;
  j["height"] = h;
  j["bright"] = {box[0][0], box[0][1], box[0][2], box[0][3]};
  j["mid"] = {box[1][0], box[1][1], box[1][2], box[1][3]};
  return j;
}

int blocks(const std::string& path) {
  if (path.size() > 4 && path.substr(path.size() - 4) == ".ppm") {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1;
    unsigned w = 0, h = 0, maxv = 0;
    // A maximum of 255 means one byte per sample, the layout blocks_of reads.
    if (std::fscanf(f, "P6 %u %u %u", &w, &h, &maxv) != 3 || maxv != 255) return 1;
    // Skips the single whitespace byte between header and pixels; without it all samples would be
    // shifted by one.
    std::fgetc(f);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    if (std::fread(px.data(), 1, px.size(), f) != px.size()) return 1;
    std::fclose(f);
    std::cout << blocks_of(px.data(), w, h).dump() << "\n";
    return 0;
  }
  uint32_t w = 0, h = 0, b = 0;
  uint8_t* data = nullptr;
  size_t len = 0;
  // Asks for 8 bits so the buffer has the three bytes per pixel that blocks_of expects. Source
  // depth and error text are not needed and passed as null.
  if (zs_raw_decode(reinterpret_cast<const uint8_t*>(path.data()), path.size(), 8, &w, &h, &b, nullptr, &data, &len,
                    nullptr, 0) != 0)
    return 1;
  std::cout << blocks_of(data, w, h).dump() << "\n";
  zs_raw_free(data, len);
  return 0;
}

}  // namespace

// Subcommands get the full argument list, so their own arguments begin at argv[2]. Unknown
// commands, and `blocks` without exactly one file, print the usage and return 2.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--version") return version();
  if (argc >= 2 && std::string(argv[1]) == "decode") return decode(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "threads") return threads(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "blocks") return blocks(argv[2]);
  std::fprintf(stderr, "usage: zs-raw-probe --version | decode PATH [options] | threads N REPEAT FILE...\n");
  return 2;
}
