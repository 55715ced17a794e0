#include "zs/gallery/portal.hpp"

#include <algorithm>

#include "answer_json.hpp"

namespace zs {

namespace {

using nlohmann::json;

bool is_published_gallery_id(const json* v) {
  if (!v || !v->is_string()) return false;
  const std::string& s = v->get_ref<const std::string&>();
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

}  // namespace zs
