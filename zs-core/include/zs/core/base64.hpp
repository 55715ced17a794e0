#pragma once
// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe
// alphabet without it. Decoding is strict: only the alphabet, canonical
// padding and zero trailing bits; no white space anywhere.
#include <optional>
#include <string>
#include <string_view>

namespace zs {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), never padded.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace zs
