/*
 * Exercises the reading, writing and storing of gallery drafts, and the reading of publication
 * states, without any service. Text goes through the parsers, which give either a value or an
 * error string, and the tables below pin which JSON is accepted in both object and array form. The
 * later tests go the other way: a draft is turned into its file text, saved under a temporary
 * folder and parsed back from disk. Array positions and the field number lookups describe the same
 * field order, so a change to that order has to be made in both.
 */
#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

// Folds a parse into one string, so a table row can test for success and a failing row still
// prints the parser's own message.
std::string draft_result(const std::string& text) {
  auto r = parse_saved_gallery_draft(text);
  return r ? "<ok>" : r.error();
}
std::string state_result(const std::string& text) {
  auto r = parse_publication_state(text);
  return r ? "<ok>" : r.error();
}

// Comparing with a default-built struct shows that omitted members keep the struct's defaults. The
// literal checks after it pin those defaults themselves, which the comparison alone would not
// notice changing.
TEST(SavedDrafts, MinimalDraftTakesDefaults) {
  auto d = parse_saved_gallery_draft(R"({"clientDraftId":"x","photoPaths":[]})");
  ASSERT_TRUE(d) << d.error();
  SavedGalleryDraft want;
  want.clientDraftId = "x";
  EXPECT_EQ(*d, want);
  EXPECT_EQ(d->version, 1u);
  EXPECT_EQ(d->locale, "en");
  EXPECT_EQ(d->category, "other");
  EXPECT_EQ(d->accessMode, "link");
  // A state may also be an array read by position. One element fills clientDraftId, and the
  // fifteen positions after it may be left off.
  auto s = parse_publication_state(R"(["d1"])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->clientDraftId, "d1");
  EXPECT_TRUE(s->stage.empty() && !s->previewsUploaded && !s->originalsUploaded && !s->published &&
              s->assetIdsByClient.empty() && s->updatedEpochSecs == 0 && !s->galleryId && !s->shareUrl);
}

TEST(SavedDrafts, ReaderRules) {
  // These two members are the required ones, so a row built through with() succeeds or fails
  // because of the one member it adds.
  const std::string base = R"("clientDraftId":"x","photoPaths":[])";
  auto with = [&](const std::string& member) { return "{" + base + "," + member + "}"; };
  struct Case {
    std::string text;
    bool ok;
  };
  // Null is taken for optional members such as roundToNine but refused where a plain default
  // exists, such as title. The numeric rows sit at type limits: version accepts 4294967295, the
  // largest unsigned 32-bit value, and refuses one more. Unknown members are skipped yet must
  // still be well-formed. In array form the first five positions are needed, because photoPaths is
  // the fifth; 25 elements fill the draft and a 26th is refused.
  const Case cases[] = {
      {with(R"("title":null)"), false},
      {with(R"("locale":null)"), false},
      {with(R"("recommendedPhotoPaths":null)"), false},
      {with(R"("useDeviceSession":null)"), false},
      {with(R"("roundToNine":null)"), true},
      {with(R"("productPrices":null)"), true},
      {with(R"("productPrices":{"a":1,"a":2})"), true},
      {with(R"("productPrices":{"a":1.5})"), false},
      {with(R"("version":-1)"), false},
      {with(R"("version":4294967296)"), false},
      {with(R"("version":4294967295)"), true},
      {with(R"("printCreditMinor":1.5)"), false},
      {with(R"("printCreditMinor":1e3)"), false},
      {with(R"("markupBasisPoints":-250)"), true},
      {with(R"("updatedEpochSecs":-1)"), false},
      {with(R"("updatedEpochSecs":18446744073709551615)"), true},
      {with(R"("title":"a","title":"a")"), false},
      {with(R"("unknown":[[[{"deep":[1,2,{"x":null}]}]]])"), true},
      {with(R"("unknown":[1,)"), false},
      {with(R"("unknown":nul)"), false},
      {R"({"ClientDraftId":"x","photoPaths":[]})", false},
      {R"({"clientDraftId":"x"})", false},
      {"{" + base + "} {}", false},
      {"{" + base + "}x", false},
      {" \r\n\t{" + base + "} \n\r\t", true},
      {"", false},
      {"null", false},
      {"\"x\"", false},
      {R"([1,"x",null,null])", false},
      {R"([1,"x",null,null,[]])", true},
      {R"([1,"x",null,null,[],null,[],"t","c",null,null,"en","other","link",null,null,null,0,null,null,null,null,null,false,7])", true},
      {R"([1,"x",null,null,[],null,[],"t","c",null,null,"en","other","link",null,null,null,0,null,null,null,null,null,false,7,0])", false},
      {"\xef\xbb\xbf{" + base + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(draft_result(c.text) == "<ok>", c.ok) << c.text << " -> " << draft_result(c.text);
  // Repeated keys inside a map are allowed and the last one wins, giving 2 here, while a repeated
  // member of the draft itself is an error, as the title check below shows.
  EXPECT_EQ(parse_saved_gallery_draft(with(R"("productPrices":{"a":1,"a":2})"))->productPrices->at("a"), 2);
  EXPECT_EQ(draft_result(R"({"photoPaths":[]})"), "missing field `clientDraftId`");
  EXPECT_EQ(draft_result(with(R"("title":"a","title":"a")")), "duplicate field `title`");

  // The same rules for states: etag may be null, published and assetIdsByClient may not, and
  // neither may a value inside that map. The full array has 16 elements, so the row with a
  // seventeenth fails.
  const Case states[] = {
      {R"({"clientDraftId":"x","assetIdsByClient":null})", false},
      {R"({"clientDraftId":"x","assetIdsByClient":{"a":null}})", false},
      {R"({"clientDraftId":"x","assetIdsByClient":{"a":"1","a":"2"}})", true},
      {R"({"clientDraftId":"x","published":null})", false},
      {R"({"clientDraftId":"x","etag":null})", true},
      {R"({"galleryId":"g"})", false},
      {"[]", false},
      {R"(["x",null,null,"s",null,null,null,false,null,null,null,false,{},false,null,5])", true},
      {R"(["x",null,null,"s",null,null,null,false,null,null,null,false,{},false,null,5,1])", false},
  };
  for (const auto& c : states) EXPECT_EQ(state_result(c.text) == "<ok>", c.ok) << c.text << " -> " << state_result(c.text);
}

TEST(SavedDrafts, HostileDocumentsFailWithoutCrashing) {
  // Two hundred levels of brackets must come back as an ordinary error from both parsers, not
  // exhaust the stack.
  std::string nested = std::string(200, '[') + std::string(200, ']');
  EXPECT_NE(draft_result(nested), "<ok>");
  EXPECT_NE(state_result(nested), "<ok>");
  const std::string whole = R"({"clientDraftId":"x","photoPaths":["a","b"],"title":"T","productPrices":{"p":5}})";
  ASSERT_EQ(draft_result(whole), "<ok>");
  // The closing brace is the last character, so each shorter prefix, from the empty text up to the
  // one lacking just that brace, is incomplete and must be refused.
  for (size_t cut = 0; cut < whole.size(); ++cut) EXPECT_NE(draft_result(whole.substr(0, cut)), "<ok>") << cut;
}

TEST(SavedDrafts, FileFormRoundTrips) {
  SavedGalleryDraft d;
  d.clientDraftId = "d1";
  d.photoPaths = {"/p/a.jpg"};
  d.productPrices = std::map<std::string, int64_t>{{"print", -5}};
  d.updatedEpochSecs = 42;
  // The file form indents by two spaces, writes unset optionals as null and empty lists as [], and
  // ends at the brace without a newline. Parsing it must give back an equal draft.
  std::string text = saved_gallery_draft_file_text(d);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"clientDraftId\": \"d1\",\n  \"targetGalleryId\": null,"));
  EXPECT_NE(text.find("\n  \"recommendedPhotoPaths\": [],\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"updatedEpochSecs\": 42\n}"));
  EXPECT_EQ(parse_saved_gallery_draft(text).value(), d);
  // Field numbers count from 1 in array order: photoPaths is 5 and the last draft field is 25,
  // matching the 25-element array accepted above. Names are matched with case, so "Version" finds
  // nothing.
  EXPECT_EQ(saved_gallery_draft_field("version"), 1u);
  EXPECT_EQ(saved_gallery_draft_field("photoPaths"), 5u);
  EXPECT_EQ(saved_gallery_draft_field("updatedEpochSecs"), 25u);
  EXPECT_FALSE(saved_gallery_draft_field("Version"));
  EXPECT_EQ(publication_state_field("clientDraftId"), 1u);
  EXPECT_EQ(publication_state_field("updatedEpochSecs"), 16u);
  EXPECT_FALSE(publication_state_field("password"));
}

TEST(SavedDrafts, SaveStampsAndReplaces) {
  test::TempDir dir;
  SavedGalleryDraft d;
  d.clientDraftId = "d1";
  // Saving writes version 1 whatever the caller set, so the 9 must not reach the file.
  d.version = 9;
  ASSERT_TRUE(save_gallery_draft(dir.path(), d));
  auto stored = parse_saved_gallery_draft(test::read_file(dir / "drafts/d1/draft.json")).value();
  EXPECT_EQ(stored.version, 1u);
  // With no time set by the caller, the save stamps the current one. A time already set is kept,
  // as the 7 below shows.
  EXPECT_GT(stored.updatedEpochSecs, 1700000000u);
  d.updatedEpochSecs = 7;
  ASSERT_TRUE(save_gallery_draft(dir.path(), d));
  EXPECT_EQ(parse_saved_gallery_draft(test::read_file(dir / "drafts/d1/draft.json"))->updatedEpochSecs, 7u);
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "drafts/d1")) files += e.path().filename() == "draft.json";
  EXPECT_EQ(files, 1u);
  // Counts everything in the folder, so a helper file left behind by the second save would make
  // this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "drafts/d1"), {}), 1);
  // The id becomes a folder name, so empty text, spaces, dots, separators and non-ASCII letters
  // are refused. Length is bounded too: 128 characters pass and 129 fail.
  for (const char* bad : {"", "a b", "a.b", "../x", "\xc3\xa9"}) {
    d.clientDraftId = bad;
    auto r = save_gallery_draft(dir.path(), d);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "invalid URL: invalid client_draft_id path segment");
  }
  d.clientDraftId = std::string(128, 'a');
  EXPECT_TRUE(save_gallery_draft(dir.path(), d));
  d.clientDraftId = std::string(129, 'a');
  EXPECT_FALSE(save_gallery_draft(dir.path(), d));
  // No connection folder: nothing is written relative to the working directory.
  d.clientDraftId = "d2";
  EXPECT_FALSE(save_gallery_draft({}, d));
  EXPECT_FALSE(std::filesystem::exists("drafts/d2"));
}

TEST(SavedDrafts, StoreGalleryDraftIds) {
  test::TempDir dir;
  auto connection = std::make_shared<GalleryConnection>();
  connection->folder = dir.path();
  GalleryContext context{nullptr, connection};
  SavedGalleryDraft d;
  d.updatedEpochSecs = 5;
  d.clientDraftId = "draft-1";
  auto id = store_gallery_draft(context, d);
  // "draft-1" is a valid folder name but not a UUID, so the store replaces it with a new
  // lower-case one of 36 characters and writes that same id into the file.
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  EXPECT_EQ(*id, text::ascii_lower(*id));
  auto stored = parse_saved_gallery_draft(test::read_file(dir / ("drafts/" + *id + "/draft.json"))).value();
  EXPECT_EQ(stored.clientDraftId, *id);
  // Unlike save_gallery_draft, which keeps a time the caller set, storing replaces the 5 with a
  // new time.
  EXPECT_NE(stored.updatedEpochSecs, 5u);
  const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  d.clientDraftId = upper;
  // An id already in UUID form is kept with its letter case, so storing the draft again goes to
  // the same folder.
  EXPECT_EQ(store_gallery_draft(context, d).value(), upper);
  // A leading space is neither trimmed away nor answered with a new id; the text fails the path
  // segment check.
  d.clientDraftId = " " + upper;
  auto spaced = store_gallery_draft(context, d);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().to_string(), "security violation: invalid URL: invalid client_draft_id path segment");
}

}  // namespace
}  // namespace zs
