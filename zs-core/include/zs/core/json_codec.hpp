#pragma once
// One descriptor-driven JSON codec for records, enumerations and plain values.
//
// A record is described once by specialising `Record<R>` (its name, whether it
// may arrive as an array of its field values, and its fields in declaration
// order); the same descriptor drives writing (members in field order, every
// member present) and reading (object keys in the order the document holds
// them: ascending byte order for a parsed `nlohmann::json`, file order for the
// strict reader's `ordered_json`). Reading never throws and never partly
// succeeds: it returns the value or one error text.
//
//   template <> struct zs::json::Record<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr bool array_form = false;
//     static constexpr auto fields = std::tuple{
//         zs::json::req("x", &Point::x), zs::json::dflt("label", &Point::label)};
//   };
//
// A field's default is the value the record's default constructor gives it.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/core/json_writer.hpp"

namespace zs::json {

using Status = std::expected<void, std::string>;

enum class Presence : uint8_t { required, defaulted, optional };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  std::string_view also_key{};  // a second spelling read as the same field; never written

  constexpr Field also(std::string_view other) const { return {key, member, presence, other}; }
  constexpr bool named(std::string_view k) const { return k == key || (!also_key.empty() && k == also_key); }
};

template <class R, class M>
constexpr Field<R, M> req(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}
template <class R, class M>
constexpr Field<R, M> dflt(std::string_view key, M R::*member) {
  return {key, member, Presence::defaulted};
}
template <class R, class M>
constexpr Field<R, M> opt(std::string_view key, M R::*member) {
  return {key, member, Presence::optional};
}

// Specialise: name, array_form, fields (a std::tuple of Field).
template <class R>
struct Record;
// Shorthand inside namespace zs::json; fields name members as `&S::member`:
//   ZS_JSON_RECORD(Point, false, req("x", &S::x), dflt("label", &S::label))
#define ZS_JSON_RECORD(Type, ArrayForm, ...)                    \
  template <>                                                   \
  struct Record<Type> {                                         \
    using S = Type;                                             \
    static constexpr std::string_view name = #Type;             \
    static constexpr bool array_form = ArrayForm;               \
    static constexpr auto fields = std::tuple{__VA_ARGS__};     \
  }
#define ZS_JSON_ENUM(Type, ...)                                                 \
  template <>                                                                   \
  struct Enum<Type> {                                                           \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

// Specialise to true for a record whose array form must hold every field,
// optional ones too: a shorter array is refused.
template <class R>
inline constexpr bool array_needs_all_fields = false;

// Specialise for a plain enumeration: `names`, a std::array of its variant
// names in declaration order; enumerators must be 0, 1, 2, ... in that order.
template <class E>
struct Enum;
// Specialise for a std::variant of records that forms an enumeration whose
// variants carry fields (`{"name":{...}}`): `names`, one per alternative.
template <class V>
struct VariantEnum;

// "JSON object" argument: any object, passed on unchanged.
struct JsonObject {
  nlohmann::json value = nlohmann::json::object();
  bool operator==(const JsonObject&) const = default;
};
// Compact JSON text written into an answer unchanged.
struct RawJson {
  std::string text = "null";
  bool operator==(const RawJson&) const = default;
};

// ---- the web interface's JSON text -------------------------------------------

enum class BridgeParseError : uint8_t {
  not_json,      // the text is not one JSON value
  inexact_text,  // a lone surrogate that is no escaped byte, or escaped bytes that are valid UTF-8
};
inline constexpr std::string_view kInexactBridgeText =
    "Refused: a path or text in the request does not name its file exactly (it holds a lone surrogate "
    "that is not the exact form of a file name's bytes). Nothing was changed.";
// Parses a JSON text from the web interface. Each lone surrogate escape
// \udc80..\udcff in a string becomes the byte 0x80..0xff: the exact form that
// Writer::string gives bytes that are not UTF-8 (a file name's, say), so such
// a name comes back as the same bytes. Any other lone surrogate, or escaped
// bytes that Writer::string would not have escaped, refuses the whole text.
std::expected<nlohmann::json, BridgeParseError> parse_bridge_json(std::string_view text);

// ---- error texts -----------------------------------------------------------

std::string invalid_type(std::string_view found, std::string_view wanted);
std::string invalid_value(std::string_view found, std::string_view wanted);
std::string invalid_length(size_t length, std::string_view wanted);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count);
// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string variant_list(const std::string_view* names, size_t count);

std::string describe_bool(bool v);
std::string describe_unsigned(uint64_t v);
std::string describe_signed(int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view v);

// {found}: "unit value", "boolean `true`", "integer `1`", "floating point `1.0`",
// `string "a\"b"`, "sequence", "map".
template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return describe_bool(v.template get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return describe_unsigned(v.template get<uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return describe_signed(v.template get<int64_t>());
    case nlohmann::json::value_t::number_float: return describe_float(v.template get<double>());
    case nlohmann::json::value_t::string:
      return describe_string(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "byte array";
  }
}

// ---- type traits -----------------------------------------------------------

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T> struct is_tuple : std::false_type {};
template <class... T> struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class A, class B> struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... T> struct is_variant<std::variant<T...>> : std::true_type {};
template <class T> struct is_basic_json : std::false_type {};
template <> struct is_basic_json<nlohmann::json> : std::true_type {};
template <> struct is_basic_json<nlohmann::ordered_json> : std::true_type {};

template <class T> inline constexpr bool always_false = false;

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else static_assert(always_false<T>, "unsupported integer type");
}

std::string tuple_wanted(size_t n);      // "a tuple of size N"
std::string struct_wanted(std::string_view name);  // "struct Name"
std::string struct_length_wanted(std::string_view name, size_t n);  // "... with N elements"

inline Status fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace detail

template <class T>
concept IsRecord = requires { Record<T>::fields; Record<T>::name; };
template <class T>
concept IsEnum = std::is_enum_v<T> && requires { Enum<T>::names; };
template <class T>
concept IsVariantEnum = detail::is_variant<T>::value && requires { VariantEnum<T>::names; };

template <class T, class J>
Status decode_into(const J& v, T& out);
template <class T>
void encode(Writer& w, const T& v);

// ---- reading -----------------------------------------------------------------

namespace detail {

template <class T, class J>
Status decode_integer(const J& v, T& out) {
  constexpr auto name = int_name<T>();
  if (v.is_number_unsigned() || (v.is_number_integer() && v.template get<int64_t>() >= 0)) {
    uint64_t u = v.is_number_unsigned() ? v.template get<uint64_t>()
                                        : static_cast<uint64_t>(v.template get<int64_t>());
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return fail(invalid_value(describe_unsigned(u), name));
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t i = v.template get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      return fail(invalid_value(describe_signed(i), name));
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()))
        return fail(invalid_value(describe_signed(i), name));
      out = static_cast<T>(i);
      return {};
    }
  }
  return fail(invalid_type(describe(v), name));
}

template <class E>
int variant_index(std::string_view name, const auto& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

template <class E, class J>
Status decode_enum(const J& v, E& out) {
  constexpr auto& names = Enum<E>::names;
  if (v.is_string()) {
    const std::string& s = v.template get_ref<const std::string&>();
    int i = variant_index<E>(s, names);
    if (i < 0) return fail(unknown_variant(s, names.data(), names.size()));
    out = static_cast<E>(i);
    return {};
  }
  if (v.is_object()) {
    if (v.size() != 1) return fail(invalid_value("map", "map with a single key"));
    auto it = v.begin();
    int i = variant_index<E>(it.key(), names);
    if (i < 0) return fail(unknown_variant(it.key(), names.data(), names.size()));
    if (!it->is_null()) return fail(invalid_type(describe(*it), "unit"));
    out = static_cast<E>(i);
    return {};
  }
  return fail(invalid_type(describe(v), "string or map"));
}

template <class R>
constexpr size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;
}

// Object form: members in container order, then the first missing required
// field in field order. `seen` doubles as the repeated-field check.
template <class R, class J, size_t... I>
Status decode_members(const J& v, R& out, std::index_sequence<I...>) {
  static_assert(sizeof...(I) <= 64, "too many fields");
  constexpr auto& fields = Record<R>::fields;
  uint64_t seen = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    Status st;
    auto one = [&]<size_t K>() -> bool {
      const auto& f = std::get<K>(fields);
      if (!f.named(key)) return false;
      if (seen & (uint64_t{1} << K)) {
        st = fail(duplicate_field(f.key));
      } else {
        seen |= uint64_t{1} << K;
        st = decode_into(*it, out.*(f.member));
      }
      return true;
    };
    (one.template operator()<I>() || ...);
    if (!st) return st;
  }
  std::string_view missing;
  auto check = [&]<size_t K>() -> bool {
    const auto& f = std::get<K>(fields);
    if (f.presence == Presence::required && !(seen & (uint64_t{1} << K))) {
      missing = f.key;
      return true;
    }
    return false;
  };
  if ((check.template operator()<I>() || ...)) return fail(missing_field(missing));
  return {};
}

// Array form: values in field order; a missing tail takes defaults unless a
// required field is in it (or the record needs all its fields).
template <class R, class J, size_t... I>
Status decode_positional(const J& v, R& out, std::index_sequence<I...>) {
  constexpr auto& fields = Record<R>::fields;
  constexpr size_t n = sizeof...(I);
  const size_t len = v.size();
  Status st;
  auto one = [&]<size_t K>() -> bool {
    const auto& f = std::get<K>(fields);
    if (K < len) {
      st = decode_into(v[K], out.*(f.member));
      return !st;
    }
    if (f.presence == Presence::required || array_needs_all_fields<R>) {
      st = fail(invalid_length(len, struct_length_wanted(Record<R>::name, n)));
      return true;
    }
    return false;
  };
  (one.template operator()<I>() || ...);
  if (!st) return st;
  if (len > n) return fail(invalid_length(len, "fewer elements in array"));
  return {};
}

template <class R, class J>
Status decode_record(const J& v, R& out) {
  constexpr auto seq = std::make_index_sequence<field_count<R>()>{};
  if (v.is_object()) return decode_members(v, out, seq);
  if constexpr (Record<R>::array_form) {
    if (v.is_array()) return decode_positional(v, out, seq);
  }
  return fail(invalid_type(describe(v), struct_wanted(Record<R>::name)));
}

template <class V, class J, size_t... I>
Status decode_variant_fields(const J& inner, V& out, int index, std::index_sequence<I...>) {
  Status st;
  auto one = [&]<size_t K>() -> bool {
    if (static_cast<int>(K) != index) return false;
    using Alt = std::variant_alternative_t<K, V>;
    Alt alt{};
    st = decode_members(inner, alt, std::make_index_sequence<field_count<Alt>()>{});
    if (st) out = std::move(alt);
    return true;
  };
  (one.template operator()<I>() || ...);
  return st;
}

template <class V, class J>
Status decode_variant_enum(const J& v, V& out) {
  constexpr auto& names = VariantEnum<V>::names;
  if (v.is_string()) {
    const std::string& s = v.template get_ref<const std::string&>();
    if (variant_index<V>(s, names) < 0) return fail(unknown_variant(s, names.data(), names.size()));
    return fail(invalid_type("unit variant", "struct variant"));
  }
  if (v.is_object()) {
    if (v.size() != 1) return fail(invalid_value("map", "map with a single key"));
    auto it = v.begin();
    int i = variant_index<V>(it.key(), names);
    if (i < 0) return fail(unknown_variant(it.key(), names.data(), names.size()));
    if (!it->is_object()) return fail(invalid_type(describe(*it), "struct variant"));
    return decode_variant_fields(*it, out, i, std::make_index_sequence<std::variant_size_v<V>>{});
  }
  return fail(invalid_type(describe(v), "string or map"));
}

template <class T, class J, size_t... I>
Status decode_tuple(const J& v, T& out, std::index_sequence<I...>) {
  constexpr size_t n = sizeof...(I);
  if (!v.is_array()) return fail(invalid_type(describe(v), tuple_wanted(n)));
  if (v.size() != n) return fail(invalid_length(v.size(), tuple_wanted(n)));
  Status st;
  ((st = decode_into(v[I], std::get<I>(out)), !st) || ...);
  return st;
}

}  // namespace detail

template <class T, class J>
Status decode_into(const J& v, T& out) {
  using detail::fail;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(invalid_type(describe(v), "a boolean"));
    out = v.template get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    out = v.template get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    out = std::filesystem::path(v.template get_ref<const std::string&>());
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return detail::decode_integer(v, out);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    constexpr std::string_view name = std::is_same_v<T, double> ? "f64" : "f32";
    if (!v.is_number()) return fail(invalid_type(describe(v), name));
    out = static_cast<T>(v.template get<double>());
    return {};
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    Status st = decode_into(v, inner);
    if (st) out = std::move(inner);
    return st;
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      Status st = decode_into(e, out.emplace_back());
      if (!st) return st;
    }
    return {};
  } else if constexpr (detail::is_text_map<T>::value) {
    if (!v.is_object()) return fail(invalid_type(describe(v), "a map"));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type value{};
      Status st = decode_into(*it, value);
      if (!st) return st;
      out.insert_or_assign(it.key(), std::move(value));  // a repeated key keeps the last
    }
    return {};
  } else if constexpr (detail::is_tuple<T>::value) {
    return detail::decode_tuple(v, out, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (IsEnum<T>) {
    return detail::decode_enum(v, out);
  } else if constexpr (IsVariantEnum<T>) {
    return detail::decode_variant_enum(v, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = nlohmann::json(v);
    return {};
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    if (!v.is_object()) return fail(invalid_type(describe(v), "a map"));
    out.value = nlohmann::json(v);
    return {};
  } else if constexpr (IsRecord<T>) {
    return detail::decode_record(v, out);
  } else {
    static_assert(detail::always_false<T>, "no JSON reader for this type");
  }
}

// Reads a whole value; never throws.
template <class T, class J>
std::expected<T, std::string> decode_value(const J& v) {
  try {
    T out{};
    Status st = decode_into(v, out);
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ---- writing -----------------------------------------------------------------

namespace detail {

void encode_json_value(Writer& w, const nlohmann::json& v);
void encode_json_value(Writer& w, const nlohmann::ordered_json& v);

template <class R, size_t... I>
void encode_members(Writer& w, const R& r, std::index_sequence<I...>) {
  constexpr auto& fields = Record<R>::fields;
  w.begin_object();
  ((w.key(std::get<I>(fields).key), encode(w, r.*(std::get<I>(fields).member))), ...);
  w.end_object();
}

template <class T, size_t... I>
void encode_tuple(Writer& w, const T& t, std::index_sequence<I...>) {
  w.begin_array();
  (encode(w, std::get<I>(t)), ...);
  w.end_array();
}

}  // namespace detail

template <class T>
void encode(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    w.string(v.native());
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
    w.null();
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) encode(w, *v); else w.null();
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) encode(w, e);
    w.end_array();
  } else if constexpr (detail::is_text_map<T>::value) {
    w.begin_object();
    for (const auto& [k, value] : v) {
      w.key_text(k);
      encode(w, value);
    }
    w.end_object();
  } else if constexpr (detail::is_tuple<T>::value) {
    detail::encode_tuple(w, v, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (IsEnum<T>) {
    constexpr auto& names = Enum<T>::names;
    auto i = static_cast<size_t>(v);
    if (i < names.size()) {
      w.string(names[i]);
    } else {
      w.fail("enumeration value out of range");
      w.null();
    }
  } else if constexpr (IsVariantEnum<T>) {
    constexpr auto& names = VariantEnum<T>::names;
    w.begin_object();
    w.key(names[v.index()]);
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          detail::encode_members(w, alt, std::make_index_sequence<detail::field_count<Alt>()>{});
        },
        v);
    w.end_object();
  } else if constexpr (detail::is_basic_json<T>::value) {
    detail::encode_json_value(w, v);
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    detail::encode_json_value(w, v.value);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    w.raw(v.text);
  } else if constexpr (IsRecord<T>) {
    detail::encode_members(w, v, std::make_index_sequence<detail::field_count<T>()>{});
  } else {
    static_assert(detail::always_false<T>, "no JSON writer for this type");
  }
}

// The answer text of a value, or the encoder's error text.
template <class T>
std::expected<std::string, std::string> encode_answer(const T& v, size_t reserve = 128) {
  Writer w(reserve);
  encode(w, v);
  if (w.failed()) return std::unexpected(*w.error());
  return w.take();
}

// The stores' file form of a value (see Writer): `indent` spaces a level, and
// text that is not UTF-8 refused with kInvalidPathText.
template <class T>
std::expected<std::string, std::string> encode_stored(const T& v, size_t reserve = 256, size_t indent = 2) {
  Writer w(reserve, indent);
  w.refuse_invalid_text();
  encode(w, v);
  if (w.failed()) return std::unexpected(*w.error());
  return w.take();
}

}  // namespace zs::json
