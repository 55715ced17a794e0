// Fuzz target for the readers of the gallery service's answers: one document
// (or text) through capabilities, account status, list items, the signing
// answer and its expiries, asset pages, published hashes, the portal answer,
// selection links and upload names. None throws; each keeps its bounds.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/core/path_key.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_link.hpp"
#include "zs/gallery/upload_names.hpp"
#include "zs/win32/text.hpp"

using zs::fuzz::check;

namespace {

// Exactly n characters, with upper-case A to F refused; a SHA-256 takes 64, two per byte.
bool lower_hex(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // One parsed body goes to all the JSON readers, so each meets documents shaped for the others;
  // the link and name readers take the raw text.
  const nlohmann::json body = zs::parse_body_json(text);

  if (auto caps = zs::fetch_server_capabilities(body)) {
    check(caps->max_signed_parts_per_request >= 1 && caps->max_signed_parts_per_request <= 16, "1..16 signed parts");
    check(caps->max_assets_per_request >= 1 && caps->max_assets_per_request <= 100, "1..100 assets");
    check(caps->part_size_bytes >= 1, "a part size");
  }

  auto status = zs::account_status_from_profile(body);
  // On two bools != is an exclusive or: exactly one must be set, whatever the body holds.
  check(status.signedIn != status.isDeviceSession, "signed in or a device session");
  check(zs::json::encode_answer(status).has_value(), "the status encodes");

  std::set<std::string> seen;
  std::vector<zs::GallerySummary> list;
  (void)zs::read_gallery_list_page(body, {{"g", "p"}}, seen, list);
  // A set of its own, not the seen set handed to the reader, so uniqueness is judged
  // independently; insert gives false on a repeat.
  std::set<std::string> ids;
  for (const auto& g : list) check(!g.id.empty() && ids.insert(g.id).second, "list ids are unique and non-empty");

  if (auto parts = zs::read_signed_parts(body)) {
    // Anything but an object, or an object without "parts", gives end(), and then only an empty
    // result passes. The end() test must come before listed is dereferenced. With three elements
    // in "parts", up to three entries are accepted.
    auto listed = body.is_object() ? body.find("parts") : body.end();
    check(parts->empty() || (listed != body.end() && parts->size() <= listed->size()), "one entry per element at most");
  }
  (void)zs::parse_part_expiry(body);
  (void)zs::parse_part_expiry(nlohmann::json(std::string(zs::bytes_to_string_lossy(text))));

  zs::AssetPager pager;
  (void)pager.next(body);
  // The pager and this state are only driven, with no check on what they hold; the listed ids
  // below are checked one by one.
  zs::GalleryAppendState append;
  zs::add_detail_assets(body, append);
  std::vector<std::string> assets;
  zs::add_listed_assets(body, {""}, assets);
  for (const auto& a : assets) check(zs::check_path_segment(a, "asset_id").has_value(), "listed ids are path segments");
  if (auto hashes = zs::read_published_hashes(body))
    for (const auto& h : *hashes) check(lower_hex(h, 64), "64 lower-case hex digits");

  if (auto ticket = zs::read_portal_ticket(body, "partner")) check(ticket->destination == "partner", "the destination asked for");
  (void)zs::portal_request_body("offer_studio", body);

  if (auto link = zs::parse_selection_link(text)) {
    check(lower_hex(link->gallery_hash, 64), "the token's SHA-256");
    check(link->reference.size() >= 10 && link->reference.size() <= 2000, "the reference's length");
    check(zs::selection_request_path(*link).starts_with("/galleries/selection?gallery_hash="), "the request path");
  }

  // Both calls share this set and the same text, so the second name must differ from the first and
  // still fit in 240 bytes.
  zs::UploadNameSet used;
  std::string first = zs::unique_upload_filename(text, used);
  std::string second = zs::unique_upload_filename(text, used);
  check(first.size() <= 240 && second.size() <= 240 && first != second, "names of at most 240 bytes, unique");
  // Valid names are required only when the text itself is valid UTF-8. A two-byte character at
  // bytes 240 and 241, cut after 240, would leave a lone lead byte and fail here.
  check(!zs::text::is_valid_utf8(text) || (zs::text::is_valid_utf8(first) && zs::text::is_valid_utf8(second)),
        "cut at character boundaries");
  return 0;
}
