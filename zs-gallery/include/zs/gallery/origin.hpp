#pragma once
// Which gallery service origin is in force: the built-in one, or an override
// from the environment limited to the service's own HTTPS origin or a loopback
// origin on 127.0.0.1.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

inline constexpr std::string_view kGalleryServiceHost = "zelnor.example";
inline constexpr std::string_view kGalleryLoopbackHost = "127.0.0.1";

struct GalleryOrigin {
  std::string url;    // "scheme://host[:port]/"
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;  // explicit, non-default port
  bool is_loopback = false;
};

enum class UploadUrlErrorKind { InvalidUrl, InsecureUploadScheme, DisallowedUploadHost, InvalidIdempotencyKey };

struct UploadUrlError {
  UploadUrlErrorKind kind = UploadUrlErrorKind::InvalidUrl;
  std::string payload;  // message of InvalidUrl, host of DisallowedUploadHost
  std::string to_string() const;
};

// "https://zelnor.example/".
std::string builtin_gallery_origin_text();

std::expected<GalleryOrigin, UploadUrlError> parse_gallery_origin(std::string_view text);

// ZELNOR_SELECT_GALLERY_ORIGIN, else QUILLMAR_GALLERY_ORIGIN (each only when set,
// valid UTF-8 and not blank), else the built-in origin. A rejected first
// variable is returned as the error without looking at the second.
std::expected<GalleryOrigin, UploadUrlError> gallery_origin_from_env();

}  // namespace zs
