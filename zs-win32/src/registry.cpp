// The file-backed registry store: its document form, the case-folded lookups,
// the cached reads and the locked updates.
#include "zs/win32/registry.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using nlohmann::json;

// Bounds the recursion of key_from_json, so a deeply nested document is refused before it can
// exhaust the stack. The root is depth 0.
constexpr size_t kMaxDepth = 512;

// Simple case folding, code point by code point; bytes that are not UTF-8 are kept.
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      char c = static_cast<char>(p[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    // U8_NEXT has already moved `i` past the malformed bytes. Copying them unchanged keeps names
    // with different bad bytes apart.
    if (cp < 0) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    // Simple folding gives one code point for one: U+00C9 becomes U+00E9, while U+00DF stays and
    // does not turn into "ss".
    UChar32 f = u_foldCase(cp, U_FOLD_CASE_DEFAULT);
    uint8_t buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, f, err);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

// The names of a key path; none for an empty name between separators. "" is the hive's root.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  std::vector<std::string_view> names;
  if (path.empty()) return names;
  size_t start = 0;
  while (true) {
    size_t pos = path.find('\\', start);
    std::string_view name = path.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    // "a\b" gives a and b, whereas "\a", "a\" and "a\\b" are refused.
    if (name.empty()) return std::nullopt;
    names.push_back(name);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return names;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // "4f" gives 4 * 16 + 15 = 79. One character that is not a hex digit refuses the whole string.
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::optional<RegValue> value_from_json(const json& j) {
  // The form is strict: exactly these two members. An extra one makes the value, and with it the
  // document, invalid.
  if (!j.is_object() || j.size() != 2 || !j.contains("type") || !j.contains("data") || !j["type"].is_string())
    return std::nullopt;
  auto type = reg_type_from_name(j["type"].get_ref<const std::string&>());
  if (!type) return std::nullopt;
  const json& d = j["data"];
  RegValue v{*type, {}};
  switch (*type) {
    case RegType::sz:
    case RegType::expand_sz:
      if (!d.is_string()) return std::nullopt;
      v.data = d.get<std::string>();
      break;
    case RegType::multi_sz:
      if (!d.is_array()) return std::nullopt;
      for (const auto& s : d) {
        if (!s.is_string()) return std::nullopt;
        // Each string is followed by a NUL: ["a","bc"] is held as a, NUL, b, c, NUL. An empty
        // array gives empty data and [""] a single NUL, so the two stay distinct.
        v.data += s.get_ref<const std::string&>();
        v.data.push_back('\0');
      }
      break;
    case RegType::dword:
    case RegType::qword:
      // Negative and fractional numbers are refused. Numbers are held as decimal text, which
      // value_to_json parses again.
      if (!d.is_number_unsigned()) return std::nullopt;
      if (*type == RegType::dword && d.get<uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
      v.data = std::to_string(d.get<uint64_t>());
      break;
    case RegType::binary: {
      if (!d.is_string()) return std::nullopt;
      auto bytes = bytes_of_hex(d.get_ref<const std::string&>());
      if (!bytes) return std::nullopt;
      v.data = std::move(*bytes);
      break;
    }
  }
  return v;
}

json value_to_json(const RegValue& v) {
  json d;
  switch (v.type) {
    case RegType::sz:
    case RegType::expand_sz: d = v.data; break;
    case RegType::multi_sz: {
      d = json::array();
      size_t start = 0;
      // The NUL after the last string brings `start` to the end, so no extra empty string is
      // added. A last string without a NUL is still taken.
      while (start < v.data.size()) {
        size_t end = v.data.find('\0', start);
        if (end == std::string::npos) end = v.data.size();
        d.push_back(v.data.substr(start, end - start));
        start = end + 1;
      }
      break;
    }
    case RegType::dword:
    case RegType::qword: {
      // Stays 0 when the text does not start with a number or the number overflows.
      uint64_t n = 0;
      std::from_chars(v.data.data(), v.data.data() + v.data.size(), n);
      d = n;
      break;
    }
    case RegType::binary: d = hex_of(v.data); break;
  }
  return json{{"type", reg_type_name(v.type)}, {"data", std::move(d)}};
}

// Fills `key` as it goes, so on false it holds a partial tree that the caller must discard.
bool key_from_json(const json& j, RegKey& key, size_t depth) {
  if (!j.is_object() || depth > kMaxDepth) return false;
  for (const auto& [member, content] : j.items()) {
    if (member == "values") {
      if (!content.is_object()) return false;
      for (const auto& [name, value] : content.items()) {
        auto v = value_from_json(value);
        if (!v) return false;
        // Two names that differ only by case would share one map entry, so such a document is
        // refused rather than losing a value.
        if (!key.values.try_emplace(fold(name), name, std::move(*v)).second) return false;
      }
    } else if (member == "keys") {
      if (!content.is_object()) return false;
      for (const auto& [name, sub] : content.items()) {
        // Path lookups split at backslashes and refuse empty names, so a subkey named this way
        // could not be reached. Value names may be empty.
        if (name.empty() || name.find('\\') != std::string::npos) return false;
        auto [it, fresh] = key.subkeys.try_emplace(fold(name));
        if (!fresh) return false;
        it->second.name = name;
        if (!key_from_json(sub, it->second, depth + 1)) return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

json key_to_json(const RegKey& key) {
  json j = json::object();
  // Empty groups are left out; a key without values or subkeys is written as {} and still exists
  // when read back.
  if (!key.values.empty()) {
    json values = json::object();
    // The file keeps the spelling stored beside the value; the folded name serves only for lookup.
    for (const auto& [folded, entry] : key.values) values[entry.first] = value_to_json(entry.second);
    j["values"] = std::move(values);
  }
  if (!key.subkeys.empty()) {
    json keys = json::object();
    for (const auto& [folded, sub] : key.subkeys) keys[sub.name] = key_to_json(sub);
    j["keys"] = std::move(keys);
  }
  return j;
}

// ---- reading a hive's file

struct FileStamp {
  // Two stamps of a missing file are equal, so the empty tree of an absent hive can be cached as
  // well.
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  // ctime also reveals a change after which mtime was set back.
  timespec mtime{}, ctime{};
  bool operator==(const FileStamp& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

struct HiveRead {
  RegKey root;
  bool invalid = false;  // a regular file is there that is not a store document
};

HiveRead read_hive(const fs::path& path) {
  HiveRead r;
  struct stat st {};
  // A missing path or one that is not a regular file gives an empty tree and is not marked
  // invalid.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
  // Refused by size before its bytes are loaded.
  if (static_cast<uint64_t>(st.st_size) > kRegDocumentLimit) {
    r.invalid = true;
    return r;
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return r;  // a failed read counts as absent values
  if (auto doc = parse_reg_document(*bytes)) {
    r.root = std::move(*doc);
  } else {
    r.invalid = true;
  }
  return r;
}

struct CachedHive {
  fs::path path;
  FileStamp stamp;
  std::shared_ptr<const RegKey> root;
};

std::mutex g_cache_lock;
CachedHive g_cache[2];

// Callers must hold g_cache_lock while they read or write the slot's contents.
CachedHive& cache_slot(RegHive hive) { return g_cache[hive == RegHive::current_user ? 0 : 1]; }

std::shared_ptr<const RegKey> cached_hive(RegHive hive) {
  auto path = reg_hive_path(hive);
  if (!path) return std::make_shared<const RegKey>();
  // Taken before the read and compared again after it. If the two differ, the tree is returned but
  // not cached.
  FileStamp now = stamp_of(*path);
  CachedHive& slot = cache_slot(hive);
  {
    std::lock_guard g(g_cache_lock);
    // The path is compared too, because it comes from environment variables that may change
    // between calls. The returned tree is shared and const, so it outlives a replacement of the
    // slot.
    if (slot.root && slot.path == *path && slot.stamp == now) return slot.root;
  }
  auto root = std::make_shared<const RegKey>(read_hive(*path).root);
  // Kept only when the file did not change while it was read.
  if (stamp_of(*path) == now) {
    std::lock_guard g(g_cache_lock);
    slot = {*path, now, root};
  }
  return root;
}

// After an update of this process: its own tree, so that a later file with
// the same inode, size and times as an earlier one is never mistaken for it.
void remember_hive(RegHive hive, const fs::path& path, std::shared_ptr<const RegKey> root) {
  FileStamp now = stamp_of(path);
  std::lock_guard g(g_cache_lock);
  cache_slot(hive) = {path, now, std::move(root)};
}

std::string create_error(std::string_view key) { return fmt::format("RegCreateKeyExW failed for {}", key); }
std::string set_error(std::string_view key) { return fmt::format("RegSetValueExW failed for {}", key); }

std::atomic<uint64_t> g_notifications{0};

}  // namespace

std::string_view reg_type_name(RegType type) {
  switch (type) {
    case RegType::sz: return "REG_SZ";
    case RegType::expand_sz: return "REG_EXPAND_SZ";
    case RegType::binary: return "REG_BINARY";
    case RegType::dword: return "REG_DWORD";
    case RegType::multi_sz: return "REG_MULTI_SZ";
    case RegType::qword: return "REG_QWORD";
  }
  // Reached only by a value outside the enumerators.
  return "REG_SZ";
}

std::optional<RegType> reg_type_from_name(std::string_view name) {
  // Searches through reg_type_name, so both directions use the same names. The match is
  // case-sensitive.
  for (RegType t : {RegType::sz, RegType::expand_sz, RegType::binary, RegType::dword, RegType::multi_sz,
                    RegType::qword})
    if (reg_type_name(t) == name) return t;
  return std::nullopt;
}

std::optional<RegKey> parse_reg_document(std::string_view bytes) {
  if (bytes.size() > kRegDocumentLimit) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the next check
  // catches.
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || j["version"] != 1) return std::nullopt;
  json body = std::move(j);
  // key_from_json refuses members other than "values" and "keys", so the version has to go first.
  body.erase("version");
  RegKey root;
  if (!key_from_json(body, root, 0)) return std::nullopt;
  return root;
}

std::string reg_document_text(const RegKey& root) {
  json j = key_to_json(root);
  // Built by hand to fix the order as version, values, keys; the library's objects sort by name
  // and would put the version last. An empty root gives {"version":1} and a newline.
  std::string text = "{\"version\":1";
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default would throw.
  if (j.contains("values")) text += ",\"values\":" + j["values"].dump(-1, ' ', false, json::error_handler_t::replace);
  if (j.contains("keys")) text += ",\"keys\":" + j["keys"].dump(-1, ' ', false, json::error_handler_t::replace);
  text += "}\n";
  return text;
}

// The result points into `root` and is valid only while that tree lives and the key is not erased.
// An empty path gives the root itself.
const RegKey* reg_find_key(const RegKey& root, std::string_view path) {
  auto names = split_path(path);
  if (!names) return nullptr;
  const RegKey* k = &root;
  for (auto name : *names) {
    auto it = k->subkeys.find(fold(name));
    if (it == k->subkeys.end()) return nullptr;
    k = &it->second;
  }
  return k;
}

std::optional<std::string> reg_value_text(const RegKey* key, std::string_view name) {
  if (key == nullptr) return std::nullopt;
  auto it = key->values.find(fold(name));
  if (it == key->values.end()) return std::nullopt;
  const RegValue& v = it->second.second;
  // Other types, REG_EXPAND_SZ included, answer as if the value were absent.
  if (v.type != RegType::sz) return std::nullopt;
  // Measured as UTF-16 with its terminator: "abc" counts as 2 * (3 + 1) = 8 bytes.
  const size_t bytes = 2 * (utf8_to_utf16(v.data).size() + 1);
  if (bytes > kRegMaxStringBytes) return std::nullopt;
  // Text after an embedded NUL is dropped; without one, find gives npos and the whole string is
  // returned.
  return v.data.substr(0, v.data.find('\0'));
}

std::optional<std::string> RegView::get_string(std::string_view key, std::string_view name, RegHive hive) const {
  const auto& root = hive == RegHive::current_user ? current_user : local_machine;
  if (!root) return std::nullopt;
  return reg_value_text(reg_find_key(*root, key), name);
}

bool RegView::key_exists(std::string_view key, RegHive hive) const {
  const auto& root = hive == RegHive::current_user ? current_user : local_machine;
  return root && reg_find_key(*root, key) != nullptr;
}

// Each hive is a snapshot of its own, so later updates do not alter a view already handed out.
RegView reg_view() { return RegView{cached_hive(RegHive::current_user), cached_hive(RegHive::local_machine)}; }

// ---- updates

RegKey* RegEdit::open_for_write(std::string_view key) {
  if (!writable_) return nullptr;
  auto names = split_path(key);
  if (!names) return nullptr;
  RegKey* k = root_.get();
  for (auto name : *names) {
    // Missing levels are created on the way down, and a key that exists keeps its first spelling.
    auto [it, fresh] = k->subkeys.try_emplace(fold(name));
    if (fresh) {
      it->second.name = std::string(name);
      changed_ = true;
    }
    k = &it->second;
  }
  // Kept for reg_update_hive, which names this key when the save fails.
  if (first_key_.empty()) first_key_ = std::string(key);
  return k;
}

RegStatus RegEdit::create_key(std::string_view key) {
  if (open_for_write(key) == nullptr) return std::unexpected(create_error(key));
  return {};
}

RegStatus RegEdit::set_value(std::string_view key, std::string_view name, RegValue value) {
  // Opening comes first, so the key stays created even when the value write after it fails.
  RegKey* k = open_for_write(key);
  if (k == nullptr) return std::unexpected(create_error(key));
  if (seams::fault("registry_write") != 0) return std::unexpected(set_error(key));
  // `value` is copied here because it is still needed below. Writing an equal value leaves
  // changed_ alone, which spares a rewrite of the file.
  auto [it, fresh] = k->values.try_emplace(fold(name), std::string(name), value);
  if (!fresh && !(it->second.second == value)) {
    it->second.second = std::move(value);
    changed_ = true;
  }
  if (fresh) changed_ = true;
  return {};
}

RegStatus RegEdit::set_string(std::string_view key, std::string_view name, std::string_view data) {
  return set_value(key, name, RegValue{RegType::sz, std::string(data)});
}

void RegEdit::delete_value(std::string_view key, std::string_view name) {
  if (!writable_) return;
  auto names = split_path(key);
  if (!names) return;
  RegKey* k = root_.get();
  for (auto n : *names) {
    auto it = k->subkeys.find(fold(n));
    // Deleting creates nothing on the way; a missing key ends the call silently.
    if (it == k->subkeys.end()) return;
    k = &it->second;
  }
  if (k->values.erase(fold(name)) > 0) changed_ = true;
}

void RegEdit::delete_tree(std::string_view key) {
  if (!writable_) return;
  auto names = split_path(key);
  // An empty path means the hive's root, which cannot be deleted.
  if (!names || names->empty()) return;
  RegKey* k = root_.get();
  // Stops at the parent: for "a\b\c" it walks to b, then erases c with all that lies under it.
  for (size_t i = 0; i + 1 < names->size(); ++i) {
    auto it = k->subkeys.find(fold((*names)[i]));
    if (it == k->subkeys.end()) return;
    k = &it->second;
  }
  if (k->subkeys.erase(fold(names->back())) > 0) changed_ = true;
}

// Runs one locked read, edit and save. An error from `edit` does not undo its earlier changes:
// they are still saved, and the error is returned.
RegStatus reg_update_hive(RegHive hive, const std::function<RegStatus(RegEdit&)>& edit) {
  RegEdit e;
  e.root_ = std::make_shared<RegKey>();
  auto path = reg_hive_path(hive);
  // Declared outside the block so that the lock lasts past the save.
  std::optional<FileHandle> lock;
  HiveRead read;
  if (path) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    fs::path lock_path = *path;
    // HKCU.json is guarded by HKCU.lock beside it.
    lock_path.replace_extension(".lock");
    if (auto l = lock_file_exclusive(lock_path)) {
      lock = std::move(*l);
      // Read from disk under the lock rather than from the cache, so the edit builds on the latest
      // saved state.
      read = read_hive(*path);
      *e.root_ = std::move(read.root);
      e.writable_ = true;
    }
  }
  // The view shares root_ with the edit, so reads inside `edit` see its own writes.
  if (hive == RegHive::current_user) {
    e.view_ = {e.root_, cached_hive(RegHive::local_machine)};
  } else {
    e.view_ = {cached_hive(RegHive::current_user), e.root_};
  }
  // The contents are copied into the existing object: the view already points at it, and the
  // cached tree is shared and must not change.
  if (!e.writable_) {
    // Reads still see what the file holds; every write answers the create error.
    *e.root_ = *cached_hive(hive);
  }
  RegStatus result = edit(e);
  // An edit that changed nothing leaves the file as it is, even an invalid one.
  if (!e.writable_ || !e.changed_) return result;
  // The unreadable document is moved aside under a name with the current time in seconds, so its
  // content is kept before a new one takes its place.
  if (read.invalid) {
    fs::path aside = *path;
    aside += ".invalid-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    (void)move_file_no_replace(*path, aside);
  }
  // The fixed name, such as .HKCU.json.tmp, works because the lock admits one writer at a time; a
  // leftover is removed first.
  fs::path temp = path->parent_path() / ("." + path->filename().string() + ".tmp");
  ::unlink(temp.c_str());
  auto saved = replace_file_with_bytes(*path, temp, reg_document_text(*e.root_));
  // The cache now shares this tree, so it must not be modified after this point.
  if (saved) remember_hive(hive, *path, e.root_);
  // An error from `edit` takes precedence over the failed save.
  if (!saved && result) return std::unexpected(set_error(e.first_key_));
  return result;
}

RegStatus reg_update(const std::function<RegStatus(RegEdit&)>& edit) {
  return reg_update_hive(RegHive::current_user, edit);
}

// The references captured by the lambda are fine because the edit runs before reg_update returns.
RegStatus reg_set_string(std::string_view key, std::string_view name, std::string_view data) {
  return reg_update([&](RegEdit& e) { return e.set_string(key, name, data); });
}

std::optional<std::string> reg_get_string(std::string_view key, std::string_view name) {
  return reg_view().get_string(key, name);
}

void reg_delete_value(std::string_view key, std::string_view name) {
  (void)reg_update([&](RegEdit& e) -> RegStatus {
    e.delete_value(key, name);
    return {};
  });
}

// Worked out again on each call, so a change of the environment takes effect at once.
std::optional<fs::path> reg_hive_path(RegHive hive) {
  auto folder = program_config_folder();
  if (!folder) return std::nullopt;
  return *folder / "registry" / (hive == RegHive::current_user ? "HKCU.json" : "HKLM.json");
}

void shell_notify_assoc_changed() {
  // Counts calls for shell_notify_count; the log below it exists only in builds with test seams.
  g_notifications.fetch_add(1);
#if ZS_TEST_SEAMS
  if (auto log = seams::test_value("notify_log")) {
    if (FILE* f = std::fopen(log->c_str(), "a")) {
      std::fputs("assoc_changed\n", f);
      std::fclose(f);
    }
  }
#endif
}

uint64_t shell_notify_count() { return g_notifications.load(); }

}  // namespace zs
