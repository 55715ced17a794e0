/*
 * Builds the account status shown to the user, either a fixed one for nobody signed in or one read
 * from the service's profile answer. Profile members are read leniently, so a missing or mistyped
 * one takes a default instead of failing the whole status. Both builders start from the same web
 * addresses and default markup.
 */
#include "zs/gallery/account_status.hpp"

#include "answer_json.hpp"
#include "zs/gallery/origin.hpp"

namespace zs {

namespace {

using nlohmann::json;

// In basis points, hundredths of a percent, so 10000 is a markup of 100 percent.
constexpr int64_t kDefaultMarkupBp = 10000;

void set_web_urls(GalleryAccountStatus& s) {
  const std::string web = gallery_web_address();
  s.termsUrl = web + "/en/terms-of-use/";
  s.privacyUrl = web + "/en/privacy-policy/";
  s.applyUrl = web + "/en/#apply";
}

}  // namespace

std::string gallery_web_address() { return "https://www." + std::string(kGalleryServiceHost); }

GalleryAccountStatus signed_out_account_status() {
  GalleryAccountStatus s;
  s.accountKind = "signed_out";
  s.salesEnabled = true;
  s.requiredTermsVersion = kRequiredTermsVersion;
  set_web_urls(s);
  s.defaultMarkupBp = kDefaultMarkupBp;
  s.capabilities = json{{"publish_galleries", true},
                        {"partner_order", false},
                        {"configure_prices", false},
                        {"first_print_gift", false},
                        {"featured_print_offers", false}};
  s.rawProfile = nullptr;
  return s;
}

GalleryAccountStatus account_status_from_profile(const json& me) {
  GalleryAccountStatus s;
  // An answer without a kind counts as a photographer, and therefore as signed in below.
  s.accountKind = answer::text(me, "account_kind").value_or("photographer");
  s.isDeviceSession = s.accountKind == kDeviceAccountKind;
  s.signedIn = !s.isDeviceSession;
  s.isPartner = answer::boolean(me, "is_partner").value_or(false);
  s.userId = answer::text(me, "user_id");
  s.displayName = answer::text(me, "display_name").value_or("");
  s.email = answer::text(me, "email");
  s.partnerApplicationStatus = answer::text(me, "partner_application_status");
  s.salesEnabled = answer::boolean(me, "sales_enabled").value_or(true);
  s.termsAccepted = answer::boolean(me, "terms_accepted").value_or(false);
  s.requiredTermsVersion = answer::text(me, "required_terms_version").value_or(std::string(kRequiredTermsVersion));
  // Set first so that the profile's own addresses, where present, replace them one by one.
  set_web_urls(s);
  if (auto t = answer::text(me, "terms_url")) s.termsUrl = *t;
  if (auto t = answer::text(me, "privacy_url")) s.privacyUrl = *t;
  if (auto t = answer::text(me, "apply_url")) s.applyUrl = *t;
  const json* markup = answer::member(me, "default_markup_basis_points");
  // A member that isn't an integer, such as 12.5, also falls back to the default.
  s.defaultMarkupBp = markup ? answer::as_i64(*markup).value_or(kDefaultMarkupBp) : kDefaultMarkupBp;
  const json* direct = answer::member(me, "direct_sales_opportunity");
  s.directSalesOpportunity = direct ? *direct : json(nullptr);
  const json* caps = answer::member(me, "capabilities");
  s.capabilities = caps ? *caps : json::object();
  // Capabilities of another type than object are kept as they came, but payouts then reads as
  // false.
  s.payoutsReady = caps ? answer::boolean(*caps, "payouts").value_or(false) : false;
  s.rawProfile = me;
  return s;
}

}  // namespace zs
