/*
 * Declares the argument types of the desktop program's commands and ties each to a compile-time
 * description. A type and its CommandRecord specialisation belong together: the type holds the
 * decoded values, and the specialisation gives the name, the kind and a tuple of member pointers
 * and slot tags. Context carries the live objects that those tags ask for, and AllCommands gathers
 * the types so that code can walk them at compile time. A new command therefore needs its struct,
 * its ZS_COMMAND and its entry in AllCommands.
 */
#pragma once
// One argument record per command: a plain struct whose members are the
// command's JSON arguments in the table's key order, described once by
// ZS_COMMAND (command name, kind, keys with their optionality, and the
// invocation parts the command needs: kState, kImages, kWindow, kApp, in the
// order their availability is checked). The dispatcher decodes a call into
// its record before the body runs; a body is `body(Context&, const Args&)`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zs/app/dispatcher.hpp"
#include "zs/app/file_operations.hpp"
#include "zs/app/json_boundary.hpp"

namespace zs::commands {

using json::opt;
using json::req;

// The non-JSON parts of a call, typed; each is set when the command's record
// names it.
struct Context {
  // A view only: the characters must outlive the Context.
  std::string_view name;         // the command
  // A body may use this pointer only if its record lists kState; the same holds for the three
  // pointers below and their tags. None of them owns what it points to.
  AppState* state = nullptr;     // kState
  ImageQueue* images = nullptr;  // kImages
  WindowOps* window = nullptr;   // kWindow
  CommandHost* app = nullptr;    // kApp
  Responder* responder = nullptr;  // the call's, until a body hands it on
  // Set this when the responder moves to a job, since the call is then answered after the body has
  // returned.
  bool handed_on = false;          // the body gave the responder to a job that answers
};

// The slot is a template argument of Needs, so each one has a type of its own and can be told
// apart in the params tuple without any value at run time.
enum class CallSlot { state, images, window, app };
template <CallSlot P>
struct Needs {};
// inline lets each source file that includes this header share one definition of the tag.
inline constexpr Needs<CallSlot::state> kState{};
inline constexpr Needs<CallSlot::images> kImages{};
inline constexpr Needs<CallSlot::window> kWindow{};
inline constexpr Needs<CallSlot::app> kApp{};

// Specialised by ZS_COMMAND: name, kind, params (json::Field and Needs values).
template <class A>
struct CommandRecord;

// S stands for the argument type, which lets the field lists say &S::member without repeating its
// name. The struct must be complete before this line, since member pointers are taken from it. A
// renamed member breaks the build here, but the JSON key is a plain string and has to be kept in
// step by hand. The final semicolon comes from the place of use.
#define ZS_COMMAND(Type, Name, Kind, ...)                        \
  template <>                                                    \
  struct CommandRecord<Type> {                                   \
    using S = Type;                                              \
    static constexpr std::string_view name = Name;               \
    static constexpr CommandKind kind = CommandKind::Kind;       \
    static constexpr auto params = std::tuple{__VA_ARGS__};      \
  }

// Never needs an object: the types travel in the parameter pack alone.
template <class... T>
struct TypeList {};

// ---- the records, in table order ----------------------------------------------

struct AppInfoArgs {};
// Nothing follows the kind, so params is an empty tuple: the command takes no keys and asks for no
// slot.
ZS_COMMAND(AppInfoArgs, "app_info", inline_);
struct ApplyDefaultAppsCmdArgs {
  std::vector<std::string> extensions;
  // Left out and false are different values here: an absent key leaves the optional empty. That is
  // why it is listed with opt below.
  std::optional<bool> folderContextMenu;
  // The initialiser only gives a record built in C++ a definite value. The key is listed with req,
  // so the default does not make it optional in a call.
  bool openSettings = false;
};
ZS_COMMAND(ApplyDefaultAppsCmdArgs, "apply_default_apps_cmd", async,
           req("extensions", &S::extensions), opt("folderContextMenu", &S::folderContextMenu),
           req("openSettings", &S::openSettings), kApp);
// Even a command without arguments needs its own empty struct, because CommandRecord is selected
// by type and two commands cannot share one.
struct CancelExportBatchCmdArgs {};
ZS_COMMAND(CancelExportBatchCmdArgs, "cancel_export_batch_cmd", sync, kState);
// The flag is required, so a call that does not want to cancel has to send false.
struct CardProgressArgs {
  bool cancel = false;
};
ZS_COMMAND(CardProgressArgs, "card_progress", sync, req("cancel", &S::cancel), kState);
struct CheckGalleryJpegsArgs {
  std::string galleryId;
  std::vector<uint64_t> fileIds;
  bool device = false;
};
// kState stands before the keys here and after them in clipboard_copy_cut. The tuple keeps that
// order, so moving a tag changes what code walking params meets first.
ZS_COMMAND(CheckGalleryJpegsArgs, "check_gallery_jpegs", async,
           kState, req("galleryId", &S::galleryId), req("fileIds", &S::fileIds), req("device", &S::device));
// check_paths_exist_body answers by position, so the caller must keep its list to match the
// booleans to paths. No state is needed, as the body only asks the file system.
struct CheckPathsExistArgs {
  std::vector<std::string> paths;
};
ZS_COMMAND(CheckPathsExistArgs, "check_paths_exist", async, req("paths", &S::paths), kApp);
struct ClipboardCopyCutArgs {
  std::vector<uint64_t> fileIds;
  bool isCut = false;
};
ZS_COMMAND(ClipboardCopyCutArgs, "clipboard_copy_cut", sync,
           req("fileIds", &S::fileIds), req("isCut", &S::isCut), kState);
using zs::ClipboardPasteArgs;  // the file operations' own record
// The struct is declared with the file operations and brought in by the using line, so this
// describes its keys without owning its members. The specialisation still belongs to this
// namespace, like CommandRecord itself.
ZS_COMMAND(ClipboardPasteArgs, "clipboard_paste", async,
           req("destDir", &S::destDir), req("forceMove", &S::forceMove), kState);
using zs::CopyOriginalsCArgs;  // the file operations' own record
ZS_COMMAND(CopyOriginalsCArgs, "copy_originals_c", async,
           req("fileIds", &S::fileIds), req("destDir", &S::destDir), kState, kApp);
// Parent and name travel apart, so the caller does not have to join a path.
struct CreatePhotoFolderArgs {
  std::string parent;
  std::string name;
};
ZS_COMMAND(CreatePhotoFolderArgs, "create_photo_folder", inline_,
           req("parent", &S::parent), req("name", &S::name));
// The two ids are not interchangeable: decide_version_body reports an unknown fileId as "Unknown
// photo" and an unknown otherId as "Unknown version". The token is handed on unchanged, and accept
// set to false is recorded as a decision too, not skipped.
struct DecideVersionArgs {
  uint64_t fileId = 0;
  uint64_t otherId = 0;
  std::string token;
  bool accept = false;
};
ZS_COMMAND(DecideVersionArgs, "decide_version", async,
           req("fileId", &S::fileId), req("otherId", &S::otherId), req("token", &S::token),
           req("accept", &S::accept), kState, kApp);
using zs::DeletePhotosArgs;
ZS_COMMAND(DeletePhotosArgs, "delete_photos", async,
           req("paths", &S::paths), req("permanent", &S::permanent), kState, kApp);
struct DismissInterruptedOperationsArgs {};
ZS_COMMAND(DismissInterruptedOperationsArgs, "dismiss_interrupted_operations", sync, kState);
struct EditExternallyArgs {
  std::vector<uint64_t> fileIds;
  std::string mode;
  // Optional because 0 is a possible index and could not also mean that none was given.
  std::optional<uint64_t> index;
};
ZS_COMMAND(EditExternallyArgs, "edit_externally", async,
           kApp, kState, req("fileIds", &S::fileIds), req("mode", &S::mode), opt("index", &S::index));
using zs::ExecuteBatchRenameCmdArgs;
// The tags surround the keys: state comes first in the tuple and the app last.
ZS_COMMAND(ExecuteBatchRenameCmdArgs, "execute_batch_rename_cmd", async,
           kState, req("inputs", &S::inputs), req("config", &S::config), req("reviewed", &S::reviewed), kApp);
// Has the same three keys as PreviewFolderRenameArgs. The two commands differ in kind, and this
// one also needs kApp, so a key added to one has to be considered for the other.
struct ExecuteFolderRenameCmdArgs {
  std::string folder;
  std::string newName;
  bool updateSubfolders = false;
};
ZS_COMMAND(ExecuteFolderRenameCmdArgs, "execute_folder_rename_cmd", async,
           req("folder", &S::folder), req("newName", &S::newName),
           req("updateSubfolders", &S::updateSubfolders), kState, kApp);
struct ExecuteMoveToOriginalsCmdArgs {
  std::string folder;
  std::string originalsName;
};
ZS_COMMAND(ExecuteMoveToOriginalsCmdArgs, "execute_move_to_originals_cmd", async,
           req("folder", &S::folder), req("originalsName", &S::originalsName), kState, kApp);
// Takes file ids, whereas delete_photos takes paths.
struct ExpandDeleteTargetsArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(ExpandDeleteTargetsArgs, "expand_delete_targets", sync, req("fileIds", &S::fileIds), kState);
// The reference is a key of its own and not the first candidate, so an empty candidate list still
// leaves it defined.
struct FindSimilarFrameCmdArgs {
  uint64_t referenceFileId = 0;
  std::vector<uint64_t> candidateFileIds;
};
ZS_COMMAND(FindSimilarFrameCmdArgs, "find_similar_frame_cmd", async,
           kState, req("referenceFileId", &S::referenceFileId),
           req("candidateFileIds", &S::candidateFileIds), kApp);
// kState is needed because folder_covers_body registers each cover photo it finds in the state's
// file ids. kImages is not, since the scan reads directory entries and opens no image.
struct FolderCoversArgs {
  std::string path;
};
ZS_COMMAND(FolderCoversArgs, "folder_covers", async, kState, req("path", &S::path), kApp);
struct GalleryAcceptTermsArgs {
  std::string termsVersion;
};
ZS_COMMAND(GalleryAcceptTermsArgs, "gallery_accept_terms", async,
           kState, req("termsVersion", &S::termsVersion));
struct GalleryAccountStatusArgs {
  // Three cases reach the body: absent, false and true. Absent must not be read as false without a
  // decision in the body.
  std::optional<bool> ensureDevice;
};
ZS_COMMAND(GalleryAccountStatusArgs, "gallery_account_status", async,
           kState, opt("ensureDevice", &S::ensureDevice));
// The call has a single key whose value is the whole object. The fields of the offer sit inside
// request and not beside it, so their keys are described with CuratedOfferRequest and not here.
struct GalleryCreateCuratedOfferArgs {
  CuratedOfferRequest request;
};
ZS_COMMAND(GalleryCreateCuratedOfferArgs, "gallery_create_curated_offer", async,
           kState, req("request", &S::request));
struct GalleryDeleteArgs {
  std::string galleryId;
};
ZS_COMMAND(GalleryDeleteArgs, "gallery_delete", async, kState, req("galleryId", &S::galleryId));
struct GalleryDiscardDraftArgs {
  std::string clientDraftId;
};
ZS_COMMAND(GalleryDiscardDraftArgs, "gallery_discard_draft", async,
           kState, req("clientDraftId", &S::clientDraftId));
struct GalleryFramedCatalogArgs {};
// Without kState, as in gallery_generate_password below, the body has no access to the connection
// held in the state. The other gallery commands all list it.
ZS_COMMAND(GalleryFramedCatalogArgs, "gallery_framed_catalog", sync);
struct GalleryGeneratePasswordArgs {};
ZS_COMMAND(GalleryGeneratePasswordArgs, "gallery_generate_password", sync);
struct GalleryGetFolderMappingArgs {
  std::string folderPath;
};
ZS_COMMAND(GalleryGetFolderMappingArgs, "gallery_get_folder_mapping", sync,
           kState, req("folderPath", &S::folderPath));
struct GalleryListArgs {};
ZS_COMMAND(GalleryListArgs, "gallery_list", async, kState);
struct GalleryListSavedDraftsArgs {};
ZS_COMMAND(GalleryListSavedDraftsArgs, "gallery_list_saved_drafts", async, kState);
struct GalleryOpenPortalArgs {
  std::string destination;
  std::optional<std::string> title;
  // Only the key params is described here; names inside the object are not checked by this record.
  std::optional<ArgJsonObject> params;
};
ZS_COMMAND(GalleryOpenPortalArgs, "gallery_open_portal", async,
           kApp, kState, req("destination", &S::destination), opt("title", &S::title),
           opt("params", &S::params));
struct GalleryOrderFramedPrintArgs {
  std::vector<std::string> photoPaths;
  std::optional<std::string> title;
};
ZS_COMMAND(GalleryOrderFramedPrintArgs, "gallery_order_framed_print", async,
           kApp, kState, req("photoPaths", &S::photoPaths), opt("title", &S::title));
struct GallerySalesPreviewArgs {
  std::optional<std::string> country;
  std::optional<std::string> locale;
  // Signed and optional: zero and a negative number are values, while absence is a third case.
  std::optional<int64_t> markupBp;
};
ZS_COMMAND(GallerySalesPreviewArgs, "gallery_sales_preview", async,
           kState, opt("country", &S::country), opt("locale", &S::locale), opt("markupBp", &S::markupBp));
struct GallerySaveDraftArgs {
  SavedGalleryDraft draft;
};
ZS_COMMAND(GallerySaveDraftArgs, "gallery_save_draft", async, kState, req("draft", &S::draft));
struct GallerySavePriceBookArgs {
  // Unlike the typed draft above, the payload has no member list in this record.
  ArgJsonValue payload;
};
ZS_COMMAND(GallerySavePriceBookArgs, "gallery_save_price_book", async, kState, req("payload", &S::payload));
struct GallerySendInvitationArgs {
  std::string galleryId;
  std::string recipientEmail;
  // A missing key stays distinct from false, so the body can see whether the caller chose.
  std::optional<bool> testOnly;
};
ZS_COMMAND(GallerySendInvitationArgs, "gallery_send_invitation", async,
           kState, req("galleryId", &S::galleryId), req("recipientEmail", &S::recipientEmail),
           opt("testOnly", &S::testOnly));
struct GallerySignInArgs {};
// The app is named before the state, the reverse of records such as
// list_pending_lightroom_shares_cmd, so a missing app is met first.
ZS_COMMAND(GallerySignInArgs, "gallery_sign_in", async, kApp, kState);
struct GallerySignOutArgs {};
ZS_COMMAND(GallerySignOutArgs, "gallery_sign_out", async, kApp, kState);
struct GalleryUploadAndPublishArgs {
  GalleryUploadRequest request;
};
ZS_COMMAND(GalleryUploadAndPublishArgs, "gallery_upload_and_publish", async,
           kApp, kState, req("request", &S::request));
// Neither cancel nor pause carries an upload id, so both can refer only to whatever the state
// knows as the upload. Both are sync, while the upload itself is async.
struct GalleryUploadCancelArgs {};
ZS_COMMAND(GalleryUploadCancelArgs, "gallery_upload_cancel", sync, kState);
// Carries the wanted condition, not a toggle: one command covers pausing and resuming, and sending
// the same value twice asks for the same thing.
struct GalleryUploadPauseArgs {
  bool paused = false;
};
ZS_COMMAND(GalleryUploadPauseArgs, "gallery_upload_pause", sync, kState, req("paused", &S::paused));
// The ids mean something only through the state's registry, which is why kState is needed although
// the destination arrives as text.
struct GetCopiedFileIdsArgs {
  std::vector<uint64_t> fileIds;
  std::string destDir;
};
ZS_COMMAND(GetCopiedFileIdsArgs, "get_copied_file_ids", inline_,
           req("fileIds", &S::fileIds), req("destDir", &S::destDir), kState);
struct GetDefaultAppExtensionsArgs {};
ZS_COMMAND(GetDefaultAppExtensionsArgs, "get_default_app_extensions", sync);
struct GetDefaultAppStatusCmdArgs {};
ZS_COMMAND(GetDefaultAppStatusCmdArgs, "get_default_app_status_cmd", async, kApp);
struct GetFolderRenameSuggestionArgs {
  std::string folder;
};
ZS_COMMAND(GetFolderRenameSuggestionArgs, "get_folder_rename_suggestion", async,
           req("folder", &S::folder), kState, kApp);
struct GetInitialLaunchTargetArgs {};
ZS_COMMAND(GetInitialLaunchTargetArgs, "get_initial_launch_target", sync, kState);
// Takes a single id, so details for several photos need one call each.
struct GetPhotoDetailsArgs {
  uint64_t fileId = 0;
  bool fullRaw = false;
};
ZS_COMMAND(GetPhotoDetailsArgs, "get_photo_details", async,
           req("fileId", &S::fileId), req("fullRaw", &S::fullRaw), kState, kApp);
struct GetSettingsArgs {};
ZS_COMMAND(GetSettingsArgs, "get_settings", sync, kState);
struct HasUndoableBatchRenameArgs {};
ZS_COMMAND(HasUndoableBatchRenameArgs, "has_undoable_batch_rename", sync, kState);
// The source and destination are folders given as text, not ids, so nothing has to be registered
// before this call.
struct ImportCardArgs {
  std::string source;
  std::string destination;
  bool organized = false;
};
ZS_COMMAND(ImportCardArgs, "import_card", async,
           req("source", &S::source), req("destination", &S::destination), req("organized", &S::organized),
           kState, kApp);
struct IsExportRunningCmdArgs {};
ZS_COMMAND(IsExportRunningCmdArgs, "is_export_running_cmd", sync, kState);
struct LightroomOpenPluginFolderArgs {};
ZS_COMMAND(LightroomOpenPluginFolderArgs, "lightroom_open_plugin_folder", sync);
// The poll, restart and resume records have the same shape but stay separate types, since one type
// can carry only one command name. Each sends the requestId back as text and gives it no further
// structure here.
struct LightroomPollTransferArgs {
  std::string requestId;
};
ZS_COMMAND(LightroomPollTransferArgs, "lightroom_poll_transfer", async,
           kState, req("requestId", &S::requestId), kApp);
struct LightroomRestartAndResumeArgs {
  std::string requestId;
};
ZS_COMMAND(LightroomRestartAndResumeArgs, "lightroom_restart_and_resume", async,
           kState, req("requestId", &S::requestId), kApp);
struct LightroomResumeTransferArgs {
  std::string requestId;
};
ZS_COMMAND(LightroomResumeTransferArgs, "lightroom_resume_transfer", async,
           kState, req("requestId", &S::requestId), kApp);
struct LightroomSendPhotosArgs {
  std::vector<uint64_t> fileIds;
  std::optional<std::string> folderPath;
  // The three flags are optional one by one, so a call may set develop and leave copies and
  // selectedOnly open.
  std::optional<bool> copies;
  std::optional<bool> develop;
  std::optional<bool> selectedOnly;
};
ZS_COMMAND(LightroomSendPhotosArgs, "lightroom_send_photos", async,
           kState, req("fileIds", &S::fileIds), opt("folderPath", &S::folderPath), opt("copies", &S::copies),
           opt("develop", &S::develop), opt("selectedOnly", &S::selectedOnly), kApp);
struct LightroomStatusArgs {};
ZS_COMMAND(LightroomStatusArgs, "lightroom_status", async, kState, kApp);
struct LightroomTemporaryFilesArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(LightroomTemporaryFilesArgs, "lightroom_temporary_files", sync,
           kState, req("fileIds", &S::fileIds));
struct ListInterruptedOperationsArgs {};
ZS_COMMAND(ListInterruptedOperationsArgs, "list_interrupted_operations", sync, kState);
struct ListPendingLightroomSharesCmdArgs {};
ZS_COMMAND(ListPendingLightroomSharesCmdArgs, "list_pending_lightroom_shares_cmd", async, kState, kApp);
// No kState: list_root_folders_body takes no argument at all, and the kApp tag serves the call and
// not the listing.
struct ListRootFoldersArgs {};
ZS_COMMAND(ListRootFoldersArgs, "list_root_folders", async, kApp);
// list_subfolders_body needs only the path and can fail, unlike the root listing, so a caller must
// expect an error for a folder that cannot be read.
struct ListSubfoldersArgs {
  std::string path;
};
ZS_COMMAND(ListSubfoldersArgs, "list_subfolders", async, req("path", &S::path), kApp);
struct MinimizeWindowArgs {};
ZS_COMMAND(MinimizeWindowArgs, "minimize_window", sync, kWindow);
// The call carries no opening number. open_catalog_body gets one separately or draws it from the
// state, so the caller cannot decide which opening counts as the newest.
struct OpenCatalogArgs {
  std::string path;
};
ZS_COMMAND(OpenCatalogArgs, "open_catalog", async, req("path", &S::path), kState, kApp);
struct OpenDefaultAppsSettingsCmdArgs {};
ZS_COMMAND(OpenDefaultAppsSettingsCmdArgs, "open_default_apps_settings_cmd", sync, kApp);
// Draws from the same counter as open_catalog. A photo opened after a slow folder therefore keeps
// its own folder active when that listing finally ends.
struct OpenSinglePhotoArgs {
  std::string path;
};
ZS_COMMAND(OpenSinglePhotoArgs, "open_single_photo", async, req("path", &S::path), kState, kApp);
struct OtherEditorNamesArgs {};
ZS_COMMAND(OtherEditorNamesArgs, "other_editor_names", sync, kState);
using zs::PhotoTransferArgs;  // the file operations' own record
// Both tags precede the keys here, while copy_originals_c has them after its keys.
ZS_COMMAND(PhotoTransferArgs, "photo_transfer", async,
           kState, kApp, req("fileIds", &S::fileIds), req("folder", &S::folder), req("action", &S::action),
           req("review", &S::review));
struct PrepareBatchRenameContextArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(PrepareBatchRenameContextArgs, "prepare_batch_rename_context", async,
           kState, req("fileIds", &S::fileIds), kApp);
struct PreparePrintPhotosCmdArgs {
  std::vector<uint64_t> fileIds;
  bool useFullRaw = false;
};
ZS_COMMAND(PreparePrintPhotosCmdArgs, "prepare_print_photos_cmd", async,
           kState, req("fileIds", &S::fileIds), req("useFullRaw", &S::useFullRaw), kApp);
struct PresentMainWindowArgs {};
// Runs as inline_, while minimize_window and toggle_fullscreen are sync; all three need nothing
// but the window.
ZS_COMMAND(PresentMainWindowArgs, "present_main_window", inline_, kWindow);
// Without kState, the body gets its photos and rules from the call alone. The inputs must
// therefore be complete, as there is no registry in reach to look up ids.
struct PreviewBatchRenameArgs {
  std::vector<RenamePhotoInput> inputs;
  RenameConfig config;
};
ZS_COMMAND(PreviewBatchRenameArgs, "preview_batch_rename", async,
           req("inputs", &S::inputs), req("config", &S::config), kApp);
struct PreviewFolderRenameArgs {
  std::string folder;
  std::string newName;
  // Required in the preview too, so both calls state the choice and a preview cannot silently
  // differ from the rename that follows.
  bool updateSubfolders = false;
};
ZS_COMMAND(PreviewFolderRenameArgs, "preview_folder_rename", sync,
           req("folder", &S::folder), req("newName", &S::newName),
           req("updateSubfolders", &S::updateSubfolders), kState);
struct PrintPhotosNativeCmdArgs {
  std::vector<uint64_t> fileIds;
  std::string paperId;
  std::string fitMode;
  bool rotateToFit = false;
  // A floating-point value, so half a centimetre can be sent as 0.5.
  double marginCm = 0;
  bool useFullRaw = false;
};
ZS_COMMAND(PrintPhotosNativeCmdArgs, "print_photos_native_cmd", async,
           kApp, kState, req("fileIds", &S::fileIds), req("paperId", &S::paperId),
           req("fitMode", &S::fitMode), req("rotateToFit", &S::rotateToFit), req("marginCm", &S::marginCm),
           req("useFullRaw", &S::useFullRaw));
// An absent flag stays distinct from both true and false, so one command can tell a plain call
// from a request to change something.
struct RawExplorerThumbnailsArgs {
  std::optional<bool> enable;
};
ZS_COMMAND(RawExplorerThumbnailsArgs, "raw_explorer_thumbnails", async, opt("enable", &S::enable), kApp);
// collect_capture_dates queues one job per id, hence kImages, and takes the registry and the cache
// from the state. Jobs that find a newer folder generation send no reply, so the answer can be
// shorter than this list: for ids 4, 5 and 6 it may hold only 4 and 6. Match results by file id
// and not by position.
struct ReadCaptureDatesArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(ReadCaptureDatesArgs, "read_capture_dates", async,
           req("fileIds", &S::fileIds), kState, kImages, kApp);
struct ReadQuillmarShareCmdArgs {
  std::string descriptorPath;
};
ZS_COMMAND(ReadQuillmarShareCmdArgs, "read_quillmar_share_cmd", async,
           kState, req("descriptorPath", &S::descriptorPath), kApp);
struct ReadSearchFieldsArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(ReadSearchFieldsArgs, "read_search_fields", async, req("fileIds", &S::fileIds), kState, kApp);
struct RecoverInterruptedOperationsArgs {};
ZS_COMMAND(RecoverInterruptedOperationsArgs, "recover_interrupted_operations", async, kState, kApp);
struct RegisterDefaultAppsCmdArgs {
  std::vector<std::string> extensions;
  bool openSettings = false;
};
// Both keys are required here, and there is no folderContextMenu, unlike in
// apply_default_apps_cmd.
ZS_COMMAND(RegisterDefaultAppsCmdArgs, "register_default_apps_cmd", sync,
           req("extensions", &S::extensions), req("openSettings", &S::openSettings), kApp);
// An id missing from the registry gives the error "Unknown photo". The state is also needed to
// open the link log before versions are compared.
struct RelatedVersionsArgs {
  uint64_t fileId = 0;
};
ZS_COMMAND(RelatedVersionsArgs, "related_versions", async, req("fileId", &S::fileId), kState, kApp);
// No slot is named, so the answer can depend only on the names and the message in the call.
struct ResolveFilenamesArgs {
  std::vector<std::string> names;
  std::string message;
};
ZS_COMMAND(ResolveFilenamesArgs, "resolve_filenames", inline_,
           req("names", &S::names), req("message", &S::message));
struct RunExportBatchCmdArgs {
  ExportRequest request;
};
ZS_COMMAND(RunExportBatchCmdArgs, "run_export_batch_cmd", async, kApp, kState, req("request", &S::request));
// Photos come as paths here and not as ids, as in gallery_order_framed_print.
struct RunSocialMediaExportCmdArgs {
  std::vector<std::string> photoPaths;
  std::string currentFolder;
};
ZS_COMMAND(RunSocialMediaExportCmdArgs, "run_social_media_export_cmd", async,
           kApp, kState, req("photoPaths", &S::photoPaths), req("currentFolder", &S::currentFolder));
// The value is a whole AppSettings and not a list of changes, so a caller that edits one setting
// has to send the others along.
struct SaveSettingsArgs {
  AppSettings settings;
};
ZS_COMMAND(SaveSettingsArgs, "save_settings", sync, req("settings", &S::settings), kState);
// Destination, prefix and extension arrive separately, and no slot is needed to scan for them.
struct ScanExportSequenceStartArgs {
  std::string destDir;
  std::string prefix;
  std::string ext;
};
ZS_COMMAND(ScanExportSequenceStartArgs, "scan_export_sequence_start", sync,
           req("destDir", &S::destDir), req("prefix", &S::prefix), req("ext", &S::ext));
struct SelectionFilesArgs {
  std::string link;
};
ZS_COMMAND(SelectionFilesArgs, "selection_files", async, kState, req("link", &S::link));
// session_history_body passes the folder straight on and reads nothing from the state, so kState
// is not listed.
struct SessionHistoryArgs {
  std::string folder;
};
ZS_COMMAND(SessionHistoryArgs, "session_history", async, req("folder", &S::folder), kApp);
struct SetFolderContextMenuCmdArgs {
  // Gives the wanted condition, so repeating a call with the same value does not flip it back.
  bool enabled = false;
};
ZS_COMMAND(SetFolderContextMenuCmdArgs, "set_folder_context_menu_cmd", sync, req("enabled", &S::enabled));
// The revision ties this call to warm_thumbnails: the warm-up compares its own revision with the
// one held in the cache's grid interest and stops once they differ. A caller must therefore send
// the same number in both for a batch to run.
struct SetGridInterestArgs {
  uint64_t revision = 0;
  std::vector<uint64_t> ids;
};
ZS_COMMAND(SetGridInterestArgs, "set_grid_interest", sync,
           req("revision", &S::revision), req("ids", &S::ids), kState);
// One value applies to the whole list; photos that need different values take separate calls.
struct SetPickedArgs {
  std::vector<uint64_t> fileIds;
  bool picked = false;
};
ZS_COMMAND(SetPickedArgs, "set_picked", sync, req("fileIds", &S::fileIds), req("picked", &S::picked), kState);
struct SetRatingArgs {
  std::vector<uint64_t> fileIds;
  // Eight bits hold 0 to 255, so 5 fits and 300 has no representation. Any narrower range of
  // ratings is not expressed in this record.
  uint8_t rating = 0;
};
ZS_COMMAND(SetRatingArgs, "set_rating", sync, req("fileIds", &S::fileIds), req("rating", &S::rating), kState);
struct ShowInExplorerArgs {
  std::string path;
};
ZS_COMMAND(ShowInExplorerArgs, "show_in_explorer", sync, req("path", &S::path));
struct StartupWarningsArgs {};
ZS_COMMAND(StartupWarningsArgs, "startup_warnings", sync, kState);
struct StartNativeFileDragCmdArgs {
  std::vector<uint64_t> fileIds;
};
ZS_COMMAND(StartNativeFileDragCmdArgs, "start_native_file_drag_cmd", async,
           kApp, kState, req("fileIds", &S::fileIds));
// The two cameras are named by id text and have to be found among the inputs, since the record
// gives the body no state to search.
struct SuggestCameraOffsetCmdArgs {
  std::vector<RenamePhotoInput> inputs;
  std::string referenceCameraId;
  std::string targetCameraId;
  RenameConfig config;
};
ZS_COMMAND(SuggestCameraOffsetCmdArgs, "suggest_camera_offset_cmd", async,
           req("inputs", &S::inputs), req("referenceCameraId", &S::referenceCameraId),
           req("targetCameraId", &S::targetCameraId), req("config", &S::config), kApp);
// A sync command with the folder as its only key; the state supplies whatever else the suggestion
// rests on.
struct SuggestCopyDestinationArgs {
  std::string folder;
};
ZS_COMMAND(SuggestCopyDestinationArgs, "suggest_copy_destination", sync, req("folder", &S::folder), kState);
struct SuggestExportShootDirArgs {
  std::string currentFolder;
};
ZS_COMMAND(SuggestExportShootDirArgs, "suggest_export_shoot_dir", sync,
           kState, req("currentFolder", &S::currentFolder));
struct ToggleFullscreenArgs {};
ZS_COMMAND(ToggleFullscreenArgs, "toggle_fullscreen", sync, kWindow);
using zs::UndoCopyZArgs;
ZS_COMMAND(UndoCopyZArgs, "undo_copy_z", async,
           req("fileId", &S::fileId), req("destDir", &S::destDir), kState, kApp);
using zs::UndoLastBatchRenameCmdArgs;
ZS_COMMAND(UndoLastBatchRenameCmdArgs, "undo_last_batch_rename_cmd", async, kState, kApp);
// run_thumbnail_warmup takes the batch in order, one job at a time, and stops at kWarmupBatchLimit
// or as soon as the grid revision changes. With revision 7 in the call and 8 in the cache, no
// thumbnail is made. Each pair is a file id and the version key that goes into the thumbnail
// request, so an old key asks for an old version.
struct WarmThumbnailsArgs {
  uint64_t revision = 0;
  ArgPairList batch;
};
ZS_COMMAND(WarmThumbnailsArgs, "warm_thumbnails", async,
           req("revision", &S::revision), req("batch", &S::batch), kState, kImages, kApp);
struct WatchFolderArgs {
  std::string path;
};
// The one record that combines kWindow with other slots. The window is named first, so its absence
// is met before that of the state or the app.
ZS_COMMAND(WatchFolderArgs, "watch_folder", sync, req("path", &S::path), kWindow, kState, kApp);

#undef ZS_COMMAND

using AllCommands = TypeList<
    AppInfoArgs,
    ApplyDefaultAppsCmdArgs,
    CancelExportBatchCmdArgs,
    CardProgressArgs,
    CheckGalleryJpegsArgs,
    CheckPathsExistArgs,
    ClipboardCopyCutArgs,
    ClipboardPasteArgs,
    CopyOriginalsCArgs,
    CreatePhotoFolderArgs,
    DecideVersionArgs,
    DeletePhotosArgs,
    DismissInterruptedOperationsArgs,
    EditExternallyArgs,
    ExecuteBatchRenameCmdArgs,
    ExecuteFolderRenameCmdArgs,
    ExecuteMoveToOriginalsCmdArgs,
    ExpandDeleteTargetsArgs,
    FindSimilarFrameCmdArgs,
    FolderCoversArgs,
    GalleryAcceptTermsArgs,
    GalleryAccountStatusArgs,
    GalleryCreateCuratedOfferArgs,
    GalleryDeleteArgs,
    GalleryDiscardDraftArgs,
    GalleryFramedCatalogArgs,
    GalleryGeneratePasswordArgs,
    GalleryGetFolderMappingArgs,
    GalleryListArgs,
    GalleryListSavedDraftsArgs,
    GalleryOpenPortalArgs,
    GalleryOrderFramedPrintArgs,
    GallerySalesPreviewArgs,
    GallerySaveDraftArgs,
    GallerySavePriceBookArgs,
    GallerySendInvitationArgs,
    GallerySignInArgs,
    GallerySignOutArgs,
    GalleryUploadAndPublishArgs,
    GalleryUploadCancelArgs,
    GalleryUploadPauseArgs,
    GetCopiedFileIdsArgs,
    GetDefaultAppExtensionsArgs,
    GetDefaultAppStatusCmdArgs,
    GetFolderRenameSuggestionArgs,
    GetInitialLaunchTargetArgs,
    GetPhotoDetailsArgs,
    GetSettingsArgs,
    HasUndoableBatchRenameArgs,
    ImportCardArgs,
    IsExportRunningCmdArgs,
    LightroomOpenPluginFolderArgs,
    LightroomPollTransferArgs,
    LightroomRestartAndResumeArgs,
    LightroomResumeTransferArgs,
    LightroomSendPhotosArgs,
    LightroomStatusArgs,
    LightroomTemporaryFilesArgs,
    ListInterruptedOperationsArgs,
    ListPendingLightroomSharesCmdArgs,
    ListRootFoldersArgs,
    ListSubfoldersArgs,
    MinimizeWindowArgs,
    OpenCatalogArgs,
    OpenDefaultAppsSettingsCmdArgs,
    OpenSinglePhotoArgs,
    OtherEditorNamesArgs,
    PhotoTransferArgs,
    PrepareBatchRenameContextArgs,
    PreparePrintPhotosCmdArgs,
    PresentMainWindowArgs,
    PreviewBatchRenameArgs,
    PreviewFolderRenameArgs,
    PrintPhotosNativeCmdArgs,
    RawExplorerThumbnailsArgs,
    ReadCaptureDatesArgs,
    ReadQuillmarShareCmdArgs,
    ReadSearchFieldsArgs,
    RecoverInterruptedOperationsArgs,
    RegisterDefaultAppsCmdArgs,
    RelatedVersionsArgs,
    ResolveFilenamesArgs,
    RunExportBatchCmdArgs,
    RunSocialMediaExportCmdArgs,
    SaveSettingsArgs,
    ScanExportSequenceStartArgs,
    SelectionFilesArgs,
    SessionHistoryArgs,
    SetFolderContextMenuCmdArgs,
    SetGridInterestArgs,
    SetPickedArgs,
    SetRatingArgs,
    ShowInExplorerArgs,
    StartupWarningsArgs,
    StartNativeFileDragCmdArgs,
    SuggestCameraOffsetCmdArgs,
    SuggestCopyDestinationArgs,
    SuggestExportShootDirArgs,
    ToggleFullscreenArgs,
    UndoCopyZArgs,
    UndoLastBatchRenameCmdArgs,
    WarmThumbnailsArgs,
    WatchFolderArgs>;

}  // namespace zs::commands
