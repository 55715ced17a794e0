/*
 * Reads the limits and features the service announces and turns them into values the upload can
 * rely on. Limits may sit in a "limits" member or at the top level, and unusable values count as
 * absent.
 */
#include "zs/gallery/capabilities.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "answer_json.hpp"

namespace zs {

namespace {

using nlohmann::json;

// An integer of at least 1; anything else is absent.
std::optional<uint64_t> positive(const json* v) {
  if (!v) return std::nullopt;
  auto u = answer::as_u64(*v);
  if (!u || *u == 0) return std::nullopt;
  return u;
}

}  // namespace

std::vector<std::string> collect_json_strings(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::expected<ServerCapabilities, GalleryError> fetch_server_capabilities(const json& body) {
  if (const json* v = answer::member(body, "contract_version")) {
    // Version 3 is refused with a request to update; 1, 2, and a missing or non-integer version
    // pass.
    if (auto u = answer::as_u64(*v); u && *u > 2)
      return std::unexpected(
          GalleryError::message(fmt::format("Please update Zelnor Select \u2014 server requires API contract v{}.", *u)));
  }
  ServerCapabilities caps;
  const json* limits_member = answer::member(body, "limits");
  const json& limits = limits_member ? *limits_member : body;
  if (const json* hosts = answer::member(body, "upload_hosts")) caps.upload_hosts = collect_json_strings(*hosts);
  caps.preview_archive_uploads = answer::boolean(body, "preview_archive_uploads").value_or(true);
  // A key found in the limits source decides, whatever its type.
  auto lookup = [&](std::string_view key) -> const json* {
    // If limits holds part_size_bytes as the string "8", the default applies, even when the body
    // has a valid number.
    if (limits.is_object())
      if (const json* v = answer::member(limits, key)) return v;
    return answer::member(body, key);
  };
  caps.part_size_bytes = positive(lookup("part_size_bytes")).value_or(kDefaultPartSizeBytes);
  // Stays empty when not announced; the delivery then makes no check against it.
  caps.max_assets_per_gallery = positive(lookup("max_assets_per_gallery"));
  caps.max_archive_bytes = positive(lookup("max_archive_bytes"));
  caps.max_original_bytes = positive(lookup("max_original_bytes"));
  // The service can lower this cap but not raise it: a larger number is cut to the built-in
  // maximum, and 0 or a missing value gives that maximum too.
  caps.max_signed_parts_per_request =
      std::min(positive(lookup("max_signed_parts_per_request")).value_or(kMaxSignedPartsPerRequest), kMaxSignedPartsPerRequest);
  caps.max_assets_per_request =
      std::min(positive(lookup("max_assets_per_request")).value_or(kMaxAssetsPerRequest), kMaxAssetsPerRequest);
  return caps;
}

}  // namespace zs
