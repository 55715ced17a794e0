#pragma once
// Strict reading of a JSON document from bytes, for the program's own files:
// members kept in file order with repeats visible (a repeated record field is
// refused by the codec, a map keeps the last value), nesting limited, nothing
// but white space after the value.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zs/core/json_codec.hpp"

namespace zs::json {

inline constexpr int kStrictMaxDepth = 128;

// The document as an ordered_json whose objects hold their members in file
// order, repeated keys included. Errors: "EOF while parsing a value at line L
// column C", "trailing characters at ...", "recursion limit exceeded at ...",
// "syntax error at ...".
std::expected<nlohmann::ordered_json, std::string> parse_strict(std::string_view bytes,
                                                                int max_depth = kStrictMaxDepth);

template <class T>
std::expected<T, std::string> decode_strict(std::string_view bytes) {
  auto doc = parse_strict(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return decode_value<T>(*doc);
}

}  // namespace zs::json
