// Core rules: path keys, name rules, version and identity keys, photo types, natural order.
// Arguments are passed through as raw bytes; names and paths may begin with "-" after "--".
#include <algorithm>
#include <initializer_list>

#include "zs/core/identity.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using nlohmann::ordered_json;

// Leading known flags, then positional arguments ("--" ends the flags).
struct FlagsAndRest {
  std::vector<std::string> flags;
  std::vector<std::string> rest;
  bool has(std::string_view f) const { return std::find(flags.begin(), flags.end(), f) != flags.end(); }
};

// Flags count only before the first positional word: "--windows -- -a" gives flags {"--windows"}
// and rest {"-a"}, while "P --windows" puts both words in rest, which a command wanting one path
// then refuses. Returns nullopt for an unknown option.
std::optional<FlagsAndRest> split_flags(const Args& args, std::initializer_list<std::string_view> known) {
  FlagsAndRest out;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (std::find(known.begin(), known.end(), a) == known.end()) {
      // A word with a single dash, such as "-x.jpg", is taken as the first positional; only longer
      // words starting with "--" are refused, so those need a "--" before them.
      if (a.size() > 2 && a.rfind("--", 0) == 0) return std::nullopt;  // unknown option
      break;
    }
    out.flags.push_back(a);
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

int cmd_path_key(const Args& args) {
  auto p = split_flags(args, {"--windows", "--with-separator"});
  if (!p || p->rest.size() != 1) return usage_error("usage: path-key [--windows] [--with-separator] PATH");
  const std::string& path = p->rest[0];
  bool windows = p->has("--windows");
  if (p->has("--with-separator")) {
    // The Windows variant works on the raw string, the other on an fs::path. Both give a pair,
    // printed as a two-element array, where the plain form below prints one value.
    auto [key, with] = windows ? path_key_windows_with_separator(path) : path_key_with_separator(fs::path(path));
    return print_json(ordered_json::array({key, with}));
  }
  return print_json(windows ? path_key_windows(path) : path_key(fs::path(path)));
}

int cmd_validate_name(const Args& args) {
  auto p = split_flags(args, {});
  if (!p || p->rest.size() != 1) return usage_error("usage: validate-name NAME");
  auto msg = validate_file_name(p->rest[0]);
  // null means the validator had no message for the name, so a refused name is still a normal
  // answer here and not a command failure.
  return print_json(msg ? ordered_json(*msg) : ordered_json(nullptr));
}

int cmd_version_key(const Args& args) {
  auto p = split_flags(args, {});
  if (!p || p->rest.size() != 1) return usage_error("usage: version-key PATH");
  return print_json(file_version_key(file_meta_of(fs::path(p->rest[0]))).version_key);
}

int cmd_photo_type(const Args& args) {
  auto p = split_flags(args, {});
  if (!p || p->rest.size() != 1) return usage_error("usage: photo-type PATH");
  fs::path path(p->rest[0]);
  ordered_json j;
  j["photo"] = is_photo_file(path);
  j["raw"] = is_raw_file(path);
  j["jpeg"] = is_jpeg_file(path);
  return print_json(j);
}

int cmd_sort_names(const Args& args) {
  auto p = split_flags(args, {});
  if (!p) return usage_error("usage: sort-names NAME...");
  std::vector<std::string> names = p->rest;
  // Names that compare equal keep their command-line order, so the output is repeatable. No names
  // at all gives an empty array.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return compare_file_names(a, b) < 0; });
  ordered_json j = ordered_json::array();
  // The order is settled on the raw bytes first; the lossy conversion is for printing only and
  // cannot change it.
  for (auto& n : names) j.push_back(bytes_to_string_lossy(n));
  return print_json(j);
}

int cmd_identity_key(const Args& args) {
  auto p = split_flags(args, {});
  if (!p || p->rest.size() != 1) return usage_error("usage: identity-key PATH");
  auto key = file_identity_key(fs::path(p->rest[0]));
  // A path without an identity key prints null.
  return print_json(key ? ordered_json(*key) : ordered_json(nullptr));
}

// The argument texts repeat the usage strings in the functions above, so a change of syntax has to
// be made in both places.
ZS_TOOL_COMMAND("path-key", cmd_path_key, "[--windows] [--with-separator] PATH");
ZS_TOOL_COMMAND("validate-name", cmd_validate_name, "NAME");
ZS_TOOL_COMMAND("version-key", cmd_version_key, "PATH");
ZS_TOOL_COMMAND("photo-type", cmd_photo_type, "PATH");
ZS_TOOL_COMMAND("sort-names", cmd_sort_names, "NAME...");
ZS_TOOL_COMMAND("identity-key", cmd_identity_key, "PATH");

}  // namespace
}  // namespace zs::tool
