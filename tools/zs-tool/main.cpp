/*
 * Runs one subcommand per process. Registrar objects fill a table of handlers by name, main looks
 * up its first argument there, and the handler's return value becomes the exit code. Handlers
 * split their arguments with parse_args and answer through print_json or fail, which write one
 * JSON line to stdout or stderr.
 */
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "zs_tool.hpp"
#include "zs/win32/allocator.hpp"

namespace zs::tool {
namespace {
struct Entry {
  Handler handler;
  const char* usage;
};
// A local static is built on first use, so registrars in other source files can run before this
// file's own globals are set up.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
}  // namespace

Registrar::Registrar(const char* name, Handler handler, const char* usage) {
  // A repeated name replaces the earlier entry. Only the usage pointer is kept, so the text must
  // live as long as the process.
  registry()[name] = Entry{handler, usage};
}

int print_json(const nlohmann::ordered_json& value) {
  // Invalid UTF-8, possible in file names, is replaced instead of making dump throw.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int fail(std::string_view text, std::string_view kind, int err) {
  nlohmann::ordered_json j;
  j["error"] = std::string(text);
  j["kind"] = std::string(kind);
  j["errno"] = err;
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stderr, "%s\n", s.c_str());
  return 1;
}

int fail(const IoError& error) {
  return fail(error.to_string(), io_error_kind_name(error), error.os_code);
}

int usage_error(std::string_view text) { return fail(text, "invalid_input", 0); }

bool ParsedArgs::has_flag(std::string_view f) const {
  for (const auto& x : flags)
    if (x == f) return true;
  return false;
}
std::optional<std::string> ParsedArgs::option(std::string_view name) const {
  // The last occurrence wins; options_named returns them all.
  std::optional<std::string> v;
  for (const auto& [k, val] : options)
    if (k == name) v = val;
  return v;
}
std::vector<std::string> ParsedArgs::options_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, val] : options)
    if (k == name) out.push_back(val);
  return out;
}

ParsedArgs parse_args(const Args& args, std::initializer_list<std::string_view> value_options) {
  ParsedArgs p;
  bool rest_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" counts as positional.
    if (rest_positional || a.size() < 2 || a[0] != '-' ) {
      p.positional.push_back(a);
      continue;
    }
    if (a == "--") { rest_positional = true; continue; }
    // For "--root" the search finds a dash at 1 and strips two characters; for "-o" it finds only
    // 0 and strips one.
    std::string name = a.substr(a.rfind('-', 1) == 1 ? 2 : 1);
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      p.options.emplace_back(name.substr(0, eq), name.substr(eq + 1));
      continue;
    }
    bool takes = false;
    for (auto v : value_options) takes |= v == name;
    // The next argument is taken as the value even if it starts with a dash.
    if (takes && i + 1 < args.size()) {
      p.options.emplace_back(name, args[++i]);
    } else {
      p.flags.push_back(name);
    }
  }
  return p;
}

}  // namespace zs::tool

int main(int argc, char** argv) {
  zs::tune_process_allocator();
  auto& reg = zs::tool::registry();
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: zs-tool SUBCOMMAND ...\n");
    for (const auto& [name, e] : reg) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage);
    return argc < 2 ? 2 : 0;
  }
  auto it = reg.find(argv[1]);
  if (it == reg.end()) return zs::tool::usage_error(std::string("unknown subcommand: ") + argv[1]);
  zs::tool::Args args(argv + 2, argv + argc);
  // Exceptions such as a failed stoul become an ordinary error line with exit code 1.
  try {
    return it->second.handler(args);
  } catch (const std::exception& e) {
    return zs::tool::fail(e.what(), "other", 0);
  }
}
