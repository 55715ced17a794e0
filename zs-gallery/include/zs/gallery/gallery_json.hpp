#pragma once
// The JSON forms of the gallery client's stored records, described once for
// the codec: the account files and the folder mappings.
#include "zs/core/json_codec.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/gallery_records.hpp"

namespace zs::json {

ZS_JSON_RECORD(StoredSession, false,
               req("access_token", &S::access_token), req("refresh_token", &S::refresh_token),
               req("expires_at_unix", &S::expires_at_unix), req("scope", &S::scope),
               dflt("is_device", &S::is_device), opt("refresh_request_id", &S::refresh_request_id),
               dflt("updated_at_unix", &S::updated_at_unix));

ZS_JSON_RECORD(DeviceIdentity, false,
               req("device_id", &S::device_id), req("device_secret", &S::device_secret),
               req("created_at_unix", &S::created_at_unix));

ZS_JSON_RECORD(SavedGalleryPassword, false,
               req("gallery_id", &S::gallery_id), opt("client_draft_id", &S::client_draft_id),
               req("password", &S::password), req("updated_at_unix", &S::updated_at_unix));

ZS_JSON_RECORD(FolderGalleryMapping, false,
               req("folderKey", &S::folderKey).also("folder_key"),
               req("galleryId", &S::galleryId).also("gallery_id"),
               req("galleryTitle", &S::galleryTitle).also("gallery_title"),
               opt("shareUrl", &S::shareUrl).also("share_url"),
               req("updatedAtUnix", &S::updatedAtUnix).also("updated_at_unix"));

}  // namespace zs::json
