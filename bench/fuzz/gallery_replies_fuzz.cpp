// Fuzz target for what an upload run reads from the service: the upload
// session's part geometry against a fixed size, the processing answer of the
// verification wait, the registration and archive registration replies, the
// publication reply, the order draft's answers (draft id, chunk size, held
// hashes, registration and chunk offsets) and a selection with its local files
// added. None throws; geometry is refused or within its bounds; texts keep
// their forms; a selection changes only the items of known assets.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/object_upload.hpp"
#include "zs/gallery/order_draft.hpp"
#include "zs/gallery/registration.hpp"
#include "zs/gallery/selection_files.hpp"
#include "zs/gallery/verification.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json body = zs::parse_body_json(text);

  for (uint64_t byte_size : {uint64_t{0}, uint64_t{20} << 20, UINT64_MAX}) {
    auto g = zs::read_part_geometry(body, byte_size, 8388608);
    if (g) {
      check(g->part_size >= 1, "a part size");
      check(g->part_count <= zs::kMaxStorageParts, "within the part limit");
      for (uint64_t n = 1; n <= g->part_count; ++n)
        check(g->length(n, byte_size) > 0 || byte_size == 0, "no part past the end");
    } else {
      check(g.error().to_string().starts_with("Upload session has invalid part geometry (part size "), "geometry text");
    }
  }

  zs::ProcessingVerdict v = zs::evaluate_processing(body);
  check(!(v.ready && (v.failure || v.text)), "ready ends the wait alone");
  if (v.text)
    check(v.text->starts_with("Verifying photos on server (") || v.text->starts_with("Verifying gallery on server ("),
          "progress text form");
  if (v.failure) check(v.failure->kind == zs::GalleryErrorKind::Message, "a message failure");

  zs::RegistrationOutcome out;
  zs::read_registration_reply(body, out);
  zs::read_registration_reply(body, out);
  for (const auto& [client, asset] : out.assetIdsByClient) check(!client.empty() && !asset.empty(), "non-empty ids");
  for (const auto& c : out.duplicates) check(out.assetIdsByClient.contains(c), "a duplicate is registered");
  for (const auto& [c, u] : out.previewUploadObjects) check(out.assetIdsByClient.contains(c) && !u.empty(), "preview object");

  if (auto object = zs::read_archive_registration_reply(body))
    check(body.is_object() && body["upload_object_id"] == *object, "the reply's own id");

  (void)zs::read_publication_reply(body);

  if (auto id = zs::order_draft_id(body); !id)
    check(id.error().to_string() == "Server did not return order draft_id", "draft id text");
  if (auto chunk = zs::order_chunk_size(body))
    check(*chunk >= zs::kMinOrderChunkBytes && *chunk <= zs::kMaxOrderChunkBytes, "chunk size within its bounds");
  for (const auto& h : zs::order_uploaded_hashes(body)) (void)h;
  (void)zs::order_photo_held(body);
  (void)zs::order_received_bytes(body);

  nlohmann::json selection = body;
  if (auto ids = zs::selection_asset_ids(selection); !ids) {
    check(!body.is_null() && !body.is_object(), "only an answer that is no object is refused");
    check(ids.error().to_string() == zs::kUnexpectedSelectionText, "selection answer text");
  } else {
    check(selection.is_object() && selection.contains("items"), "a selection has items");
    // Every other asset is known: two RAW files (one shared by all) and a JPEG.
    std::map<std::string, std::vector<std::string>> files;
    for (size_t i = 0; i < ids->size(); i += 2)
      files[(*ids)[i]] = {"/nonexistent/" + std::to_string(i) + ".CR3", "/nonexistent/shared.nef",
                          "/nonexistent/" + std::to_string(i) + ".jpg"};
    const nlohmann::json before = selection;
    std::map<std::string, uint64_t> registered;
    zs::add_selection_files(selection, files, [&](const std::filesystem::path& p) {
      return registered.emplace(p.string(), registered.size() + 1).first->second;
    });
    const nlohmann::json& was = before["items"];
    const nlohmann::json& now = selection["items"];
    if (!was.is_array()) {
      check(selection == before, "no items array: nothing changes");
    } else {
      check(now.is_array() && now.size() == was.size(), "no item added or lost");
      for (size_t i = 0; i < was.size(); ++i) {
        const nlohmann::json& w = was[i];
        bool known = w.is_object() && w.contains("asset_id") && w["asset_id"].is_string() &&
                     files.contains(w["asset_id"].get<std::string>());
        if (!known) {
          check(now[i] == w, "other items unchanged");
          continue;
        }
        const nlohmann::json& raw = now[i]["rawFiles"];
        check(raw.is_array() && raw.size() == 2 && now[i]["linked"].size() == 3, "two RAW files of three");
        check(raw[1][0] == "/nonexistent/shared.nef" && raw[1][1] == registered["/nonexistent/shared.nef"],
              "one id for a file of two items");
      }
    }
  }
  return 0;
}
