#pragma once
// The folder tree: its roots (known folders, home, drives), child folders,
// the user's own folders, and showing a file in the file manager.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// One item of a folder list; sent as {name, path, kind, hasChildren}.
struct FolderEntry {
  std::string name;
  std::string path;
  std::string kind;  // "folder", "quick", "drive", "removable", "network"
  bool has_children = false;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

enum class KnownFolder { Profile, Desktop, Downloads, Pictures, Documents, Music, Videos };

// The child's (name, path) when the entry is a listable folder: not a dot name,
// a folder or a link to one.
std::optional<std::pair<std::string, fs::path>> folder_entry_from(const fs::path& parent,
                                                                   const fs::directory_entry& entry);
bool folder_has_subfolders(const fs::path& folder);
// Natural name order (the same order as the photo lists): <0, 0, >0.
int compare_folder_entries(std::string_view a, std::string_view b);
IoResult<std::vector<FolderEntry>> list_child_folders(const fs::path& folder);

std::optional<fs::path> known_folder_path(KnownFolder id);
// Re-reads the user-dirs configuration (the system library caches it per process).
void reload_known_folders();
std::vector<std::pair<std::string, fs::path>> quick_access_folders();
std::optional<fs::path> pictures_folder();
std::vector<fs::path> user_profile_folders();

// Drive entries from mountinfo text, the sysfs block-class folder and the
// by-label folder; "/" first, each mount point once.
std::vector<FolderEntry> drive_entries_in(std::string_view mountinfo, const fs::path& sys_class_block,
                                          const fs::path& by_label_dir);
std::vector<FolderEntry> drive_entries();
// Quick folders, then the home folder, then the drives. Never fails.
std::vector<FolderEntry> root_folder_entries();

// Shows an existing file selected in the file manager, or opens an existing
// folder; anything else is a not-found error and starts nothing.
IoResult<void> reveal_in_explorer(const fs::path& path);

}  // namespace zs
