// reg: the per-user registry store. Keys are listed flat, as
// [{"key":"A\\B","values":{"name":{"type":"REG_SZ","data":"…"}}}], the form
// that `reg seed` reads back.
#include <fstream>
#include <functional>
#include <sstream>

#include "zs/win32/registry.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Reads and edits the registry store from the command line. Reading goes through a view from
// reg_view, while set, tree-delete and seed make their changes on a RegEdit inside an update
// callback. dump uses flatten to turn the nested keys into a flat list, and seed parses such a
// list into RegKey trees that apply writes back. The --hklm flag chooses the hive for get, dump
// and seed; the other verbs do not look at it.
constexpr const char* kUsage =
    "usage: reg get KEY [NAME] [--hklm] | reg set KEY NAME DATA [--type REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_QWORD|"
    "REG_BINARY] | reg delete KEY [NAME] | reg tree-delete KEY | reg dump [--hklm] | reg seed FILE [--hklm]";

RegHive hive_of(const ParsedArgs& p) { return p.has_flag("hklm") ? RegHive::local_machine : RegHive::current_user; }

int answer(const RegStatus& r) {
  if (!r) return fail(r.error());
  return print_json(nullptr);
}

// The document's nested keys as the flat list.
void flatten(const nlohmann::ordered_json& key, const std::string& path, nlohmann::ordered_json& out) {
  // A key without values still gets an entry with an empty object, so it is not lost between dump
  // and seed. A parent is listed before its subkeys.
  nlohmann::ordered_json entry{{"key", path}, {"values", key.contains("values") ? key["values"] : nlohmann::ordered_json::object()}};
  out.push_back(std::move(entry));
  if (!key.contains("keys")) return;
  // Paths grow by one name per level: subkey B under path A becomes A\B, while an empty path gives
  // the name alone, without a leading backslash.
  for (const auto& [name, sub] : key["keys"].items()) flatten(sub, path.empty() ? name : path + "\\" + name, out);
}

// Writes every key and value of `key` (at `path`) through the edit.
RegStatus apply(RegEdit& e, const RegKey& key, const std::string& path) {
  // Creating the key explicitly makes a key without values exist too. An empty path means the
  // root, which is not created.
  if (!path.empty()) ZS_TRY_VOID(e.create_key(path));
  // The map key is not written; the value's name comes from the entry itself.
  for (const auto& [folded, entry] : key.values) ZS_TRY_VOID(e.set_value(path, entry.first, entry.second));
  for (const auto& [folded, sub] : key.subkeys) ZS_TRY_VOID(apply(e, sub, path.empty() ? sub.name : path + "\\" + sub.name));
  return {};
}

int cmd_reg(const Args& args) {
  auto p = parse_args(args, {"type"});
  const auto& a = p.positional;
  if (a.empty()) return usage_error(kUsage);
  const std::string& verb = a[0];
  if (verb == "get" && (a.size() == 2 || a.size() == 3)) {
    auto v = reg_view().get_string(a[1], a.size() == 3 ? a[2] : "", hive_of(p));
    // When no string is found the answer is null, not a failure.
    return print_json(v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr));
  }
  if (verb == "set" && a.size() == 4) {
    auto type = reg_type_from_name(p.option("type").value_or("REG_SZ"));
    // Unknown type names and the multi-string type are refused; DATA is one argument, and the
    // usage text does not offer that type.
    if (!type || *type == RegType::multi_sz) return usage_error(kUsage);
    RegValue value{*type, a[3]};
    if (*type == RegType::binary) {
      std::string bytes;
      // DATA for a binary value is read as pairs of hex digits: 0aff becomes the two bytes 0x0a
      // and 0xff. For the other types the argument's text is stored as typed.
      for (size_t i = 0; i + 1 < a[3].size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(a[3].substr(i, 2), nullptr, 16)));
      value.data = bytes;
    }
    return answer(reg_update([&](RegEdit& e) { return e.set_value(a[1], a[2], value); }));
  }
  if (verb == "delete" && (a.size() == 2 || a.size() == 3)) {
    reg_delete_value(a[1], a.size() == 3 ? a[2] : "");
    return print_json(nullptr);
  }
  if (verb == "tree-delete" && a.size() == 2) {
    // The return type is spelled out because return {} gives the compiler nothing to deduce it
    // from.
    return answer(reg_update([&](RegEdit& e) -> RegStatus {
      e.delete_tree(a[1]);
      return {};
    }));
  }
  if (verb == "dump" && a.size() == 1) {
    // The view needs a named variable, since root is a reference into it and is used after this
    // statement.
    RegView view = reg_view();
    const auto& root = hive_of(p) == RegHive::current_user ? view.current_user : view.local_machine;
    auto doc = nlohmann::ordered_json::parse(reg_document_text(*root));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // The list begins with the subkeys of the root, which gets no entry of its own; a hive without
    // keys prints [].
    if (doc.contains("keys"))
      for (const auto& [name, sub] : doc["keys"].items()) flatten(sub, name, out);
    return print_json(out);
  }
  if (verb == "seed" && a.size() == 2) {
    std::ifstream in(a[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // reports together with an unreadable file.
    auto list = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
    if (!in || list.is_discarded() || !list.is_array()) return fail("seed file is not a JSON array", "invalid_data");
    // All entries are checked and parsed before the update begins, so one bad entry ends the
    // command with the store unchanged.
    std::vector<std::pair<std::string, RegKey>> keys;
    for (const auto& entry : list) {
      if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string())
        return fail("seed entry without a key", "invalid_data");
      const std::string path = entry["key"];
      nlohmann::ordered_json leaf = nlohmann::ordered_json::object();
      if (entry.contains("values")) leaf["values"] = entry["values"];
      // Each entry is wrapped as a small document of its own, which lets the store's own parser
      // check the values. An entry without values becomes an empty key.
      auto doc = nlohmann::ordered_json{{"version", 1}, {"values", leaf.value("values", nlohmann::ordered_json::object())}};
      auto parsed = parse_reg_document(doc.dump());
      if (!parsed) return fail("seed entry of " + path + " is not of the store's form", "invalid_data");
      keys.emplace_back(path, std::move(*parsed));
    }
    // The whole list is applied within a single update call, in file order.
    return answer(reg_update_hive(hive_of(p), [&](RegEdit& e) -> RegStatus {
      for (const auto& [path, key] : keys) ZS_TRY_VOID(apply(e, key, path));
      return {};
    }));
  }
  return usage_error(kUsage);
}

}  // namespace

ZS_TOOL_COMMAND("reg", cmd_reg, kUsage);

}  // namespace zs::tool
