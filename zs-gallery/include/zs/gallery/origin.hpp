#pragma once
// Which gallery service origin is in force (the built-in one, or an override
// from the environment limited to the service's own HTTPS origin or a loopback
// origin on 127.0.0.1), and the address rules every request, upload, portal
// page and path segment passes first. Pure functions over parsed URLs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/url.hpp"

namespace zs {

inline constexpr std::string_view kGalleryServiceHost = "zelnor.example";
// The payment provider's checkout pages, which the portal hands to the browser.
inline constexpr std::string_view kCheckoutHost = "checkout.payments.example";
inline constexpr std::string_view kGalleryLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kGalleryUserAgent = "ZelnorSelect/1.8.5 (Linux x86_64)";
inline constexpr std::string_view kGalleryApiPrefix = "/api/v2";
inline constexpr std::string_view kUploadPathPrefix = "/zelnor-gallery-prod/g/";

struct GalleryOrigin {
  std::string url;    // "scheme://host[:port]/"
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;  // explicit, non-default port
  bool is_loopback = false;
};

enum class UploadUrlErrorKind { InvalidUrl, InsecureUploadScheme, DisallowedUploadHost, InvalidIdempotencyKey };

struct UploadUrlError {
  UploadUrlErrorKind kind = UploadUrlErrorKind::InvalidUrl;
  std::string payload;  // message of InvalidUrl, host of DisallowedUploadHost
  std::string to_string() const;
  std::string debug_string() const;  // "InvalidUrl(\"...\")", "InsecureUploadScheme", ...
};

// The service's web hosts: kGalleryServiceHost and its "www." subdomain, exactly.
bool is_gallery_web_host(std::string_view host);

// "https://zelnor.example/".
std::string builtin_gallery_origin_text();

std::expected<GalleryOrigin, UploadUrlError> parse_gallery_origin(std::string_view text);

// ZELNOR_SELECT_GALLERY_ORIGIN, else QUILLMAR_GALLERY_ORIGIN (each only when set,
// valid UTF-8 and not blank), else the built-in origin. A rejected first
// variable is returned as the error without looking at the second.
std::expected<GalleryOrigin, UploadUrlError> gallery_origin_from_env();

// The origin joined with an API path: "/api/..." and "/oauth/..." as they stand,
// any other path under "/api/v2".
std::expected<Url, UploadUrlError> gallery_api_url(const GalleryOrigin& origin, std::string_view path);
// Same scheme, host and port (explicit or the scheme's default): whether a
// bearer token may travel to `url`.
bool same_gallery_origin(const Url& origin, const Url& url);
bool same_gallery_origin(const GalleryOrigin& origin, const Url& url);
// A presigned storage URL the service handed out, checked against its upload hosts.
std::expected<Url, UploadUrlError> validate_upload_url(const GalleryOrigin& origin, std::string_view text,
                                                      const std::vector<std::string>& allowed_hosts);
// A page the portal window or the browser may open.
std::expected<Url, UploadUrlError> validate_portal_url(const GalleryOrigin& origin, std::string_view text);
// Two lower-case ASCII letters.
std::expected<std::string, UploadUrlError> normalize_locale(std::string_view text);
// 1 to 128 ASCII letters, digits, "-" and "_"; `label` names the value in the message.
std::expected<void, UploadUrlError> check_path_segment(std::string_view value, std::string_view label);

}  // namespace zs
