#pragma once
// The two steps of reading the exact form of bytes that are not UTF-8, shared
// by the page's reader (parse_bridge_json) and the stored files' (parse_strict).
#include <string>
#include <string_view>

namespace zs::json::detail {

// Inside the text handed to the JSON parser a byte travels as NUL + two hex
// digits, and a real NUL as NUL "00"; the parsed strings are decoded after.
inline constexpr char kMark = '\0';

// Rewrites the escapes \udc80..\udcff (and \u0000) of `in` into `out` in the
// marked form; false when another lone surrogate is escaped. `marked` tells
// whether any string needs unmark after parsing.
bool mark_escaped_bytes(std::string_view in, std::string& out, bool& marked);
// The bytes of a parsed marked string; false when the marks are not the exact
// form of their bytes (escaped bytes that together are valid UTF-8, say).
bool unmark(std::string& s);

}  // namespace zs::json::detail
