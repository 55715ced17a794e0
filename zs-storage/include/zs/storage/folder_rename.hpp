#pragma once
// Journaled rename of a shoot folder together with its workflow subfolders,
// and the test of folders that must not be reorganised.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/rename_journal.hpp"
#include "zs/storage/settings_record.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

struct FolderRenameItem {
  std::string currentName;
  std::string newName;
  std::string currentPath;
  std::string newPath;
  bool operator==(const FolderRenameItem&) const = default;
};

struct FolderRenamePlan {
  std::string parentCurrentPath;
  std::string parentNewPath;
  std::vector<FolderRenameItem> items;  // the folder itself, then its workflow subfolders
  bool operator==(const FolderRenamePlan&) const = default;
};

// What would be renamed; touches nothing.
IoResult<FolderRenamePlan> plan_folder_rename(const std::filesystem::path& folder, std::string_view new_name,
                                              bool include_subfolders, const WorkflowSuffixes& suffixes);

// Checks every target, writes "folder-rename-journal.json" ("prepared"),
// renames each folder through a ".korvid-rename-" name (subfolders first,
// inside the old folder; the folder last), rolls back on a failure and marks
// the journal "committed" at the end, after the marks followed the folders.
// Holds the journal lock.
IoResult<FolderRenamePlan> rename_folder_journaled(const FolderRenamePlan& plan,
                                                   const std::filesystem::path& data_root,
                                                   const CarryMarks& carry = {});

// A root, a folder on a removable drive, anything under a "DCIM" component, or
// one of the user's own standard folders.
bool is_protected_folder(const std::filesystem::path& path);

}  // namespace zs
