/*
 * Reads asset listings of a gallery and gathers published hashes, names in use and asset ids from
 * them. asset_page_path gives the path of a page, and AssetPager takes the cursor for the next one
 * from each page until there is none. The page readers pass over malformed items, while
 * read_published_hashes fails on the first bad entry.
 */
#include "zs/gallery/published_reads.hpp"

#include <algorithm>

#include "answer_json.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/url.hpp"

namespace zs {

namespace {

using nlohmann::json;

template <class F>
void for_each_item(const json& page, F f) {
  const json* items = answer::member(page, "items");
  if (!items || !items->is_array()) return;
  for (const auto& item : *items)
    if (item.is_object()) f(item);
}

void add_name(const json& v, std::string_view key, std::set<std::string>& names) {
  auto name = answer::text(v, key);
  if (name && !name->empty()) names.insert(*name);
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string asset_page_path(std::string_view gallery_id, const std::optional<std::string>& cursor) {
  std::string path = "/galleries/" + std::string(gallery_id) + "/assets";
  if (cursor) path += "?" + form_urlencode({{"cursor", *cursor}});
  return path;
}

std::expected<std::optional<std::string>, GalleryError> AssetPager::next(const json& page) {
  ++pages_;
  auto cursor = answer::text(page, "next_cursor");
  // The end is tested before the limit, so a listing whose last page is exactly page
  // kAssetPageLimit still succeeds.
  if (!cursor || cursor->empty()) return std::optional<std::string>();
  // A repeated cursor would send the listing round in circles; the page limit stops one that keeps
  // giving new cursors.
  if (pages_ >= kAssetPageLimit || !seen_.insert(*cursor).second)
    return std::unexpected(GalleryError::message(std::string(kAssetListingLoopText)));
  return cursor;
}

void add_detail_assets(const json& page, GalleryAppendState& state) {
  for_each_item(page, [&](const json& item) {
    // Only a status string other than "ready" drops the item; one without a status is taken.
    if (const json* status = answer::member(item, "status"); status && status->is_string() && *status != "ready") return;
    static const json kNone;
    const json* original_member = answer::member(item, "original");
    const json& original = original_member ? *original_member : kNone;
    // The original's hash is a fallback for items with no sha256 member of their own; a member
    // that isn't a string adds nothing and still blocks the fallback.
    if (const json* sha = answer::member(item, "sha256")) {
      if (sha->is_string()) state.published_hashes.insert(sha->get<std::string>());
    } else if (auto from_original = answer::text(original, "sha256")) {
      state.published_hashes.insert(*from_original);
    }
    add_name(item, "filename", state.names_in_use);
    add_name(item, "display_filename", state.names_in_use);
    add_name(original, "filename", state.names_in_use);
  });
}

void add_listed_assets(const json& page, const std::set<std::string>& keep, std::vector<std::string>& out) {
  for_each_item(page, [&](const json& item) {
    if (answer::text(item, "status") == "deleted") return;
    if (keep.contains(answer::text(item, "client_asset_id").value_or(""))) return;
    auto id = answer::text(item, "asset_id");
    // An id that fails the path segment check is left out without an error.
    if (!id || id->empty() || !check_path_segment(*id, "asset_id")) return;
    out.push_back(std::move(*id));
  });
}

std::expected<std::set<std::string>, GalleryError> read_published_hashes(const json& body) {
  auto fail = [] { return std::unexpected(GalleryError::message(std::string(kPublishedHashesText))); };
  const json* hashes = answer::member(body, "hashes");
  if (!hashes || !hashes->is_array()) return fail();
  std::set<std::string> out;
  for (const auto& h : *hashes) {
    if (!h.is_string() || !is_hex64(h.get_ref<const std::string&>())) return fail();
    std::string s = h.get<std::string>();
    // Lowercased so that hashes can be compared as text and two spellings of one hash become one
    // entry.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(std::move(s));
  }
  return out;
}

bool object_received_from(const json& body) {
  auto status = answer::text(body, "status");
  // A missing status is equal to neither text and gives false.
  return status == "verifying" || status == "complete";
}

}  // namespace zs
