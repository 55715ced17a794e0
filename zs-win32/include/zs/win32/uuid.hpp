#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zs {
// Random version-4 UUID: hyphenated lower case ("8-4-4-4-12").
std::string random_uuid_v4();
// The same as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid_v4_simple();
// The 16 bytes of a UUID text in the simple (32 hexadecimal digits),
// hyphenated (8-4-4-4-12), braced ("{" hyphenated "}") or URN ("urn:uuid:"
// hyphenated) form, digits in either case; none for anything else.
std::optional<std::array<uint8_t, 16>> parse_uuid(std::string_view text);
}  // namespace zs
