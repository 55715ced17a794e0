/*
 * Compile-time tables tie C++ members to JSON keys for export, batch rename, photo details,
 * journals, file operations and desktop integration. The templates in json_boundary.hpp work
 * through them: read_argument hands a command argument to json::decode_value, and
 * encode_command_answer hands a result to json::encode_answer. Each record entry pairs a key text
 * with a member pointer, so the key and the C++ name may differ. Enum entries hold only texts,
 * which leaves position as the link to the enumerators. Nothing here runs or keeps state, but a
 * changed key or text changes what the page must send or will receive.
 */
#pragma once
// JSON forms of the records that cross the command boundary. The settings and
// rename-journal forms live with their records (zs-storage, zs-core), because
// the stores read their files with them too.
#include "zs/app/records.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/core/rename_journal_json.hpp"
#include "zs/core/rename_records.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/export_batch.hpp"
#include "zs/imaging/export_request.hpp"
#include "zs/imaging/photo_details.hpp"
#include "zs/storage/journal_records.hpp"
#include "zs/storage/settings_json.hpp"

namespace zs::json {

// ---- export request ----------------------------------------------------------

ZS_JSON_ENUM(ExportFormat, "jpg", "png", "tiff8", "tiff16", "webp");
// Only the texts are listed, so their order has to follow the enum's declaration: "longEdge" at
// index 1 stands for the second enumerator. A mode inserted in the middle of just one of the two
// lists shifts every later text onto the wrong mode.
ZS_JSON_ENUM(ResizeMode, "original", "longEdge", "width", "height", "fitBox");
// ExportRequest lists tiffCompression with req, so a request for another format carries one of
// these texts too.
ZS_JSON_ENUM(TiffCompressionMode, "none", "lzw", "zip");
ZS_JSON_ENUM(TargetColorSpace, "srgb", "adobeRgb", "displayP3", "proPhotoRgb");
// rawSource is a req key of ExportRequest, so a selection without a single RAW file still has to
// name one of these two.
ZS_JSON_ENUM(RawExportSource, "embeddedJpeg", "convertRaw");

// First of the three destination bodies. Its tag is not written here but comes from the
// VariantEnum list further down.
ZS_JSON_RECORD(ExportDestShootExport, false, req("shootDir", &S::shootDir),
               req("folderName", &S::folderName));
// Holds a folder name and not a path. PathRule::name in json_boundary.hpp exists for such text,
// because a bare name would fail the rule that paths are absolute.
ZS_JSON_RECORD(ExportDestPerPhotoSubdir, false, req("subdirName", &S::subdirName));
// Holds a whole path, so the absolute-path rule matters here. The argument key is that of the
// request, not "path", which is why read_argument runs path_member_problem on the decoded record
// as well as looking at the key.
ZS_JSON_RECORD(ExportDestCustom, false, req("path", &S::path));
// Names the alternatives of ExportDestMode by index: 0 is "shootExport", 1 is "perPhotoSubdir" and
// 2 is "custom". A new alternative needs its text at the same index, or a destination would be
// read as the wrong kind.
template <> struct VariantEnum<ExportDestMode> {
  // The array takes its length from the list, 3 here, so adding a text needs no size change. The
  // views point into string literals, which last as long as the program.
  static constexpr auto names =
      std::to_array<std::string_view>({"shootExport", "perPhotoSubdir", "custom"});
};

// Keys that matter to one format or mode are req all the same: a "png" request still carries
// webpLossless and tiffCompression, and an "original" resize still carries targetWidth and
// targetHeight. Only customDigits is opt. A new req key therefore has to reach the page at the
// same time, since read_argument turns a decoding failure into an invalid-argument error and the
// command gets no request.
ZS_JSON_RECORD(ExportRequest, true,
               req("photoPaths", &S::photoPaths),
               req("destination", &S::destination),
               req("format", &S::format),
               req("quality", &S::quality),
               req("webpLossless", &S::webpLossless),
               req("tiffCompression", &S::tiffCompression),
               req("colorSpace", &S::colorSpace),
               req("resizeMode", &S::resizeMode),
               req("targetWidth", &S::targetWidth),
               req("targetHeight", &S::targetHeight),
               req("allowEnlarging", &S::allowEnlarging),
               req("rawSource", &S::rawSource),
               req("copyExifGps", &S::copyExifGps),
               req("useSequence", &S::useSequence),
               req("sequencePrefix", &S::sequencePrefix),
               req("sequenceStart", &S::sequenceStart),
               req("automaticDigits", &S::automaticDigits),
               req("extraLeadingZero", &S::extraLeadingZero),
               opt("customDigits", &S::customDigits));

// The end of a batch has its own flags, done and cancelled, so a reader need not infer it from
// completed reaching total.
ZS_JSON_RECORD(ExportProgress, false, req("completed", &S::completed), req("total", &S::total),
               req("currentFile", &S::currentFile), req("outputFolder", &S::outputFolder),
               req("done", &S::done), req("cancelled", &S::cancelled));
// Failures are counted and listed beside the successes, so a batch with 8 photos exported and 2
// failed fits in one ordinary answer.
ZS_JSON_RECORD(ExportBatchResult, false, req("exportedCount", &S::exportedCount),
               req("failedCount", &S::failedCount), req("outputFolders", &S::outputFolders),
               req("exportedPaths", &S::exportedPaths), req("errors", &S::errors),
               req("cancelled", &S::cancelled));

// ---- batch rename ------------------------------------------------------------

ZS_JSON_ENUM(RenameTemplate, "textNumber", "dateTime", "textDateTime", "insert", "renumber",
             "exactName");

// The member is template_ because template is a C++ keyword, while the JSON key has no underscore.
// The last four keys are dflt and not req, which keeps configurations that lack them readable;
// turning one into req would refuse those.
ZS_JSON_RECORD(RenameConfig, true,
               req("template", &S::template_),
               req("text", &S::text),
               req("separator", &S::separator),
               req("startNumber", &S::startNumber),
               req("automaticDigits", &S::automaticDigits),
               req("extraLeadingZero", &S::extraLeadingZero),
               req("orderMode", &S::orderMode),
               req("cameraOffsetsSecs", &S::cameraOffsetsSecs),
               dflt("cameraOffsetsMs", &S::cameraOffsetsMs),
               dflt("cameraTzOffsetsMins", &S::cameraTzOffsetsMins),
               dflt("missingDateMode", &S::missingDateMode),
               dflt("manualDatesMs", &S::manualDatesMs));

// The two times differ in unit: captureEpochMs is in milliseconds and mtimeSecs in seconds, so a
// capture value of 1500 corresponds to 1.5 on the seconds scale of rename_axis_times. Only the
// capture time is opt; the modification time is there for undated photos, and the time axis falls
// back to it when no item is dated.
ZS_JSON_RECORD(RenamePhotoInput, true,
               req("path", &S::path),
               req("cameraId", &S::cameraId),
               req("cameraLabel", &S::cameraLabel),
               opt("captureEpochMs", &S::captureEpochMs),
               req("mtimeSecs", &S::mtimeSecs),
               opt("offsetTime", &S::offsetTime));

ZS_JSON_RECORD(RenameOperation, false, req("from", &S::from), req("to", &S::to),
               req("kind", &S::kind));
// One item has a single original and new path but a list of operations, so count the operations,
// not the items, to learn how many files are touched.
ZS_JSON_RECORD(RenamePlanItem, false,
               req("originalPath", &S::originalPath),
               req("originalName", &S::originalName),
               req("newPath", &S::newPath),
               req("newName", &S::newName),
               req("cameraId", &S::cameraId),
               req("cameraLabel", &S::cameraLabel),
               req("adjustedEpochMs", &S::adjustedEpochMs),
               req("adjustedTimeText", &S::adjustedTimeText),
               req("companionLabels", &S::companionLabels),
               req("operations", &S::operations),
               req("missingCaptureTime", &S::missingCaptureTime),
               req("skipped", &S::skipped));
// The error travels inside the preview, and items stays a req key beside it. A preview that
// reports a problem is thus still a successful command answer, and the reader has to check error
// itself.
ZS_JSON_RECORD(RenamePreview, false, opt("error", &S::error), req("items", &S::items),
               req("totalFilesToMove", &S::totalFilesToMove),
               req("changedCount", &S::changedCount));
ZS_JSON_RECORD(TimeAxisSegment, false, req("tStart", &S::tStart), req("tEnd", &S::tEnd),
               req("xStart", &S::xStart), req("xEnd", &S::xEnd),
               req("compressedGap", &S::compressedGap));
ZS_JSON_RECORD(TimeAxis, false, req("segments", &S::segments), req("totalX", &S::totalX));
// find_similar_frame wraps this in an optional, so a search without a match succeeds with none.
// Only a reference that cannot be decoded takes the error path.
ZS_JSON_RECORD(SimilarFrameMatch, false, req("fileId", &S::fileId), req("path", &S::path),
               req("distance", &S::distance), req("note", &S::note));
// The input record has no id of its own, so fileId sits beside it and links the item to the (file
// id, path) pair it was read from.
ZS_JSON_RECORD(RenameContextItem, false, req("fileId", &S::fileId), req("fileName", &S::fileName),
               req("versionKey", &S::versionKey), req("input", &S::input));
// colorIndex follows the position after sorting by group size, so it identifies a camera only
// within one answer. With groups of 5 and 9 photos the group of 9 comes first; another selection
// can reverse that. Use cameraId to recognise a camera.
ZS_JSON_RECORD(RenameCameraGroup, false,
               req("cameraId", &S::cameraId),
               req("cameraLabel", &S::cameraLabel),
               req("photoCount", &S::photoCount),
               req("colorIndex", &S::colorIndex),
               req("firstEpochMs", &S::firstEpochMs),
               req("lastEpochMs", &S::lastEpochMs),
               opt("offsetTime", &S::offsetTime),
               req("missingTimeCount", &S::missingTimeCount));
// hasUndo does not come from the photos: build_batch_rename_context receives it as a parameter and
// the caller must look it up.
ZS_JSON_RECORD(BatchRenameContext, false, req("items", &S::items), req("cameras", &S::cameras),
               req("timeAxis", &S::timeAxis), req("hasUndo", &S::hasUndo));
// The offsets are req even when no suggestion can be made, so their presence proves nothing. Read
// supported before using them.
ZS_JSON_RECORD(CameraOffsetSuggestion, false,
               req("supported", &S::supported),
               req("offsetSecs", &S::offsetSecs),
               req("offsetMs", &S::offsetMs),
               req("matchingMinutes", &S::matchingMinutes),
               req("agreeingSections", &S::agreeingSections),
               req("reason", &S::reason));

// ---- gallery: its forms are in zs/gallery/gallery_json.hpp -------------------

// ---- photo details -----------------------------------------------------------

ZS_JSON_RECORD(Histogram, false, req("r", &S::r), req("g", &S::g), req("b", &S::b),
               req("peak", &S::peak));

// Values a photo may lack, such as lens or iso, are opt, while name, size and dimensions are req.
// histogramSource is req but histogram is opt, so test histogram itself before drawing it.
ZS_JSON_RECORD(PhotoDetails, false,
               req("fileName", &S::fileName),
               req("formatLabel", &S::formatLabel),
               req("fileSize", &S::fileSize),
               req("width", &S::width),
               req("height", &S::height),
               req("megapixels", &S::megapixels),
               opt("bitDepth", &S::bitDepth),
               opt("colorProfile", &S::colorProfile),
               req("histogramSource", &S::histogramSource),
               opt("camera", &S::camera),
               opt("cameraMake", &S::cameraMake),
               opt("cameraSerial", &S::cameraSerial),
               opt("lens", &S::lens),
               opt("shutterSpeed", &S::shutterSpeed),
               opt("aperture", &S::aperture),
               opt("iso", &S::iso),
               opt("focalLength", &S::focalLength),
               opt("exposureBias", &S::exposureBias),
               opt("captureDate", &S::captureDate),
               opt("captureEpochMs", &S::captureEpochMs),
               opt("histogram", &S::histogram));

// ---- journals ------------------------------------------------------------------

ZS_JSON_RECORD(JournalMove, false, req("from", &S::from), req("temp", &S::temp),
               req("to", &S::to));
// Each move names from, temp and to, which gives a reader of an unfinished journal three places to
// look for a file.
ZS_JSON_RECORD(OperationJournal, false,
               req("operation", &S::operation), req("state", &S::state),
               req("createdEpochSecs", &S::createdEpochSecs), req("rootFolder", &S::rootFolder),
               req("moves", &S::moves), opt("sourceFile", &S::sourceFile));

// ---- shell, catalog, file operations, Windows integration ------------------------

ZS_JSON_RECORD(PhotoEntry, false,
               req("fileId", &S::fileId), req("fileName", &S::fileName),
               req("displayPath", &S::displayPath), req("isRaw", &S::isRaw),
               req("sizeBytes", &S::sizeBytes), req("mtimeSecs", &S::mtimeSecs),
               req("versionKey", &S::versionKey), req("rating", &S::rating),
               req("picked", &S::picked), req("copied", &S::copied));
ZS_JSON_RECORD(LaunchTarget, false, opt("path", &S::path),
               req("openSinglePhoto", &S::openSinglePhoto));
ZS_JSON_RECORD(AppInfo, false, req("productName", &S::productName), req("version", &S::version),
               req("build", &S::build), req("platform", &S::platform),
               req("protocolScheme", &S::protocolScheme));
// The selected and originals folders come as name and path, so the page need not join paths. The
// originals keys are sent whatever canOfferOriginalsMove says, so that flag decides whether to
// show them.
ZS_JSON_RECORD(CopyDestinationSuggestion, false,
               req("shootFolderName", &S::shootFolderName),
               req("sourceFolder", &S::sourceFolder),
               req("suggestedSelectedName", &S::suggestedSelectedName),
               req("suggestedSelectedPath", &S::suggestedSelectedPath),
               req("suggestedOriginalsName", &S::suggestedOriginalsName),
               req("suggestedOriginalsPath", &S::suggestedOriginalsPath),
               req("canOfferOriginalsMove", &S::canOfferOriginalsMove),
               req("exportName", &S::exportName), req("socialName", &S::socialName));
ZS_JSON_RECORD(FolderRenameItem, false, req("currentName", &S::currentName),
               req("newName", &S::newName), req("currentPath", &S::currentPath),
               req("newPath", &S::newPath));
// The order of items is not the order in which rules apply. folder_rename_rules puts the deepest
// old folder first, because normalize_rename_path takes the first match: with /a and /a/b both
// renamed, a file in /a/b must meet the rule for /a/b before the one for /a.
ZS_JSON_RECORD(FolderRenamePlan, false, req("parentCurrentPath", &S::parentCurrentPath),
               req("parentNewPath", &S::parentNewPath), req("items", &S::items));
ZS_JSON_RECORD(FolderRenameSuggestion, false, req("folderPath", &S::folderPath),
               req("currentName", &S::currentName), opt("exifDate", &S::exifDate),
               opt("exifSourcePhoto", &S::exifSourcePhoto), req("plan", &S::plan));
// The member is spelled has_children, unlike its neighbours. The quoted key is what the page sees,
// so the member can be renamed without changing the JSON.
ZS_JSON_RECORD(FolderEntry, false, req("name", &S::name), req("path", &S::path),
               req("kind", &S::kind), req("hasChildren", &S::has_children));
ZS_JSON_RECORD(TimeAxisPhoto, false, req("fileId", &S::fileId),
               opt("captureEpochMs", &S::captureEpochMs));
ZS_JSON_RECORD(CopyOriginalResult, false, req("fileId", &S::fileId), req("status", &S::status),
               opt("targetPath", &S::targetPath), opt("error", &S::error));
ZS_JSON_RECORD(BatchRenameResult, false, req("renamedFiles", &S::renamedFiles),
               req("journalId", &S::journalId), req("remapped", &S::remapped));
ZS_JSON_RECORD(PasteItemResult, false, req("source", &S::source), opt("target", &S::target),
               req("moved", &S::moved), opt("error", &S::error));
// wasMove describes the paste as a whole, while each item has its own moved flag, target and
// error. Use the items to find out what became of one source.
ZS_JSON_RECORD(ClipboardPasteResult, false, req("succeeded", &S::succeeded), req("failed", &S::failed),
               req("wasMove", &S::wasMove), req("newPaths", &S::newPaths), req("items", &S::items));
ZS_JSON_RECORD(MoveToOriginalsResult, false, req("originalsFolder", &S::originalsFolder),
               req("movedCount", &S::movedCount), req("mappings", &S::mappings));
ZS_JSON_RECORD(RecoveryReport, false, req("recoveredJournals", &S::recoveredJournals),
               req("movedItems", &S::movedItems), req("remainingJournals", &S::remainingJournals),
               req("messages", &S::messages));
ZS_JSON_RECORD(LightroomStatus, false,
               req("lightroomInstalled", &S::lightroomInstalled),
               opt("lightroomExePath", &S::lightroomExePath),
               req("lightroomRunning", &S::lightroomRunning),
               req("pluginInstalled", &S::pluginInstalled),
               req("pluginLoaded", &S::pluginLoaded),
               opt("pluginPath", &S::pluginPath),
               opt("pendingRequestId", &S::pendingRequestId));
// The plugin and Lightroom flags repeat those of LightroomStatus, so a page following a transfer
// gets them in the same answer.
ZS_JSON_RECORD(TransferStatus, false,
               req("requestId", &S::requestId), req("state", &S::state),
               req("added", &S::added), req("existing", &S::existing), req("failed", &S::failed),
               opt("error", &S::error), req("fileErrors", &S::fileErrors),
               req("skippedMissing", &S::skippedMissing),
               req("pluginInstalled", &S::pluginInstalled),
               req("pluginLoaded", &S::pluginLoaded),
               req("lightroomRunning", &S::lightroomRunning),
               req("needsRestart", &S::needsRestart));
ZS_JSON_RECORD(ShareReadResult, false, req("id", &S::id), req("folder", &S::folder),
               req("count", &S::count), req("photos", &S::photos));
ZS_JSON_RECORD(PrintItem, false, req("fileId", &S::fileId), req("fileName", &S::fileName),
               req("versionKey", &S::versionKey), req("width", &S::width),
               req("height", &S::height), req("isRaw", &S::isRaw));
ZS_JSON_RECORD(PrintResult, false, req("printedPages", &S::printedPages),
               req("cancelled", &S::cancelled));
ZS_JSON_RECORD(DefaultAppStatus, false,
               req("extensions", &S::extensions),
               req("registeredExtensions", &S::registeredExtensions),
               req("defaultExtensions", &S::defaultExtensions),
               req("unclaimedExtensions", &S::unclaimedExtensions),
               req("folderContextMenuEnabled", &S::folderContextMenuEnabled),
               req("isPackagedMsix", &S::isPackagedMsix));
// folderContextMenuEnabled is also part of DefaultAppStatus, so the page can update that switch
// from this answer without asking for the status again.
ZS_JSON_RECORD(DefaultAppsApplyResult, false,
               req("registered", &S::registered), req("alreadyDefault", &S::alreadyDefault),
               req("autoClaimed", &S::autoClaimed), req("needsSettings", &S::needsSettings),
               req("folderContextMenuEnabled", &S::folderContextMenuEnabled),
               req("openedSettings", &S::openedSettings));

}  // namespace zs::json
