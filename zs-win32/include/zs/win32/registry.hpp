#pragma once
// The per-user registry: keys and typed values kept in one JSON document per
// hive, $XDG_CONFIG_HOME/zelnor-select/registry/HKCU.json (written by the
// program) and HKLM.json beside it (read only). Key paths are relative to the
// hive with "\" between names; key and value names compare by simple Unicode
// case folding and keep the case of their first writer; the value name ""
// is the key's default value.
//
// Every update locks registry/HKCU.lock, reads the document, changes it and
// replaces the file once (fsync'ed temporary sibling, rename, folder sync).
// Reads parse a document once and keep it while the file's identity, size and
// times stay the same. A document that does not parse, is not of the store's
// form or is larger than 16 MiB reads as empty; the next update keeps it
// beside the new file as "HKCU.json.invalid-<unix seconds>".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zs/win32/io_error.hpp"  // ZS_TRY_VOID for edits

namespace zs {

namespace fs = std::filesystem;

enum class RegHive { current_user, local_machine };

// The value types, numbered as the system numbers them.
enum class RegType : uint32_t { sz = 1, expand_sz = 2, binary = 3, dword = 4, multi_sz = 7, qword = 11 };
std::string_view reg_type_name(RegType type);  // "REG_SZ", "REG_EXPAND_SZ", ...
std::optional<RegType> reg_type_from_name(std::string_view name);

struct RegValue {
  RegType type = RegType::sz;
  // sz, expand_sz: the text (UTF-8); multi_sz: the strings, each ended by a
  // NUL; dword, qword: the number in decimal; binary: the bytes.
  std::string data;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct RegKey {
  std::string name;  // as first written
  std::map<std::string, std::pair<std::string, RegValue>> values;  // folded name → (name, value)
  std::map<std::string, RegKey> subkeys;                           // folded name → key
};

inline constexpr size_t kRegDocumentLimit = 16u << 20;
inline constexpr size_t kRegMaxStringBytes = 32768;  // UTF-16 bytes with the terminating NUL

// The document form of a hive; none for bytes that are not one.
std::optional<RegKey> parse_reg_document(std::string_view bytes);
std::string reg_document_text(const RegKey& root);
// The key at `path` below `root`; none when a name is missing or the path is
// not a key path (an empty name between separators).
const RegKey* reg_find_key(const RegKey& root, std::string_view path);
// A REG_SZ value's text as the program reads it: other types, and texts of
// more than 32,768 bytes as UTF-16 with their NUL, read as none; the text
// ends at its first NUL.
std::optional<std::string> reg_value_text(const RegKey* key, std::string_view name);

// The hives as one operation reads them.
struct RegView {
  std::shared_ptr<const RegKey> current_user;
  std::shared_ptr<const RegKey> local_machine;
  std::optional<std::string> get_string(std::string_view key, std::string_view name = {},
                                        RegHive hive = RegHive::current_user) const;
  bool key_exists(std::string_view key, RegHive hive = RegHive::current_user) const;
};
// Both hives as their files hold them now.
RegView reg_view();

using RegStatus = std::expected<void, std::string>;

// Changes made inside one locked update; reads through view() see them.
class RegEdit {
 public:
  const RegView& view() const { return view_; }
  // "RegCreateKeyExW failed for {key}" when the store cannot be opened for
  // writing or `key` is no key path; "RegSetValueExW failed for {key}" when
  // the value cannot be written (ZS_FAULTS point registry_write, one hit a value).
  RegStatus set_string(std::string_view key, std::string_view name, std::string_view data);
  RegStatus set_value(std::string_view key, std::string_view name, RegValue value);
  RegStatus create_key(std::string_view key);
  // Removals never fail.
  void delete_value(std::string_view key, std::string_view name);
  void delete_tree(std::string_view key);

 private:
  friend RegStatus reg_update_hive(RegHive, const std::function<RegStatus(RegEdit&)>&);
  RegKey* open_for_write(std::string_view key);
  std::shared_ptr<RegKey> root_;
  RegView view_;
  bool writable_ = false;
  bool changed_ = false;
  std::string first_key_;
};

// Runs `edit` in one locked scope of the current user's hive and replaces its
// file once with what it changed, also when `edit` stops with an error (the
// earlier changes stay). A failed replacement answers "RegSetValueExW failed
// for {key}" with the first key written.
RegStatus reg_update(const std::function<RegStatus(RegEdit&)>& edit);
// The same on either hive (tools and tests seed the local machine's).
RegStatus reg_update_hive(RegHive hive, const std::function<RegStatus(RegEdit&)>& edit);

// The three primitives, each one update or one read of the current user's hive.
RegStatus reg_set_string(std::string_view key, std::string_view name, std::string_view data);
std::optional<std::string> reg_get_string(std::string_view key, std::string_view name = {});
void reg_delete_value(std::string_view key, std::string_view name = {});

// The hive's file; none without a configuration folder.
std::optional<fs::path> reg_hive_path(RegHive hive);

// The shell's "associations changed" notice: counted; test builds with
// ZS_TEST_SET=notify_log=FILE append the line "assoc_changed" to FILE.
void shell_notify_assoc_changed();
uint64_t shell_notify_count();

}  // namespace zs
