#pragma once
// What the service supports and the limits it applies, read from the body of
// GET "/capabilities" with a default for every value absent or unusable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"

namespace zs {

inline constexpr uint64_t kDefaultPartSizeBytes = 8388608;
inline constexpr uint64_t kMaxSignedPartsPerRequest = 16;
inline constexpr uint64_t kMaxAssetsPerRequest = 100;

struct ServerCapabilities {
  std::vector<std::string> upload_hosts;
  bool preview_archive_uploads = true;
  uint64_t part_size_bytes = kDefaultPartSizeBytes;
  std::optional<uint64_t> max_assets_per_gallery;
  std::optional<uint64_t> max_archive_bytes;
  std::optional<uint64_t> max_original_bytes;
  uint64_t max_signed_parts_per_request = kMaxSignedPartsPerRequest;
  uint64_t max_assets_per_request = kMaxAssetsPerRequest;
  bool operator==(const ServerCapabilities&) const = default;
};

// Fails only for a "contract_version" integer above 2 (Message "Please update
// Zelnor Select — server requires API contract vN."). Each limit is looked up
// in "limits" first, then at the top level; hosts and the preview flag only
// at the top level.
std::expected<ServerCapabilities, GalleryError> fetch_server_capabilities(const nlohmann::json& body);

// The string elements of an array, in order; anything else gives none.
std::vector<std::string> collect_json_strings(const nlohmann::json& array);

}  // namespace zs
