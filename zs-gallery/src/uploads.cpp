/*
 * Uploads file data by HTTP PUT, either as parts to storage URLs or as chunks to the gallery's
 * API, with up to three attempts each. Both put_r2_part forms only attach their body and leave
 * checks, retries and diagnostics to put_part; put_upload_chunk has its own loop because it needs
 * the response body. Both loops wait through sleep_cancellable, which lets the shared cancel flag
 * break off a pause. Redirects are refused in both, and the last attempt's failure is returned as
 * the error.
 */
#include "zs/gallery/uploads.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http_transport.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

// Server errors, rate limiting and request timeouts may pass with time; other 4xx answers are
// final.
bool is_retryable(uint16_t status) { return status >= 500 || status == 429 || status == 408; }

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Holds the waits, in milliseconds, that sleep_cancellable notes instead of sleeping when the
// sleep seam is set to record. Appending and taking both hold the lock.
struct RecordedWaits {
  std::mutex lock;
  std::vector<uint64_t> waits;
};
RecordedWaits& recorded() {
  static RecordedWaits r;
  return r;
}

// A Retry-After that parses wins over the fallback, and either is held to 1 to 30 seconds: 120
// becomes 30 and 0 becomes 1.
std::chrono::milliseconds retry_wait(const HttpOutcome& r, uint64_t fallback_secs) {
  std::optional<uint64_t> after = r.retry_after ? parse_retry_after(*r.retry_after) : std::nullopt;
  return std::chrono::seconds(std::clamp<uint64_t>(after.value_or(fallback_secs), 1, 30));
}

}  // namespace

// A null flag means that the wait cannot be cancelled. The flag is read before anything else, so
// even a recorded or zero-length wait reports a cancellation.
std::expected<void, GalleryError> sleep_cancellable(std::chrono::milliseconds duration, const std::atomic<bool>* cancel) {
  if (cancelled(cancel)) return std::unexpected(GalleryError::cancelled());
  if (seams::test_value("sleep") == "record") {
    std::lock_guard lock(recorded().lock);
    recorded().waits.push_back(static_cast<uint64_t>(duration.count()));
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    // Short slices let a raised flag end the wait soon; the last is cut to the time left, so 120
    // ms is slept as about 50, 50 and 20.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    if (cancelled(cancel)) return std::unexpected(GalleryError::cancelled());
  }
}

// Leaves the list empty, so each call returns only the waits recorded since the one before.
std::vector<uint64_t> take_recorded_waits() {
  std::lock_guard lock(recorded().lock);
  return std::exchange(recorded().waits, {});
}

namespace {

// The PUT of one part whose body `fill` sets, with its retries.
template <class Fill>
std::expected<std::optional<std::string>, GalleryError> put_part(GalleryHttpClient& client, std::string_view upload_url,
                                                                 const std::vector<std::string>& allowed_hosts,
                                                                 std::string_view content_md5, uint64_t length,
                                                                 const std::atomic<bool>* cancel, Fill fill) {
  auto url = validate_upload_url(client.origin, upload_url, allowed_hosts);
  if (!url) return std::unexpected(GalleryError::from_security(url.error()));
  if (!is_sendable_header_value(content_md5)) return std::unexpected(GalleryError::message("failed to parse header value"));
  // Built once and sent up to three times, so the body that fill refers to must stay alive and
  // unchanged until the return. length must equal that body's size, as it is announced in
  // Content-Length.
  HttpExchange ex;
  ex.method = "PUT";
  ex.url = url->href();
  ex.headers = {fmt::format("User-Agent: {}", kGalleryUserAgent), fmt::format("Content-Length: {}", length),
                fmt::format("Content-MD5: {}", content_md5)};
  fill(ex);
  ex.keep_body = false;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (cancelled(cancel)) return std::unexpected(GalleryError::cancelled());
    HttpOutcome r = perform_exchange(client.http, ex);
    // Cancellation and a failed read end the part without a retry, so both are tested before the
    // transport branch.
    if (r.cancelled) return std::unexpected(GalleryError::cancelled());
    if (r.read_error) return std::unexpected(GalleryError::from_io(*r.read_error));
    if (r.kind == HttpOutcome::Kind::Transport) {
      record_request_diagnostic(client, "PUT", *url, std::nullopt, "R2_NETWORK_ERROR", r.elapsed_ms);
      if (attempt == 3) return std::unexpected(GalleryError::network(r.error));
      // Waits 600 ms after the first failure and 1200 ms after the second.
      if (auto w = sleep_cancellable(std::chrono::milliseconds(600 * attempt), cancel); !w)
        return std::unexpected(w.error());
      continue;
    }
    // The body is never read: a failure while draining it changes nothing.
    if (r.status >= 300 && r.status <= 399) {
      // Following the redirect would send the part to an address that validate_upload_url has not
      // checked, so this fails even on the first attempt.
      record_request_diagnostic(client, "PUT", *url, r.status, "R2_REDIRECT_REJECTED", r.elapsed_ms);
      return std::unexpected(GalleryError::redirect_rejected(r.status));
    }
    std::optional<std::string> etag = r.etag ? part_etag(*r.etag) : std::nullopt;
    // On the third attempt a retryable status falls through to the error below. Without a usable
    // Retry-After the two waits are 2 and 4 seconds.
    if (is_retryable(r.status) && attempt < 3) {
      record_request_diagnostic(client, "PUT", *url, r.status, fmt::format("R2_RETRY_{}", r.status), r.elapsed_ms);
      if (auto w = sleep_cancellable(retry_wait(r, 2ull * static_cast<uint64_t>(attempt)), cancel); !w)
        return std::unexpected(w.error());
      continue;
    }
    if (r.status >= 200 && r.status <= 299) {
      record_request_diagnostic(client, "PUT", *url, r.status, std::nullopt, r.elapsed_ms);
      // A success without a usable ETag is still a success and returns an empty optional, which
      // the caller has to handle.
      return etag;
    }
    std::string code = fmt::format("R2_HTTP_{}", r.status);
    record_request_diagnostic(client, "PUT", *url, r.status, code, r.elapsed_ms);
    return std::unexpected(
        GalleryError::api(r.status, std::move(code), fmt::format("Storage upload failed with HTTP {}", r.status)));
  }
  return std::unexpected(GalleryError::cancelled());  // not reached: the third attempt always returns
}

}  // namespace

std::expected<std::optional<std::string>, GalleryError> put_r2_part(
    GalleryHttpClient& client, std::string_view upload_url, const std::vector<std::string>& allowed_hosts,
    std::string_view content_md5, std::span<const uint8_t> bytes, const std::atomic<bool>* cancel) {
  // Here the flag is read between attempts and during waits; the file form below also hands it to
  // the exchange.
  return put_part(client, upload_url, allowed_hosts, content_md5, bytes.size(), cancel, [&](HttpExchange& ex) {
    ex.body = bytes;
    ex.stream_body = true;
  });
}

std::expected<std::optional<std::string>, GalleryError> put_r2_part(
    GalleryHttpClient& client, std::string_view upload_url, const std::vector<std::string>& allowed_hosts,
    std::string_view content_md5, const FileHandle& file, uint64_t offset, uint64_t length,
    const std::atomic<bool>* cancel) {
  return put_part(client, upload_url, allowed_hosts, content_md5, length, cancel, [&](HttpExchange& ex) {
    // The exchange holds a pointer to the handle, so the file must stay open until the last
    // attempt is over. Each attempt uses the same offset and length.
    ex.file_body = HttpExchange::FileRange{&file, offset, length};
    ex.cancel = cancel;
  });
}

// Each retry sends the same bytes with the same x-upload-offset, so the server may see one chunk
// more than once. On success the response is returned both parsed and as text.
std::expected<GalleryResponse, GalleryError> put_upload_chunk(GalleryHttpClient& client, std::string_view path,
                                                              std::string_view bearer_token, uint64_t offset,
                                                              std::span<const uint8_t> bytes,
                                                              const std::atomic<bool>* cancel) {
  auto url = gallery_api_url(client.origin, path);
  if (!url) return std::unexpected(GalleryError::from_security(url.error()));
  HttpExchange ex;
  ex.method = "PUT";
  ex.url = url->href();
  ex.headers = {"Accept: application/json", "Content-Type: application/octet-stream",
                fmt::format("Content-Length: {}", bytes.size()), fmt::format("x-upload-offset: {}", offset),
                fmt::format("User-Agent: {}", kGalleryUserAgent)};
  // The token goes only to the client's own origin; a URL elsewhere is requested without it.
  if (same_gallery_origin(client.origin, *url)) {
    if (!is_sendable_header_value(bearer_token)) return std::unexpected(GalleryError::message("failed to parse header value"));
    ex.headers.push_back(fmt::format("Authorization: Bearer {}", bearer_token));
  }
  ex.body = bytes;
  ex.stream_body = true;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (cancelled(cancel)) return std::unexpected(GalleryError::cancelled());
    HttpOutcome r = perform_exchange(client.http, ex);
    if (r.kind == HttpOutcome::Kind::Transport) {
      if (attempt == 3) return std::unexpected(GalleryError::network(r.error));
      // Waits 500 ms, then 1000 ms.
      if (auto w = sleep_cancellable(std::chrono::milliseconds(500 * attempt), cancel); !w)
        return std::unexpected(w.error());
      continue;
    }
    if (r.status >= 300 && r.status <= 399) return std::unexpected(GalleryError::redirect_rejected(r.status));
    // A broken or oversized body is not retried, even under a 503, because these tests come before
    // the one for a retryable status.
    if (r.kind == HttpOutcome::Kind::BodyFailed)
      return std::unexpected(GalleryError::network("failed reading response body: " + r.error));
    if (r.kind == HttpOutcome::Kind::TooLarge)
      return std::unexpected(GalleryError::message(
          fmt::format("Server response exceeded {} MiB safety limit.", kResponseBodyLimit >> 20)));
    // Without a usable Retry-After the waits are 1 and 2 seconds, and the third attempt falls
    // through to the error.
    if (is_retryable(r.status) && attempt < 3) {
      if (auto w = sleep_cancellable(retry_wait(r, static_cast<uint64_t>(attempt)), cancel); !w)
        return std::unexpected(w.error());
      continue;
    }
    if (r.status >= 200 && r.status <= 299) {
      record_request_diagnostic(client, "PUT", *url, r.status, std::nullopt, r.elapsed_ms);
      GalleryResponse resp;
      resp.status = r.status;
      // Must come before the move below, which takes the text out of r.body.
      resp.body = parse_body_json(r.body);
      resp.text = std::move(r.body);
      return resp;
    }
    ApiErrorFields f = parse_api_error_body(r.status, r.body);
    // Needs f.code intact, so it comes before the return that moves it into the error.
    record_request_diagnostic(client, "PUT", *url, r.status, f.code, r.elapsed_ms);
    return std::unexpected(GalleryError::api(r.status, std::move(f.code), std::move(f.message)));
  }
  return std::unexpected(GalleryError::cancelled());
}

}  // namespace zs
