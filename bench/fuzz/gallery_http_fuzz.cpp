// Fuzz target for what the gallery client reads from a server and from its
// diagnostics file: error bodies, Retry-After and ETag values, answer bodies,
// and the diagnostics list, which a rewrite must read back equal.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/http_client.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint16_t status = size > 0 ? static_cast<uint16_t>(400 + data[0]) : 500;

  auto fields = zs::parse_api_error_body(status, text);
  check(fields.status == status && !fields.code.empty() && !fields.message.empty(), "error fields filled");

  if (auto secs = zs::parse_retry_after(text)) {
    std::string digits = std::to_string(*secs);
    check(text.find(digits.back()) != std::string_view::npos, "Retry-After digits come from the text");
  }
  if (auto v = zs::visible_header_value(text)) check(zs::is_sendable_header_value(*v) && *v == text, "visible value kept");
  if (auto e = zs::part_etag(text)) {
    check(e->size() <= size && zs::is_sendable_header_value(*e), "ETag from the value");
    check(e->empty() || (e->front() != '"' && e->back() != '"'), "ETag quotes stripped");
  }
  nlohmann::json body = zs::parse_body_json(text);
  (void)body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto list = zs::parse_diagnostics(text);
  if (!list.empty()) {
    std::string written = zs::serialize_diagnostics(list);
    check(zs::parse_diagnostics(written) == list, "a rewritten list reads back equal");
  }
  return 0;
}
