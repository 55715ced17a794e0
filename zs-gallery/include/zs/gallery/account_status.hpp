#pragma once
// Who is signed in to the service and what the account may do, built from the
// answer of GET "/me", or without a request when this PC holds no session.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/gallery_records.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

inline constexpr std::string_view kRequiredTermsVersion = "2026-12-02";
inline constexpr std::string_view kDeviceAccountKind = "internal_device";

// "https://www." + the service host: built in, whatever origin is in force.
std::string gallery_web_address();

// The status of a PC without any session.
GalleryAccountStatus signed_out_account_status();
// The status from a /me answer: a member missing or of another type takes its
// default; a body that is not an object gives the defaults (and is kept as rawProfile).
GalleryAccountStatus account_status_from_profile(const nlohmann::json& me);

// GET "/me" (a device session may carry it); with neither session file and
// `ensure_device` false, the signed-out status without a request.
std::expected<GalleryAccountStatus, GalleryError> fetch_account_status(GalleryContext& ctx, bool ensure_device);
// POST "/me/accept-terms" {"accepted":true,"terms_version":...}; the answer's body.
std::expected<nlohmann::ordered_json, GalleryError> accept_gallery_terms(GalleryContext& ctx,
                                                                         std::string_view terms_version);

}  // namespace zs
