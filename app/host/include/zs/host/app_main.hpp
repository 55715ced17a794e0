#pragma once
// The program's entry: registration flags, start-up and the window loop.
#include <functional>

#include "zs/config/app_config.hpp"
#include "zs/host/host.hpp"

namespace zs {

inline constexpr const char* kFatalRunText = "error while running Zelnor Select";
inline constexpr const char* kContextFailedText =
    "creating the generated application context failed";
inline constexpr const char* kStackThreadText = "unable to create thread with 8MiB stack";
inline constexpr int kFatalExitStatus = 101;

// Runs the program on the given page table. `customise` may adjust the host
// options (test hosts) before the window is built. Returns the exit status.
int app_main(int argc, char** argv, const AssetTable& assets,
             const std::function<void(HostOptions&)>& customise = nullptr);

}  // namespace zs
