/*
 * Builds request paths and JSON bodies for gallery calls, turns list answers into summaries and
 * stores drafts under a checked id. Listing is a loop run by the caller: gallery_list_path makes
 * the path for a page, read_gallery_list_page appends its galleries and returns the cursor for the
 * next path. The request builders only return values and send nothing themselves.
 */
#include "zs/gallery/gallery_calls.hpp"

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/gallery_ids.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/gallery/url.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

using nlohmann::json;

// The form encoding of one value alone (no "name=").
std::string form_value(std::string_view value) {
  // An empty name encodes as "=value", so dropping the first character leaves just the value.
  std::string pair = form_urlencode({{"", std::string(value)}});
  return pair.substr(1);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

GallerySummary summary_of(const json& item, std::string id, const std::map<std::string, std::string>& passwords) {
  // A JSON null that stands in for a missing publication or access_policy, so the lookups below
  // need no branches of their own.
  static const json kNone;
  const json* publication = answer::member(item, "publication");
  const json& pub = publication ? *publication : kNone;
  const json* policy = answer::member(item, "access_policy");
  const json& access = policy ? *policy : kNone;
  GallerySummary s;
  s.title = answer::text(item, "title").value_or("");
  s.clientName = answer::text(item, "client_name").value_or("");
  s.status = answer::text(item, "status").value_or("draft");
  s.shareUrl = answer::text(pub, "share_url");
  s.accessMode = answer::text(access, "mode").value_or("link");
  s.password = answer::text(access, "password");
  // A password in the answer wins; the caller's map, keyed by gallery id, is asked only when the
  // answer has none.
  if (!s.password)
    if (auto it = passwords.find(id); it != passwords.end()) s.password = it->second;
  s.expiresAt = answer::text(pub, "expires_at");
  s.publishedAt = answer::text(pub, "published_at");
  const json* assets = answer::member(item, "ordered_asset_ids");
  s.photoCount = assets && assets->is_array() ? assets->size() : 0;
  s.locale = answer::text(item, "locale");
  // The item's own flag; earlier answers carried it in the publication.
  s.printSalesEnabled = answer::boolean(item, "print_sales_enabled")
                            .or_else([&] { return answer::boolean(pub, "print_sales_enabled"); })
                            .value_or(true);
  // Moved last, because the password lookup above still needs the id.
  s.id = std::move(id);
  return s;
}

}  // namespace

std::string gallery_list_path(const std::optional<std::string>& cursor) {
  std::string path = "/galleries?limit=100";
  if (cursor) path += "&cursor=" + form_value(*cursor);
  return path;
}

// The caller passes the same seen and out for each page, so a gallery repeated on a later page is
// added only once. Items without a usable id are skipped. Returns nullopt when there is no further
// page.
std::optional<std::string> read_gallery_list_page(const json& page, const std::map<std::string, std::string>& passwords,
                                                  std::set<std::string>& seen, std::vector<GallerySummary>& out) {
  if (const json* items = answer::member(page, "items"); items && items->is_array()) {
    for (const auto& item : *items) {
      auto id = answer::text(item, "id");
      if (!id || id->empty() || seen.contains(*id)) continue;
      seen.insert(*id);
      out.push_back(summary_of(item, *id, passwords));
    }
  }
  auto next = answer::text(page, "next_cursor");
  // An empty cursor also ends the listing; passing it on would request another page with a blank
  // cursor.
  if (!next || next->empty()) return std::nullopt;
  return next;
}

json invitation_body(std::string_view recipient_email, bool test_only) {
  json body = {{"recipient_email", std::string(text::trim_unicode_space(recipient_email))}};
  if (test_only) body["test_only"] = true;
  return body;
}

// The inputs are treated differently: a country that isn't two ASCII letters is silently left out,
// a blank locale likewise, but a locale that can't be normalised fails the call. Country "de" with
// a markup of 1500 gives "/galleries/sales-preview?country=DE&markup_basis_points=1500".
std::expected<std::string, GalleryError> sales_preview_path(const std::optional<std::string>& country,
                                                            const std::optional<std::string>& locale,
                                                            const std::optional<int64_t>& markup_basis_points) {
  std::vector<std::string> params;
  if (country && country->size() == 2 && is_ascii_letter((*country)[0]) && is_ascii_letter((*country)[1]))
    params.push_back("country=" + text::ascii_upper(*country));
  if (locale && !text::trim_unicode_space(*locale).empty()) {
    auto normalised = normalize_locale(*locale);
    if (!normalised) return std::unexpected(GalleryError::from_security(normalised.error()));
    params.push_back("locale=" + *normalised);
  }
  if (markup_basis_points) params.push_back(fmt::format("markup_basis_points={}", *markup_basis_points));
  std::string path = "/galleries/sales-preview";
  // The first parameter follows "?" and the later ones "&"; with none, the path stays bare.
  for (size_t i = 0; i < params.size(); ++i) path += (i ? "&" : "?") + params[i];
  return path;
}

json curated_offer_body(const CuratedOfferRequest& r) {
  json body = {{"size_label", r.sizeLabel},
               {"frame_color", r.frameColor},
               {"preset", r.preset},
               {"locale", r.locale},
               {"custom_subject", r.customSubject},
               {"custom_message", r.customMessage},
               {"send_email", r.sendEmail},
               {"glass_type", "standard"},
               {"credit_minor", r.creditMinor},
               {"credit_days", r.creditDays < 1 ? int64_t{1} : r.creditDays},
               {"first_purchase_only", true},
               {"include_gallery_link", true}};
  if (!r.assetIds.empty()) body["asset_ids"] = r.assetIds;
  if (r.recipientEmail) {
    std::string_view email = text::trim_unicode_space(*r.recipientEmail);
    if (!email.empty()) body["recipient_email"] = std::string(email);
  }
  return body;
}

// Returns the id the draft was really stored under. It differs from the one passed in when that
// was not a canonical UUID, so callers must go on with the returned one.
std::expected<std::string, GalleryError> store_gallery_draft(const GalleryContext& context, SavedGalleryDraft draft) {
  if (!is_canonical_uuid(text::trim_unicode_space(draft.clientDraftId))) draft.clientDraftId = random_uuid_v4();
  // Checked before saving, and for generated ids too, so a rejected id stops here as a Security
  // error.
  if (auto ok = check_path_segment(draft.clientDraftId, "client_draft_id"); !ok)
    return std::unexpected(GalleryError::from_security(ok.error()));
  draft.updatedEpochSecs = 0;
  // Without a connection the folder is an empty path, and save_gallery_draft decides what comes of
  // it.
  const std::filesystem::path folder = context.connection ? context.connection->folder : std::filesystem::path();
  if (auto saved = save_gallery_draft(folder, draft); !saved) return std::unexpected(GalleryError::from_io(saved.error()));
  return draft.clientDraftId;
}

}  // namespace zs
