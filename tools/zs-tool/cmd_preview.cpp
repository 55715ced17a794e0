// zs-tool preview / tiff-orientation: the embedded-preview search from the command line.

#include <cstdio>
#include <fstream>

#include "zs/core/embedded.hpp"
#include "zs/core/digest.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  return sha256_hex_bytes(std::span<const uint8_t>(bytes));
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

// One FILE: its preview's JSON (with -o, the bytes written there). Several: one line
// per file in order, the bytes written to DIR/N.jpg with --out-dir (N from 0; the
// line then names that file instead of the digest); a failed file's error goes to
// stderr and the exit status is 1.
int cmd_preview(const Args& args) {
  ParsedArgs p = parse_args(args, {"mode", "o", "out-dir"});
  if (p.positional.empty()) return usage_error("preview: FILE expected");
  const std::string mode = p.option("mode").value_or("thumb");
  if (mode != "thumb" && mode != "full") return usage_error("preview: --mode thumb|full");
  const auto out = p.option("o");
  const auto out_dir = p.option("out-dir");
  if (out && p.positional.size() != 1) return usage_error("preview: -o takes one FILE");
  if (!install_read_trace(p)) return usage_error("preview: --trace-reads needs a test build");
  int status = 0;
  for (size_t i = 0; i < p.positional.size(); ++i) {
    auto r = extract_embedded_preview(p.positional[i], mode == "thumb" ? PreviewMode::thumbnail : PreviewMode::full);
    if (!r) {
      status = fail(r.error());
      continue;
    }
    if (!*r) {
      print_json(nullptr);
      continue;
    }
    const EmbeddedPreview& e = **r;
    nlohmann::ordered_json j;
    j["width"] = e.width;
    j["height"] = e.height;
    j["orientation"] = e.orientation;
    j["length"] = e.jpeg.size();
    if (out_dir) {
      const std::string path = *out_dir + "/" + std::to_string(i) + ".jpg";
      if (!write_bytes(path, e.jpeg)) return fail("cannot write " + path);
      j["file"] = path;
    } else {
      if (out && !write_bytes(*out, e.jpeg)) return fail("cannot write " + *out);
      j["sha256"] = sha256_hex(e.jpeg);
    }
    print_json(j);
  }
  return status;
}

int cmd_tiff_orientation(const Args& args) {
  ParsedArgs p = parse_args(args, {});
  if (p.positional.size() != 1) return usage_error("tiff-orientation: one FILE expected");
  (void)install_read_trace(p);
  auto o = read_tiff_orientation(p.positional[0]);
  if (!o) return print_json(nullptr);
  return print_json(*o);
}

}  // namespace

bool install_read_trace(const ParsedArgs& p) {
  if (!p.has_flag("trace-reads")) return true;
#if ZS_TEST_SEAMS
  set_preview_read_observer([](uint64_t offset, uint64_t length) {
    std::fprintf(stderr, "read %llu %llu\n", static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(length));
  });
  return true;
#else
  return false;
#endif
}

ZS_TOOL_COMMAND("preview", cmd_preview, "--mode thumb|full FILE... [-o OUT | --out-dir DIR] [--trace-reads]");
ZS_TOOL_COMMAND("tiff-orientation", cmd_tiff_orientation, "FILE [--trace-reads]");

}  // namespace zs::tool
