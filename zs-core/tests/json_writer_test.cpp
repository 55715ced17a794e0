// The writer: number and text forms, structure, the stores' indented form, encoding failures.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zs/core/json_codec.hpp"
#include "zs/core/json_writer.hpp"

namespace zs::json {
namespace {

template <class T>
std::string answer(const T& v) {
  auto r = encode_answer(v);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("<error>");
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {answer(0.1f), "0.1"},  // float32 printed as float32, not 0.10000000149011612
      {answer(0.1), "0.1"},
      {answer(300.0), "300.0"},
      {answer(265.0), "265.0"},
      {answer(-0.0), "-0.0"},
      {answer(nan), "null"},
      {answer(inf), "null"},
      {answer(-inf), "null"},
      {answer(std::numeric_limits<float>::infinity()), "null"},
      {answer(1.5e300), "1.5e+300"},
      {answer(1e21), "1e+21"},
      {answer(123456.75f), "123456.75"},
      {answer(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {answer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {answer(uint8_t{255}), "255"},
      {answer(uint32_t{0}), "0"},  // integers never get a fraction
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWriter, TextEscaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"C:\\Photos\\x.jpg", R"("C:\\Photos\\x.jpg")"},
      {"/home/u/a b", R"("/home/u/a b")"},  // "/" is not escaped
      {std::string("\x1f", 1), R"("\u001f")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x7f", "\"\x7f\""},
      {"Äö € 😀", "\"Äö € 😀\""},  // UTF-8 passes as it is
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},  // invalid text bytes become U+FFFD
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},  // one maximal invalid run, one U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate bytes
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.in), c.want) << c.in;
}

TEST(JsonWriter, PathsMustBeUtf8) {
  std::vector<std::filesystem::path> ok = {"/a/b.jpg", "/x/Ä.jpg"};
  EXPECT_EQ(answer(ok), R"(["/a/b.jpg","/x/Ä.jpg"])");
  std::vector<std::filesystem::path> bad = {"/a/b.jpg", "/a/\xff.jpg"};
  auto r = encode_answer(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
}

TEST(JsonWriter, Structure) {
  std::map<std::string, std::string> m;
  m["b"] = "2";
  m["a"] = "1";
  m["\xc3\xa4"] = "3";  // non-ASCII keys sort after ASCII by bytes
  EXPECT_EQ(answer(m), R"({"a":"1","b":"2","ä":"3"})");
  EXPECT_EQ(answer(std::vector<int>{}), "[]");
  EXPECT_EQ(answer(std::map<std::string, int>{}), "{}");
  EXPECT_EQ(answer(std::vector<std::vector<int>>{{}, {1, 2}, {}}), "[[],[1,2],[]]");
  std::optional<std::pair<std::string, uint64_t>> none;
  EXPECT_EQ(answer(none), "null");
  EXPECT_EQ(answer(std::optional(std::pair<std::string, uint64_t>{"x", 7})), R"(["x",7])");
  std::map<std::string, std::string> quoted{{"k\"", "v"}};
  EXPECT_EQ(answer(quoted), R"({"k\"":"v"})");
}

TEST(JsonWriter, ReencodesJsonValuesCompactly) {
  auto doc = nlohmann::ordered_json::parse(R"({ "z" : [1, -2, 2.5, true, null], "a" : {"q":"x"} })");
  EXPECT_EQ(answer(doc), R"({"z":[1,-2,2.5,true,null],"a":{"q":"x"}})");
  EXPECT_EQ(answer(RawJson{R"({"k":1})"}), R"({"k":1})");
}

// The stores' indented form has the layout of a two-space pretty print: each
// document is written through the writer and compared with nlohmann's dump(2).
TEST(JsonWriter, StoredFormIsTheTwoSpaceLayout) {
  const char* docs[] = {
      "{}", "[]", "7", R"("x")", "null",
      R"({"a":1})", R"([1,2,3])",
      R"({"moves":[],"meta":{},"state":"planned"})",
      R"({"moves":[{"from":"/a/[1].jpg","to":"/a/{b}: c,d.jpg"},{"from":"/q\"x","to":"\\"}],"n":[[],[[]],[{}]]})",
      R"([{"k":[1,{"x":[true,false,null]}]},"s",[]])",
      R"({"ä":"é","tab":"a\tb","ctl":"\u0001"})",
  };
  for (const char* compact : docs) {
    SCOPED_TRACE(compact);
    auto doc = nlohmann::ordered_json::parse(compact);
    auto stored = encode_stored(doc);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, doc.dump(2));
    auto four = encode_stored(doc, 64, 4);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(*four, doc.dump(4));
  }
}

TEST(JsonWriter, StoredFormRefusesTextThatIsNotUtf8) {
  std::map<std::string, std::string> bad_value{{"name", "A\xff.jpg"}};
  std::map<std::string, std::string> bad_key{{"A\xff", "x"}};
  std::vector<std::string> good{"caf\xc3\xa9"};
  for (const auto& bad : {bad_value, bad_key}) {
    auto r = encode_stored(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kInvalidPathText);
  }
  EXPECT_EQ(encode_stored(good).value_or(""), "[\n  \"café\"\n]");
  // Answers keep replacing it.
  EXPECT_EQ(answer(bad_value), "{\"name\":\"A\xef\xbf\xbd.jpg\"}");
}

}  // namespace
}  // namespace zs::json
