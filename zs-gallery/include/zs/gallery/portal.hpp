#pragma once
// Hand-offs to the service's web portal: POST "/me/portal-session" for one
// destination answers a portal URL and a code that the portal window posts to it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"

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

}  // namespace zs
