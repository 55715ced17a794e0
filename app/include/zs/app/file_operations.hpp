#pragma once
// Copies of originals into a copy folder and their undo, photo deletion, and
// the batch rename with its undo.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/core/rename_records.hpp"

namespace zs {

struct AppState;

struct CopyOriginalsCArgs {
  std::vector<uint64_t> fileIds;
  std::string destDir;
};
struct UndoCopyZArgs {
  uint64_t fileId = 0;
  std::string destDir;
};
struct ClipboardPasteArgs {
  std::string destDir;
  bool forceMove = false;
};
struct DeletePhotosArgs {
  std::vector<std::string> paths;
  bool permanent = false;
};

struct ExecuteBatchRenameCmdArgs {
  std::vector<RenamePhotoInput> inputs;
  RenameConfig config;
  std::vector<std::pair<std::string, std::string>> reviewed;  // [from, to] as previewed
};
struct UndoLastBatchRenameCmdArgs {};

struct PhotoTransferArgs {
  std::vector<uint64_t> fileIds;
  std::string folder;
  std::string action;
  std::string review;
};

// Copies each photo's original (its RAW partner when there is one) into the
// folder with its marks and a copy record; one result per registered id, the
// busy ones last. Fails only when the folder cannot be created.
std::expected<std::vector<CopyOriginalResult>, std::string> copy_originals_c(AppState& state,
                                                                              const CopyOriginalsCArgs& args);
// Sends the photo's verified tracked copy in the folder to the Trash and
// forgets it; the copy's path.
std::expected<std::string, std::string> undo_copy_z(AppState& state, const UndoCopyZArgs& args);
// Deletes confirmed files of the catalog (to the Trash or for good) and forgets
// their ids, marks, copy records and thumbnails; the number deleted.
std::expected<uint64_t, std::string> delete_photos(AppState& state, const DeletePhotosArgs& args);

// Puts the files of the registered ids on the clipboard as a copied or cut
// list; the number listed (0, and nothing written, when no id is known).
std::expected<uint64_t, std::string> clipboard_copy_cut(AppState& state, const std::vector<uint64_t>& ids, bool cut);
// Copies or moves the clipboard's files into the folder, never replacing a
// file, and carries the marks, copy records and ids of the moved ones.
std::expected<ClipboardPasteResult, std::string> clipboard_paste(AppState& state,
                                                                 const ClipboardPasteArgs& args);

// Plans again, refuses a plan that differs from the reviewed one, renames
// through the journal and carries link-log lines, thumbnails, marks, copy
// records and ids to the new names.
std::expected<BatchRenameResult, std::string> execute_batch_rename_cmd(AppState& state,
                                                                       const ExecuteBatchRenameCmdArgs& args);
// Undoes the last batch rename and carries the same state back.
std::expected<BatchRenameResult, std::string> undo_last_batch_rename_cmd(AppState& state);

// The reviewed transfer of the photos and their companions (or Undo Move);
// the moved files' marks, copy records and ids follow them, also when the
// transfer stopped part-way. Errors: a running export, an unknown id, a fault.
std::expected<PhotoTransferReply, std::string> photo_transfer(AppState& state,
                                                              const PhotoTransferArgs& args);

}  // namespace zs
