#pragma once
// The request diagnostics file: the last 50 exchanges of the gallery client
// (method, target without query or port, status, outcome code, time to the
// answer's head), replaced as a whole on every record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/url.hpp"

namespace zs {

struct GalleryHttpClient;

inline constexpr size_t kDiagnosticsMaxRecords = 50;

struct DiagnosticEntry {
  uint64_t timestamp_ms = 0;
  std::string method;
  std::string target;
  std::optional<uint16_t> status;
  std::optional<std::string> error_code;
  uint64_t elapsed_ms = 0;
  bool operator==(const DiagnosticEntry&) const = default;
};

// Best effort: returns once the file was rewritten or the attempt failed.
void record_request_diagnostic(GalleryHttpClient& client, std::string_view method, const Url& url,
                               std::optional<uint16_t> status, std::optional<std::string> error_code,
                               uint64_t elapsed_ms);

// "gallery_" and 32 hexadecimal digits become "gallery_[redacted]".
std::string redact_gallery_ids(std::string_view path);
// scheme "://" host and the redacted path.
std::string diagnostic_target(const Url& url);
// A file that is not an array of valid records reads as an empty list.
std::vector<DiagnosticEntry> parse_diagnostics(std::string_view bytes);
// Pretty-printed with two-space indentation, no line break at the end.
std::string serialize_diagnostics(const std::vector<DiagnosticEntry>& entries);

}  // namespace zs
