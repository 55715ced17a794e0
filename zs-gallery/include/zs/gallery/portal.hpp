#pragma once
// Hand-offs to the service's web portal: POST "/me/portal-session" for one
// destination answers a portal URL and a code that the portal window posts to
// it; the portal window's title, and the rule that keeps its view on the
// service's web hosts and hands checkout and mail links to the desktop.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/origin.hpp"

namespace zs {

inline constexpr std::string_view kOfferStudioText =
    "Offer Studio requires a published gallery_id (gallery_<32 hex chars>). Open a gallery from My Galleries first.";

// Only "partner" and "galleries" may go out under a device session.
bool portal_device_allowed(std::string_view destination);
// The parameters' members with `destination` set to the destination; for
// "offer_studio" a `gallery_id` of "gallery_" and 32 lower-case hex digits is required.
std::expected<nlohmann::json, GalleryError> portal_request_body(std::string_view destination,
                                                                const std::optional<nlohmann::json>& parameters);
// "url" must be a text ("Missing portal handoff URL"), then "code" ("Missing portal handoff code").
std::expected<PortalTicket, GalleryError> read_portal_ticket(const nlohmann::json& body, std::string_view destination);
// POST "/me/portal-session" for `destination`; nothing is sent when the body is refused.
std::expected<PortalTicket, GalleryError> open_portal_session(GalleryContext& ctx, std::string_view destination,
                                                              const std::optional<nlohmann::json>& parameters);

// The portal window's title for a destination without a title of its own.
std::string portal_title(std::string_view destination);

// What the portal window's view sends: the ticket's URL as parsed and
// serialised, and the form body "code=<form-encoded code>".
struct PortalHandoff {
  std::string url;
  std::string body;
};
// The URL must pass validate_portal_url; the code is 1 to 512 bytes of
// printable ASCII without space ("invalid URL: invalid portal handoff code").
std::expected<PortalHandoff, UploadUrlError> portal_handoff(const GalleryOrigin& origin, const PortalTicket& ticket);

// The allow-list of the portal's view: "about:blank", https on a web host with
// neither port nor user information, or, with a loopback origin, that origin.
bool is_gallery_navigation_allowed(std::string_view url, const GalleryOrigin& origin);
// A mailto URL whose query parameters are all to, cc, bcc, subject or body
// (ASCII case-insensitive): no parameter that makes a mail program attach files.
bool is_portal_mail_url(std::string_view url);

enum class PortalNavigationKind { allow, refuse, open_outside };
struct PortalNavigation {
  PortalNavigationKind kind = PortalNavigationKind::refuse;
  std::string open_url;  // for open_outside: the URL the desktop gets
};
// A navigation of the portal's view: a checkout page (https on kCheckoutHost,
// no port or user information) or a mail link passing is_portal_mail_url goes
// to the desktop and the view stays; anything else proceeds only when allowed.
PortalNavigation check_portal_navigation(std::string_view url, const GalleryOrigin& origin);

}  // namespace zs
