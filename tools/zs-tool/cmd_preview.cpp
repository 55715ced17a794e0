// zs-tool preview / tiff-orientation: the embedded-preview search from the command line.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

#include "zs/core/embedded.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

int cmd_preview(const Args& args) {
  ParsedArgs p = parse_args(args, {"mode", "o"});
  if (p.positional.size() != 1) return usage_error("preview: one FILE expected");
  const std::string mode = p.option("mode").value_or("thumb");
  if (mode != "thumb" && mode != "full") return usage_error("preview: --mode thumb|full");
  if (!install_read_trace(p)) return usage_error("preview: --trace-reads needs a test build");
  auto r = extract_embedded_preview(p.positional[0], mode == "thumb" ? PreviewMode::thumbnail : PreviewMode::full);
  if (!r) return fail(r.error());
  if (!*r) return print_json(nullptr);
  const EmbeddedPreview& e = **r;
  if (auto out = p.option("o")) {
    std::ofstream f(*out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(e.jpeg.data()), static_cast<std::streamsize>(e.jpeg.size()));
    if (!f.flush()) return fail("cannot write " + *out);
  }
  nlohmann::ordered_json j;
  j["width"] = e.width;
  j["height"] = e.height;
  j["orientation"] = e.orientation;
  j["length"] = e.jpeg.size();
  j["sha256"] = sha256_hex(e.jpeg);
  return print_json(j);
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

ZS_TOOL_COMMAND("preview", cmd_preview, "--mode thumb|full FILE [-o OUT] [--trace-reads]");
ZS_TOOL_COMMAND("tiff-orientation", cmd_tiff_orientation, "FILE [--trace-reads]");

}  // namespace zs::tool
