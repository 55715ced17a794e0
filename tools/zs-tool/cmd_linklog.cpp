// Photo link log and version subcommands. "--root DIR" (repeatable) calls
// init_link_log with each DIR in order before the action.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zs/core/identity.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/versions.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Runs the photo link log and the version functions from the command line and prints their results
// as JSON. Both commands parse through parse_with_roots, so the log's roots are set before the
// action is even looked at. That parser accepts threads and count for both commands, but only
// record-many reads them. The action and the argument count are tested together, and whatever
// matches no branch reaches the usage error at the end.
ParsedArgs parse_with_roots(const Args& args) {
  ParsedArgs p = parse_args(args, {"root", "threads", "count"});
  for (const auto& r : p.options_named("root")) init_link_log(r);
  return p;
}

// Starts from an explicit array so that an empty list prints as [] and not as null.
nlohmann::ordered_json versions_json(const std::vector<LinkedVersion>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& v : list) {
    nlohmann::ordered_json j;
    j["path"] = v.path;
    j["label"] = v.label;
    j["current"] = v.current;
    arr.push_back(std::move(j));
  }
  return arr;
}

int cmd_linklog(const Args& args) {
  auto p = parse_with_roots(args);
  const auto& a = p.positional;
  if (a.empty()) return usage_error("usage: linklog ACTION ...");
  const std::string& action = a[0];
  if (action == "record" && a.size() == 4) {
    record_file_link(a[1], a[2], a[3]);
    return print_json(nullptr);
  }
  if (action == "record-gallery" && a.size() == 3) {
    record_gallery_export(a[1], a[2]);
    return print_json(nullptr);
  }
  if (action == "record-many" && a.size() == 4) {
    int threads = std::stoi(p.option("threads").value_or("8"));
    int count = std::stoi(p.option("count").value_or("1000"));
    // All threads record the same three arguments over and over: with the defaults, 8 threads of
    // 1000 calls make 8000 concurrent calls in total.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < count; ++i) record_file_link(a[1], a[2], a[3]);
      });
    // The threads hold references to a and count, so they must end before this scope does;
    // destroying a thread that was not joined would also terminate the program.
    for (auto& t : pool) t.join();
    return print_json(nullptr);
  }
  if (action == "identity" && a.size() == 2) {
    auto id = file_identity_key(a[1]);
    // A file without an identity key prints null and is not treated as a failure.
    if (!id) return print_json(nullptr);
    return print_json(*id);
  }
  if (action == "path" && a.size() == 1) {
    auto path = link_log_path();
    if (!path) return print_json(nullptr);
    return print_json(path->native());
  }
  if (action == "load" && a.size() == 1) {
    LinkIndex index = load_link_log();
    // Keys sorted for stable output; members of a location in their own order.
    nlohmann::ordered_json links = nlohmann::ordered_json::object(), locations = nlohmann::ordered_json::object(),
                           assets = nlohmann::ordered_json::object();
    // These maps hold views and pointers, not copies, so index must stay alive until the JSON
    // below has been built.
    std::map<std::string_view, std::vector<std::string_view>> sorted_links;
    std::map<std::string_view, const LinkLocation*> sorted_locations;
    // An identity may have links, a location or both. One with a location and no links appears
    // under locations only, instead of adding an empty array to links.
    index.for_each_identity([&](std::string_view id, const LinkLocation* loc, LinkIndex::Links l) {
      if (!l.empty()) sorted_links[id].assign(l.begin(), l.end());
      if (loc) sorted_locations[id] = loc;
    });
    for (const auto& [k, v] : sorted_links) {
      // The reference is used only until the next key is added: ordered_json keeps its members in
      // a vector, and an insertion can move them.
      auto& arr = links[std::string(k)] = nlohmann::ordered_json::array();
      for (std::string_view id : v) arr.push_back(std::string(id));
    }
    for (const auto& [k, v] : sorted_locations)
      locations[std::string(k)] =
          nlohmann::ordered_json{{"path", std::string(v->path)}, {"label", std::string(v->label)}};
    // The temporary map is there to sort the assets by key, and it lives until the loop ends.
    for (const auto& [k, v] : std::map(index.gallery_assets().begin(), index.gallery_assets().end()))
      assets[std::string(k)] = std::string(v);
    nlohmann::ordered_json out;
    out["links"] = links;
    out["locations"] = locations;
    out["galleryAssets"] = assets;
    return print_json(out);
  }
  if (action == "history" && a.size() == 2) return print_json(session_history_lines(a[1]));
  return usage_error("usage: linklog [--root DIR]... record OLD NEW LABEL | record-gallery PHOTO REF | "
                     "record-many [--threads N] [--count N] OLD NEW LABEL | identity PATH | path | load | history FOLDER");
}

int cmd_versions(const Args& args) {
  auto p = parse_with_roots(args);
  const auto& a = p.positional;
  if (a.empty()) return usage_error("usage: versions ACTION ...");
  const std::string& action = a[0];
  if (action == "related" && a.size() == 2) return print_json(versions_json(find_related_versions(a[1])));
  // The last argument must be exactly accept or reject; another word leads to the usage error and
  // is not taken as a rejection.
  if (action == "decide" && a.size() == 5 && (a[4] == "accept" || a[4] == "reject"))
    return print_json(record_version_decision(a[1], a[2], a[3], a[4] == "accept"));
  // Takes any number of stems, and with none prints an empty array.
  if (action == "strip") {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (size_t i = 1; i < a.size(); ++i) arr.push_back(strip_version_words(a[i]));
    return print_json(arr);
  }
  if (action == "gallery-assets") {
    // Skipping the action name is valid because an empty argument list was turned away above.
    std::vector<std::string> refs(a.begin() + 1, a.end());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [ref, paths] : local_files_for_gallery_assets(refs)) out[ref] = paths;
    return print_json(out);
  }
  return usage_error("usage: versions [--root DIR]... related PHOTO | decide PHOTO OTHER TOKEN accept|reject | "
                     "strip [--] STEM... | gallery-assets REF...");
}

}  // namespace

ZS_TOOL_COMMAND("linklog", cmd_linklog, "[--root DIR]... record|record-gallery|record-many|identity|path|load|history ...");
ZS_TOOL_COMMAND("versions", cmd_versions, "[--root DIR]... related|decide|strip|gallery-assets ...");

}  // namespace zs::tool
