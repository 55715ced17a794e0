/*
 * Renames a folder and, on request, the subfolders named after it, keeping a journal so that an
 * interrupted rename can be recognized. plan_folder_rename only works out old and new paths;
 * rename_folder_journaled checks them against the disk, writes the journal, moves each folder
 * through a temporary name and tries to undo the moves when one fails. Subfolders move before the
 * parent, while their old paths still hold. is_protected_folder is a separate question that
 * neither of the two asks.
 */
#include "zs/storage/folder_rename.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "journal_fs.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/folders.hpp"

namespace zs {

using namespace storage_detail;

namespace {

// "/" consists of a root alone and gives false, "/a" gives true.
bool has_parent(const fs::path& p) { return p.has_relative_path(); }

std::string rename_temp_name() { return ".korvid-rename-" + random_uuid_v4_simple(); }

bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

fs::path resolved_or_given(const fs::path& p) {
  auto r = resolve_path(p);
  return r ? *r : p;
}

}  // namespace

IoResult<FolderRenamePlan> plan_folder_rename(const fs::path& folder, std::string_view new_name,
                                              bool include_subfolders, const WorkflowSuffixes& suffixes) {
  fs::path resolved = ZS_TRY(resolve_path(folder));
  std::string name = trim_white_space(new_name);
  if (auto bad = validate_file_name(name)) return std::unexpected(message_error(IoErrorKind::invalid_input, *bad));
  if (!has_parent(resolved))
    return std::unexpected(message_error(IoErrorKind::invalid_input, "Cannot rename a drive root."));
  std::string current_name = path_to_string_lossy(resolved.filename());
  fs::path new_path = resolved.parent_path() / name;

  FolderRenamePlan plan;
  plan.parentCurrentPath = path_to_string_lossy(resolved);
  plan.parentNewPath = path_to_string_lossy(new_path);
  // The parent has to be item 0: rename_folder_journaled starts its subfolder loop at 1.
  plan.items.push_back({current_name, name, plan.parentCurrentPath, plan.parentNewPath});
  if (!include_subfolders) return plan;

  std::vector<std::string> subfolders;
  if (DIR* d = ::opendir(resolved.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      // lstat reports a link as a link, so one that leads to a directory is left out.
      if (::lstat((resolved / n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      subfolders.push_back(std::move(n));
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting gives the same plan for the same folder.
  std::sort(subfolders.begin(), subfolders.end());
  const std::string suffix_list[] = {suffixes.originals, suffixes.selected, suffixes.export_,
                                     suffixes.social};
  for (const auto& sub : subfolders) {
    std::string sub_text = bytes_to_string_lossy(sub);
    std::string lower_sub = unicode_lower(sub_text);
    for (const auto& raw_suffix : suffix_list) {
      std::string suffix = trim_white_space(raw_suffix);
      if (suffix.empty()) continue;
      // Case is ignored in the match, but the new name takes the suffix as configured: renaming
      // "Trip" to "Rome" with the suffix "Selected" turns "trip selected" into "Rome Selected".
      if (lower_sub != unicode_lower(current_name + " " + suffix)) continue;
      std::string sub_new = name + " " + suffix;
      plan.items.push_back({sub_text, sub_new, path_to_string_lossy(resolved / sub),
                            path_to_string_lossy(new_path / sub_new)});
      break;
    }
  }
  return plan;
}

IoResult<FolderRenamePlan> rename_folder_journaled(const FolderRenamePlan& plan, const fs::path& data_root,
                                                   const CarryMarks& carry) {
  JournalLock lock;
  const fs::path journal_path = folder_rename_journal_path(data_root);
  lock.set_active_journal(journal_path);
  // A prepared journal belongs to an operation that did not finish, and going on would overwrite
  // its record.
  if (journal_reads_prepared(journal_path))
    return std::unexpected(
        message_error(IoErrorKind::other, std::string(kInterruptedFolderOperationText)));

  const fs::path current(plan.parentCurrentPath);
  const fs::path target(plan.parentNewPath);
  // On a file system that ignores case, "trip" to "Trip" finds its target present, yet that is the
  // folder itself and no conflict.
  if (!same_directory_entry(current, target) && entry_exists(target))
    return std::unexpected(
        message_error(IoErrorKind::already_exists, "A folder with that name already exists."));

  std::vector<JournalMove> moves;
  std::set<std::string> target_keys;
  for (size_t i = 1; i < plan.items.size(); ++i) {
    const FolderRenameItem& item = plan.items[i];
    if (auto bad = validate_file_name(item.newName))
      return std::unexpected(message_error(IoErrorKind::invalid_input, *bad));
    // Built under the old parent instead of taken from newPath, since the parent still has its old
    // name when this move runs and later takes the subfolder along.
    fs::path sub_target = current / item.newName;
    if (!target_keys.insert(path_key(sub_target)).second)
      return std::unexpected(message_error(IoErrorKind::already_exists,
                                           "Duplicate subfolder target name: " + item.newName));
    if (entry_exists(sub_target)) {
      bool is_planned_source = false;
      for (size_t k = 1; k < plan.items.size() && !is_planned_source; ++k)
        is_planned_source = same_directory_entry(sub_target, plan.items[k].currentPath);
      if (!is_planned_source)
        return std::unexpected(message_error(IoErrorKind::already_exists,
                                             "Subfolder '" + item.newName + "' already exists."));
    }
    moves.push_back({item.currentPath, path_to_string_lossy(current / rename_temp_name()),
                     path_to_string_lossy(sub_target)});
  }
  // Goes last, because renaming the parent invalidates the subfolder paths listed before it.
  moves.push_back({plan.parentCurrentPath,
                   path_to_string_lossy(current.parent_path() / rename_temp_name()),
                   plan.parentNewPath});

  OperationJournal journal{"folder_rename", "prepared", journal_epoch_secs_now(),
                           plan.parentCurrentPath, moves, std::nullopt};
  // On disk before the first move, so an interruption from here on leaves a prepared journal with
  // all the old, temporary and new paths.
  ZS_TRY_VOID(write_journal(journal_path, journal));

  // Renames finished per folder: 0 none, 1 at temp, 2 at its target.
  std::vector<int> stage(moves.size(), 0);
  for (size_t i = 0; i < moves.size(); ++i) {
    const JournalMove& m = moves[i];
    // Going through a free temporary name lets a change of case alone succeed where both names
    // mean the same entry. stage records each finished half, so the undo knows where a folder
    // stands.
    auto step = move_file_no_replace(m.from, m.temp);
    if (step) {
      stage[i] = 1;
      step = move_file_no_replace(m.temp, m.to);
      if (step) stage[i] = 2;
    }
    if (step) continue;
    bool complete = true;
    // Undoes in reverse, from the failed move down to 0: for i = 1 it visits 1, then 0. If the
    // parent was moved, it returns first, which makes the subfolder paths valid again.
    for (size_t k = i + 1; k-- > 0;) {
      const JournalMove& b = moves[k];
      if (stage[k] == 2 && !move_file_no_replace(b.to, b.temp)) {
        complete = false;
        continue;
      }
      if (stage[k] >= 1 && !move_file_no_replace(b.temp, b.from)) complete = false;
    }
    // After a partial undo the journal stays: it still says where the folders may be, and it
    // blocks further folder renames.
    if (complete) ::unlink(journal_path.c_str());
    return std::unexpected(step.error());
  }

  // Runs once every folder is in place but before the commit, so an interruption during it still
  // shows as a prepared journal.
  if (carry) {
    PathTextPairs folders;
    for (const auto& item : plan.items) folders.emplace_back(item.currentPath, item.newPath);
    carry(folders, MarksCarry::folders);
  }
  journal.state = "committed";
  // An error from here is returned although the folders already carry their new names.
  ZS_TRY_VOID(commit_journal(journal_path, journal, "folder rename"));
  return plan;
}

bool is_protected_folder(const fs::path& path) {
  fs::path p = resolved_or_given(path);
  if (!has_parent(p)) return true;
  if (is_removable_drive(p)) return true;
  // Any component counts, in any ASCII case, so a folder below "dcim" is protected as well.
  for (const auto& c : p)
    if (ascii_equal_ci(c.native(), "DCIM")) return true;
  std::string key = path_key(p);
  // Only the profile folders themselves are protected, not what lies in them. Both sides are
  // resolved first, so that different routes to one folder compare equal.
  for (const auto& f : user_profile_folders())
    if (path_key(resolved_or_given(f)) == key) return true;
  return false;
}

}  // namespace zs
