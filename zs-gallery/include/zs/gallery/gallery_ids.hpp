#pragma once
// The ids under which an upload registers its photos and archives with the
// service, derived from the client draft id so that a rerun of the same draft
// names the same photos and archives again.
#include <cstdint>
#include <string>
#include <string_view>

namespace zs {

// 36 characters: hexadecimal digits of either case, "-" at 8, 13, 18 and 23.
bool is_canonical_uuid(std::string_view s);

// A photo path's key in asset ids: trimmed of Unicode white space, "/" made
// "\", trailing "\" removed; case kept.
std::string windows_path_key(std::string_view path);

// "asset_" + position + 1 (at least five digits) + "_" + 16 hex digits of
// SHA-256(clientDraftId NUL position NUL path key).
std::string client_asset_id(std::string_view client_draft_id, std::string_view photo_path, uint64_t position);

// kind ("previews" or "originals") + "_" + 24 hex digits of
// SHA-256(kind NUL clientDraftId NUL archive SHA-256 hex).
std::string client_archive_id(std::string_view kind, std::string_view client_draft_id, std::string_view archive_sha256);

}  // namespace zs
