/*
 * Decides which URLs the client may use. The service origin comes from the environment or a
 * built-in default, and API addresses are built on it; upload and portal URLs are parsed and held
 * against rules that depend on whether the origin is loopback. Failures come back as
 * UploadUrlError values, most of them InvalidUrl with a text saying which rule was broken. Locale
 * texts and single path segments are checked here as well, before they become part of a request.
 */
#include "zs/gallery/origin.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "zs/win32/text.hpp"

namespace zs {

namespace {

UploadUrlError invalid(std::string message) { return {UploadUrlErrorKind::InvalidUrl, std::move(message)}; }

std::expected<Url, UploadUrlError> parse_or_invalid(std::string_view text) {
  auto u = parse_url(text);
  if (!u) return std::unexpected(invalid(std::move(u.error())));
  return std::move(*u);
}

std::string origin_failure_text() {
  return fmt::format("gallery origin must be https://{} or http://127.0.0.1:<1024..=65535>", kGalleryServiceHost);
}

}  // namespace

// Text for messages. payload holds the reason or the host for the two kinds that show it. The
// return after the switch serves values outside the enum.
std::string UploadUrlError::to_string() const {
  switch (kind) {
    case UploadUrlErrorKind::InvalidUrl: return "invalid URL: " + payload;
    case UploadUrlErrorKind::InsecureUploadScheme: return "R2 upload URL must use HTTPS in production";
    case UploadUrlErrorKind::DisallowedUploadHost:
      return fmt::format("R2 upload host '{}' is not in the server-provided allowlist", payload);
    case UploadUrlErrorKind::InvalidIdempotencyKey: return "invalid Idempotency-Key format";
  }
  return payload;
}

// Form for logs: the {:?} format puts the payload in quotes and escapes control characters, so it
// stays on one line.
std::string UploadUrlError::debug_string() const {
  switch (kind) {
    case UploadUrlErrorKind::InvalidUrl: return fmt::format("InvalidUrl({:?})", payload);
    case UploadUrlErrorKind::InsecureUploadScheme: return "InsecureUploadScheme";
    case UploadUrlErrorKind::DisallowedUploadHost: return fmt::format("DisallowedUploadHost({:?})", payload);
    case UploadUrlErrorKind::InvalidIdempotencyKey: return "InvalidIdempotencyKey";
  }
  return payload;
}

// Accepts the service host and its www name only; other subdomains do not match. The comparison is
// exact, so the host has to be in lower case.
bool is_gallery_web_host(std::string_view host) {
  return host == kGalleryServiceHost || host == fmt::format("www.{}", kGalleryServiceHost);
}

std::string builtin_gallery_origin_text() { return fmt::format("https://{}/", kGalleryServiceHost); }

std::expected<GalleryOrigin, UploadUrlError> parse_gallery_origin(std::string_view text) {
  auto parsed = parse_or_invalid(text::trim_unicode_space(text));
  if (!parsed) return std::unexpected(parsed.error());
  const Url& u = *parsed;
  // An origin is only scheme, host and port. Anything more would be lost or misplaced when
  // gallery_api_url appends a path.
  if (!u.username.empty() || !u.password.empty() || u.query || u.fragment || u.path != "/")
    return std::unexpected(invalid("gallery origin must not contain userinfo, path, query, or fragment"));
  GalleryOrigin o;
  o.scheme = u.scheme;
  o.host = u.host;
  if (u.scheme == "https" && u.host == kGalleryServiceHost && !u.port) {
    o.url = u.href();
    return o;
  }
  if (u.scheme == "http" && u.host == kGalleryLoopbackHost && u.port && *u.port >= 1024) {
    o.port = *u.port;
    o.is_loopback = true;
    o.url = u.href();
    return o;
  }
  return std::unexpected(invalid(origin_failure_text()));
}

// The first variable with usable text decides. Unset, blank or non-UTF-8 values are passed over,
// and without any the built-in origin goes through the same parser.
std::expected<GalleryOrigin, UploadUrlError> gallery_origin_from_env() {
  for (const char* name : {"ZELNOR_SELECT_GALLERY_ORIGIN", "QUILLMAR_GALLERY_ORIGIN"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || !text::is_valid_utf8(v) || text::trim_unicode_space(v).empty()) continue;
    // A value that does not parse is returned as an error. Going on to the next name would hide a
    // typing mistake and contact another server than intended.
    return parse_gallery_origin(v);
  }
  return parse_gallery_origin(builtin_gallery_origin_text());
}

// Joins the origin and a path. "/uploads/x" and "uploads/x" both get the API prefix and give the
// same URL, while "/api/..." and "/oauth/..." are taken as complete paths.
std::expected<Url, UploadUrlError> gallery_api_url(const GalleryOrigin& origin, std::string_view path) {
  std::string_view base = origin.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string joined(base);
  if ((path.size() > 4 && path.starts_with("/api/")) || (path.size() > 6 && path.starts_with("/oauth/")))
    joined += path;
  else if (!path.empty() && path.front() == '/')
    joined += fmt::format("{}{}", kGalleryApiPrefix, path);
  else
    joined += fmt::format("{}/{}", kGalleryApiPrefix, path);
  return parse_or_invalid(joined);
}

bool same_gallery_origin(const Url& origin, const Url& url) {
  return origin.scheme == url.scheme && origin.host == url.host && origin.port_or_default() == url.port_or_default();
}

// An origin that does not parse matches nothing.
bool same_gallery_origin(const GalleryOrigin& origin, const Url& url) {
  auto o = parse_url(origin.url);
  return o && same_gallery_origin(*o, url);
}

// Checks an upload URL handed out by the server before file bytes go to it. A loopback origin
// relaxes scheme, port and path for local testing, but the host must be in the list in both cases.
std::expected<Url, UploadUrlError> validate_upload_url(const GalleryOrigin& origin, std::string_view text,
                                                      const std::vector<std::string>& allowed_hosts) {
  auto parsed = parse_or_invalid(text);
  if (!parsed) return parsed;
  const Url& u = *parsed;
  if (!u.username.empty() || !u.password.empty()) return std::unexpected(invalid("R2 upload URL must not contain userinfo"));
  if (u.fragment) return std::unexpected(invalid("R2 upload URL must not contain a fragment"));
  if (origin.is_loopback) {
    if (u.scheme != "https" && u.scheme != "http")
      return std::unexpected(UploadUrlError{UploadUrlErrorKind::InsecureUploadScheme, {}});
  } else {
    if (u.scheme != "https") return std::unexpected(UploadUrlError{UploadUrlErrorKind::InsecureUploadScheme, {}});
    if (u.port) return std::unexpected(invalid("R2 upload URL must use the default HTTPS port"));
    if (u.path.size() < kUploadPathPrefix.size() || !u.path.starts_with(kUploadPathPrefix))
      return std::unexpected(invalid(fmt::format("R2 upload URL path outside {}", kUploadPathPrefix)));
  }
  if (u.host.empty()) return std::unexpected(invalid("missing host"));
  // Whole host names are compared without regard to case, so a subdomain of a listed host needs
  // its own entry. With an empty list no URL passes.
  for (const auto& h : allowed_hosts)
    if (text::ascii_lower(h) == text::ascii_lower(u.host)) return parsed;
  return std::unexpected(UploadUrlError{UploadUrlErrorKind::DisallowedUploadHost, u.host});
}

// A portal URL may carry a query, unlike an origin. It must be https on a web host of the service
// without a port, or, with a loopback origin, lie on that same origin.
std::expected<Url, UploadUrlError> validate_portal_url(const GalleryOrigin& origin, std::string_view text) {
  auto parsed = parse_or_invalid(text);
  if (!parsed) return parsed;
  const Url& u = *parsed;
  if (!u.username.empty() || !u.password.empty() || u.fragment)
    return std::unexpected(invalid("portal URL must not contain userinfo or fragment"));
  if (u.scheme == "https" && is_gallery_web_host(u.host) && !u.port) return parsed;
  if (origin.is_loopback && same_gallery_origin(origin, u)) return parsed;
  return std::unexpected(invalid(fmt::format("portal URL is outside the {} allowlist", kGalleryServiceHost)));
}

// Exactly two ASCII letters remain valid after trimming and lowering: " EN " becomes "en", while
// "en-US" is refused.
std::expected<std::string, UploadUrlError> normalize_locale(std::string_view text) {
  std::string l = text::ascii_lower(text::trim_unicode_space(text));
  if (l.size() == 2 && l[0] >= 'a' && l[0] <= 'z' && l[1] >= 'a' && l[1] <= 'z') return l;
  return std::unexpected(invalid("invalid locale"));
}

// Allows 1 to 128 letters, digits, '-' and '_'. Without '/', '.', '?' or '%' a value stays one
// segment and needs no escaping. The error names the label and not the value.
std::expected<void, UploadUrlError> check_path_segment(std::string_view value, std::string_view label) {
  bool ok = !value.empty() && value.size() <= 128;
  for (char c : value)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!ok) return std::unexpected(invalid(fmt::format("invalid {} path segment", label)));
  return {};
}

}  // namespace zs
