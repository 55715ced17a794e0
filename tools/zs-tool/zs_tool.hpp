#pragma once
// zs-tool: subcommands exposing the imaging and file primitives for tests and
// benchmarks. Each module file registers its subcommands with ZS_TOOL_COMMAND.
// Success: one JSON document on stdout, exit 0. Failure: {"error","kind","errno"}
// on stderr, exit 1.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/win32/io_error.hpp"

namespace zs {
struct ImagingError;
}

namespace zs::tool {

using Args = std::vector<std::string>;
using Handler = int (*)(const Args& args);

struct Registrar {
  Registrar(const char* name, Handler handler, const char* usage);
};

#define ZS_TOOL_CONCAT2(a, b) a##b
#define ZS_TOOL_CONCAT(a, b) ZS_TOOL_CONCAT2(a, b)
#define ZS_TOOL_COMMAND(name, handler, usage) \
  static ::zs::tool::Registrar ZS_TOOL_CONCAT(zs_tool_reg_, __LINE__)(name, handler, usage)

int print_json(const nlohmann::ordered_json& value);  // returns 0
int fail(const IoError& error);
int fail(std::string_view text, std::string_view kind = "other", int err = 0);
int usage_error(std::string_view text);
// An imaging failure: its display text, kind "io" (with errno) or "imaging".
int fail_imaging(const ImagingError& error);

// Small argument helpers: "--name value" options and flags, the rest positional.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // repeated allowed
  std::vector<std::string> flags;
  bool has_flag(std::string_view f) const;
  std::optional<std::string> option(std::string_view name) const;
  std::vector<std::string> options_named(std::string_view name) const;
};
// `value_options` lists the options that take a value (without "--").
ParsedArgs parse_args(const Args& args, std::initializer_list<std::string_view> value_options);
// --trace-reads (test builds): every read of the photo through its source, as
// "read OFFSET LENGTH" lines on stderr. False when the flag is given to a build without it.
bool install_read_trace(const ParsedArgs& p);

}  // namespace zs::tool
