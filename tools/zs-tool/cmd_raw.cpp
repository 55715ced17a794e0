// zs-tool fullraw and rawjpeg: the program's full-RAW decodes through libzs_raw.so.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "zs/imaging/raw_decode.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using ojson = nlohmann::ordered_json;

// Runs full RAW decodes and reports size, decoder and first samples as JSON, once or many times
// over on several threads. full_raw_json does one decode and returns a failure as an object with
// an error key. cmd_fullraw turns that into a failed command in a single run, but in repeated runs
// lists it among the results. Repeated runs gather in a set, so a single entry means that all
// decodes agreed. cmd_rawjpeg is separate and asks for finished JPEG bytes.
ojson full_raw_json(const std::filesystem::path& path, bool sixteen) {
  ojson j;
  // bits is the depth of the samples returned, 16 or 8, while sourceBits is the depth reported for
  // the source, null when none was given.
  auto put = [&](uint32_t w, uint32_t h, uint32_t bits, std::optional<uint32_t> sb, const std::string& decoder) {
    j["width"] = w;
    j["height"] = h;
    j["bits"] = bits;
    j["sourceBits"] = sb ? ojson(*sb) : ojson(nullptr);
    j["decoder"] = decoder;
  };
  if (sixteen) {
    auto r = full_raw_decode_rgb16(path);
    if (!r) return ojson{{"error", r.error().to_string()}};
    put(r->image.width, r->image.height, 16, r->source_bit_depth, r->decoder);
    // The minimum keeps the end iterator inside the buffer when an image has fewer than three
    // samples.
    j["firstSamples"] = std::vector<uint16_t>(r->image.samples.begin(),
                                              r->image.samples.begin() + std::min<size_t>(3, r->image.samples.size()));
  } else {
    auto r = full_raw_decode_rgb8(path);
    if (!r) return ojson{{"error", r.error().to_string()}};
    put(r->image.width, r->image.height, 8, r->source_bit_depth, r->decoder);
    j["firstSamples"] = std::vector<uint8_t>(r->image.pixels.begin(),
                                             r->image.pixels.begin() + std::min<size_t>(3, r->image.pixels.size()));
  }
  return j;
}

// fullraw PATH [--bits 16] [--repeat N --threads T] [--place LIB]
int cmd_fullraw(const Args& args) {
  ParsedArgs a = parse_args(args, {"bits", "repeat", "threads", "place"});
  if (a.positional.size() != 1) return usage_error("fullraw PATH [--bits 16] [--repeat N] [--threads T] [--place LIB]");
  const std::filesystem::path path = a.positional[0];
  // Only the exact value 16 selects the 16-bit decode; another value means 8 bits.
  const bool sixteen = a.option("bits").value_or("8") == "16";
  const auto repeat = a.option("repeat");
  if (!repeat && !a.option("place")) {
    ojson j = full_raw_json(path, sixteen);
    if (j.contains("error")) return fail(j["error"].get<std::string>(), "decode");
    return print_json(j);
  }
  // Repeated decodes: the first alone, then LIB placed beside the executable
  // (when given), then the rest on T threads.
  const int n = std::stoi(repeat.value_or("2")), threads = std::stoi(a.option("threads").value_or("1"));
  std::mutex mu;
  std::set<std::string> distinct;
  auto one = [&] {
    // The decode runs before the lock is taken, so decodes can overlap and only the insertion is
    // serialised. The dumped text serves as the key, and equal results give equal text because the
    // members are added in a fixed order.
    const std::string s = full_raw_json(path, sixteen).dump();
    std::lock_guard lock(mu);
    distinct.insert(s);
  };
  // Decoding once before LIB is copied lets the later results show whether a library that appears
  // afterwards is picked up.
  one();
  if (auto lib = a.option("place")) {
    std::error_code ec;
    // On Linux this link names the running executable, so the copy lands beside it whatever the
    // current directory is.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::copy_file(*lib, exe.parent_path() / kRawLibraryFile,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot place " + *lib + ": " + ec.message());
  }
  // One decode is already done. fetch_sub returns the value before the subtraction: with n at 2,
  // left starts at 1, one worker sees 1 and decodes, and later calls see 0 or less and stop.
  std::atomic<int> left{n - 1};
  std::vector<std::thread> pool;
  // At least one worker is started even for a thread count of zero or less, or the remaining
  // decodes would not run.
  for (int t = 0; t < std::max(threads, 1); ++t)
    pool.emplace_back([&] {
      while (left.fetch_sub(1) > 0) one();
    });
  for (auto& t : pool) t.join();
  ojson j;
  j["decodes"] = n;
  j["bindAttempts"] = raw_dll_bind_attempts();
  j["results"] = ojson::array();
  // Entries come in the text order of the set, not in the order of decoding.
  for (const auto& s : distinct) j["results"].push_back(ojson::parse(s));
  return print_json(j);
}

// rawjpeg PATH [-o OUT]
int cmd_rawjpeg(const Args& args) {
  ParsedArgs a = parse_args(args, {"o"});
  if (a.positional.size() != 1) return usage_error("rawjpeg PATH [-o OUT.jpg]");
  auto r = raw_to_jpeg_bytes(a.positional[0]);
  if (!r) return fail(r.error().to_string(), "decode");
  if (auto out = a.option("o")) {
    std::ofstream f(*out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(r->bytes.data()), static_cast<std::streamsize>(r->bytes.size()));
    // A failed stream stays failed, so this one check covers opening, writing and flushing.
    if (!f.flush()) return fail("cannot write " + *out);
  }
  ojson j;
  j["contentType"] = r->content_type;
  j["width"] = r->width;
  j["height"] = r->height;
  j["orientation"] = r->orientation;
  j["length"] = r->bytes.size();
  return print_json(j);
}

}  // namespace

ZS_TOOL_COMMAND("fullraw", cmd_fullraw,
                "fullraw PATH [--bits 16] [--repeat N --threads T] [--place LIB]: full RAW decode (library, else WIC)");
ZS_TOOL_COMMAND("rawjpeg", cmd_rawjpeg, "rawjpeg PATH [-o OUT.jpg]: JPEG rendition of the full RAW decode");

}  // namespace zs::tool
