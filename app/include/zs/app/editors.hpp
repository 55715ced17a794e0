#pragma once
// Opening photos in an external editor: the remembered editors under the
// data root, the search for an installed Photoshop, and starting the editor
// with the photos' paths.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zs/app/dispatcher.hpp"
#include "zs/app/small_commands.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kEditorFileName = "photo-editor.json";
inline constexpr std::string_view kPhotoshopFileName = "photoshop.json";

// "photo-editor.json" under the data root, or "Settings unavailable".
CommandResult<fs::path> editor_settings_path(const AppState& state);
// An array of strings, or one string as a one-entry list; anything else
// (missing, unreadable, invalid, trailing text) is empty.
std::vector<fs::path> read_editor_list(const fs::path& file);
// The file stem of each path (lossy text), empty for a path without a name.
std::vector<std::string> editor_names(const std::vector<fs::path>& editors);
// Absolute, with a file name, an existing regular file (links followed) the user may execute.
bool is_existing_exe(const fs::path& path);

// The next entry of the listing whose name begins with "Adobe Photoshop";
// unreadable entries are skipped.
std::optional<fs::path> next_photoshop_dir(fs::directory_iterator& listing);
// (no-beta flag, lower-cased path) for each folder.
std::vector<std::pair<bool, std::string>> rank_photoshop_dirs(const std::vector<fs::path>& dirs);
// $ProgramFiles/Adobe/Adobe Photoshop*/Photoshop.exe, releases over betas, the last-sorting first.
std::optional<fs::path> find_photoshop_exe();

// Starts `program` with one argument per photo, in this process's folder and
// environment; no shell, no wait, and a reaper collects its exit.
CommandResult<void> start_editor(const fs::path& program, const std::vector<fs::path>& photos);

// The body of edit_externally: the display names of the other editors.
CommandResult<std::vector<std::string>> edit_externally(AppState& state, const std::vector<uint64_t>& file_ids,
                                                        const std::string& mode, std::optional<uint64_t> index,
                                                        const DialogRunner& dialog);

}  // namespace zs
