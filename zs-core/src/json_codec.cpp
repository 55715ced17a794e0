/*
 * Builds the texts of JSON decoding errors and writes parsed nlohmann values back out through a
 * Writer. The error builders are pure string functions: the describe functions word what was
 * found, the wanted functions word what was expected, and the invalid functions join two such
 * phrases into a message. Encoding is separate from them and walks a value recursively, with a
 * depth limit that is reported through the Writer. No state is shared between calls.
 */
#include "zs/core/json_codec.hpp"

#include <charconv>
#include <cmath>

namespace zs::json {

namespace {

std::string with_backticks(std::string_view word, std::string_view value) {
  std::string s;
  // The extra 3 covers the space and the two backticks.
  s.reserve(word.size() + value.size() + 3);
  s.append(word);
  s.append(" `");
  s.append(value);
  s.push_back('`');
  return s;
}

template <class N>
std::string number_text(N v) {
  // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
  // conversion always fits and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Bounded so that a hostile document cannot exhaust the stack when re-encoded.
constexpr int kMaxEncodeDepth = 512;

// A template because json and ordered_json are distinct types. Members are written in the
// container's own order: sorted by key for json, as inserted for ordered_json.
template <class J>
void encode_json_at(Writer& w, const J& v, int depth) {
  // The root has depth 0, so a value at depth 512 is still written and one at 513 fails. The null
  // fills the place that the enclosing array or key has already opened.
  if (depth > kMaxEncodeDepth) {
    w.fail("recursion limit exceeded");
    w.null();
    return;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null: w.null(); break;
    case nlohmann::json::value_t::boolean: w.boolean(v.template get<bool>()); break;
    // Unsigned and signed integers go separate ways so that values above the int64_t maximum keep
    // their exact digits.
    case nlohmann::json::value_t::number_unsigned: w.u64(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_integer: w.i64(v.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_float: w.f64(v.template get<double>()); break;
    case nlohmann::json::value_t::string: w.string(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : v) encode_json_at(w, e, depth + 1);
      w.end_array();
      break;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key_text(it.key());
        encode_json_at(w, *it, depth + 1);
      }
      w.end_object();
      break;
    // Binary and discarded values have no JSON form and become null.
    default: w.null(); break;
  }
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view wanted) {
  std::string s = "invalid type: ";
  s.append(found);
  s.append(", expected ");
  s.append(wanted);
  return s;
}

std::string invalid_value(std::string_view found, std::string_view wanted) {
  std::string s = "invalid value: ";
  s.append(found);
  s.append(", expected ");
  s.append(wanted);
  return s;
}

// A length of 3 where a pair was wanted reads "invalid length 3, expected a tuple of size 2".
std::string invalid_length(size_t length, std::string_view wanted) {
  std::string s = "invalid length ";
  s.append(number_text(length));
  s.append(", expected ");
  s.append(wanted);
  return s;
}

std::string missing_field(std::string_view key) { return with_backticks("missing field", key); }

std::string duplicate_field(std::string_view key) {
  return with_backticks("duplicate field", key);
}

// The wording depends on the count: `a` alone, `a` or `b` for two, and one of `a`, `b`, `c` from
// three on. With a count of 0 names is never read, so it may be null.
std::string variant_list(const std::string_view* names, size_t count) {
  std::string s;
  if (count == 0) return "no variants";
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) {
    s = "`";
    s.append(names[0]);
    s.append("` or `");
    s.append(names[1]);
    s.push_back('`');
    return s;
  }
  s = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) s.append(", ");
    s.push_back('`');
    s.append(names[i]);
    s.push_back('`');
  }
  return s;
}

std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count) {
  std::string s = with_backticks("unknown variant", name);
  s.append(", expected ");
  s.append(variant_list(names, count));
  return s;
}

std::string describe_bool(bool v) { return with_backticks("boolean", v ? "true" : "false"); }
std::string describe_unsigned(uint64_t v) { return with_backticks("integer", number_text(v)); }
std::string describe_signed(int64_t v) { return with_backticks("integer", number_text(v)); }

std::string describe_float(double v) {
  // A number too large for a double arrives as infinity.
  if (std::isnan(v)) return with_backticks("floating point", "NaN");
  // NaN and the infinities are worded here, so f64_text receives only finite numbers.
  if (std::isinf(v)) return with_backticks("floating point", v < 0 ? "-inf" : "inf");
  return with_backticks("floating point", f64_text(v));
}

std::string describe_string(std::string_view v) {
  std::string s = "string \"";
  // 9 is the opening word with its space and quote, 8 characters, plus the closing quote. Escapes
  // can still make the string grow.
  s.reserve(v.size() + 9);
  for (char c : v) {
    if (c == '"' || c == '\\') {
      s.push_back('\\');
      s.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      s.append("\\u{");
      unsigned u = static_cast<unsigned char>(c);
      // The high digit is left out when it is zero, so the escapes have no leading zeros.
      if (u >= 16) s.push_back(kHex[u >> 4]);
      s.push_back(kHex[u & 15]);
      s.push_back('}');
    } else {
      s.push_back(c);
    }
  }
  s.push_back('"');
  return s;
}

namespace detail {

std::string tuple_wanted(size_t n) { return "a tuple of size " + number_text(n); }

std::string struct_wanted(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_wanted(std::string_view name, size_t n) {
  // Only a count of 1 takes the singular; 0 reads "with 0 elements".
  return "struct " + std::string(name) + " with " + number_text(n) + (n == 1 ? " element" : " elements");
}

void encode_json_value(Writer& w, const nlohmann::json& v) { encode_json_at(w, v, 0); }
void encode_json_value(Writer& w, const nlohmann::ordered_json& v) { encode_json_at(w, v, 0); }

}  // namespace detail

}  // namespace zs::json
