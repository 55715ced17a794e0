#pragma once
// Strict JSON documents for the stores' own files: members kept in file order
// with repeats visible, nesting limited, nothing but white space after the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs::storage_json {

struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  bool is_bool() const { return kind == Kind::boolean; }
};

inline constexpr int kMaxDepth = 128;

// None for malformed text, invalid UTF-8, nesting deeper than kMaxDepth or
// trailing characters other than space, tab, CR and LF.
std::optional<Node> parse_strict(std::string_view text);

// Number reading: floats take any number; integer fields refuse fractions and
// exponent forms (which arrive as floats), and values out of range.
std::optional<double> as_f64(const Node& n);
std::optional<uint64_t> as_u64(const Node& n);
std::optional<int64_t> as_i64(const Node& n);

// True when some member name occurs twice among `known` names of an object.
bool has_repeated_known(const Node& object, std::initializer_list<std::string_view> known);

}  // namespace zs::storage_json
