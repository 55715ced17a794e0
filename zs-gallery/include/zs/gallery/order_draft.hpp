#pragma once
// The framed-print order draft: up to 30 photos made into print masters under
// a working folder of "order-drafts", a draft created on the service, each
// master sent in resumable chunks, and the portal hand-off to its configurator.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/upload_progress.hpp"

namespace zs {

inline constexpr size_t kMaxOrderPhotos = 30;
inline constexpr uint64_t kDefaultOrderChunkBytes = 4194304;
inline constexpr uint64_t kMinOrderChunkBytes = 262144;
inline constexpr uint64_t kMaxOrderChunkBytes = 8388608;
inline constexpr int kMaxOrderOffsetMismatches = 5;
inline constexpr std::string_view kOrderDraftsFolder = "order-drafts";

// Preparation threads for `photos` order photos on this machine (at most 4).
unsigned order_prep_worker_count(size_t photos);

// The answer's chunk size when it is an integer within the accepted bounds.
std::optional<uint64_t> order_chunk_size(const nlohmann::json& answer);
// The draft answer's id: `draft_id`, or `id` when there is no `draft_id` key.
std::expected<std::string, GalleryError> order_draft_id(const nlohmann::json& answer);
// The string members of the draft answer's `uploaded_sha256`.
std::set<std::string> order_uploaded_hashes(const nlohmann::json& answer);
// A registration answer saying the service holds the photo already.
bool order_photo_held(const nlohmann::json& answer);
// `received_bytes` of a registration or chunk answer, when an unsigned integer.
std::optional<uint64_t> order_received_bytes(const nlohmann::json& answer);

// Blocking. Events go to `emit` (failures ignored); the working folder is
// removed however the run ends. The portal ticket's destination is "create_order".
std::expected<OrderDraftResult, GalleryError> create_order_draft(GalleryContext& ctx,
                                                                 const std::vector<std::string>& photo_paths,
                                                                 const std::optional<std::string>& title,
                                                                 const UploadControl& control,
                                                                 const OrderDraftProgressSink& emit);

// Removes the working folders under `connection_folder`/"order-drafts" last
// written before `started` (left by a run that was killed).
void sweep_stale_order_drafts(const std::filesystem::path& connection_folder,
                              std::filesystem::file_time_type started);

}  // namespace zs
