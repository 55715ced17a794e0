#pragma once
// The gallery service client: one shared HTTPS client (libcurl, one easy handle
// per thread over a shared connection and TLS-session cache), the JSON request
// with its headers, idempotency keys, retries and 4 MiB answer limit, and the
// records built from the service's answers. Every function blocks its thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/origin.hpp"

namespace zs {

inline constexpr size_t kResponseBodyLimit = 4194304;  // 4 MiB
inline constexpr int kResponseJsonMaxDepth = 128;

struct HttpTransport;  // the libcurl side, private to the client

struct GalleryHttpClient {
  GalleryOrigin origin;
  // "upload-diagnostics.json" in the gallery connection folder; empty: nothing is recorded.
  std::filesystem::path diagnostics_path;
  std::mutex diagnostics_lock;  // one diagnostics update at a time; never held across a request
  std::shared_ptr<HttpTransport> http;
};

// Fails with Network when the HTTP library cannot be set up.
std::expected<std::shared_ptr<GalleryHttpClient>, GalleryError> build_gallery_http_client(
    GalleryOrigin origin, std::filesystem::path diagnostics_path);

// One JSON call to the service. `path` is taken as gallery_api_url takes it.
std::expected<GalleryResponse, GalleryError> send_gallery_request(
    GalleryHttpClient& client, std::string_view method, std::string_view path,
    const std::optional<std::string>& bearer_token, const std::optional<nlohmann::json>& body,
    const std::optional<std::string>& if_match, const std::optional<std::string>& idempotency_key);

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_idempotency_key();

struct ApiErrorFields {
  uint16_t status = 0;
  std::string code;
  std::string message;
};
ApiErrorFields parse_api_error_body(uint16_t status, std::string_view body);

// Header readers: Retry-After as whole seconds (an HTTP date counts as absent);
// a header value of visible ASCII and tabs, else absent.
std::optional<uint64_t> parse_retry_after(std::string_view value);
std::optional<std::string> visible_header_value(std::string_view value);
// An ETag as a part upload keeps it: trimmed, then every leading and trailing '"' stripped.
std::optional<std::string> part_etag(std::string_view value);
// An answer's body as JSON: invalid UTF-8 replaced, nesting deeper than 128
// levels or text that does not parse gives null.
nlohmann::json parse_body_json(std::string_view text);
// A successful answer's body read as parse_body_json reads it, its members in
// the service's own order (a blank body is an empty object): what a command
// passes on unchanged.
nlohmann::ordered_json ordered_response_body(const GalleryResponse& response);
// Whether a header value may be sent: visible ASCII (0x20..0x7E) and tabs only.
bool is_sendable_header_value(std::string_view value);

// The account side of the client (its files live in `folder`).
struct GalleryConnection {
  std::filesystem::path folder;
  std::shared_ptr<GalleryHttpClient> client;
  std::atomic<uint8_t> state{0};
  // Serialises token refreshes and every other write of the session files in
  // this process; always taken before "session.lock", which other processes share.
  std::mutex refresh_lock;
};
struct GalleryContext {
  std::shared_ptr<GalleryHttpClient> client;
  std::shared_ptr<GalleryConnection> connection;
};

}  // namespace zs
