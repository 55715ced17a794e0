/*
 * Turns command-line arguments and saved state into the path the program opens first. One function
 * picks the first argument that exists on disk; the other chooses at start from a stored target,
 * then the last browsed folder, then the pictures folder. Each candidate is tested again when
 * used, so one that has vanished falls through to the next.
 */
#include "zs/app/launch.hpp"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "zs/app/app_state.hpp"
#include "zs/core/path_key.hpp"
#include "zs/win32/folders.hpp"

namespace zs {

std::optional<std::string> parse_launch_target(const std::vector<std::string>& args,
                                               const std::optional<fs::path>& cwd) {
  bool skipped_dashes = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty()) continue;
    // Only the first "--" is skipped; a second is tested as a file name.
    if (a == "--" && !skipped_dashes) {
      skipped_dashes = true;
      continue;
    }
    fs::path p;
    if (a.size() == 3 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':' &&
        a[2] == '"') {
      p = std::string{a[0], ':', '\\'};
    } else {
      p = a;
      if (p.is_relative() && cwd) p = *cwd / p;
    }
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (!ec && fs::exists(st)) return path_to_string_lossy(p);
  }
  return std::nullopt;
}

LaunchTarget get_initial_launch_target(AppState& state) {
  if (auto target = state.launch_target.get()) {
    std::error_code ec;
    auto st = fs::status(fs::path(*target), ec);
    if (!ec && fs::exists(st)) return {path_to_string_lossy(fs::path(*target)), fs::is_regular_file(st)};
  }
  auto last = state.settings.read([](const AppSettings& s) { return s.lastBrowseFolder; });
  if (last) {
    std::error_code ec;
    if (fs::is_directory(fs::path(*last), ec)) return {*last, false};
  }
  if (auto pictures = pictures_folder()) return {path_to_string_lossy(*pictures), false};
  return {std::nullopt, false};
}

}  // namespace zs
