#pragma once
// Bodies of the small commands that live with the dispatcher, and the folder
// helpers other commands share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/storage/settings_record.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace fs = std::filesystem;

struct AppState;
template <class T>
using CommandResult = std::expected<T, std::string>;

// Marks and settings.
CommandResult<void> set_picked_body(AppState& state, const std::vector<uint64_t>& ids, bool picked);
CommandResult<void> set_rating_body(AppState& state, const std::vector<uint64_t>& ids, uint8_t rating);
CommandResult<AppSettings> save_settings_body(AppState& state, AppSettings settings);
AppSettings get_settings_body(const AppState& state);

// Small file commands.
CommandResult<std::string> create_photo_folder(const std::string& parent, const std::string& name);
std::vector<uint64_t> get_copied_file_ids(AppState& state, const std::vector<uint64_t>& ids,
                                          const std::string& dest_dir);
bool has_undoable_batch_rename(const AppState& state);
// One more than the highest number of "<prefix><separators><digits>.<ext>"
// files (a " (n)" collision suffix ignored); 1 when none or unreadable.
uint32_t next_export_sequence_number(const fs::path& folder, std::string_view prefix, std::string_view ext);

// Folder suggestions.
std::string find_shoot_folder(const fs::path& folder, const WorkflowSuffixes& suffixes);
CopyDestinationSuggestion suggest_copy_destination_for(const fs::path& folder, const AppSettings& settings);
std::vector<std::string> expand_delete_targets(AppState& state, const std::vector<uint64_t>& ids);

// A renamed folder: its old components and its new path.
struct RenamedFolder {
  std::vector<std::string> components;
  fs::path new_path;
};
// The path after the renames; the first entry whose components lead the
// path's (compared exactly: POSIX names keep case) wins.
std::string normalize_rename_path(const fs::path& path, const std::vector<RenamedFolder>& renamed);
std::vector<std::string> path_components_text(const fs::path& path);
// One entry per plan item, deepest old folder first (stable among equal depths).
std::vector<RenamedFolder> folder_rename_rules(const FolderRenamePlan& plan);

// One listing step of the folder-rename suggestion.
std::optional<fs::path> next_subfolder_name(const fs::path& folder, std::string_view folder_name,
                                            std::string_view lower_ending, const fs::directory_entry& entry);
// The registered path, the id and the copy source (the RAW partner of a JPEG,
// else the path itself); none for an unknown id.
std::optional<std::tuple<fs::path, uint64_t, fs::path>> resolve_copy_source(const AppState& state, uint64_t id);
std::string editor_not_found_error();
// Writes the paths as one compact JSON array, replacing the file atomically.
CommandResult<void> write_editor_config(const fs::path& file, const std::vector<fs::path>& paths);

using text::trim_unicode_space;

}  // namespace zs
