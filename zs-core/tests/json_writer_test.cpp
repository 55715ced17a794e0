// The writer: number and text forms, structure, the stores' indented form, encoding failures.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zs/core/json_codec.hpp"
#include "zs/core/json_strict.hpp"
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
      // each byte that is no part of valid UTF-8 as the lone surrogate U+DC00 + byte
      {"a\xff" "b", R"("a\udcffb")"},
      {"\xE2\x82", R"("\udce2\udc82")"},  // a cut sequence: each byte
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},  // the UTF-8 form of a surrogate
      {"\xC3\xA4\xFF\xC3\xA4", R"("ä\udcffä")"},  // valid text around the byte stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.in), c.want) << c.in;
}

TEST(JsonWriter, PathsKeepTheirExactBytes) {
  std::vector<std::filesystem::path> ok = {"/a/b.jpg", "/x/Ä.jpg"};
  EXPECT_EQ(answer(ok), R"(["/a/b.jpg","/x/Ä.jpg"])");
  std::vector<std::filesystem::path> bad = {"/a/b.jpg", "/a/\xff.jpg"};
  EXPECT_EQ(answer(bad), R"(["/a/b.jpg","/a/\udcff.jpg"])");
}

// What the writer gives comes back as the same bytes through the page's reader
// and the stored files' reader; texts that are no exact form are refused by both.
TEST(JsonWriter, ExactFormsComeBackThroughBothReaders) {
  const std::string names[] = {"plain", "A\xff.jpg", "A\xEF\xBF\xBD.jpg", "\xE2\x82", "\xED\xA0\x80",
                               std::string("nul\0\xff", 5), "\xC3\xA4\xFF\xC3\xA4", "\xF0\x9F\x98"};
  for (const auto& name : names) {
    std::map<std::string, std::vector<std::string>> doc{{name, {name, "x"}}};
    std::string text = answer(doc);
    auto page = parse_bridge_json(text);
    ASSERT_TRUE(page) << text;
    auto stored = parse_strict(text);
    ASSERT_TRUE(stored) << text << ": " << stored.error();
    ASSERT_TRUE(page->contains(name)) << text;
    EXPECT_EQ((*page)[name][0].get<std::string>(), name) << text;
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->begin().key(), name) << text;
    EXPECT_EQ((*stored)[name][0].get<std::string>(), name) << text;
  }
  // A lone surrogate that is no byte's, escaped bytes that spell valid UTF-8
  // (the writer never escapes those), an unpaired high surrogate.
  for (const char* text : {R"(["A\udc41"])", R"(["A\udcc3\udca4"])", R"(["\ud800"])", R"({"\udcff\udc41":1})"}) {
    auto page = parse_bridge_json(text);
    ASSERT_FALSE(page) << text;
    EXPECT_EQ(page.error(), BridgeParseError::inexact_text) << text;
    EXPECT_FALSE(parse_strict(text)) << text;
  }
  // Paired surrogates are one character, as in any JSON.
  auto pair = parse_bridge_json(R"(["\ud83d\ude00"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)[0].get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse_bridge_json("[1,").error(), BridgeParseError::not_json);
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
  // Answers write its exact form.
  EXPECT_EQ(answer(bad_value), R"({"name":"A\udcff.jpg"})");
}

}  // namespace
}  // namespace zs::json
