/*
 * Binds each JSON member name to a C++ member through a pointer, so the codec can read and write
 * these records without hand-written parsing. An entry's helper sets how absence is treated: req
 * insists on the member, opt goes with values that may be missing, dflt falls back to a default.
 * The quoted names are what lies in files on disk and what the command callers exchange, so
 * renaming one cuts off data already stored, while renaming a C++ member touches just the pointer.
 * Some records nest others described here, such as a draft entry holding a draft and its
 * publication state.
 */
#pragma once
// The JSON forms of the gallery client's records, described once for the
// codec: the account files and folder mappings, the command arguments, the
// saved draft and its publication state (which the draft store reads from its
// files with the same descriptors), and the answers of the gallery commands.
#include "zs/core/json_codec.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/gallery_records.hpp"

namespace zs::json {

// The tokens, expiry and scope must be present for a session to decode. A file lacking is_device,
// refresh_request_id or updated_at_unix is still readable, so those three must not become req
// without thought for sessions already on disk.
ZS_JSON_RECORD(StoredSession, false,
               req("access_token", &S::access_token), req("refresh_token", &S::refresh_token),
               req("expires_at_unix", &S::expires_at_unix), req("scope", &S::scope),
               dflt("is_device", &S::is_device), opt("refresh_request_id", &S::refresh_request_id),
               dflt("updated_at_unix", &S::updated_at_unix));

// All three values are req, because an id without its secret is no usable identity; a partial
// record fails as a whole and is not half filled.
ZS_JSON_RECORD(DeviceIdentity, false,
               req("device_id", &S::device_id), req("device_secret", &S::device_secret),
               req("created_at_unix", &S::created_at_unix));

// Tied to a gallery by gallery_id; client_draft_id may be missing, so code reading it must cope
// with an entry that names no draft.
ZS_JSON_RECORD(SavedGalleryPassword, false,
               req("gallery_id", &S::gallery_id), opt("client_draft_id", &S::client_draft_id),
               req("password", &S::password), req("updated_at_unix", &S::updated_at_unix));

// Each member has a second, snake_case spelling: {"folder_key": "x"} and {"folderKey": "x"} both
// fill folderKey. Keep the pairs together when adding a member, or mappings written in the other
// spelling lose it.
ZS_JSON_RECORD(FolderGalleryMapping, false,
               req("folderKey", &S::folderKey).also("folder_key"),
               req("galleryId", &S::galleryId).also("gallery_id"),
               req("galleryTitle", &S::galleryTitle).also("gallery_title"),
               opt("shareUrl", &S::shareUrl).also("share_url"),
               req("updatedAtUnix", &S::updatedAtUnix).also("updated_at_unix"));

// clientDraftId is opt because choose_client_draft_id makes a new id when none or no canonical
// UUID is given. The credit amount is req while its days and first-only flag are opt, so a request
// without print credit still has to state an amount.
ZS_JSON_RECORD(GalleryUploadRequest, true,
               opt("clientDraftId", &S::clientDraftId),
               opt("targetGalleryId", &S::targetGalleryId),
               opt("sourceFolder", &S::sourceFolder),
               req("photoPaths", &S::photoPaths),
               opt("coverPhotoPath", &S::coverPhotoPath),
               req("recommendedPhotoPaths", &S::recommendedPhotoPaths),
               req("title", &S::title),
               req("clientName", &S::clientName),
               opt("authorName", &S::authorName),
               opt("description", &S::description),
               req("locale", &S::locale),
               req("category", &S::category),
               req("accessMode", &S::accessMode),
               opt("password", &S::password),
               opt("markupBasisPoints", &S::markupBasisPoints),
               opt("roundToNine", &S::roundToNine),
               opt("productPrices", &S::productPrices),
               req("printCreditMinor", &S::printCreditMinor),
               opt("printCreditDays", &S::printCreditDays),
               opt("printCreditFirstOnly", &S::printCreditFirstOnly),
               opt("recipientEmail", &S::recipientEmail),
               opt("quickGallery", &S::quickGallery),
               opt("autoMarketingEnabled", &S::autoMarketingEnabled),
               req("useDeviceSession", &S::useDeviceSession));

// Even recipientEmail, though opt here, takes a place in the array form, because the
// specialisation below asks for all fields: twelve entries, twelve values. Adding or removing an
// entry changes the length that array must have.
ZS_JSON_RECORD(CuratedOfferRequest, true,
               req("galleryId", &S::galleryId),
               req("assetIds", &S::assetIds),
               req("sizeLabel", &S::sizeLabel),
               req("frameColor", &S::frameColor),
               req("creditMinor", &S::creditMinor),
               req("creditDays", &S::creditDays),
               req("preset", &S::preset),
               req("locale", &S::locale),
               req("customSubject", &S::customSubject),
               req("customMessage", &S::customMessage),
               req("sendEmail", &S::sendEmail),
               opt("recipientEmail", &S::recipientEmail));
// Its array form holds all twelve values.
template <>
inline constexpr bool array_needs_all_fields<CuratedOfferRequest> = true;

// Mirrors the upload request but has no password entry, so a gallery password is not written into
// draft.json and must come from elsewhere when a draft is reopened. Only clientDraftId and
// photoPaths are req: a draft without a title or client name still loads. A new entry should be
// opt or dflt, since a draft that fails to decode is treated as a broken folder and can be swept
// away.
ZS_JSON_RECORD(SavedGalleryDraft, true,
               dflt("version", &S::version),
               req("clientDraftId", &S::clientDraftId),
               opt("targetGalleryId", &S::targetGalleryId),
               opt("sourceFolder", &S::sourceFolder),
               req("photoPaths", &S::photoPaths),
               opt("coverPhotoPath", &S::coverPhotoPath),
               dflt("recommendedPhotoPaths", &S::recommendedPhotoPaths),
               dflt("title", &S::title),
               dflt("clientName", &S::clientName),
               opt("authorName", &S::authorName),
               opt("description", &S::description),
               dflt("locale", &S::locale),
               dflt("category", &S::category),
               dflt("accessMode", &S::accessMode),
               opt("markupBasisPoints", &S::markupBasisPoints),
               opt("roundToNine", &S::roundToNine),
               opt("productPrices", &S::productPrices),
               dflt("printCreditMinor", &S::printCreditMinor),
               opt("printCreditDays", &S::printCreditDays),
               opt("printCreditFirstOnly", &S::printCreditFirstOnly),
               opt("recipientEmail", &S::recipientEmail),
               opt("quickGallery", &S::quickGallery),
               opt("autoMarketingEnabled", &S::autoMarketingEnabled),
               dflt("useDeviceSession", &S::useDeviceSession),
               dflt("updatedEpochSecs", &S::updatedEpochSecs));

// Only clientDraftId is req, so a state saved early in an upload, before any gallery or archive id
// exists, loads again. Previews and originals keep separate ids, hashes and uploaded flags,
// letting one be finished while the other is pending. published decides whether the draft is still
// listed and whether the sweep removes it, and updatedEpochSecs is stamped on saving.
ZS_JSON_RECORD(SavedPublicationState, true,
               req("clientDraftId", &S::clientDraftId),
               opt("galleryId", &S::galleryId),
               opt("etag", &S::etag),
               dflt("stage", &S::stage),
               opt("previewsClientArchiveId", &S::previewsClientArchiveId),
               opt("previewsUploadObjectId", &S::previewsUploadObjectId),
               opt("previewsArchiveSha256", &S::previewsArchiveSha256),
               dflt("previewsUploaded", &S::previewsUploaded),
               opt("originalsClientArchiveId", &S::originalsClientArchiveId),
               opt("originalsUploadObjectId", &S::originalsUploadObjectId),
               opt("originalsArchiveSha256", &S::originalsArchiveSha256),
               dflt("originalsUploaded", &S::originalsUploaded),
               dflt("assetIdsByClient", &S::assetIdsByClient),
               dflt("published", &S::published),
               opt("shareUrl", &S::shareUrl),
               dflt("updatedEpochSecs", &S::updatedEpochSecs));

// publication is opt because a draft folder holds publication.json only once an upload has saved
// it.
ZS_JSON_RECORD(SavedDraftEntry, false, req("draft", &S::draft),
               opt("publication", &S::publication));

// The signed-out status goes through this form too, so the req members need a value even without a
// profile; userId, email and partnerApplicationStatus may be absent. rawProfile carries the
// service's body along, including one that is not an object.
ZS_JSON_RECORD(GalleryAccountStatus, false,
               req("signedIn", &S::signedIn),
               req("isDeviceSession", &S::isDeviceSession),
               req("isPartner", &S::isPartner),
               opt("userId", &S::userId),
               req("displayName", &S::displayName),
               opt("email", &S::email),
               req("accountKind", &S::accountKind),
               opt("partnerApplicationStatus", &S::partnerApplicationStatus),
               req("salesEnabled", &S::salesEnabled),
               req("payoutsReady", &S::payoutsReady),
               req("termsAccepted", &S::termsAccepted),
               req("requiredTermsVersion", &S::requiredTermsVersion),
               req("termsUrl", &S::termsUrl),
               req("privacyUrl", &S::privacyUrl),
               req("applyUrl", &S::applyUrl),
               req("defaultMarkupBp", &S::defaultMarkupBp),
               req("directSalesOpportunity", &S::directSalesOpportunity),
               req("capabilities", &S::capabilities),
               req("rawProfile", &S::rawProfile));

// password may be filled from the passwords remembered on this PC when the service gives none, so
// its presence does not show that the service sent it.
ZS_JSON_RECORD(GallerySummary, false,
               req("id", &S::id), req("title", &S::title), req("clientName", &S::clientName),
               req("status", &S::status), opt("shareUrl", &S::shareUrl),
               req("accessMode", &S::accessMode), opt("password", &S::password),
               opt("expiresAt", &S::expiresAt), opt("publishedAt", &S::publishedAt),
               req("photoCount", &S::photoCount), opt("locale", &S::locale),
               req("printSalesEnabled", &S::printSalesEnabled));

// clientDraftId is req, so the caller learns the id even when the upload chose it, and can pass it
// back to continue the same draft.
ZS_JSON_RECORD(GalleryUploadResult, false,
               req("galleryId", &S::galleryId), req("clientDraftId", &S::clientDraftId),
               req("shareUrl", &S::shareUrl), opt("expiresAt", &S::expiresAt),
               req("accessMode", &S::accessMode), opt("password", &S::password),
               req("uploadedCount", &S::uploadedCount),
               req("skippedDuplicates", &S::skippedDuplicates), req("appended", &S::appended),
               req("assetIdsByPath", &S::assetIdsByPath), opt("etag", &S::etag));

// Described separately because the order draft result below embeds it whole.
ZS_JSON_RECORD(PortalTicket, false, req("url", &S::url), req("code", &S::code),
               req("destination", &S::destination));
// portalTicket is req, so a result without a ticket does not decode.
ZS_JSON_RECORD(OrderDraftResult, false, req("draftId", &S::draftId),
               req("photoCount", &S::photoCount), req("portalTicket", &S::portalTicket));

// Units differ between members: matCm is in centimetres and paperBorderMm in millimetres, so a 5
// mm border equals 0.5 cm when the two are added up.
ZS_JSON_RECORD(FramedCatalogEntry, false,
               req("sizeKey", &S::sizeKey), req("tier", &S::tier), req("tierKey", &S::tierKey),
               req("ratio", &S::ratio), req("outerLongCm", &S::outerLongCm),
               req("outerShortCm", &S::outerShortCm), req("matCm", &S::matCm),
               req("paperBorderMm", &S::paperBorderMm),
               req("defaultBaseEur", &S::defaultBaseEur),
               req("defaultRetailEur", &S::defaultRetailEur));

}  // namespace zs::json
