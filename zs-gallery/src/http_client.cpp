/*
 * Sends JSON requests to the gallery API and turns each outcome into a GalleryResponse or a
 * GalleryError. send_gallery_request resolves the URL, checks the method and header values,
 * chooses an idempotency key and the body, then runs the exchange in a retry loop. Transport
 * failures and retryable statuses are repeated only for GET or keyed requests; redirects are
 * refused. The parsing helpers accept malformed server text and answer with null or fallback
 * values instead of throwing.
 */
#include "zs/gallery/http_client.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "http_transport.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

bool sends_body_by_default(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// The characters HTTP permits in a method name; spaces and line breaks are out, so a method cannot
// spill into the rest of the request line.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_idempotency_key(std::string_view key) {
  if (key.size() < 16 || key.size() > 128) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Paths whose calls carry no key of their own: each is safe to repeat or must not be.
bool gets_own_key(std::string_view method, const Url& url) {
  if (!sends_body_by_default(method) || !url.path.starts_with(kGalleryApiPrefix)) return false;
  for (std::string_view end : {"/device-sessions", "/me/portal-session", "/me/accept-terms", "/me/claim-device-galleries"})
    if (url.path.ends_with(end)) return false;
  return true;
}

bool is_retryable(uint16_t status) { return status >= 500 || status == 429 || status == 408; }

// Whether a JSON text nests deeper than `limit` arrays and objects (strings skipped).
bool nests_deeper_than(std::string_view text, int limit) {
  // A plain scan that runs before the parser builds anything. Brackets are not matched by kind,
  // since the parser rejects malformed text later. With limit 2, "[[1]]" passes and "[[[" returns
  // true at the third bracket.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so \" does not end the string and brackets
      // behind it are not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool is_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::expected<std::shared_ptr<GalleryHttpClient>, GalleryError> build_gallery_http_client(
    GalleryOrigin origin, std::filesystem::path diagnostics_path) {
  // The transport reads `origin`, so it has to be made before `origin` is moved into the client.
  auto transport = make_http_transport(origin);
  if (!transport) return std::unexpected(GalleryError::network(transport.error()));
  auto client = std::make_shared<GalleryHttpClient>();
  client->origin = std::move(origin);
  client->diagnostics_path = std::move(diagnostics_path);
  client->http = std::move(*transport);
  return client;
}

std::string new_idempotency_key() { return random_uuid_v4_simple(); }

// Tab and printable ASCII only. CR and LF are refused, so a value cannot start another header
// line; an empty value passes.
bool is_sendable_header_value(std::string_view value) {
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

std::optional<std::string> visible_header_value(std::string_view value) {
  if (!is_sendable_header_value(value)) return std::nullopt;
  return std::string(value);
}

// Strips the surrounding quotes: "\"abc\"" becomes "abc". A value with unprintable characters
// gives nullopt, while one made of quotes alone gives an empty string.
std::optional<std::string> part_etag(std::string_view value) {
  if (!is_sendable_header_value(value)) return std::nullopt;
  std::string_view v = text::trim_unicode_space(value);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

// Reads only a whole number of seconds. The HTTP date form gives nullopt, and send_gallery_request
// then falls back to its own delay.
std::optional<uint64_t> parse_retry_after(std::string_view value) {
  std::string_view v = text::trim_unicode_space(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks before multiplying that n * 10 + d still fits in 64 bits; a larger number counts as
    // unreadable instead of wrapping round.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

namespace {
template <class J>
J parse_body_as(std::string_view bytes) {
  std::string text = bytes_to_string_lossy(bytes);
  // Too deep and invalid both give JSON null, so callers cannot tell them from a body that is
  // literally "null".
  if (nests_deeper_than(text, kResponseJsonMaxDepth)) return nullptr;
  auto j = J::parse(text, nullptr, false);
  if (j.is_discarded()) return nullptr;
  return j;
}
}  // namespace

nlohmann::json parse_body_json(std::string_view bytes) { return parse_body_as<nlohmann::json>(bytes); }

// Parses the kept raw text again because nlohmann::json sorts object keys, while ordered_json
// keeps the order the server sent.
nlohmann::ordered_json ordered_response_body(const GalleryResponse& response) {
  if (is_blank(response.text)) return nlohmann::ordered_json::object();
  return parse_body_as<nlohmann::ordered_json>(response.text);
}

ApiErrorFields parse_api_error_body(uint16_t status, std::string_view body) {
  ApiErrorFields f;
  f.status = status;
  std::string text = bytes_to_string_lossy(body);
  // Starting out discarded sends a too deeply nested body down the same path as one that is not
  // JSON: code "HTTP_502" for status 502.
  nlohmann::json j(nlohmann::json::value_t::discarded);
  if (!nests_deeper_than(text, kResponseJsonMaxDepth)) j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    f.code = fmt::format("HTTP_{}", status);
    f.message = fmt::format("Server returned HTTP {}", status);
    return f;
  }
  if (!j.is_object()) {
    f.code = f.message = "HTTP_ERROR";
    return f;
  }
  auto str = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it != o.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  std::optional<std::string> code, message;
  // The nested error object is tried first, then a plain "error" string, then top-level fields.
  // {"error":"invalid_grant","error_description":"expired"} gives code "invalid_grant" and message
  // "expired".
  auto err = j.find("error");
  if (err != j.end() && err->is_object()) {
    code = str(*err, "code");
    message = str(*err, "message");
  }
  if (!code && err != j.end() && err->is_string()) code = err->get<std::string>();
  if (!code) code = str(j, "code");
  if (!message) message = str(j, "message");
  if (!message) message = str(j, "error_description");
  f.code = code.value_or("HTTP_ERROR");
  // With no message found, the code stands in for it, so the message is never missing.
  f.message = message.value_or(f.code);
  return f;
}

std::expected<GalleryResponse, GalleryError> send_gallery_request(
    GalleryHttpClient& client, std::string_view method, std::string_view path,
    const std::optional<std::string>& bearer_token, const std::optional<nlohmann::json>& body,
    const std::optional<std::string>& if_match, const std::optional<std::string>& idempotency_key) {
  auto url = gallery_api_url(client.origin, path);
  if (!url) return std::unexpected(GalleryError::from_security(url.error()));
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char))
    return std::unexpected(GalleryError::message("invalid HTTP method"));

  // Chosen once, before the loop, so every retry of this call carries the same key and the server
  // can recognise a repeat.
  std::optional<std::string> key;
  if (idempotency_key) {
    if (!valid_idempotency_key(*idempotency_key))
      return std::unexpected(GalleryError::from_security({UploadUrlErrorKind::InvalidIdempotencyKey, {}}));
    key = *idempotency_key;
  } else if (gets_own_key(method, *url)) {
    key = new_idempotency_key();
  }

  std::vector<std::string> headers;
  headers.push_back("Accept: application/json");
  headers.push_back(fmt::format("User-Agent: {}", kGalleryUserAgent));
  // For a URL of another origin the token is left out without an error.
  if (bearer_token && same_gallery_origin(client.origin, *url)) {
    if (!is_sendable_header_value(*bearer_token)) return std::unexpected(GalleryError::message("failed to parse header value"));
    headers.push_back("Authorization: Bearer " + *bearer_token);
  }
  if (if_match) {
    // Left out silently, the change would go through unconditionally: refused instead.
    if (!is_sendable_header_value(*if_match)) return std::unexpected(GalleryError::message("failed to parse header value"));
    headers.push_back("If-Match: " + *if_match);
  }
  if (key) headers.push_back("Idempotency-Key: " + *key);

  std::optional<std::string> body_text;
  if (body) {
    // dump() throws when a string in the body is not valid UTF-8.
    try {
      body_text = body->dump();
    } catch (const std::exception& e) {
      return std::unexpected(GalleryError::json(e.what()));
    }
  } else if (sends_body_by_default(method)) {
    // Without a body, these methods still send an empty JSON object.
    body_text = "{}";
  }
  if (body_text) headers.push_back("Content-Type: application/json");

  HttpExchange ex;
  ex.method = method;
  ex.url = url->href();
  ex.headers = std::move(headers);
  // Only a view: `body_text` must stay alive and unchanged until the last attempt is done.
  if (body_text) ex.body = std::span(reinterpret_cast<const uint8_t*>(body_text->data()), body_text->size());

  // A repeated write could take effect twice, so without a key any method other than GET is tried
  // once.
  const int attempts = (method == "GET" || key) ? 3 : 1;
  for (int attempt = 1;; ++attempt) {
    HttpOutcome r = perform_exchange(client.http, ex);
    const bool last = attempt >= attempts;
    switch (r.kind) {
      case HttpOutcome::Kind::Transport:
        record_request_diagnostic(client, method, *url, std::nullopt, "NETWORK_ERROR", r.elapsed_ms);
        // Otherwise the wait is 500 ms after the first failure and 1000 ms after the second; the
        // third failure is returned.
        if (last) return std::unexpected(GalleryError::network(r.error));
        (void)sleep_cancellable(std::chrono::milliseconds(500 * attempt), nullptr);
        continue;
      case HttpOutcome::Kind::BodyFailed:
        // Leaves the switch, not the loop: a redirect is reported as such below even when its body
        // could not be read.
        if (r.status >= 300 && r.status <= 399) break;
        return std::unexpected(GalleryError::network("failed reading response body: " + r.error));
      case HttpOutcome::Kind::TooLarge:
        if (r.status >= 300 && r.status <= 399) break;
        return std::unexpected(GalleryError::message(
            fmt::format("Server response exceeded {} MiB safety limit.", kResponseBodyLimit >> 20)));
      case HttpOutcome::Kind::Answered: break;
    }
    if (r.status >= 300 && r.status <= 399) {
      record_request_diagnostic(client, method, *url, r.status, "REDIRECT_REJECTED", r.elapsed_ms);
      return std::unexpected(GalleryError::redirect_rejected(r.status));
    }
    std::optional<std::string> etag = r.etag ? visible_header_value(*r.etag) : std::nullopt;
    std::optional<uint64_t> retry_after = r.retry_after ? parse_retry_after(*r.retry_after) : std::nullopt;
    if (is_retryable(r.status) && !last) {
      record_request_diagnostic(client, method, *url, r.status, fmt::format("RETRY_{}", r.status), r.elapsed_ms);
      // Without a usable Retry-After the waits are 2 s and 4 s. The clamp turns a server's 0 into
      // 1 s and 120 into 30 s.
      uint64_t secs = retry_after ? *retry_after : 2ull * static_cast<uint64_t>(attempt);
      secs = std::clamp<uint64_t>(secs, 1, 30);
      (void)sleep_cancellable(std::chrono::seconds(secs), nullptr);
      continue;
    }
    if (r.status >= 200 && r.status <= 299) {
      record_request_diagnostic(client, method, *url, r.status, std::nullopt, r.elapsed_ms);
      GalleryResponse resp;
      resp.etag = std::move(etag);
      resp.status = r.status;
      // Parse first, move after: the next line takes the bytes out of `r.body`. A blank body, as
      // with 204, becomes an empty object.
      resp.body = is_blank(r.body) ? nlohmann::json::object() : parse_body_json(r.body);
      resp.text = std::move(r.body);
      return resp;
    }
    // A retryable status on the last attempt also ends here, with its own code and message.
    ApiErrorFields f = parse_api_error_body(r.status, r.body);
    // Must come before the return, which moves `f.code` away.
    record_request_diagnostic(client, method, *url, r.status, f.code, r.elapsed_ms);
    return std::unexpected(GalleryError::api(r.status, std::move(f.code), std::move(f.message)));
  }
}

}  // namespace zs
