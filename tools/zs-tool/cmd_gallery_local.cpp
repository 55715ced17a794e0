// The local half of a gallery delivery: the archive writer (`zs-tool zip`).
#include <filesystem>

#include "zs/gallery/zip_writer.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

Json packed_zip_json(const PackedZipArchive& a) {
  Json entries = Json::array();
  for (const auto& e : a.entries)
    entries.push_back(Json{{"key", e.key},
                           {"name", e.name},
                           {"sha256", e.sha256},
                           {"size", e.size},
                           {"data_offset", e.data_offset},
                           {"header_offset", e.header_offset},
                           {"crc32", e.crc32},
                           {"dos_time", e.dos_time},
                           {"dos_date", e.dos_date}});
  return Json{{"path", a.path.string()}, {"sha256", a.sha256}, {"entries", entries}, {"size", a.size}};
}

// zip [--fixed-time] OUT name=path...  (an argument without "=" is a path named by its file name;
// @LIST reads one name=path per line, for archives of many entries)
int cmd_zip(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.empty()) return usage_error("zip [--fixed-time] OUT name=path... | @LIST");
  std::vector<ZipSourceEntry> entries;
  auto add = [&](const std::string& spec) {
    auto eq = spec.find('=');
    ZipSourceEntry e;
    if (eq == std::string::npos) {
      e.source = spec;
      e.name = fs::path(spec).filename().string();
    } else {
      e.name = spec.substr(0, eq);
      e.source = spec.substr(eq + 1);
    }
    e.key = std::to_string(entries.size());
    entries.push_back(std::move(e));
  };
  for (size_t i = 1; i < p.positional.size(); ++i) {
    const std::string& a = p.positional[i];
    if (a.starts_with("@")) {
      FILE* f = std::fopen(a.c_str() + 1, "r");
      if (!f) return usage_error("cannot read " + a.substr(1));
      char* line = nullptr;
      size_t cap = 0;
      ssize_t n;
      while ((n = ::getline(&line, &cap, f)) > 0) {
        std::string s(line, static_cast<size_t>(n));
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (!s.empty()) add(s);
      }
      std::free(line);
      std::fclose(f);
    } else {
      add(a);
    }
  }
  std::optional<DosDateTime> fixed;
  if (p.has_flag("fixed-time")) fixed = kPreviewsZipTime;
  auto packed = write_zip_archive(p.positional[0], entries, nullptr, fixed);
  if (!packed) return fail(packed.error());
  Json j = packed_zip_json(*packed);
  // Many entries: the summary only.
  if (packed->entries.size() > 1000) j.erase("entries");
  return print_json(j);
}

}  // namespace

ZS_TOOL_COMMAND("zip", cmd_zip, "zip [--fixed-time] OUT name=path... | @LIST: a stored archive (PackedZipArchive)");

}  // namespace zs::tool
