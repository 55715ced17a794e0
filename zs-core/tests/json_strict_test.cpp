// Strict reading of files: file order, repeated fields, nesting limit, trailing text.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "zs/core/json_strict.hpp"

namespace zs::json::testing {
struct Entry {
  std::string state;
  std::map<std::string, int64_t> counts;
  std::string note = "none";
  int64_t n = 0;
};
struct Spelled {
  std::string folderKey;
  int64_t count = 0;
};
}  // namespace zs::json::testing

namespace zs::json {
// Only state is required, so the short documents below can leave out the rest.
template <> struct Record<testing::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      req("state", &testing::Entry::state), dflt("counts", &testing::Entry::counts),
      dflt("note", &testing::Entry::note), dflt("n", &testing::Entry::n)};
};
template <> struct Record<testing::Spelled> {
  static constexpr std::string_view name = "Spelled";
  static constexpr bool array_form = false;
  // The call to also adds a second accepted spelling; errors and output keep the first.
  static constexpr auto fields = std::tuple{req("folderKey", &testing::Spelled::folderKey).also("folder_key"),
                                            dflt("count", &testing::Spelled::count)};
};
}  // namespace zs::json

namespace zs::json {
namespace {

using testing::Entry;

// The object is the first container, so both loops start at 1: depth 3 gives "x":[[]], and depth 1
// gives "x":0. The nesting sits under an unknown key, so skipped values count towards the limit
// too.
std::string nested(int depth) {
  // `depth` containers in all, the record object included.
  std::string inner;
  for (int i = 1; i < depth; ++i) inner += '[';
  for (int i = 1; i < depth; ++i) inner += ']';
  return R"({"state":"s","x":)" + (depth > 1 ? inner : std::string("0")) + "}";
}

std::string result(std::string_view text) {
  auto r = decode_strict<Entry>(text);
  return r ? std::string("<accepted>") : r.error();
}

// Unlike decode_value on a sorted json object, this reads fields in file order: "n" fails before
// "counts", though it sorts after it. Columns count from 1: {"state":"a"} takes 13, so after a
// space the second object starts at 15. At end of input the column is the number of bytes read on
// that line. A repeated unknown key is accepted, a repeated field is not, and a number too large
// for a double is a syntax error.
TEST(JsonStrict, Documents) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"state":"a"})", "<accepted>"},
      {" \t\r\n{\"state\":\"a\"}\n ", "<accepted>"},
      {R"({"state":"a","state":"b"})", "duplicate field `state`"},
      {R"({"note":"x"})", "missing field `state`"},
      // file order: the bad value that comes first in the file decides
      {R"({"n":"x","counts":1,"state":"s"})", R"(invalid type: string "x", expected i64)"},
      {R"({"state":"a"} {"state":"b"})", "trailing characters at line 1 column 15"},
      {R"({"state":"a"}x)", "trailing characters at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"state":"a")", "EOF while parsing a value at line 1 column 12"},
      {"\xEF\xBB\xBF{\"state\":\"a\"}", "expected value at line 1 column 1"},
      {R"({"state":"a",})", "syntax error at line 1 column 14"},
      {"{\"state\":\"\xff\"}", "syntax error at line 1 column 11"},
      {R"({"state":"a","n":1e400})", "syntax error at line 1 column 22"},
      {R"({"state":"a","unknown":{"x":[1,{"y":null}]},"unknown":3})", "<accepted>"},
      {nested(128), "<accepted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(result(c.in), c.want) << c.in;
  // One level past the limit; just the start of the message is compared.
  EXPECT_TRUE(result(nested(129)).starts_with("recursion limit exceeded")) << result(nested(129));
}

TEST(JsonStrict, SecondSpellingIsTheSameField) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"folderKey":"a"})", "a"},
      {R"({"folder_key":"b","count":2})", "b"},
      {R"({"folderKey":"a","folder_key":"b"})", "duplicate field `folderKey`"},
      {R"({"folder_key":"a","folder_key":"b"})", "duplicate field `folderKey`"},
      {R"({"count":1})", "missing field `folderKey`"},
  };
  for (const auto& c : cases) {
    auto r = decode_strict<testing::Spelled>(c.in);
    // One string serves both outcomes: the field on success, the message on failure.
    EXPECT_EQ(r ? r->folderKey : r.error(), c.want) << c.in;
  }
  // Written with its first spelling only.
  EXPECT_EQ(encode_answer(testing::Spelled{"k", 3}).value(), R"({"folderKey":"k","count":3})");
}

// Map keys may repeat, unlike record fields, and the last value wins. parse_strict keeps each
// entry in place, so z, a, z gives "zaz" where a sorted object would give "az".
TEST(JsonStrict, MapKeepsLastValueAndOrderIsFileOrder) {
  auto r = decode_strict<Entry>(R"({"counts":{"b":1,"a":2,"b":3},"state":"s"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->counts.at("b"), 3);
  EXPECT_EQ(r->counts.at("a"), 2);
  auto doc = parse_strict(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(doc);
  std::string keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys += it.key();
  EXPECT_EQ(keys, "zaz");
}

}  // namespace
}  // namespace zs::json
