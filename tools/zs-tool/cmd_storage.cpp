// Local store subcommands: data root, settings, marks, folder cache and copy
// history, each over the data root given by --root.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "zs/storage/copy_history.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/folder_cache.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/storage/settings.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using Json = nlohmann::ordered_json;

// The whole string must be one decimal number: "12x" fails because parsing stops at the x, and a
// value beyond 64 bits fails through ec. A minus sign is accepted, so callers check for negatives
// themselves. On failure out may already hold a partial result such as 12, so it must not be used.
bool parse_i64(const std::string& s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// The database's own code travels in the "errno" field of the error line.
int db_fail(const DbError& e) { return fail(e.message, "database", e.code); }

// --trace-sql: every prepared statement's text on stderr, one line each.
void maybe_trace(const ParsedArgs& p) {
  if (!p.has_flag("trace-sql")) return;
  // Commands call this before they open their store, so statements run while opening are traced as
  // well. The text is copied because the newlines are replaced in it.
  set_sql_trace_sink([](std::string_view text) {
    std::string line(text);
    for (auto& c : line)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "sql: %s\n", line.c_str());
  });
}

// The marks, settings and copyhist commands insist on a root; cache passes the empty value on, as
// its root is optional.
std::optional<fs::path> root_of(const ParsedArgs& p) {
  if (auto r = p.option("root")) return fs::path(*r);
  return std::nullopt;
}

// Starts at from to skip the leading words. For {"move", "a", "b", "c", "d"} and from = 1 it gives
// (a, b) and (c, d). A last item without a partner is dropped, so callers check the count first.
std::vector<std::pair<fs::path, fs::path>> pairs_of(const std::vector<std::string>& v, size_t from) {
  std::vector<std::pair<fs::path, fs::path>> out;
  for (size_t i = from; i + 1 < v.size(); i += 2) out.emplace_back(v[i], v[i + 1]);
  return out;
}

// Store documents arrive as text and are parsed again so that print_json can put them on one line
// with their key order kept. Invalid text throws, which main catches.
Json json_doc(const std::string& text) { return Json::parse(text); }

// ---- data root ----------------------------------------------------------------

int cmd_data_root(const Args&) {
  auto root = app_data_root();
  if (!root) return fail(root.error(), "not_found");
  Json j;
  j["dataRoot"] = root->string();
  return print_json(j);
}

// ---- settings -----------------------------------------------------------------

int cmd_settings(const Args& args) {
  auto p = parse_args(args, {"root"});
  auto root = root_of(p);
  if (p.positional.empty() || !root) return usage_error("usage: settings load|save --root R [JSON]");
  const std::string& sub = p.positional[0];
  if (sub == "load") {
    auto text = settings_to_file_text(load_settings(*root));
    if (!text) return fail(text.error());
    return print_json(json_doc(*text));
  }
  // A save without its JSON document fails this test and ends in the usage error below.
  if (sub == "save" && p.positional.size() == 2) {
    auto s = settings_from_file_text(p.positional[1]);
    // The document is checked before the save, so one that can't be read leaves the file alone.
    if (!s) return usage_error("invalid settings document");
    if (auto saved = save_settings_file(*s, *root); !saved) return fail(saved.error());
    // Normalizing comes after the save and affects only the printed copy; save_settings_file
    // receives the values as they were given.
    normalize_settings(*s);
    auto text = settings_to_file_text(*s);
    if (!text) return fail(text.error());
    return print_json(json_doc(*text));
  }
  return usage_error("usage: settings load|save --root R [JSON]");
}

// ---- marks --------------------------------------------------------------------

Json mark_json(const PhotoMark& m) {
  Json j;
  j["rating"] = m.rating;
  j["picked"] = m.picked;
  // A missing revision is printed as null, which keeps it apart from a revision of 0.
  j["ratingRev"] = m.rating_rev ? Json(*m.rating_rev) : Json(nullptr);
  j["pickedRev"] = m.picked_rev ? Json(*m.picked_rev) : Json(nullptr);
  return j;
}

int cmd_marks(const Args& args) {
  auto p = parse_args(args, {"root", "rating"});
  maybe_trace(p);
  auto root = root_of(p);
  if (p.positional.empty() || !root)
    return usage_error(
        "usage: marks rate|pick|unpick|read-batch|read|by-identity|copy|move|delete|rekey|uuid --root R ...");
  // The store is opened before the subcommand is looked at, so a wrong subcommand or count is
  // reported only once opening has succeeded.
  auto store = open_marks_store(*root);
  if (!store) return db_fail(store.error());
  const std::string sub = p.positional[0];
  std::vector<fs::path> paths(p.positional.begin() + 1, p.positional.end());
  Json out = Json::object();
  if (sub == "rate") {
    int64_t rating = 0;
    // The option is tested for presence before it is dereferenced. The range check protects the
    // cast to eight bits, where 256 would turn into 0.
    if (!p.option("rating") || !parse_i64(*p.option("rating"), rating) || rating < 0 || rating > 255)
      return usage_error("--rating 0..255 required");
    if (auto r = store_rating(*store, paths, static_cast<uint8_t>(rating)); !r) return db_fail(r.error());
  } else if (sub == "pick" || sub == "unpick") {
    if (auto r = store_pick(*store, paths, sub == "pick"); !r) return db_fail(r.error());
  } else if (sub == "read-batch") {
    for (const auto& [k, m] : read_marks_batch(*store, paths)) out[k] = mark_json(m);
  } else if (sub == "read" && paths.size() == 1) {
    // The argument is used as a ready-made key, passed as its stored text. With no entry under it
    // the answer is a bare null.
    auto m = read_mark(*store, paths[0].native());
    if (!m) return print_json(nullptr);
    out["volId"] = m->vol_id ? Json(*m->vol_id) : Json(nullptr);
    out["fileIdx"] = m->file_idx ? Json(*m->file_idx) : Json(nullptr);
    out["mark"] = mark_json(m->mark);
  } else if (sub == "by-identity" && paths.size() == 1) {
    // Unlike read, this has no "not found" answer: whatever mark comes back is printed.
    out = mark_json(read_marks_by_identity(*store, paths[0]));
  } else if (sub == "copy" && paths.size() == 2) {
    if (auto r = copy_marks_to(*store, paths[0], paths[1]); !r) return db_fail(r.error());
  } else if (sub == "move" && paths.size() % 2 == 0) {
    // An even count guarantees that pairs_of drops nothing. No paths at all passes too and gives
    // an empty list.
    if (auto r = move_marks(*store, pairs_of(p.positional, 1)); !r) return db_fail(r.error());
  } else if (sub == "delete") {
    if (auto r = delete_marks(*store, paths); !r) return db_fail(r.error());
  } else if (sub == "rekey" && paths.size() % 2 == 0) {
    auto n = rekey_marks_under_folder(*store, pairs_of(p.positional, 1));
    if (!n) return db_fail(n.error());
    out["count"] = *n;
  } else if (sub == "uuid") {
    out["storeUuid"] = store_uuid(*store);
  } else {
    return usage_error("unknown marks subcommand or wrong argument count");
  }
  // Subcommands that only change the store leave the object empty, so success prints {}.
  return print_json(out);
}

// ---- folder cache -----------------------------------------------------------

Json cache_info(const FolderCache& c) {
  Json j;
  j["dbPath"] = c.db_path.string();
  j["isFallback"] = c.is_fallback;
  j["readOnly"] = c.read_only;
  j["folderConn"] = c.folder_conn.has_value();
  return j;
}

int cmd_cache(const Args& args) {
  auto p = parse_args(args, {"root", "kind"});
  maybe_trace(p);
  auto root = root_of(p);
  const auto& pos = p.positional;
  if (pos.empty()) return usage_error("usage: cache open|put|get|move|carry|kind ...");
  const std::string& sub = pos[0];
  // kind and carry are handled before the cache is opened, because their next argument is a name
  // or an old path and not the folder to open.
  if (sub == "kind" && pos.size() == 2) {
    Json j;
    j["kind"] = std::string(thumb_kind_for(pos[1]));
    return print_json(j);
  }
  // The count includes the subcommand, so an odd one means whole pairs: 5 is "carry" plus two
  // pairs.
  if (sub == "carry" && pos.size() % 2 == 1) {
    carry_cache_entries(pairs_of(pos, 1), root);
    return print_json(Json::object());
  }
  if (pos.size() < 2) return usage_error("cache: folder required");
  auto cache = open_folder_cache(pos[1], root);
  if (!cache) return fail("no cache for this folder", "not_found");
  if (sub == "open") return print_json(cache_info(*cache));
  // The subtraction can't wrap, as fewer than two arguments were rejected above. Twelve arguments
  // make two rows, starting at 2 and 7.
  if (sub == "put" && (pos.size() - 2) % 5 == 0) {
    // Rows as NAME SIZE MT NS LEN; the data is LEN generated bytes.
    std::vector<NewCacheRow> rows;
    for (size_t i = 2; i < pos.size(); i += 5) {
      NewCacheRow r;
      r.name = pos[i];
      int64_t len = 0;
      // One bad field rejects the whole call before anything is stored, since the rows are put
      // only after the loop. A negative length must be stopped here, because the cast to size_t
      // would make it huge.
      if (!parse_i64(pos[i + 1], r.size) || !parse_i64(pos[i + 2], r.mt) || !parse_i64(pos[i + 3], r.ns) ||
          !parse_i64(pos[i + 4], len) || len < 0)
        return usage_error("cache put DIR NAME SIZE MT NS LEN ...");
      auto data = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(len));
      // The bytes run from 0 to 250 and start over, so index 251 holds 0 again. The content
      // depends on the length alone, which makes it repeatable.
      for (size_t k = 0; k < data->size(); ++k) (*data)[k] = static_cast<uint8_t>(k % 251);
      r.data = std::move(data);
      rows.push_back(std::move(r));
    }
    put_cache_entries(*cache, rows);
    return print_json(cache_info(*cache));
  }
  if (sub == "get" && pos.size() == 5) {
    int64_t size = 0, mt = 0;
    // A negative size is refused because it is cast to unsigned for the lookup; mt stays signed.
    if (!parse_i64(pos[3], size) || !parse_i64(pos[4], mt) || size < 0)
      return usage_error("cache get DIR NAME SIZE MT [--kind K]");
    // Without --kind the kind is derived from the entry's name, the same way the kind subcommand
    // reports it.
    std::string kind = p.option("kind").value_or(std::string(thumb_kind_for(pos[2])));
    auto hit = lookup_cache_entry(*cache, pos[2], kind, static_cast<uint64_t>(size), mt);
    Json j;
    j["hit"] = hit.has_value();
    j["bytes"] = hit ? Json(hit->size()) : Json(nullptr);
    return print_json(j);
  }
  // Here the count is even, as both the subcommand and the folder come before the pairs: 6 is two
  // renames. The names stay plain strings, so pairs_of, which builds paths, isn't used.
  if (sub == "move" && pos.size() % 2 == 0) {
    std::vector<std::pair<std::string, std::string>> names;
    for (size_t i = 2; i + 1 < pos.size(); i += 2) names.emplace_back(pos[i], pos[i + 1]);
    Json j;
    j["carried"] = move_cache_entries(*cache, names);
    return print_json(j);
  }
  return usage_error("unknown cache subcommand or wrong argument count");
}

// ---- copy history -----------------------------------------------------------

int save_and_print(const CopyHistory& h, const fs::path& root) {
  // The history is printed only after a successful save, so output on stdout means the file was
  // written.
  if (auto saved = save_copy_history(h, root); !saved) return fail(saved.error());
  return print_json(json_doc(copy_history_to_file_text(h)));
}

int cmd_copyhist(const Args& args) {
  auto p = parse_args(args, {"root", "alias"});
  auto root = root_of(p);
  const auto& pos = p.positional;
  if (pos.empty() || !root)
    return usage_error("usage: copyhist load|record|find|verify|remove|sources|forget|remap|rebase --root R ...");
  const std::string& sub = pos[0];
  // The history is loaded once, changed in memory and written back by save_and_print. A subcommand
  // that returns early with an error therefore leaves the stored file as it was.
  CopyHistory h = load_copy_history(*root);
  if (sub == "load") return print_json(json_doc(copy_history_to_file_text(h)));
  if (sub == "record" && pos.size() == 4) {
    std::vector<fs::path> aliases;
    // --alias may be repeated, so all its values are collected and not just the last.
    for (const auto& a : p.options_named("alias")) aliases.emplace_back(a);
    if (auto r = record_copy(h, pos[1], pos[2], pos[3], aliases); !r) return fail(r.error());
    return save_and_print(h, *root);
  }
  if ((sub == "find" || sub == "verify") && pos.size() == 3) {
    auto rec = find_copy_record(h, pos[1], pos[2]);
    if (!rec) return fail("no copy record", "not_found");
    // The single record is wrapped in a history of its own so that the file encoder can be reused,
    // then taken out again as records[0].
    if (sub == "find") return print_json(json_doc(copy_history_to_file_text(CopyHistory{{*rec}}))["records"][0]);
    auto v = verify_tracked_copy(*rec);
    // A failed check is reported with the kind "refused", which callers can tell from "not_found"
    // for a missing record.
    if (!v) return fail(v.error(), "refused");
    Json j;
    j["remove"] = v->string();
    return print_json(j);
  }
  if (sub == "remove" && pos.size() == 3) {
    remove_copy_record(h, pos[1], pos[2]);
    return save_and_print(h, *root);
  }
  if (sub == "sources" && pos.size() == 2) {
    auto set = copied_sources_in(h, pos[1]);
    std::vector<std::string> keys(set.begin(), set.end());
    // Sorting makes the output independent of the order in which the set is walked.
    std::sort(keys.begin(), keys.end());
    return print_json(Json(keys));
  }
  if (sub == "forget") {
    // No count is required: without paths the list is empty, and the history is still saved and
    // printed.
    forget_deleted_copies(h, std::vector<fs::path>(pos.begin() + 1, pos.end()));
    return save_and_print(h, *root);
  }
  // As with carry, an odd count means the subcommand followed by complete pairs.
  if ((sub == "remap" || sub == "rebase") && pos.size() % 2 == 1) {
    if (sub == "remap") remap_copy_history(h, pairs_of(pos, 1));
    else rebase_copy_history(h, pairs_of(pos, 1));
    return save_and_print(h, *root);
  }
  return usage_error("unknown copyhist subcommand or wrong argument count");
}

ZS_TOOL_COMMAND("data-root", cmd_data_root, "(prints the data root from the environment)");
ZS_TOOL_COMMAND("settings", cmd_settings, "load|save --root R [JSON]");
ZS_TOOL_COMMAND("marks", cmd_marks,
                "rate --rating N|pick|unpick|read-batch|read KEY|by-identity|copy|move|delete|rekey|uuid --root R "
                "[--trace-sql] ...");
ZS_TOOL_COMMAND("cache", cmd_cache,
                "open DIR|put DIR (NAME SIZE MT NS LEN)...|get DIR NAME SIZE MT [--kind K]|move DIR (OLD NEW)...|"
                "carry (OLD NEW)...|kind NAME [--root R] [--trace-sql]");
ZS_TOOL_COMMAND("copyhist", cmd_copyhist,
                "load|record SRC DIR COPY [--alias A]...|find SRC DIR|verify SRC DIR|remove SRC DIR|sources DIR|"
                "forget PATH...|remap (OLD NEW)...|rebase (OLD NEW)... --root R");

}  // namespace
}  // namespace zs::tool
