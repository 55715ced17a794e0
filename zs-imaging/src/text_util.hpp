#pragma once
// Small text helpers of the metadata readers: lossy decoding, Unicode white-space
// trimming and lower-casing (validity and ASCII case from zs/win32/text.hpp).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zs/win32/text.hpp"  // is_valid_utf8, ascii_lower, ascii_upper

namespace zs::text {

// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
bool is_unicode_space(char32_t cp);
// Trims Unicode White_Space from both ends of valid UTF-8.
std::string_view trim(std::string_view s);
// The text up to the first Unicode white space.
std::string_view first_word(std::string_view s);
// Number of code points (bytes that do not continue a sequence).
size_t char_count(std::string_view s);
std::string_view trim_nul(std::string_view s);
std::string_view trim_trailing_nul(std::string_view s);
// Full Unicode lower-casing (ICU root locale).
std::string unicode_lower(std::string_view s);
// UTF-16 big-endian to UTF-8, unpaired surrogates replaced.
std::string utf16be_to_utf8(std::span<const uint8_t> bytes);

}  // namespace zs::text
