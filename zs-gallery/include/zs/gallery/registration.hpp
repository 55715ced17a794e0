#pragma once
// The bodies a gallery upload sends about its photos and archives, and the
// fields it reads back: registration items and replies, the archives' entry
// lists and manifests, the recommended and cover ids, the publication reply.
// Bodies are generic maps, so their keys go out in byte order at every level.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/zip_writer.hpp"
#include "zs/imaging/gallery_photo.hpp"

namespace zs {

inline constexpr const char* kAssetProfile = "original-webp2500-v1";

nlohmann::json build_asset_registration_item(const PreparedPhoto& photo);
nlohmann::json asset_registration_batch(const std::vector<PreparedPhoto>& photos);

struct RegistrationOutcome {
  std::map<std::string, std::string> assetIdsByClient;
  std::map<std::string, std::string> previewUploadObjects;  // client id -> upload object id
  std::set<std::string> duplicates;                         // client ids
};
// Reads one registration reply's "items" into the outcome.
void read_registration_reply(const nlohmann::json& reply, RegistrationOutcome& outcome);
// Source path text (ill-formed parts replaced) -> asset id, for every
// registered photo, duplicates included; a later photo of the same text wins.
std::map<std::string, std::string> asset_ids_by_path(const std::vector<PreparedPhoto>& photos,
                                                     const std::map<std::string, std::string>& asset_ids_by_client);
std::string photo_path_text(const PreparedPhoto& photo);

// The entries of "Previews.zip" and "Originals.zip": registered photos only,
// keyed by asset id.
std::vector<ZipSourceEntry> preview_zip_entries(const std::vector<PreparedPhoto>& remaining,
                                                const std::map<std::string, std::string>& asset_ids_by_client);
std::vector<ZipSourceEntry> original_zip_entries(const std::vector<PreparedPhoto>& remaining,
                                                 const std::map<std::string, std::string>& asset_ids_by_client);
nlohmann::json previews_manifest_entries(const std::vector<ZipEntryRecord>& records);
nlohmann::json originals_manifest_entries(const std::vector<ZipEntryRecord>& records);
nlohmann::json archive_registration_body(const std::string& client_archive_id, uint64_t byte_size,
                                         const std::string& sha256, nlohmann::json entries);
// The storage object of an archive registration reply: "upload_object_id"
// when it holds a string, else none.
std::optional<std::string> read_archive_registration_reply(const nlohmann::json& reply);

// Up to 5 ids of the paths found, in request order; a path twice gives its id twice.
std::vector<std::string> pick_recommended_asset_ids(const std::vector<std::string>& recommended_paths,
                                                    const std::map<std::string, std::string>& asset_ids_by_path);
// {"cover_asset_id"?, "recommended_asset_ids"?}: each only when known.
nlohmann::json gallery_update_body(const std::optional<std::string>& cover_path,
                                   const std::vector<std::string>& recommended_paths,
                                   const std::map<std::string, std::string>& asset_ids_by_path);
nlohmann::json access_policy_body(const std::optional<std::string>& password);

struct PublicationReply {
  std::optional<std::string> share_url;
  std::optional<std::string> expires_at;
};
PublicationReply read_publication_reply(const nlohmann::json& reply);

}  // namespace zs
