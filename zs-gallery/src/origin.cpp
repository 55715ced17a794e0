#include "zs/gallery/origin.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "zs/win32/text.hpp"

namespace zs {

namespace {

// Unicode White_Space at either end (UTF-8).
size_t space_len_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : kMulti)
    if (s.substr(i, m.size()) == m) return m.size();
  if (s.size() - i >= 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
    return 3;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    size_t n = space_len_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    bool cut = false;
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_len_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

UploadUrlError invalid(std::string message) { return {UploadUrlErrorKind::InvalidUrl, std::move(message)}; }

struct ParsedUrl {
  std::string scheme, user, host;
  bool has_password = false, has_query = false, has_fragment = false;
  std::optional<uint32_t> port;
  std::string path;
};

// Absolute hierarchical URLs of the special schemes http and https; enough of
// the URL Standard for an origin: lower-cased scheme and host, default port dropped.
std::expected<ParsedUrl, UploadUrlError> parse_url(std::string_view text) {
  ParsedUrl u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(invalid("relative URL without a base"));
  u.scheme = lower_ascii(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(u.scheme[0])) ||
      !std::all_of(u.scheme.begin(), u.scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::unexpected(invalid("relative URL without a base"));
  std::string_view rest = text.substr(colon + 1);
  if (u.scheme != "http" && u.scheme != "https") return std::unexpected(invalid("unsupported URL scheme"));
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    size_t pc = info.find(':');
    u.user = std::string(info.substr(0, pc));
    u.has_password = pc != std::string_view::npos;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(invalid("invalid IPv6 address"));
    std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(invalid("invalid port number"));
      authority = after;
    } else {
      authority = {};
    }
  } else if (size_t pc = host.rfind(':'); pc != std::string_view::npos) {
    authority = host.substr(pc);
    host = host.substr(0, pc);
  } else {
    authority = {};
  }
  if (!authority.empty()) {
    std::string_view digits = authority.substr(1);
    if (!digits.empty()) {
      uint64_t v = 0;
      for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected(invalid("invalid port number"));
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 65535) return std::unexpected(invalid("invalid port number"));
      }
      u.port = static_cast<uint32_t>(v);
    }
  }
  if (host.empty()) return std::unexpected(invalid("empty host"));
  for (char c : host)
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '^' || c == '|' || static_cast<unsigned char>(c) < 0x21)
      return std::unexpected(invalid("invalid domain character"));
  u.host = lower_ascii(host);
  if (u.port && ((u.scheme == "http" && *u.port == 80) || (u.scheme == "https" && *u.port == 443))) u.port.reset();
  size_t q = tail.find('?'), h = tail.find('#');
  u.has_fragment = h != std::string_view::npos;
  u.has_query = q != std::string_view::npos && (h == std::string_view::npos || q < h);
  u.path = std::string(tail.substr(0, std::min(q, h)));
  if (u.path.empty()) u.path = "/";
  return u;
}

std::string origin_failure_text() {
  return fmt::format("gallery origin must be https://{} or http://127.0.0.1:<1024..=65535>", kGalleryServiceHost);
}

}  // namespace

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

std::string builtin_gallery_origin_text() { return fmt::format("https://{}/", kGalleryServiceHost); }

std::expected<GalleryOrigin, UploadUrlError> parse_gallery_origin(std::string_view text) {
  auto parsed = parse_url(trim_unicode(text));
  if (!parsed) return std::unexpected(parsed.error());
  const ParsedUrl& u = *parsed;
  if (!u.user.empty() || u.has_password || u.has_query || u.has_fragment || u.path != "/")
    return std::unexpected(invalid("gallery origin must not contain userinfo, path, query, or fragment"));
  GalleryOrigin o;
  o.scheme = u.scheme;
  o.host = u.host;
  if (u.scheme == "https" && u.host == kGalleryServiceHost && !u.port) {
    o.url = fmt::format("https://{}/", u.host);
    return o;
  }
  if (u.scheme == "http" && u.host == kGalleryLoopbackHost && u.port && *u.port >= 1024) {
    o.port = static_cast<uint16_t>(*u.port);
    o.is_loopback = true;
    o.url = fmt::format("http://{}:{}/", u.host, *u.port);
    return o;
  }
  return std::unexpected(invalid(origin_failure_text()));
}

std::expected<GalleryOrigin, UploadUrlError> gallery_origin_from_env() {
  for (const char* name : {"ZELNOR_SELECT_GALLERY_ORIGIN", "QUILLMAR_GALLERY_ORIGIN"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || !text::is_valid_utf8(v) || trim_unicode(v).empty()) continue;
    return parse_gallery_origin(v);
  }
  return parse_gallery_origin(builtin_gallery_origin_text());
}

}  // namespace zs
