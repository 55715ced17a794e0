#pragma once
// Installing the program's Lightroom plug-in into Lightroom's per-user modules
// folder: the compiled-in Lua files, the generated Config.lua naming the
// exchange root, and App.json telling the plug-in where the program is.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zs/win32/embedded_file.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kLightroomModulesUnresolvedText =
    "Could not resolve %APPDATA%\\Adobe\\Lightroom\\Modules";
inline constexpr std::string_view kLightroomPluginFolderName = "Zelnor Select.lrplugin";
inline constexpr std::string_view kLegacyLightroomPluginFolderName = "Quillmar.lrplugin";

// The fixed plug-in files in writing order: Info, Transfer, Import, Init, Shutdown, Share.
std::span<const EmbeddedFile> lightroom_plugin_files();

// "<$APPDATA, else the roaming config folder>/Adobe/Lightroom/Modules/Zelnor Select.lrplugin";
// none when neither resolves.
std::optional<fs::path> lightroom_plugin_dir();

// Config.lua for a root text (lines ended by LF).
std::string lightroom_config_lua(std::string_view root_text);

struct PluginInstallOutcome {
  fs::path plugin_dir;
  bool changed = false;  // a plug-in file rewritten or the older folder removed
};

// Creates the folder and Transfers, removes the older plug-in folder when it
// is ours, writes the seven files and App.json when their bytes differ, and
// deletes Plugin.json when files changed while Lightroom runs.
IoResult<PluginInstallOutcome> install_lightroom_plugin(const fs::path& plugin_dir, const fs::path& lightroom_root,
                                                        const fs::path& app_path);

// The three files whose presence makes the plug-in count as installed, in checking order.
bool lightroom_plugin_installed(const std::optional<fs::path>& plugin_dir);

}  // namespace zs
