// Subcommands of the per-photo export: one photo (or a file list, timed), the
// output folder of a request, and the target size check.
#include <chrono>
#include <fstream>
#include <sstream>

#include "zs/app/json_boundary.hpp"
#include "zs/imaging/export.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

namespace {

using Json = nlohmann::ordered_json;

// Three subcommands run exports or check their inputs without the rest of the application. Two of
// them start in read_request, which turns a JSON file into an ExportRequest or returns nullopt
// with the reason in error, and the callers report that as a usage error. The request then goes to
// export_one_photo, or to the destination and prefix checks followed by the folder computation.
// The size check takes its format and dimensions straight from the command line.
std::optional<ExportRequest> read_request(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // The false argument turns parse exceptions off, so malformed text comes back as a discarded
  // value that the next test catches.
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded()) {
    error = "request is not JSON";
    return std::nullopt;
  }
  auto request = decode_export_request(doc);
  if (!request) {
    error = request.error();
    return std::nullopt;
  }
  return *request;
}

// export-one REQUEST.json SOURCE OUTDIR STEM
// export-one REQUEST.json --list FILES OUTDIR: every listed source (stem from
// its name), timed inside the process, with the split by stage.
int cmd_export_one(const Args& args) {
  // With --list, the list file replaces SOURCE and STEM, which leaves two positionals
  // (REQUEST.json and OUTDIR) instead of four. OUTDIR is therefore positional 1 in list mode and
  // positional 2 in single mode.
  auto a = parse_args(args, {"list"});
  auto list = a.option("list");
  if ((list && a.positional.size() != 2) || (!list && a.positional.size() != 4))
    return usage_error("usage: export-one REQUEST.json SOURCE OUTDIR STEM | export-one REQUEST.json --list FILES OUTDIR");
  std::string error;
  auto request = read_request(a.positional[0], error);
  if (!request) return usage_error(error);
  if (!list) {
    auto out = export_one_photo(a.positional[1], a.positional[2], a.positional[3], *request);
    if (!out) return fail_imaging(out.error());
    return print_json(Json{{"path", out->string()}});
  }
  std::ifstream in(*list);
  if (!in) return usage_error("cannot read " + *list);
  std::vector<std::string> sources;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sources.push_back(line);
  // The same ExportStageTimes object is passed to every export of the list and printed once, after
  // the loop.
  ExportStageTimes t;
  Json failures = Json::array();
  // The clock starts after the request and the list have been read, so the reported seconds cover
  // the export loop alone.
  auto start = std::chrono::steady_clock::now();
  for (const auto& s : sources) {
    // The stem drops the folder and the last extension: "a/b.c.jpg" gives "b.c". Sources of the
    // same name in different folders therefore ask for the same stem in the same output folder.
    auto out = export_one_photo(s, a.positional[1], fs::path(s).stem().string(), *request, &t);
    // A failed photo is recorded and the loop goes on, so one bad source does not end the run. The
    // printed count is the number of sources listed, failures included.
    if (!out) failures.push_back(Json{{"source", s}, {"error", out.error().to_string()}});
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return print_json(Json{{"count", sources.size()},
                         {"seconds", seconds},
                         {"split", {{"decode", t.decode}, {"resize", t.resize}, {"color", t.color},
                                    {"encode", t.encode}, {"write", t.write}}},
                         {"failures", failures}});
}

// export-dest REQUEST.json SOURCE: the output folder, or the destination or
// prefix message.
int cmd_export_dest(const Args& args) {
  if (args.size() != 2) return usage_error("usage: export-dest REQUEST.json SOURCE");
  std::string error;
  auto request = read_request(args[0], error);
  if (!request) return usage_error(error);
  // The validators return a message when something is wrong and an empty optional when it is not,
  // so a value here means failure. The prefix is checked only if the request uses a sequence.
  if (auto msg = validate_export_destination(request->destination)) return fail(*msg, "invalid_input");
  if (request->useSequence)
    if (auto msg = validate_sequence_prefix(request->sequencePrefix)) return fail(*msg, "invalid_input");
  return print_json(Json{{"folder", export_output_folder(request->destination, args[1]).string()}});
}

// export-size FORMAT W H
int cmd_export_size(const Args& args) {
  if (args.size() != 3) return usage_error("usage: export-size jpg|png|tiff8|tiff16|webp W H");
  static const std::pair<const char*, ExportFormat> formats[] = {{"jpg", ExportFormat::jpg},
                                                                 {"png", ExportFormat::png},
                                                                 {"tiff8", ExportFormat::tiff8},
                                                                 {"tiff16", ExportFormat::tiff16},
                                                                 {"webp", ExportFormat::webp}};
  std::optional<ExportFormat> format;
  for (auto& [name, f] : formats)
    if (args[0] == name) format = f;
  if (!format) return usage_error("export-size: unknown format");
  uint32_t w = 0, h = 0;
  try {
    unsigned long long pw = std::stoull(args[1]), ph = std::stoull(args[2]);
    // The range test has to come before the narrowing casts, which would turn 4294967296 into 0.
    // Throwing here sends the value to the handler below, so text that is not a number, a number
    // too big for stoull and one above 32 bits all get the same message. An input of -1 wraps to
    // 18446744073709551615 in stoull and is refused here too.
    if (pw > UINT32_MAX || ph > UINT32_MAX) throw std::out_of_range("size");
    w = uint32_t(pw);
    h = uint32_t(ph);
  } catch (const std::exception&) {
    return usage_error("export-size: W and H are 0..4294967295");
  }
  if (auto ok = check_export_target_size(*format, w, h); !ok) return fail_imaging(ok.error());
  return print_json(Json{{"ok", true}});
}

}  // namespace

ZS_TOOL_COMMAND("export-one", cmd_export_one,
                "export-one REQUEST.json SOURCE OUTDIR STEM | REQUEST.json --list FILES OUTDIR: one export, or a timed list");
ZS_TOOL_COMMAND("export-dest", cmd_export_dest,
                "export-dest REQUEST.json SOURCE: output folder, or the folder-name or prefix message");
ZS_TOOL_COMMAND("export-size", cmd_export_size, "export-size FORMAT W H: the export's target size check");

}  // namespace zs::tool
