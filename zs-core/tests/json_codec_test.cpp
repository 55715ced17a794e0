// The descriptor-driven reader and writer on small records made for the test.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zs/core/json_codec.hpp"

namespace zs::json::testing {

// Two names and three names produce different error texts: "expected `red` or `green`" against
// "expected one of" and a list.
enum class Shade { red, green };
enum class Size { small, medium, large };

struct Inner {
  std::string a;
  std::string b = "B";
  bool operator==(const Inner&) const = default;
};

// Mixes scalars, enums, an optional, containers and a nested record in one type. The initial
// values double as the defaults for absent fields: input without size leaves it at medium.
struct Sample {
  std::string name;
  uint8_t level = 0;
  Shade shade = Shade::red;
  std::optional<uint32_t> count;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> weights;
  double ratio = 1.5;
  Size size = Size::medium;
  Inner inner;
  bool flag = false;
};

struct Home {
  std::string dir;
  std::string name;
};
struct Away {
  std::string path;
};
using Place = std::variant<Home, Away>;

struct Trip {
  Place place;
  int32_t offset = 0;
};

}  // namespace zs::json::testing

namespace zs::json {
using namespace testing;
// Names stand in enumerator order, as nothing else here links a name to its value; reordering one
// list without the other would mix up the shades.
template <> struct Enum<Shade> {
  static constexpr std::array<std::string_view, 2> names{"red", "green"};
};
template <> struct Enum<Size> {
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};
// With array_form set, ["x"] is also accepted and means a = "x" with b left at "B".
template <> struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{req("a", &Inner::a), dflt("b", &Inner::b)};
};
// The order of fields matters three times: it is the order of writing, the position in the array
// form, and the order in which missing fields are reported.
template <> struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr bool array_form = true;
  // A req field must be present, an opt one may be absent or null, and a dflt one keeps its
  // initial value when absent. The three required ones come first, so a shortened array can still
  // supply them.
  static constexpr auto fields = std::tuple{
      req("name", &Sample::name),       req("level", &Sample::level),
      req("shade", &Sample::shade),     opt("count", &Sample::count),
      dflt("tags", &Sample::tags),      dflt("weights", &Sample::weights),
      dflt("ratio", &Sample::ratio),    dflt("size", &Sample::size),
      dflt("inner", &Sample::inner),    dflt("flag", &Sample::flag)};
};
template <> struct Record<Home> {
  static constexpr std::string_view name = "Home";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{req("dir", &Home::dir), req("name", &Home::name)};
};
// With array_form off, ["p"] is refused even though it would fill the single field.
template <> struct Record<Away> {
  static constexpr std::string_view name = "Away";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{req("path", &Away::path)};
};
// Each name belongs to the Place alternative at the same position; it is the single key that wraps
// the fields, as in {"away":{"path":"p"}}.
template <> struct VariantEnum<Place> {
  static constexpr std::array<std::string_view, 2> names{"home", "away"};
};
template <> struct Record<Trip> {
  static constexpr std::string_view name = "Trip";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{req("place", &Trip::place), dflt("offset", &Trip::offset)};
};
}  // namespace zs::json

namespace zs::json {
namespace {

using nlohmann::json;

// The text must be well-formed JSON, because json::parse throws on bad syntax before the decoder
// runs. Success gives a fixed marker, so accepted and refused inputs fit the same table.
template <class T>
std::string error_of(const char* text) {
  auto r = decode_value<T>(json::parse(text));
  if (r) return "<accepted>";
  return r.error();
}

// Kind is checked before range: 300 for a u8 is an invalid value, but 90.5 or 1.0 is an invalid
// type. json keeps object keys sorted, so "level" is read before "shade" whatever the text order,
// and its error wins. Spelling matters too: 1e2 is parsed as a float and refused, and
// 18446744073709551616 is one past the largest unsigned 64-bit integer, so the parser turns it
// into a float as well.
TEST(JsonCodec, RecordErrors) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {R"(null)", "invalid type: unit value, expected struct Sample"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample"},
      {R"({})", "missing field `name`"},
      {R"({"level":1})", "missing field `name`"},  // field order, not key order
      {R"({"Name":"x","level":1,"shade":"red"})", "missing field `name`"},
      {R"({"level":1,"shade":"red","name":null})", "invalid type: unit value, expected a string"},
      // a bad value wins over a missing field; of two bad values, the key sorting first
      {R"({"shade":"blue","level":"x"})", R"(invalid type: string "x", expected u8)"},
      {R"({"shade":"blue"})", "unknown variant `blue`, expected `red` or `green`"},
      {R"({"name":"n","level":1,"shade":"red","size":"huge"})",
       "unknown variant `huge`, expected one of `small`, `medium`, `large`"},
      {R"({"name":"n","level":1,"shade":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","level":1,"shade":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"n","level":1,"shade":{"red":null,"green":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"n","level":1,"shade":{"blue":null}})",
       "unknown variant `blue`, expected `red` or `green`"},
      {R"({"name":"n","level":1,"shade":[]})", "invalid type: sequence, expected string or map"},
      {R"({"name":"n","level":1,"shade":"red","tags":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","level":1,"shade":"red","tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"n","level":1,"shade":"red","weights":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"name":"n","level":1,"shade":"red","weights":{"a":true}})",
       "invalid type: boolean `true`, expected i64"},
      {R"({"name":"n","level":1,"shade":"red","ratio":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"name":"n","level":1,"shade":"red","count":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","level":1,"shade":"red","inner":"q"})",
       R"(invalid type: string "q", expected struct Inner)"},
      {R"({"name":"n","level":1,"shade":"red","inner":{"b":"x"}})", "missing field `a`"},
      {R"({"name":"n","level":1,"shade":"red","flag":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"a\"b\\c","level":1.0,"shade":"red"})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"name":"n","level":300,"shade":"red"})", "invalid value: integer `300`, expected u8"},
      {R"({"name":"n","level":90.5,"shade":"red"})",
       "invalid type: floating point `90.5`, expected u8"},
      {R"({"name":"n","level":1e2,"shade":"red"})",
       "invalid type: floating point `100.0`, expected u8"},
      {R"({"name":"n","level":18446744073709551616,"shade":"red"})",
       "invalid type: floating point `18446744073709551616.0`, expected u8"},
      {R"({"name":"n","level":false,"shade":"red"})",
       "invalid type: boolean `false`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.in), c.want) << c.in;
}

// Unknown keys are skipped at both levels, here zzz and c. An enum may also come as a map with one
// null value, and a whole number such as 300 is accepted for a double. The lowest 64-bit integer
// must survive without overflow.
TEST(JsonCodec, RecordDefaultsAndValues) {
  auto r = decode_value<Sample>(json::parse(
      R"({"zzz":[{"deep":[1,2]}],"name":"n","level":255,"shade":{"green":null},"count":null,
          "weights":{"b":-9223372036854775808,"a":5},"ratio":300,"inner":{"a":"x","c":1}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->level, 255);
  EXPECT_EQ(r->shade, Shade::green);
  EXPECT_FALSE(r->count.has_value());
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->weights.at("b"), INT64_MIN);
  EXPECT_EQ(r->ratio, 300.0);
  EXPECT_EQ(r->size, Size::medium);
  EXPECT_EQ(r->inner, (Inner{"x", "B"}));
  // Zero is a value of its own: count holds 0 here, while null above left it empty.
  auto counted = decode_value<Sample>(json::parse(R"({"name":"","level":0,"shade":"red","count":0})"));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->count, std::optional<uint32_t>(0));
}

// The three leading required fields set the shortest length; later positions may be cut off and
// take their defaults. Too short names the record and its full size, too long is reported with
// another text: 2 elements and 11 elements both fail against 10 fields. Nested records follow the
// same rule, so ["x"] fills Inner but [] does not.
TEST(JsonCodec, ArrayForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"(["n",1,"red"])", "<accepted>"},
      {R"(["n",1,"red",null,[],{},2.0,"small",["x"],true])", "<accepted>"},
      {R"(["n",1])", "invalid length 2, expected struct Sample with 10 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 10 elements"},
      {R"(["n",1,"red",null,[],{},2.0,"small",["x"],true,1])",
       "invalid length 11, expected fewer elements in array"},
      {R"(["n","1","red"])", R"(invalid type: string "1", expected u8)"},
      {R"(["n",1,"red",null,[],{},2.0,"small",[]])", "invalid length 0, expected struct Inner with 2 elements"},
      {R"(["n",1,"red",null,[],{},2.0,"small",["a","b","c"]])",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.in), c.want) << c.in;
  // Nine elements: the tenth field, flag, is left at its default.
  auto r = decode_value<Sample>(json::parse(R"(["n",1,"red",null,[],{},2.0,"small",["x"]])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inner, (Inner{"x", "B"}));
  EXPECT_FALSE(r->flag);
}

// A variant is an object with exactly one key. The bare name "home" is known but carries no
// fields, so it fails differently from the unknown "moon". The offset rows sit at the 32-bit edge:
// -2147483648 is accepted and -2147483649 is not.
TEST(JsonCodec, VariantsWithFields) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"place":"home"})", "invalid type: unit variant, expected struct variant"},
      {R"({"place":"moon"})", "unknown variant `moon`, expected `home` or `away`"},
      {R"({"place":{"home":{},"away":{}}})", "invalid value: map, expected map with a single key"},
      {R"({"place":{"home":{"name":"x"}}})", "missing field `dir`"},
      {R"({"place":{"away":null}})", "invalid type: unit value, expected struct variant"},
      {R"({"place":{"away":["p"]}})", "invalid type: sequence, expected struct variant"},
      {R"({"place":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"place":{"away":{"path":"p","x":1}},"offset":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"place":{"away":{"path":"p","x":1}},"offset":-2147483648})", "<accepted>"},
      {R"({"place":{"away":{"path":"p","x":1}},"offset":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Trip>(c.in), c.want) << c.in;
  auto r = decode_value<Trip>(json::parse(R"({"place":{"home":{"dir":"/d","name":"n"}}})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(std::holds_alternative<Home>(r->place));
  EXPECT_EQ(std::get<Home>(r->place).dir, "/d");
  auto text = encode_answer(*r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"place":{"home":{"dir":"/d","name":"n"}},"offset":0})");
}

// Tuples are stricter than records in array form: one element too few or too many gives the same
// error, with no defaults. 9223372036854775808 is 2^63, one above the i64 maximum, so it is a
// range error and not a type error. An optional takes null, and otherwise reports what its inner
// type expects.
TEST(JsonCodec, PlainValuesAndTuples) {
  using Pair = std::pair<uint64_t, std::string>;
  using Pairs = std::vector<Pair>;
  struct Case {
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {error_of<Pairs>(R"([[1,"a"],[2,"b"]])"), "<accepted>"},
      {error_of<Pairs>(R"([[1,"a","x"]])"), "invalid length 3, expected a tuple of size 2"},
      {error_of<Pairs>(R"([[1]])"), "invalid length 1, expected a tuple of size 2"},
      {error_of<Pairs>(R"([5])"), "invalid type: integer `5`, expected a tuple of size 2"},
      {error_of<Pairs>(R"([["1","a"]])"), R"(invalid type: string "1", expected u64)"},
      {error_of<uint64_t>("18446744073709551615"), "<accepted>"},
      {error_of<uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
      {error_of<int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {error_of<int64_t>("-9223372036854775808"), "<accepted>"},
      {error_of<double>("true"), "invalid type: boolean `true`, expected f64"},
      {error_of<std::string>(R"("")"), "<accepted>"},
      {error_of<std::string>("{}"), "invalid type: map, expected a string"},
      {error_of<std::optional<std::string>>("null"), "<accepted>"},
      {error_of<std::optional<std::string>>("[]"), "invalid type: sequence, expected a string"},
      {error_of<JsonObject>("[]"), "invalid type: sequence, expected a map"},
      {error_of<JsonObject>(R"({"a":[1]})"), "<accepted>"},
      {error_of<json>("[1,{}]"), "<accepted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Strings are shown with quotes and backslashes escaped, and whole floats keep ".0" so that they
// differ from integers. A built int64 is stored as signed while a parsed 4 would be unsigned; both
// print as integers. Infinity has no JSON spelling, so it is built as well.
TEST(JsonCodec, FoundDescriptions) {
  EXPECT_EQ(describe(json::parse(R"("a\"b\\c")")), R"(string "a\"b\\c")");
  EXPECT_EQ(describe(json::parse("1.0")), "floating point `1.0`");
  EXPECT_EQ(describe(json::parse("-0.5")), "floating point `-0.5`");
  EXPECT_EQ(describe(json::parse("-3")), "integer `-3`");
  EXPECT_EQ(describe(json(int64_t{4})), "integer `4`");  // built, not parsed
  EXPECT_EQ(describe(json::parse("null")), "unit value");
  EXPECT_EQ(describe(json(-std::numeric_limits<double>::infinity())), "floating point `-inf`");
  EXPECT_EQ(describe(json::parse("[]")), "sequence");
  EXPECT_EQ(describe(json::parse("{}")), "map");
}

// Empty and default members are written too: count as null, tags as []. The map puts "a" before
// "b" although "b" is listed first.
TEST(JsonCodec, WritesEveryMemberInFieldOrder) {
  Sample s;
  s.name = "n";
  s.weights = {{"b", 2}, {"a", 1}};
  auto text = encode_answer(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"name":"n","level":0,"shade":"red","count":null,"tags":[],"weights":{"a":1,"b":2},)"
            R"("ratio":1.5,"size":"medium","inner":{"a":"","b":"B"},"flag":false})");
  // What is written reads back to the same record.
  auto back = decode_value<Sample>(json::parse(*text));
  ASSERT_TRUE(back) << back.error();
  // Sample has no equality operator, so the round trip is compared as text.
  EXPECT_EQ(encode_answer(*back).value(), *text);
}

}  // namespace
}  // namespace zs::json
