#pragma once
// The stores' journal layout of JSON text.
#include <string>
#include <string_view>

namespace zs::json {

// Compact JSON text laid out for people: each member and element on a line of
// its own, `indent` spaces a level, ": " after keys, empty containers as "[]"
// and "{}".
std::string indented(std::string_view compact, size_t indent = 2);

}  // namespace zs::json
