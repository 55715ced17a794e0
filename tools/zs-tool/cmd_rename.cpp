// zs-tool rename-plan: the batch-rename planner on a photo list and settings
// read from JSON files by the command boundary's own readers.
#include <cstdio>

#include "zs/app/json_boundary.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Parsing runs with exceptions switched off, so malformed text comes back as a discarded value,
// which becomes an invalid_data error naming the path. A failed read returns earlier, through
// ZS_TRY.
IoResult<nlohmann::json> read_json_file(const std::string& path) {
  std::string text = ZS_TRY(read_file_bytes(path));
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded())
    return std::unexpected(io_error(IoErrorKind::invalid_data, "not JSON: " + path));
  return j;
}

int cmd_rename_plan(const Args& args) {
  auto a = parse_args(args, {"inputs", "config"});
  auto inputs_file = a.option("inputs"), config_file = a.option("config");
  // A value option given last with nothing after it is filed as a flag by parse_args, so the flags
  // test also catches a trailing "--config".
  if (!inputs_file || !config_file || !a.positional.empty() || !a.flags.empty())
    return usage_error("rename-plan --inputs FILE --config FILE");
  // Both files are read and parsed before either is decoded, so an unreadable config is reported
  // ahead of a bad photo list. Decoding errors carry the kind "invalid_input".
  auto inputs_json = read_json_file(*inputs_file);
  if (!inputs_json) return fail(inputs_json.error());
  auto config_json = read_json_file(*config_file);
  if (!config_json) return fail(config_json.error());
  auto inputs = decode_rename_photo_inputs(*inputs_json);
  if (!inputs) return fail(inputs.error(), "invalid_input");
  auto config = decode_rename_config(*config_json);
  if (!config) return fail(config.error(), "invalid_input");
  auto text = encode_command_answer(plan_batch_rename(*inputs, *config));
  if (!text) return fail(text.error());
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

ZS_TOOL_COMMAND("rename-plan", cmd_rename_plan, "--inputs FILE --config FILE");

}  // namespace zs::tool
