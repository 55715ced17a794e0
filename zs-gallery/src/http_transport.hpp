#pragma once
// One HTTP exchange over libcurl, for the request functions of the client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/http_client.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

struct HttpExchange {
  std::string_view method;
  std::string url;                   // the validated URL's href
  std::vector<std::string> headers;  // "Name: value", in sending order
  std::optional<std::span<const uint8_t>> body;  // sent as it is, no copy
  bool stream_body = false;          // sent through the read callback (raw uploads)
  bool keep_body = true;             // false: the answer's body is not read
  // A body streamed from a file range in 256 KiB reads, from its start on
  // every attempt. Such a transfer has no limit on the whole: it fails when
  // no byte is taken for the stall time while sending, or when the answer
  // does not come within the answer time after the last byte.
  struct FileRange {
    const FileHandle* file = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::optional<FileRange> file_body;
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends as cancelled
};

struct HttpOutcome {
  enum class Kind { Transport, BodyFailed, TooLarge, Answered } kind = Kind::Transport;
  uint16_t status = 0;
  std::optional<std::string> etag;         // raw field value, surrounding blanks trimmed
  std::optional<std::string> retry_after;  // the same
  std::string body;                        // raw bytes, at most kResponseBodyLimit
  uint64_t elapsed_ms = 0;                 // to the answer's head, or to the failure
  std::string error;                       // the library's text for Transport and BodyFailed
  bool cancelled = false;                  // Transport: the cancel flag ended it
  std::optional<IoError> read_error;       // Transport: reading the file body failed
};

std::expected<std::shared_ptr<HttpTransport>, std::string> make_http_transport(const GalleryOrigin& origin);
HttpOutcome perform_exchange(const std::shared_ptr<HttpTransport>& transport, const HttpExchange& exchange);

}  // namespace zs
