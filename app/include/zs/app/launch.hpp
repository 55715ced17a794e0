#pragma once
// What the program opens when it is started with a file or folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zs/app/records.hpp"

namespace zs {

struct AppState;

// The first argument after the program path that names an existing file or
// folder: empty arguments and the first lone "--" are skipped, "X:\"" stands
// for that drive's root, relative paths are joined to `cwd`.
std::optional<std::string> parse_launch_target(const std::vector<std::string>& args,
                                               const std::optional<std::filesystem::path>& cwd);

// The stored launch target, else the last browsed folder, else Pictures.
LaunchTarget get_initial_launch_target(AppState& state);

}  // namespace zs
