#pragma once
// fake-gallery: the scripted stand-in for the gallery service in tests. A real
// HTTP/1.1 server on 127.0.0.1 (and, given a certificate, an HTTPS one beside
// it) that logs every request with its headers in wire order, answers from
// rules first (status, headers, body after a delay or once a file exists
// ("holdUntil"), raw bytes, a close before the head, after n bytes of the
// answer's body ("afterBodyBytes") or after n bytes of the request's body
// ("afterRequestBytes")), then from its built-in routes: OAuth with PKCE, bearer checks, capabilities, storage parts checked against Content-MD5,
// chunks checked against x-upload-offset, multipart sessions of storage
// objects (open, confirmed parts, signing, parts stored, complete, delete),
// and galleries: drafts made by POST /galleries, asset and archive
// registration, access policy, update, processing, publish and the append
// routes, each change under a new ETag that the next change must send as
// If-Match. An assembled archive is checked against its manifest and the
// registrations; a mismatch shows as rejected in processing, which is ready
// after "processingPolls" pending answers once everything is stored. The web
// portal: tickets from "/me/portal-session" (refused for an order draft it does
// not know or whose photos are not all complete, and for Offer Studio on one of
// its galleries that is not published; the body's "page_query" becomes
// the hand-off URL's query) for "/portal/handoff", which takes the form POST
// of the code, sets a cookie and serves a page of a known picture that
// reports to "/portal/probe" and runs the navigations its query names.
// Asset deletion from a draft, and DELETE /gallery-drafts/{id}, which marks the
// draft's galleries "deleted". The account's galleries: GET /galleries (pages
// of at most 100, newest first, no password), DELETE /galleries/{id} ("deleting")
// and its POST .../cleanup ("deleted"); on a published gallery curated offers
// (their keys, types, frame colours and assets checked; a photographer session
// only), invitations and the published originals' digests. GET /me answers the
// scenario's "account" merged over a plain profile. A rule's "object"
// ("previews", "originals" or "preview") matches the part PUTs of that kind of
// storage object. POST /__fake/capabilities replaces the capabilities; GET
// /__fake/state lists the galleries with their assets, archives, access policy
// and offers, and the part PUTs; GET /__fake/objects/{id}/bytes answers a
// stored object's bytes.
// Storage part bodies are digested as they are read and kept only as a
// session's part, so a PUT of any size to another storage path costs no memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zs::fake {

struct Options {
  uint16_t port = 0;  // 0: any free port
  // {"rules": [...], "tokens": {"TOKEN": {"expiresAt": SECS}}, "capabilities": {...}}
  nlohmann::json scenario = nlohmann::json::object();
  std::filesystem::path log_path;  // one JSON line a request; empty: kept in memory only
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls;  // certificate chain, key
};

class FakeGallery {
 public:
  static std::expected<std::unique_ptr<FakeGallery>, std::string> start(Options options);
  ~FakeGallery();
  FakeGallery(const FakeGallery&) = delete;
  FakeGallery& operator=(const FakeGallery&) = delete;

  uint16_t port() const;
  std::optional<uint16_t> tls_port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"
  // The line the command-line tool prints: origin, uploadHost, and tlsOrigin with TLS.
  nlohmann::ordered_json announcement() const;

  // Rules are tried in order before the built-in routes; `rules` is one rule or an array.
  void add_rules(const nlohmann::json& rules);
  void seed_token(const std::string& token, int64_t expires_at_secs);
  // Storage objects for multipart uploads: {"ID": {"byteSize": N, "partSizeBytes": P,
  // "partCount": C, "status": "complete"}} (all but byteSize optional).
  void add_upload_objects(const nlohmann::json& objects);
  // {"status", "sha256", "byteSize"} of an object, null when unknown; the
  // SHA-256 of the assembled parts is taken on the first ask after completion.
  nlohmann::json object_state(const std::string& id) const;
  // {"parts": [{"uploadId", "part", "bytes", "alreadyConfirmed", "tls"}], "maxConcurrentPuts",
  //  "stalledPuts" (part PUTs left unread by "stallPartPuts")}.
  nlohmann::json part_log() const;
  // Order drafts: {"DRAFT_ID": {"photos": [{"uploadId", "sha256", "byteSize",
  // "receivedBytes", "complete"}]}}. New drafts answer `chunk_size_bytes` bytes
  // (262144 unless set; also POST /__fake/order-chunk-size with a number).
  nlohmann::json order_drafts() const;
  void set_order_chunk_size(uint64_t bytes);
  // The requests so far, as logged.
  std::vector<nlohmann::ordered_json> requests() const;

  struct State;

 private:
  explicit FakeGallery(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// A test CA ("ca.pem", "ca-key.pem") and a certificate ("cert.pem", "key.pem")
// for `host`, "www." + host and IP 127.0.0.1, signed by it.
std::expected<void, std::string> make_certs(const std::filesystem::path& dir, std::string_view host);

}  // namespace zs::fake
