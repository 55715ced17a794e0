#pragma once
// The desktop host: a GTK window with a WebKit view showing the embedded page
// at zsapp://localhost, the command bridge, events, the zsapp and zsimg
// schemes, single instance, window state and presentation.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zs/config/app_config.hpp"
#include "zs/host/host_logic.hpp"

namespace zs {

struct AppState;
struct CommandHost;

struct HostOptions {
  AppContext context;
  HostFolders folders;
  AppState* state = nullptr;
  CommandHost* commands = nullptr;
  LaunchWindow* launch = nullptr;
  int instance_listen_fd = -1;
  SchemeHandler zsimg = unknown_zsimg_route;
  // Runs on the main thread whenever the main view commits a page load.
  std::function<void()> page_committed;
  // Opens a URL outside the program; the default hands it to the desktop.
  std::function<void(const std::string& url)> open_external;
  // Test hook: a scripted answer to a dialog ("dialog.open", args); none shows the dialog.
  std::function<std::optional<nlohmann::json>(const std::string& command,
                                              const nlohmann::json& args)>
      dialog_answer;
  // Extra script handlers (test pages): name → handler of the posted JSON text.
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> extra_handlers;
};

// Initialises GTK; false when there is no display.
bool host_init(int* argc, char*** argv);
// Builds the window and runs the event loop; returns when the loop ends.
// False when the window or its web view could not be built.
bool run_host(HostOptions& options);
// Test hosts: a second, bridgeless web view window on `uri`, on the main
// view's web context, without the portal's navigation rule.
void open_test_view_window(const std::string& label, const std::string& uri);
// Runs script in the main view, from any thread (test hosts).
void host_run_script(std::string script);
// Emits an event to the main view from any thread.
void host_emit(std::string_view event, std::string payload_json);

}  // namespace zs
