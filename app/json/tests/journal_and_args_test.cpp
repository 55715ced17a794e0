// The rename journal reader for undo, and the plain command arguments.
#include <string>

#include <gtest/gtest.h>

#include "zs/app/json_boundary.hpp"

namespace zs {
namespace {

using nlohmann::json;

// Checks the journal reader and the typed argument reader mainly by reducing each outcome to one
// string, either a fixed accepted marker or the complete error text, and comparing it with a
// table. The wording of the errors is thus part of what the tests hold fixed. Two helpers build
// journals of an exact nesting depth, so that both sides of the depth limit can be tried. Because
// the marker says nothing about content, separate assertions look into selected accepted records.
std::string journal_result(const std::string& text) {
  auto r = decode_batch_rename_journal(text);
  return r ? std::string("<accepted>") : r.error();
}

// Even levels open an array and odd ones an object. The closing loop runs backwards so that each
// bracket matches its opener: 3 levels give [{"k":[0]}], and 0 levels give a bare 0.
std::string deep_value(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += i % 2 ? "{\"k\":" : "[";
  s += "0";
  for (int i = levels - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
  return s;
}

// A journal whose unknown key holds `extra` containers: depth extra + 1 in all.
std::string journal_with_depth(int depth) {
  // The outer object is the first level, so depth 3 asks deep_value for two more and x holds
  // [{"k":0}]. At depth 1 it holds just 0.
  return R"({"id":"j","state":"committed","createdEpochSecs":1,"moves":[],"x":)" +
         (depth > 1 ? deep_value(depth - 1) : std::string("0")) + "}";
}

TEST(RenameJournal, Accepted) {
  auto r = decode_batch_rename_journal(
      R"({"id":"j1","state":"committed","createdEpochSecs":1700000000,
          "moves":[{"from":"/p/a.jpg","temp":"/p/.korvid-rn-1.tmp","to":"/p/b.jpg"},
                   {"from":"/p/c.jpg","temp":"/p/t2","to":"/p/d.jpg","expectedSize":10,
                    "expectedMtimeSec":-1,"expectedMtimeNsec":5,"expectedVolId":7,
                    "expectedFileIdx":18446744073709551615}],
          "unknown":{"a":[1,{"b":[null]}]}})");
  // The input also carries an unknown key with nested arrays and objects, which the reader has to
  // skip without an error.
  ASSERT_TRUE(r) << r.error();
  // Neither operation nor rootFolder is in the input. The first gets a fixed name and the second
  // an empty string, so leaving them out is not an error.
  EXPECT_EQ(r->operation, "batch_rename");
  EXPECT_EQ(r->rootFolder, "");
  ASSERT_EQ(r->moves.size(), 2u);
  // Expected values left out of a move stay unset. They must not turn into 0, which would look
  // like a real size or time.
  EXPECT_FALSE(r->moves[0].expectedSize || r->moves[0].expectedMtimeSec ||
               r->moves[0].expectedMtimeNsec || r->moves[0].expectedVolId ||
               r->moves[0].expectedFileIdx);
  // The largest u64 has to arrive exactly; a detour through double would round it.
  EXPECT_EQ(r->moves[1].expectedFileIdx, std::optional<uint64_t>(UINT64_MAX));
  EXPECT_EQ(r->moves[1].expectedMtimeSec, std::optional<int64_t>(-1));
  // Depth 128 is the deepest accepted; the Rejected test tries 129.
  EXPECT_EQ(journal_result(journal_with_depth(128)), "<accepted>");
  // Whitespace before and after the document is allowed, unlike the second document in the
  // Rejected test.
  EXPECT_EQ(journal_result(" \n" + journal_with_depth(3) + "\r\n\t"), "<accepted>");
}

TEST(RenameJournal, Rejected) {
  struct Case {
    std::string in;
    std::string want;
  };
  // 54 characters long. With the space after it, a second copy begins at column 56, the position
  // named in the trailing characters error.
  const std::string base = R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[]})";
  // Repeated keys are errors, both at the top level and inside a move. The last row lacks temp and
  // to as well, yet reports the duplicate, so that check comes before the one for missing fields.
  // A whole number written as 1.0 is still refused where u64 is expected.
  const Case cases[] = {
      {R"({"id":"j","state":"s","state":"t","createdEpochSecs":1,"moves":[]})",
       "duplicate field `state`"},
      {R"({"id":"j","createdEpochSecs":1,"moves":[]})", "missing field `state`"},
      {base + " " + base, "trailing characters at line 1 column 56"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected struct BatchRenameJournal"},
      {R"({"id":"j","state":"s","createdEpochSecs":1.0,"moves":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[{"from":"a","temp":"b"}]})",
       "missing field `to`"},
      {R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[{"from":"a","temp":"b","to":"c","expectedMtimeNsec":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[{"from":"a","from":"b"}]})",
       "duplicate field `from`"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_result(c.in), c.want) << c.in;
  // Only the start of the message is compared, so the rest of its text is left open.
  EXPECT_TRUE(journal_result(journal_with_depth(129)).starts_with("recursion limit exceeded"));
}

TEST(PlainArgs, Readers) {
  // One argument object serves the whole table; a row picks a key and a type to read it as. For
  // instance, big fits u64 but not i64, and the second entry of pairs has three items instead of
  // two.
  json args = json::parse(R"({"fileIds":[1,2],"rating":300,"neg":-1,"name":"a","flag":true,
      "margin":2,"pairs":[[1,"a"],[2,"b","c"]],"reviewed":[["/a","/b"]],"params":{"k":1},
      "nullIds":null,"value":[{"x":1}],"big":18446744073709551615})");
  struct Case {
    std::string got;
    std::string want;
  };
  // Generic, because each row reads a different record type. Both branches yield std::string, so
  // the rows share one Case type.
  auto text = [](auto r) { return r ? std::string("<accepted>") : r.error(); };
  // Each error names the argument and the command before the cause. A null under a required key is
  // a type error, while an absent key is reported as missing. The root matters too: null is
  // described as a bytes payload, but an empty array as lacking the key.
  const Case cases[] = {
      {text(read_argument<std::vector<ArgUnsigned>>(args, "fileIds", "set_rating")), "<accepted>"},
      {text(read_argument<std::vector<ArgUnsigned>>(args, "nullIds", "set_picked")),
       "invalid args `nullIds` for command `set_picked`: invalid type: unit value, expected a sequence"},
      {text(read_argument<std::vector<ArgUnsigned>>(args, "missing", "set_rating")),
       "invalid args `missing` for command `set_rating`: command set_rating missing required key missing"},
      {text(read_argument<ArgByte>(args, "rating", "set_rating")),
       "invalid args `rating` for command `set_rating`: invalid value: integer `300`, expected u8"},
      {text(read_argument<ArgByte>(args, "neg", "set_rating")),
       "invalid args `neg` for command `set_rating`: invalid value: integer `-1`, expected u8"},
      {text(read_argument<ArgUnsigned>(args, "neg", "c")),
       "invalid args `neg` for command `c`: invalid value: integer `-1`, expected u64"},
      {text(read_argument<ArgUnsigned>(args, "big", "c")), "<accepted>"},
      {text(read_argument<ArgSigned>(args, "big", "c")),
       "invalid args `big` for command `c`: invalid value: integer `18446744073709551615`, expected i64"},
      {text(read_argument<ArgText>(args, "flag", "c")),
       "invalid args `flag` for command `c`: invalid type: boolean `true`, expected a string"},
      {text(read_argument<ArgBoolean>(args, "name", "c")),
       R"(invalid args `name` for command `c`: invalid type: string "a", expected a boolean)"},
      {text(read_argument<ArgNumber>(args, "margin", "c")), "<accepted>"},
      {text(read_argument<ArgNumber>(args, "name", "c")),
       R"(invalid args `name` for command `c`: invalid type: string "a", expected f64)"},
      {text(read_argument<ArgPairList>(args, "pairs", "warm_thumbnails")),
       "invalid args `pairs` for command `warm_thumbnails`: invalid length 3, expected a tuple of size 2"},
      {text(read_argument<ArgReviewedPairs>(args, "reviewed", "execute_batch_rename_cmd")), "<accepted>"},
      {text(read_argument<ArgReviewedPairs>(args, "fileIds", "execute_batch_rename_cmd")),
       "invalid args `fileIds` for command `execute_batch_rename_cmd`: invalid type: integer `1`, expected a tuple of size 2"},
      {text(read_argument<ArgJsonObject>(args, "params", "gallery_open_portal")), "<accepted>"},
      {text(read_argument<ArgJsonObject>(args, "value", "c")),
       "invalid args `value` for command `c`: invalid type: sequence, expected a map"},
      {text(read_argument<std::optional<ArgJsonObject>>(args, "absent", "c")), "<accepted>"},
      {text(read_argument<ArgJsonValue>(args, "value", "c")), "<accepted>"},
      {text(read_argument<std::vector<ArgText>>(args, "fileIds", "c")),
       "invalid args `fileIds` for command `c`: invalid type: integer `1`, expected a string"},
      {text(read_argument<ArgBoolean>(nullptr, "cancel", "card_progress")),
       "invalid args `cancel` for command `card_progress`: command card_progress expected a value "
       "for key cancel but the IPC call used a bytes payload"},
      {text(read_argument<ArgBoolean>(json::array(), "paused", "gallery_upload_pause")),
       "invalid args `paused` for command `gallery_upload_pause`: command gallery_upload_pause "
       "missing required key paused"},
      {text(read_argument<RenameConfig>(args, "pairs", "preview_batch_rename")),
       "invalid args `pairs` for command `preview_batch_rename`: invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Two layers: the outer result says that the read succeeded, the inner optional that there is no
  // value. An absent key and an explicit null both end this way.
  auto none = read_argument<std::optional<ArgBoolean>>(args, "absent", "c");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto null_opt = read_argument<std::optional<ArgUnsigned>>(json::parse(R"({"index":null})"), "index", "c");
  ASSERT_TRUE(null_opt);
  EXPECT_FALSE(null_opt->has_value());
  // The table only showed that these two reads are accepted; here their content is compared as
  // well.
  auto reviewed = read_argument<ArgReviewedPairs>(args, "reviewed", "execute_batch_rename_cmd");
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(reviewed->at(0), (std::pair<std::string, std::string>{"/a", "/b"}));
  auto object = read_argument<ArgJsonObject>(args, "params", "c");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->value, json::parse(R"({"k":1})"));
}

}  // namespace
}  // namespace zs
