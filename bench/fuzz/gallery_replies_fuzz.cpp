// Fuzz target for what an upload run reads from the service: the upload
// session's part geometry against a fixed size, the processing answer of the
// verification wait, the registration and archive registration replies, the
// publication reply and the order draft's answers (draft id, chunk size, held
// hashes, registration and chunk offsets). None throws; geometry is refused or
// within its bounds; texts keep their forms.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/object_upload.hpp"
#include "zs/gallery/order_draft.hpp"
#include "zs/gallery/registration.hpp"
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
  return 0;
}
