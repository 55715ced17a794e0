#pragma once
// Folder rename, the move of a shoot's photos into its Originals subfolder and
// the recovery of interrupted journaled operations: the storage layer's
// journaled work runs as one blocking task, then the program's records follow
// (marks, copy history, settings paths, the batch-rename undo record, ids).
#include <expected>
#include <string>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/storage/journal_records.hpp"

namespace zs {

struct AppState;

// The rename dialog's values: the folder's name, a sample photo's capture date
// and the plan of renaming the folder to its own name.
std::expected<FolderRenameSuggestion, std::string> folder_rename_suggestion(AppState& state,
                                                                            const std::string& folder);
// Renames the folder (and its workflow subfolders) and carries the records;
// the plan carried out.
std::expected<FolderRenamePlan, std::string> execute_folder_rename(AppState& state,
                                                                   const std::string& folder,
                                                                   const std::string& new_name,
                                                                   bool update_subfolders);
std::expected<MoveToOriginalsResult, std::string> execute_move_to_originals(AppState& state,
                                                                            const std::string& folder,
                                                                            const std::string& originals_name);
// Rolls back or finishes every interrupted journal; the files that batch
// renames moved take their thumbnail rows, marks and copy records along. A
// move or an Undo Move that stopped before its end is undone.
std::expected<RecoveryReport, std::string> recover_interrupted_operations(AppState& state);
// The interrupted journals of the data root and the interrupted transfer.
std::vector<OperationJournal> list_interrupted_operations(AppState& state);
// Sets them aside; their count.
uint64_t dismiss_interrupted_operations(AppState& state);

}  // namespace zs
