// zs-tool subcommands for the information-panel record and the similar-frame
// features.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "zs/app/json_boundary.hpp"
#include "zs/core/json_writer.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/similarity.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Two subcommands parse their arguments, call the imaging library and print the result as one line
// of JSON text. The details path encodes the loaded record with encode_command_answer, while the
// features path builds its array in features_json. Both hand finished text to print_text, which
// adds the newline, flushes stdout and gives exit code 0. Imaging errors from the features path go
// through imaging_fail.
int print_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int imaging_fail(const ImagingError& e) {
  // The numeric value of ImagingErrorKind indexes this table, so the order must follow the enum
  // and a new kind needs an entry here. An OS code is passed on for Io errors, and 0 for the
  // others.
  static const char* kinds[] = {"io", "no_embedded_preview", "file_too_large", "decode", "resize", "encode"};
  return fail(e.to_string(), kinds[int(e.kind)], e.kind == ImagingErrorKind::Io ? e.io.os_code : 0);
}

int cmd_details(const Args& args) {
  auto a = parse_args(args, {});
  if (a.positional.size() != 1) return usage_error("details PATH [--full-raw]");
  for (const auto& f : a.flags)
    if (f != "full-raw" && f != "trace-reads") return usage_error("unknown flag: " + f);
  // Tracing is set up before the load, since the reads to be traced happen inside it.
  if (!install_read_trace(a)) return usage_error("details: --trace-reads needs a test build");
  PhotoDetails d = load_photo_details(a.positional[0], a.has_flag("full-raw"));
  auto text = encode_command_answer(d);
  if (!text) return fail(text.error());
  return print_text(*text);
}

// The 240 floats, each in its shortest float32 form.
std::string features_json(const SimilarityFeatures& f) {
  std::string out = "[";
  for (size_t i = 0; i < f.size(); ++i) {
    if (i) out += ',';
    std::string v;
    json::format_f32(f[i], v);
    out += v;
  }
  out += ']';
  return out;
}

int cmd_features(const Args& args) {
  auto a = parse_args(args, {"bytes"});
  ImagingResult<SimilarityFeatures> r;
  if (auto file = a.option("bytes")) {
    if (!a.positional.empty()) return usage_error("features PATH | features --bytes FILE");
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail("cannot read " + *file, "io", 0);
    // The empty braces are the end-of-stream iterator, so the whole file is read; an empty file
    // gives an empty vector, which still goes to the imaging library.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    r = similarity_features_from_bytes(bytes);
  } else {
    if (a.positional.size() != 1) return usage_error("features PATH | features --bytes FILE");
    r = similarity_features_for_path(a.positional[0]);
  }
  if (!r) return imaging_fail(r.error());
  return print_text(features_json(*r));
}

}  // namespace

ZS_TOOL_COMMAND("details", cmd_details, "PATH [--full-raw] [--trace-reads]  photo details record (cached)");
ZS_TOOL_COMMAND("features", cmd_features, "PATH | --bytes FILE  240 similar-frame features");

}  // namespace zs::tool
