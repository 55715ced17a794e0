#pragma once
// Client selection links: "https://<web host>/g/<43-character token>?fav=asset_..."
// (or "?set=favset_..."). The token never leaves this code; the service is
// asked by its SHA-256.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"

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

}  // namespace zs
