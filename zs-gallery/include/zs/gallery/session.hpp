#pragma once
// Sessions of the gallery service: which access token a request uses, the
// refresh shortly before expiry (one at a time across threads and processes,
// an interrupted one repeated with its stored Idempotency-Key), device
// sessions for a PC nobody signed in on, the claim after sign-in and sign-out.
// Every function blocks its thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/account_files.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

inline constexpr std::string_view kGalleryClientId = "quillmar-desktop";
inline constexpr std::string_view kAccountScopeList =
    "profile galleries:read galleries:write uploads:write offline_access portal:access commerce:read commerce:write";
inline constexpr std::string_view kDeviceScopeList =
    "profile galleries:read galleries:write uploads:write offline_access portal:galleries";
inline constexpr int64_t kTokenExpiryMargin = 45;        // seconds a token must still have
inline constexpr int64_t kReplacedTokenExpiryMargin = 15;  // for a token another caller refreshed

struct AccessToken {
  std::string token;
  bool is_device = false;
};

// A token or device-session answer as a session (Message errors only).
std::expected<StoredSession, GalleryError> parse_token_response(const nlohmann::json& answer, bool is_device);

// The token of the next request: the stored one while it has more than 45 s,
// else a refreshed one, else (when allowed and nobody signed in) the device session's.
std::expected<AccessToken, GalleryError> gallery_access_token(GalleryConnection& c, bool allow_device);

// Refreshes under the connection's refresh lock and "session.lock". Forced,
// with the token the service rejected: a session whose token has changed since
// is taken as it is while it has more than 15 s.
std::expected<StoredSession, GalleryError> refresh_gallery_session(GalleryConnection& c, bool is_device, bool forced,
                                                                   const std::optional<std::string>& rejected_token);

std::expected<StoredSession, GalleryError> ensure_device_session(GalleryConnection& c, std::string_view locale);
std::expected<DeviceIdentity, GalleryError> load_or_create_device_identity(GalleryConnection& c);
// Claims the device session's galleries for the account; the outcome is ignored.
void claim_device_galleries(GalleryConnection& c, const std::string& access_token);

// Saves a new account session (sign-in), under both locks.
std::expected<void, GalleryError> store_user_session(GalleryConnection& c, const StoredSession& s);

// Revokes the stored refresh token and removes "session.json" under both
// locks; a warning when the revoke could not be made. Device files stay.
std::optional<std::string> sign_out_gallery(GalleryConnection& c);

bool has_user_session(GalleryConnection& c);
bool has_device_session(GalleryConnection& c);

// "session.json" or "device-session.json" of the connection; empty without a folder.
std::filesystem::path session_file_path(const GalleryConnection& c, bool is_device);

}  // namespace zs
