#pragma once
// Answer records of the application shell, catalog, file-operation and
// Windows-integration commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Records shared with the stores and the folder tree.
#include "zs/core/rename_records.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/originals_move.hpp"
#include "zs/storage/recovery.hpp"
#include "zs/win32/folders.hpp"

namespace zs {

struct PhotoEntry {
  uint64_t fileId = 0;
  std::string fileName;
  std::string displayPath;
  bool isRaw = false;
  uint64_t sizeBytes = 0;
  int64_t mtimeSecs = 0;
  std::string versionKey;
  uint8_t rating = 0;
  bool picked = false;
  bool copied = false;
};

struct LaunchTarget {
  std::optional<std::string> path;
  bool openSinglePhoto = false;
};

struct AppInfo {
  std::string productName = "Zelnor Select";
  std::string version = "1.8.5";
  uint32_t build = 123;
  std::string platform = "linux";
  std::string protocolScheme = "zsimg";
};

struct CopyDestinationSuggestion {
  std::string shootFolderName;
  std::string sourceFolder;
  std::string suggestedSelectedName;
  std::string suggestedSelectedPath;
  std::string suggestedOriginalsName;
  std::string suggestedOriginalsPath;
  bool canOfferOriginalsMove = false;
  std::string exportName;
  std::string socialName;
};

struct TimeAxisPhoto {
  uint64_t fileId = 0;
  std::optional<int64_t> captureEpochMs;
};

// The answer of prepare_batch_rename_context.
struct BatchRenameContext {
  std::vector<RenameContextItem> items;
  std::vector<RenameCameraGroup> cameras;
  TimeAxis timeAxis;
  bool hasUndo = false;
};

struct FolderRenameSuggestion {
  std::string folderPath;
  std::string currentName;
  std::optional<std::string> exifDate;         // YYYY-MM-DD
  std::optional<std::string> exifSourcePhoto;  // the sample photo's file name
  FolderRenamePlan plan;                       // the folder renamed to its current name
};

struct CopyOriginalResult {
  uint64_t fileId = 0;
  std::string status;  // "copied", "exists", "error"
  std::optional<std::string> targetPath;
  std::optional<std::string> error;
};

// The answer of a batch rename and of its undo: [old path, new path] per move.
struct BatchRenameResult {
  uint64_t renamedFiles = 0;
  std::string journalId;
  std::vector<std::pair<std::string, std::string>> remapped;
};

struct PasteItemResult {
  std::string source;
  std::optional<std::string> target;
  bool moved = false;
  std::optional<std::string> error;
};

// The answer of a clipboard paste: one item per processed source, in clipboard order.
struct ClipboardPasteResult {
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  bool wasMove = false;
  std::vector<std::string> newPaths;
  std::vector<PasteItemResult> items;
};

struct LightroomStatus {
  bool lightroomInstalled = false;
  std::optional<std::string> lightroomExePath;
  bool lightroomRunning = false;
  bool pluginInstalled = false;
  bool pluginLoaded = false;
  std::optional<std::string> pluginPath;
  std::optional<std::string> pendingRequestId;
};

struct TransferStatus {
  std::string requestId;
  std::string state;
  uint64_t added = 0;
  uint64_t existing = 0;
  uint64_t failed = 0;
  std::optional<std::string> error;
  std::vector<std::string> fileErrors;
  uint64_t skippedMissing = 0;
  bool pluginInstalled = false;
  bool pluginLoaded = false;
  bool lightroomRunning = false;
  bool needsRestart = false;
};

struct ShareReadResult {
  std::string id;
  std::string folder;
  uint64_t count = 0;
  std::vector<PhotoEntry> photos;
};

struct PrintItem {
  uint64_t fileId = 0;
  std::string fileName;
  std::string versionKey;
  uint32_t width = 0;
  uint32_t height = 0;
  bool isRaw = false;
};

struct PrintResult {
  uint64_t printedPages = 0;
  bool cancelled = false;
};

struct DefaultAppStatus {
  std::vector<std::string> extensions;
  std::vector<std::string> registeredExtensions;
  std::vector<std::string> defaultExtensions;
  std::vector<std::string> unclaimedExtensions;
  bool folderContextMenuEnabled = false;
  bool isPackagedMsix = false;
};

struct DefaultAppsApplyResult {
  uint64_t registered = 0;
  uint64_t alreadyDefault = 0;
  uint64_t autoClaimed = 0;
  uint64_t needsSettings = 0;
  bool folderContextMenuEnabled = false;
  bool openedSettings = false;
};

// Answers written as fixed-length arrays.
using FileIdText = std::pair<uint64_t, std::string>;
using SearchFieldEntry = FileIdText;  // read_search_fields
using RelatedVersion =                // related_versions
    std::tuple<std::string, std::string, bool, std::optional<FileIdText>, std::string>;
using FolderCover =  // folder_covers
    std::tuple<std::string, std::string, std::optional<FileIdText>, std::optional<uint64_t>>;
using SinglePhoto = std::optional<std::pair<std::string, PhotoEntry>>;  // open_single_photo
using ResolvedName = std::pair<std::string, std::vector<uint64_t>>;     // resolve_filenames
// photo_transfer: message, failed, the [old, new] paths of the moved files.
using PhotoTransferReply = std::tuple<std::string, bool, std::vector<std::pair<std::string, std::string>>>;

}  // namespace zs
