// lr: the Lightroom exchange files as the program writes and reads them.
#include "zs/core/path_key.hpp"
#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/lightroom_process.hpp"
#include "zs/win32/lightroom_transfers.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Exposes the Lightroom transfer functions as a single tool command, so that requests can be
// written and their progress read from a shell. cmd_lr picks the action from the first positional
// argument together with the number of arguments, and a known verb with the wrong count ends in
// the same usage error as an unknown one. Nothing is remembered between runs: the actions that
// need ROOT take it as an argument each time. Results go out as JSON.
constexpr const char* kUsage =
    "usage: lr request ROOT STORE [--folder F] [--copies] [--develop] [--selected-only] PATH... | "
    "lr status ROOT ID [--running] [--loaded] | lr pending ROOT | lr unsent ROOT PATH | lr lua-literal TEXT";

// The optional error becomes JSON null when unset, so the object has the same keys for each
// status.
nlohmann::ordered_json status_json(const LrTransferStatus& s) {
  return {{"requestId", s.request_id},       {"state", s.state},
          {"added", s.added},                {"existing", s.existing},
          {"failed", s.failed},              {"error", s.error ? nlohmann::ordered_json(*s.error) : nullptr},
          {"fileErrors", s.file_errors},     {"skippedMissing", s.skipped_missing},
          {"pluginInstalled", s.plugin_installed}, {"pluginLoaded", s.plugin_loaded},
          {"lightroomRunning", s.lightroom_running}, {"needsRestart", s.needs_restart}};
}

int cmd_lr(const Args& args) {
  auto p = parse_args(args, {"folder"});
  const auto& a = p.positional;
  if (a.empty()) return usage_error(kUsage);
  const std::string& verb = a[0];
  if (verb == "request" && a.size() >= 4) {
    std::vector<TransferPhotoInput> photos;
    // Positionals 0 to 2 are the verb, ROOT and STORE, so photos start at 3; the check for at
    // least 4 guarantees one photo.
    for (size_t i = 3; i < a.size(); ++i) photos.push_back({a[i]});
    auto written = write_transfer_request(a[1], a[2], p.option("folder"), photos, p.has_flag("copies"),
                                          p.has_flag("develop"), p.has_flag("selected-only"));
    if (!written) return fail(written.error());
    return print_json({{"requestId", written->request_id}, {"skippedMissing", written->skipped_missing}});
  }
  // The last two arguments come from the flags, not from a look at the running system, so each
  // combination can be tried by hand.
  if (verb == "status" && a.size() == 3)
    return print_json(status_json(read_transfer_status(a[1], a[2], true, p.has_flag("running"), p.has_flag("loaded"))));
  if (verb == "pending" && a.size() == 2) {
    auto id = find_pending_transfer(a[1]);
    return print_json(id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr));
  }
  if (verb == "unsent" && a.size() == 3) return print_json(photo_in_unsent_transfer(a[1], a[2], &path_key_text));
  if (verb == "lua-literal" && a.size() == 2) return print_json(lua_string_literal(a[1]));
  return usage_error(kUsage);
}

}  // namespace

ZS_TOOL_COMMAND("lr", cmd_lr, kUsage);

}  // namespace zs::tool
