/*
 * Holds plain value records that carry data between the gallery commands and the service and have
 * no behaviour beyond default values and comparison. A saved draft has nearly the same fields as
 * an upload request, and clientDraftId also appears in the publication state and the upload
 * result, so one draft can be followed through all of them. Absent optionals stay distinct from
 * empty text, zero and false. The records copy and own their strings and lists, so they need no
 * particular call order or locking of their own.
 */
#pragma once
// Records of the gallery commands: the three argument records, the saved
// draft and its publication state, and the answers of the gallery commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zs {

// These three texts initialise the matching members of SavedGalleryDraft, so changing one changes
// every draft built without an explicit value.
std::string_view default_draft_locale();    // "en"
std::string_view default_draft_category();  // "other"
std::string_view default_access_mode();     // "link"

// Unlike in SavedGalleryDraft, locale, category and accessMode start empty here, so a request
// built field by field does not pick up the defaults above. A field added here that must survive
// saving needs a counterpart in SavedGalleryDraft.
struct GalleryUploadRequest {
  std::optional<std::string> clientDraftId;
  std::optional<std::string> targetGalleryId;
  std::optional<std::string> sourceFolder;
  std::vector<std::string> photoPaths;
  std::optional<std::string> coverPhotoPath;
  std::vector<std::string> recommendedPhotoPaths;
  std::string title;
  std::string clientName;
  std::optional<std::string> authorName;
  std::optional<std::string> description;
  std::string locale;
  std::string category;
  std::string accessMode;
  std::optional<std::string> password;  // this request only; never saved with a draft
  // A basis point is a hundredth of a percent, so 2500 means 25 %. Absent differs from 0, which is
  // an explicit markup of nothing.
  std::optional<int64_t> markupBasisPoints;
  std::optional<bool> roundToNine;
  std::optional<std::map<std::string, int64_t>> productPrices;
  int64_t printCreditMinor = 0;
  std::optional<int64_t> printCreditDays;
  std::optional<bool> printCreditFirstOnly;
  std::optional<std::string> recipientEmail;
  std::optional<bool> quickGallery;
  std::optional<bool> autoMarketingEnabled;
  bool useDeviceSession = false;
};

struct CuratedOfferRequest {
  std::string galleryId;
  std::vector<std::string> assetIds;
  std::string sizeLabel;
  std::string frameColor;
  int64_t creditMinor = 0;
  int64_t creditDays = 0;
  std::string preset;
  std::string locale;
  std::string customSubject;
  std::string customMessage;
  bool sendEmail = false;
  std::optional<std::string> recipientEmail;
};

// clientDraftId is optional in the request but plain text here, so it must be filled in when a
// draft is built from a request without one.
struct SavedGalleryDraft {
  uint32_t version = 1;
  std::string clientDraftId;
  std::optional<std::string> targetGalleryId;
  std::optional<std::string> sourceFolder;
  std::vector<std::string> photoPaths;
  std::optional<std::string> coverPhotoPath;
  std::vector<std::string> recommendedPhotoPaths;
  std::string title;
  std::string clientName;
  std::optional<std::string> authorName;
  std::optional<std::string> description;
  // The braces are needed because std::string converts from a string_view only explicitly; the
  // text is copied into the draft.
  std::string locale{default_draft_locale()};
  std::string category{default_draft_category()};
  std::string accessMode{default_access_mode()};
  std::optional<int64_t> markupBasisPoints;
  std::optional<bool> roundToNine;
  std::optional<std::map<std::string, int64_t>> productPrices;
  int64_t printCreditMinor = 0;
  std::optional<int64_t> printCreditDays;
  std::optional<bool> printCreditFirstOnly;
  std::optional<std::string> recipientEmail;
  std::optional<bool> quickGallery;
  std::optional<bool> autoMarketingEnabled;
  bool useDeviceSession = false;
  uint64_t updatedEpochSecs = 0;
  // Compares every member, updatedEpochSecs included: two drafts with equal content saved at 100
  // and 101 are unequal. List order counts as well, while map entries compare in key order.
  bool operator==(const SavedGalleryDraft&) const = default;
};

// Tracks the previews and originals archives separately, each with its own ids, digest and
// uploaded flag, so one can be marked done while the other is not.
struct SavedPublicationState {
  std::string clientDraftId;
  std::optional<std::string> galleryId;
  std::optional<std::string> etag;
  std::string stage;
  std::optional<std::string> previewsClientArchiveId;
  std::optional<std::string> previewsUploadObjectId;
  std::optional<std::string> previewsArchiveSha256;
  bool previewsUploaded = false;
  std::optional<std::string> originalsClientArchiveId;
  std::optional<std::string> originalsUploadObjectId;
  std::optional<std::string> originalsArchiveSha256;
  bool originalsUploaded = false;
  std::map<std::string, std::string> assetIdsByClient;
  bool published = false;
  std::optional<std::string> shareUrl;
  uint64_t updatedEpochSecs = 0;
  bool operator==(const SavedPublicationState&) const = default;
};

// An absent publication means the draft has no publication state, which is distinct from a state
// whose published is false.
struct SavedDraftEntry {
  SavedGalleryDraft draft;
  std::optional<SavedPublicationState> publication;
};

struct GalleryAccountStatus {
  bool signedIn = false;
  bool isDeviceSession = false;
  bool isPartner = false;
  std::optional<std::string> userId;
  std::string displayName;
  std::optional<std::string> email;
  std::string accountKind;
  std::optional<std::string> partnerApplicationStatus;
  bool salesEnabled = false;
  bool payoutsReady = false;
  bool termsAccepted = false;
  std::string requiredTermsVersion;
  std::string termsUrl;
  std::string privacyUrl;
  std::string applyUrl;
  int64_t defaultMarkupBp = 0;
  nlohmann::json directSalesOpportunity;  // any value, null for none
  // Like the member above, this and rawProfile start as JSON null, not as an empty object, so
  // check the type before looking up a member.
  nlohmann::json capabilities;
  nlohmann::json rawProfile;
};

struct GallerySummary {
  std::string id;
  std::string title;
  std::string clientName;
  std::string status;
  std::optional<std::string> shareUrl;
  std::string accessMode;
  std::optional<std::string> password;
  std::optional<std::string> expiresAt;
  std::optional<std::string> publishedAt;
  uint64_t photoCount = 0;
  std::optional<std::string> locale;
  bool printSalesEnabled = false;
};

struct GalleryUploadResult {
  std::string galleryId;
  std::string clientDraftId;
  std::string shareUrl;
  std::optional<std::string> expiresAt;
  std::string accessMode;
  std::optional<std::string> password;
  uint64_t uploadedCount = 0;
  uint64_t skippedDuplicates = 0;
  bool appended = false;
  std::map<std::string, std::string> assetIdsByPath;
  std::optional<std::string> etag;
};

// read_portal_ticket requires url and code to be texts, and portal_handoff checks both again
// before the portal window uses them.
struct PortalTicket {
  std::string url;
  std::string code;
  std::string destination;
};

struct OrderDraftResult {
  std::string draftId;
  uint64_t photoCount = 0;
  PortalTicket portalTicket;
};

// Units differ between members: a matCm of 0.5 equals a paperBorderMm of 5, so convert before
// adding them.
struct FramedCatalogEntry {
  std::string sizeKey;
  std::string tier;
  std::string tierKey;
  std::string ratio;
  uint32_t outerLongCm = 0;
  uint32_t outerShortCm = 0;
  float matCm = 0;
  uint32_t paperBorderMm = 0;
  int64_t defaultBaseEur = 0;
  int64_t defaultRetailEur = 0;
};

struct FolderGalleryMapping {
  std::string folderKey;
  std::string galleryId;
  std::string galleryTitle;
  std::optional<std::string> shareUrl;
  // Signed, unlike the updatedEpochSecs members; comparing the two directly would turn a negative
  // value into a huge one.
  int64_t updatedAtUnix = 0;
};

}  // namespace zs
