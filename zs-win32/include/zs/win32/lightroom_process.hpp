#pragma once
// Finding, starting, fronting and closing Lightroom, and handing it a
// transfer: the trigger, or the word that it must restart first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kLightroomExeName = "Lightroom.exe";
inline constexpr std::string_view kLightroomNotFoundText = "Adobe Lightroom Classic (Lightroom.exe) was not found";
inline constexpr std::string_view kLightroomStillOpenText =
    "Lightroom Classic is still open (finish any save/backup dialog there, close it, then click Retry).";
inline constexpr std::string_view kLightroomAppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lightroom.exe";

// $ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe, then
// $ProgramFiles/Adobe/Adobe Lightroom/Lightroom.exe (with $ProgramFiles set),
// then the default value of the local machine's App Paths entry (at most
// 1,024 UTF-16 units, cut at its first NUL); the first that is a regular file.
std::optional<fs::path> find_lightroom_exe();

// The calling user's processes whose name is "Lightroom.exe" in any ASCII
// case (zombies left out), from a /proc-like folder.
std::vector<uint32_t> lightroom_process_ids_in(const fs::path& proc, uint32_t uid);
std::vector<uint32_t> lightroom_process_ids();
bool lightroom_is_running();
// Deiconifies and activates the first mapped, titled Lightroom window of the
// X display; false without one (or without X).
bool bring_lightroom_to_front();
// SIGTERM to each Lightroom process: true when one was sent.
bool close_lightroom_windows();
// Starts Lightroom with no arguments in a session of its own; a reaper
// collects its exit. "Adobe Lightroom Classic (Lightroom.exe) was not found"
// (not found) without an executable.
IoResult<void> launch_lightroom();

struct DispatchOutcome {
  bool launched = false;
  bool running = false;
  bool needs_restart = false;
};

// Deletes a "busy", "blocked" or "partial" result, then writes the trigger
// and starts or fronts Lightroom, or answers needs_restart when the running
// Lightroom holds a changed or older plug-in.
IoResult<DispatchOutcome> dispatch_transfer(const fs::path& lightroom_root, std::string_view request_id,
                                            bool plugin_changed);
// Closes Lightroom, waits up to 60 × 250 ms for it to end (other: the "still
// open" text), then dispatches unchanged.
IoResult<void> restart_lightroom_and_dispatch(const fs::path& lightroom_root, std::string_view request_id);

// The newest unfinished request of the root, deleting old finished ones.
std::optional<std::string> find_pending_transfer(const fs::path& lightroom_root);

}  // namespace zs
