/*
 * Prepares requests for portal pages, reads the ticket that comes back and decides which addresses
 * may be visited. portal_request_body names the destination, read_portal_ticket takes URL and code
 * from the answer, and portal_handoff checks both before they are used. check_portal_navigation
 * then sorts an address into opening outside, allowing or a default result.
 */
#include "zs/gallery/portal.hpp"

#include <algorithm>

#include "answer_json.hpp"
#include "zs/gallery/url.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

using nlohmann::json;

bool is_published_gallery_id(const json* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
  // The 8-character prefix and 32 lowercase hex digits make 40; with the size checked first,
  // begin() + 8 can't pass the end.
  if (s.size() != 40 || !s.starts_with("gallery_")) return false;
  return std::all_of(s.begin() + 8, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool portal_device_allowed(std::string_view destination) {
  return destination == "partner" || destination == "galleries";
}

std::expected<json, GalleryError> portal_request_body(std::string_view destination,
                                                      const std::optional<json>& parameters) {
  json body = json::object();
  // Parameters that aren't an object count as none. The destination is written last, so one inside
  // the parameters can't replace the argument.
  if (parameters && parameters->is_object()) body = *parameters;
  if (destination == "offer_studio" && !is_published_gallery_id(answer::member(body, "gallery_id")))
    return std::unexpected(GalleryError::message(std::string(kOfferStudioText)));
  body["destination"] = std::string(destination);
  return body;
}

std::expected<PortalTicket, GalleryError> read_portal_ticket(const json& body, std::string_view destination) {
  auto url = answer::text(body, "url");
  if (!url) return std::unexpected(GalleryError::message("Missing portal handoff URL"));
  auto code = answer::text(body, "code");
  if (!code) return std::unexpected(GalleryError::message("Missing portal handoff code"));
  return PortalTicket{std::move(*url), std::move(*code), std::string(destination)};
}

std::string portal_title(std::string_view destination) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"galleries", "My Galleries"},      {"prices", "Print Prices"},          {"orders", "Orders"},
      {"payouts", "Payouts & Earnings"},  {"earnings", "Payouts & Earnings"},  {"partner", "Apply as Partner"},
      {"account", "Account"},             {"brand", "Studio Brand"},           {"offer_studio", "Offer Studio"},
      {"create_order", "Order Framed Print"},
  };
  for (const auto& [d, title] : kTitles)
    if (d == destination) return "Zelnor Dorazer \u2014 " + std::string(title);
  return "Zelnor Dorazer";
}

std::expected<PortalHandoff, UploadUrlError> portal_handoff(const GalleryOrigin& origin, const PortalTicket& ticket) {
  auto url = validate_portal_url(origin, ticket.url);
  if (!url) return std::unexpected(std::move(url).error());
  const std::string& code = ticket.code;
  // 0x21 to 0x7E is ASCII without the space and control characters. An empty code passes all_of,
  // which is why it has its own test below.
  bool printable = std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
  if (code.empty() || code.size() > 512 || !printable)
    return std::unexpected(UploadUrlError{UploadUrlErrorKind::InvalidUrl, "invalid portal handoff code"});
  // The code travels in the form-encoded body and isn't added to the URL.
  return PortalHandoff{url->href(), form_urlencode({{"code", code}})};
}

bool is_gallery_navigation_allowed(std::string_view url, const GalleryOrigin& origin) {
  if (url == "about:blank") return true;
  auto u = parse_url(url);
  if (!u || !u->username.empty() || !u->password.empty()) return false;
  // Gallery hosts need https and no explicit port; otherwise the address must match the configured
  // origin, and that origin must be loopback.
  if (u->scheme == "https" && is_gallery_web_host(u->host) && !u->port) return true;
  return origin.is_loopback && same_gallery_origin(origin, *u);
}

bool is_portal_mail_url(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  // URL schemes ignore case, so "MAILTO:" matches as well.
  if (url.size() < kScheme.size() || text::ascii_lower(url.substr(0, kScheme.size())) != kScheme) return false;
  size_t q = url.find('?');
  if (q == std::string_view::npos) return true;
  // Everything after the first "?" counts, a "#" too: a mail program may read
  // parameters there.
  for (const auto& [key, value] : parse_form_urlencoded(url.substr(q + 1))) {
    std::string k = text::ascii_lower(key);
    // One unlisted key refuses the whole URL: "mailto:a@b?subject=Hi&Attach=x" fails on attach.
    if (k != "to" && k != "cc" && k != "bcc" && k != "subject" && k != "body") return false;
  }
  return true;
}

// Checkout and mail links are tested before the gallery rule, as both are to open outside.
// Checkout is passed on as the parsed href, a mail link as the text that came in.
PortalNavigation check_portal_navigation(std::string_view url, const GalleryOrigin& origin) {
  if (auto u = parse_url(url);
      u && u->scheme == "https" && u->host == kCheckoutHost && !u->port && u->username.empty() && u->password.empty())
    return {PortalNavigationKind::open_outside, u->href()};
  if (is_portal_mail_url(url)) return {PortalNavigationKind::open_outside, std::string(url)};
  if (is_gallery_navigation_allowed(url, origin)) return {PortalNavigationKind::allow, {}};
  return {};
}

}  // namespace zs
