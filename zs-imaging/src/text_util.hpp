#pragma once
// Small text helpers of the metadata readers: UTF-8 checks, lossy decoding,
// Unicode white-space trimming and lower-casing.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zs::text {

bool valid_utf8(std::string_view s);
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
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Full Unicode lower-casing (ICU root locale).
std::string unicode_lower(std::string_view s);
// UTF-16 big-endian to UTF-8, unpaired surrogates replaced.
std::string utf16be_to_utf8(std::span<const uint8_t> bytes);

}  // namespace zs::text
