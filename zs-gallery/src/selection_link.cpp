#include "zs/gallery/selection_link.hpp"

#include <algorithm>

#include "zs/core/digest.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/url.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

constexpr size_t kTokenLength = 43;

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<SelectionLink, GalleryError> parse_selection_link(std::string_view link_text) {
  auto invalid = [] { return std::unexpected(GalleryError::message(std::string(kInvalidSelectionLinkText))); };
  auto url = parse_url(text::trim_unicode_space(link_text));
  if (!url) return invalid();
  const std::string www = "www." + std::string(kGalleryServiceHost);
  if (url->scheme != "https") return invalid();
  if (url->host.empty() || (url->host != kGalleryServiceHost && url->host != www)) return invalid();
  // Not even the default port may be written.
  if (!url->username.empty() || !url->password.empty() || url->port_written) return invalid();
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.starts_with("/g/") || !url->query) return invalid();
  // The 3 is the length of "/g/", so the path must have exactly 46 characters once trailing
  // slashes are gone.
  if (path.size() != 3 + kTokenLength) return invalid();
  std::string_view token = path.substr(3);
  if (!std::all_of(token.begin(), token.end(), is_token_char)) return invalid();
  const std::string& query = *url->query;
  // Ten is the length of "fav=asset_", the shorter prefix; "set=favset_" has eleven characters.
  if (query.size() < 10 || query.size() > 2000) return invalid();
  if (!query.starts_with("fav=asset_") && !(query.size() > 10 && query.starts_with("set=favset_"))) return invalid();
  return SelectionLink{sha256_hex_bytes(token), query};
}

std::string selection_request_path(const SelectionLink& link) {
  // The reference includes its own key, so "fav=asset_x" travels as the single encoded value
  // ref=fav%3Dasset_x.
  return "/galleries/selection?" + form_urlencode({{"gallery_hash", link.gallery_hash}, {"ref", link.reference}});
}

}  // namespace zs
