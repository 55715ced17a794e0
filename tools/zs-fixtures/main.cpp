// zs-fixtures: writes synthetic camera files and JPEG streams, printing a manifest.
//   zs-fixtures raw --layout L -o FILE [options] | --recipe JSON|FILE
//   zs-fixtures jpeg --size WxH [edits] -o FILE
//   zs-fixtures image --format png|tiff|webp|heic|jxl --size WxH [--orientation N] -o FILE
//   zs-fixtures set --count N --mix dng,nef,... [--filler random] -o DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zs/fixtures/fixtures.hpp"

namespace fx = zs::fixtures;

// The HEVC encoder keeps a block until the process ends; leak checks of sanitizer builds
// leave it out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
using json = nlohmann::ordered_json;

namespace {

// Turns a command line into fixture files and prints a JSON account of what was written. main has
// parse collect the arguments into an Opts, then passes it to the cmd_ function of the chosen
// command. That function converts the text values into the parameter structs of the fixtures
// library, calls the library to build the data, and prints the result on standard output. Bad
// input is reported by throwing, which main turns into a message and an exit code.
struct Opts {
  // Equal keys keep their insertion order in a multimap; get and all both rely on this.
  std::multimap<std::string, std::string> values;
  std::vector<std::string> flags;
  bool flag(const std::string& f) const {
    for (const auto& x : flags)
      if (x == f) return true;
    return false;
  }
  // The last occurrence wins: after --seed 1 --seed 2 this returns "2". An option that was not
  // given yields nullopt, which callers use to leave a default alone.
  std::optional<std::string> get(const std::string& k) const {
    auto r = values.equal_range(k);
    if (r.first == r.second) return std::nullopt;
    return std::prev(r.second)->second;
  }
  // Every value of a repeatable option, such as --preview or --patch, in command-line order.
  std::vector<std::string> all(const std::string& k) const {
    std::vector<std::string> out;
    for (auto r = values.equal_range(k); r.first != r.second; ++r.first) out.push_back(r.first->second);
    return out;
  }
};

// Options that take no value. A new one must be listed here, otherwise parse consumes the argument
// after it as its value.
const char* kFlags[] = {"progressive", "no-sos", "junk-between-segments", "second-soi", "zero-marker",
                        "huge-directory", "range-past-end", "previews-after-raw"};

// Splits the arguments from index `from` on into flags and name-value pairs, storing names without
// their dashes. Values stay text here and are converted by the commands.
Opts parse(int argc, char** argv, int from) {
  Opts o;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0 && a != "-o") throw std::invalid_argument("unexpected argument: " + a);
    std::string name = a == "-o" ? "o" : a.substr(2);
    bool is_flag = false;
    for (const char* f : kFlags) is_flag |= name == f;
    if (is_flag) {
      o.flags.push_back(name);
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument("missing value for " + a);
    // The next argument is taken as it stands, even if it begins with dashes.
    o.values.emplace(name, argv[++i]);
  }
  return o;
}

// "6000x4000" gives 6000 and 4000. A part that doesn't start with a number makes stoul throw.
std::pair<uint32_t, uint32_t> parse_size(const std::string& s) {
  auto x = s.find('x');
  if (x == std::string::npos) throw std::invalid_argument("size must be WxH: " + s);
  return {static_cast<uint32_t>(std::stoul(s.substr(0, x))), static_cast<uint32_t>(std::stoul(s.substr(x + 1)))};
}

// "WxH" or "WxH@o1,o2" (own EXIF orientation blocks).
fx::PreviewParams parse_preview(const std::string& s) {
  // "160x120@6,8" gives width 160, height 120 and the orientations 6 and 8. Without an @ the
  // position is npos, so substr passes the whole string to parse_size and the orientation list
  // stays empty.
  fx::PreviewParams p;
  auto at = s.find('@');
  std::tie(p.width, p.height) = parse_size(s.substr(0, at));
  if (at != std::string::npos) {
    std::stringstream ss(s.substr(at + 1));
    std::string v;
    while (std::getline(ss, v, ',')) p.exif_orientations.push_back(static_cast<uint32_t>(std::stoul(v)));
  }
  return p;
}

std::string read_text(const std::string& arg) {
  // An argument that starts with a brace is the JSON text itself; anything else is a file name.
  // Leading white space before the brace therefore makes it a file name.
  if (!arg.empty() && arg[0] == '{') return arg;
  std::ifstream in(arg);
  if (!in) throw std::invalid_argument("cannot read recipe " + arg);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<float> parse_floats(const std::string& s, size_t n) {
  std::vector<float> v;
  std::stringstream ss(s);
  std::string x;
  while (std::getline(ss, x, ',')) v.push_back(std::stof(x));
  // The count must match exactly, because callers copy the values into fixed arrays or index them
  // without a further check.
  if (v.size() != n) throw std::invalid_argument("expected " + std::to_string(n) + " comma-separated values: " + s);
  return v;
}

// --sensor linear|rggb [--size WxH] [--white-level N] [--black-level N] [--background R,G,B]
// [--patch X,Y,W,H:R,G,B]... [--crop X,Y,W,H] [--noise N] [--as-shot-neutral R,G,B]
void sensor_from_opts(const Opts& o, fx::RawRecipe& r) {
  auto v = o.get("sensor");
  // --sensor switches the whole group on. Without it the other sensor options, --size among them,
  // have no effect on the recipe.
  if (!v) return;
  r.sensor = *v;
  // A reference into the recipe, so options that are absent leave what it already holds.
  fx::SensorParams& s = r.sensor_params;
  if (auto z = o.get("size")) std::tie(s.width, s.height) = parse_size(*z);
  if (auto z = o.get("white-level")) s.white_level = static_cast<uint32_t>(std::stoul(*z));
  if (auto z = o.get("black-level")) s.black_level = static_cast<uint32_t>(std::stoul(*z));
  if (auto z = o.get("noise")) s.noise = static_cast<uint32_t>(std::stoul(*z));
  if (auto z = o.get("as-shot-neutral")) {
    auto n = parse_floats(*z, 3);
    std::copy(n.begin(), n.end(), s.as_shot_neutral);
  }
  if (auto z = o.get("background")) {
    auto b = parse_floats(*z, 3);
    std::copy(b.begin(), b.end(), s.background);
  }
  // Patches are added after those already in the recipe. "10,20,30,40:1,0.5,0" is a patch at x 10,
  // y 20, 30 wide and 40 high, with red 1, green 0.5 and blue 0.
  for (const auto& p : o.all("patch")) {
    auto colon = p.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("patch: X,Y,W,H:R,G,B");
    auto g = parse_floats(p.substr(0, colon), 4);
    auto c = parse_floats(p.substr(colon + 1), 3);
    // The geometry went through parse_floats too, so the casts drop any fraction: 10.7 becomes 10.
    s.patches.push_back({static_cast<uint32_t>(g[0]), static_cast<uint32_t>(g[1]), static_cast<uint32_t>(g[2]),
                         static_cast<uint32_t>(g[3]), c[0], c[1], c[2]});
  }
  if (auto z = o.get("crop")) {
    auto c = parse_floats(*z, 4);
    s.default_crop = std::array<uint32_t, 4>{static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]),
                                             static_cast<uint32_t>(c[2]), static_cast<uint32_t>(c[3])};
  }
}

// Builds the recipe in layers: library defaults, then --recipe, then the single options. The
// recipe has to come first, since assigning it replaces the whole struct and would wipe out
// options applied earlier.
fx::RawRecipe recipe_from_opts(const Opts& o) {
  fx::RawRecipe r;
  if (auto j = o.get("recipe")) r = fx::recipe_from_json(nlohmann::json::parse(read_text(*j)));
  if (auto v = o.get("layout")) r.layout = *v;
  // Previews add to those of the recipe, whereas most options below replace its value.
  for (const auto& p : o.all("preview")) r.previews.push_back(parse_preview(p));
  if (auto v = o.get("orientation")) r.container_orientation = static_cast<uint32_t>(std::stoul(*v));
  if (auto v = o.get("orientation-type")) {
    if (*v != "short" && *v != "long" && *v != "SHORT" && *v != "LONG") throw std::invalid_argument("orientation-type: short or long");
    r.container_orientation_type = (*v == "long" || *v == "LONG") ? fx::kLong : fx::kShort;
  }
  if (auto v = o.get("byte-order")) {
    if (*v != "II" && *v != "MM") throw std::invalid_argument("byte-order: II or MM");
    r.big_endian = *v == "MM";
  }
  // Flags can only switch something on; leaving one out keeps what the recipe says.
  if (o.flag("progressive")) r.progressive = true;
  if (o.flag("previews-after-raw")) r.previews_after_raw = true;
  if (auto v = o.get("filler")) r.filler = *v;
  if (auto v = o.get("raw-bytes")) r.raw_bytes = std::stoull(*v);
  if (auto v = o.get("seed")) r.seed = static_cast<uint32_t>(std::stoul(*v));
  if (auto v = o.get("filler-seed")) r.filler_seed = static_cast<uint32_t>(std::stoul(*v));
  if (auto v = o.get("make")) r.make = *v;
  if (auto v = o.get("model")) r.model = *v;
  if (auto v = o.get("next-link")) r.next_link = *v;
  if (o.flag("huge-directory")) r.huge_directory = true;
  if (auto v = o.get("subifd-array")) r.subifd_array = static_cast<uint32_t>(std::stoul(*v));
  if (auto v = o.get("ifd-chain")) r.ifd_chain = static_cast<uint32_t>(std::stoul(*v));
  if (o.flag("range-past-end")) r.range_past_end = true;
  if (auto v = o.get("unreferenced-at")) r.unreferenced_offset = std::stoull(*v);
  if (auto v = o.get("unreferenced")) r.unreferenced = parse_preview(*v);
  sensor_from_opts(o, r);
  return r;
}

// One JSON document per line, in insertion order of the keys, as json is the ordered variant here.
void print(const json& j) { std::cout << j.dump() << "\n"; }

int cmd_raw(const Opts& o) {
  auto out = o.get("o");
  if (!out) throw std::invalid_argument("raw needs -o FILE");
  // The manifest is printed only after write_raw has returned; if it throws, standard output stays
  // empty.
  print(fx::write_raw(recipe_from_opts(o), *out).to_json());
  return 0;
}

// Encodes a proper JPEG first and then edits its bytes in memory. The edits run in the order
// below, whatever their order on the command line, and each works on the result of the one before.
int cmd_jpeg(const Opts& o) {
  auto out = o.get("o");
  auto size = o.get("size");
  if (!out || !size) throw std::invalid_argument("jpeg needs --size WxH and -o FILE");
  fx::JpegParams s;
  std::tie(s.width, s.height) = parse_size(*size);
  s.progressive = o.flag("progressive");
  for (const auto& v : o.all("exif-orientation")) s.exif_orientations.push_back(static_cast<uint32_t>(std::stoul(v)));
  if (auto v = o.get("seed")) s.seed = static_cast<uint32_t>(std::stoul(*v));
  if (auto v = o.get("quality")) s.quality = std::stoi(*v);
  fx::Bytes j = fx::make_jpeg(s);
  // w and h are the size the manifest reports. --frame-size changes them and the frame header
  // together, while s keeps the size that was really encoded.
  uint32_t w = s.width, h = s.height;
  if (auto v = o.get("frame-size")) {
    std::tie(w, h) = parse_size(*v);
    fx::set_frame_size(j, w, h);
  }
  // The code is read as hexadecimal, so --sof C3 gives 0xC3, or 195. Precision and components
  // below are decimal.
  if (auto v = o.get("sof")) fx::set_frame_code(j, static_cast<uint8_t>(std::stoul(*v, nullptr, 16)));
  if (auto v = o.get("precision")) fx::set_frame_precision(j, static_cast<uint8_t>(std::stoul(*v)));
  if (auto v = o.get("components")) fx::set_frame_components(j, static_cast<uint8_t>(std::stoul(*v)));
  if (o.flag("no-sos")) fx::remove_scans(j);
  if (o.flag("junk-between-segments")) fx::insert_junk_between_segments(j);
  if (o.flag("second-soi")) fx::insert_second_soi(j);
  if (o.flag("zero-marker")) fx::insert_zero_marker(j);
  std::ofstream f(*out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
  // Flushing here brings out a failed write before the manifest claims the file exists.
  if (!f.flush()) throw std::runtime_error("cannot write " + *out);
  json m;
  m["path"] = *out;
  m["length"] = j.size();
  m["width"] = w;
  m["height"] = h;
  // Worked out from the encoding parameters, not read back from the edited bytes.
  m["orientation"] = fx::expected_stream_orientation(s);
  // Hashed after the edits, so it matches the file on disk.
  m["sha256"] = fx::sha256_hex(j);
  print(m);
  return 0;
}

// Benchmark sets: real-size files (about 25 MB), each preview size encoded once.
int cmd_set(const Opts& o) {
  auto out = o.get("o");
  if (!out) throw std::invalid_argument("set needs -o DIR");
  const size_t count = std::stoul(o.get("count").value_or("100"));
  std::vector<std::string> mix;
  {
    std::stringstream ss(o.get("mix").value_or("dng,nef,cr2,arw,cr3,raf,orf"));
    std::string v;
    while (std::getline(ss, v, ',')) mix.push_back(v);
  }
  // Megabytes are decimal: 25 gives a target of 25,000,000 bytes.
  const uint64_t target = std::stoull(o.get("size-mb").value_or("25")) * 1000 * 1000;
  std::filesystem::create_directories(*out);
  json set = json::array();
  for (size_t i = 0; i < count; ++i) {
    fx::RawRecipe r;
    // Layouts take turns. With the seven default ones, files 1 and 8 are both dng.
    r.layout = mix[i % mix.size()];
    r.filler = o.get("filler").value_or("random");
    // The seed stays the same for the whole set, while filler_seed below follows the file number.
    r.seed = 1;
    r.filler_seed = static_cast<uint32_t>(i + 1);
    // One 6000x4000 preview without orientation blocks; raf gets the same below. Other layouts
    // keep the previews a new recipe starts with.
    if (r.layout == "dng" || r.layout == "nef") r.previews = {{6000, 4000, {}}};
    if (r.layout == "raf") r.previews = {{6000, 4000, {}}};
    // First pass sizes the filler so the file is about the target size.
    r.raw_bytes = 0;
    char name[64];
    // Numbered from 1 with five digits, for example 00001.dng and 00002.nef.
    std::snprintf(name, sizeof name, "%05zu.%s", i + 1, r.layout.c_str());
    const std::string path = (std::filesystem::path(*out) / name).string();
    fx::Manifest m = fx::write_raw(r, path);
    // If the first pass wrote 9,000,000 bytes and the target is 25,000,000, the second gets
    // 16,000,000 raw bytes. The comparison guards the unsigned subtraction, which would wrap to a
    // huge number if the file were already over the target.
    r.raw_bytes = m.file_size < target ? target - m.file_size : 0;
    // Overwrites the first file under the same name; only this second manifest goes into the set.
    m = fx::write_raw(r, path);
    set.push_back(m.to_json());
  }
  // The manifests of all files go to set.json inside the directory, and standard output gets just
  // a short summary.
  std::ofstream f(std::filesystem::path(*out) / "set.json");
  f << set.dump() << "\n";
  json summary;
  summary["dir"] = *out;
  summary["count"] = count;
  print(summary);
  return 0;
}

int cmd_image(const Opts& o) {
  auto out = o.get("o");
  auto size = o.get("size");
  auto format = o.get("format");
  if (!out || !size || !format) throw std::invalid_argument("image needs --format F --size WxH and -o FILE");
  auto [w, h] = parse_size(*size);
  // Without --orientation the value is 0, which write_image takes as writing none.
  const uint32_t orientation = static_cast<uint32_t>(std::stoul(o.get("orientation").value_or("0")));
  fx::write_image(*format, *out, w, h, orientation, static_cast<uint32_t>(std::stoul(o.get("seed").value_or("1"))));
  // Echoes the request, unlike the manifests of raw and jpeg, which also describe the data
  // produced.
  json m;
  m["path"] = *out;
  m["format"] = *format;
  m["width"] = w;
  m["height"] = h;
  print(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zs-fixtures raw --layout L -o FILE [--recipe JSON] [--preview WxH[@o,...]]... [--orientation N]\n"
                 "         [--orientation-type short|long] [--byte-order II|MM] [--progressive] [--filler sparse|zeros|random]\n"
                 "         [--raw-bytes N] [--previews-after-raw] [--seed N] [--make S] [--model S] [--next-link self|back] [--huge-directory]\n"
                 "         [--subifd-array N] [--ifd-chain N] [--range-past-end] [--unreferenced-at N [--unreferenced WxH]]\n"
                 "         [--sensor linear|rggb [--size WxH] [--white-level N] [--black-level N] [--background R,G,B]\n"
                 "          [--patch X,Y,W,H:R,G,B]... [--crop X,Y,W,H] [--noise N] [--as-shot-neutral R,G,B]]\n"
                 "          (dng with decodable 16-bit sensor data;\n"
                 "          R,G,B are fractions of the white level, above 1 for sensor values above white)\n"
                 "       zs-fixtures jpeg --size WxH [--progressive] [--exif-orientation N]... [--sof C3] [--precision 12]\n"
                 "         [--components 2] [--no-sos] [--junk-between-segments] [--second-soi] [--zero-marker]\n"
                 "         [--frame-size WxH] -o FILE\n"
                 "       zs-fixtures image --format png|tiff|webp|heic|jxl --size WxH [--orientation N] [--seed N] -o FILE\n"
                 "       zs-fixtures set --count N --mix dng,nef,cr2,arw,cr3,raf,orf [--filler random] [--size-mb 25] -o DIR\n"
                 "layouts: dng nef cr2 arw orf rw2 raf cr3\n");
    // Exit code 2 means no command was given; 1 is any failure reported below, and 0 is success.
    return 2;
  }
  try {
    const std::string cmd = argv[1];
    // Options are parsed before the command name is looked at, so a malformed option is reported
    // ahead of an unknown command.
    Opts o = parse(argc, argv, 2);
    if (cmd == "raw") return cmd_raw(o);
    if (cmd == "jpeg") return cmd_jpeg(o);
    if (cmd == "set") return cmd_set(o);
    if (cmd == "image") return cmd_image(o);
    throw std::invalid_argument("unknown command: " + cmd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zs-fixtures: %s\n", e.what());
    return 1;
  }
}
