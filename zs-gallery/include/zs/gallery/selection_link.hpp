#pragma once
// Client selection links: "https://<web host>/g/<43-character token>?fav=asset_..."
// (or "?set=favset_..."). The token never leaves this code; the service is
// asked by its SHA-256.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

inline constexpr std::string_view kInvalidSelectionLinkText = "Invalid Zelnor Dorazer selection link";

struct SelectionLink {
  std::string gallery_hash;  // SHA-256 of the token, 64 lower-case hex digits
  std::string reference;     // the link's query, as the URL parser gives it
};

// White space around the text is dropped; every failure is the one Message
// "Invalid Zelnor Dorazer selection link".
std::expected<SelectionLink, GalleryError> parse_selection_link(std::string_view text);
// "/galleries/selection?gallery_hash=...&ref=..." (form-encoded).
std::string selection_request_path(const SelectionLink& link);
// GET the selection a pasted link names; an unusable link fails unsent.
std::expected<nlohmann::json, GalleryError> resolve_selection_link(GalleryContext& ctx, std::string_view link_text);

}  // namespace zs
