// Reading the settings, rename and gallery argument records.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "zs/app/json_boundary.hpp"

namespace zs {
namespace {

using nlohmann::json;

// Compares what the settings, rename and gallery readers make of small JSON texts, in named and in
// positional form, with expected fields or exact error texts. This helper parses a text, runs one
// reader and reduces the outcome to a string for the tables. Texts must be well-formed JSON, since
// json::parse throws before the reader is reached. The larger tables start each row from a fresh
// valid record and apply one edit, so a row's error comes from that edit alone.
template <class F>
std::string result(F decode, const char* text) {
  auto r = decode(json::parse(text));
  return r ? std::string("<accepted>") : r.error();
}

TEST(SettingsArgs, DefaultsAndErrors) {
  const AppSettings defaults = default_settings();
  // Four ways to say nothing: no keys, a null for an optional field, an unknown key, and the array
  // form without values. Each must give exactly the default settings.
  for (const char* text : {"{}", R"({"lastBrowseFolder":null})", R"({"unknown":[1,{"x":2}]})", "[]"}) {
    auto r = decode_app_settings_value(json::parse(text));
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, defaults) << text;
  }
  struct Case {
    const char* in;
    const char* want;
  };
  // Null is accepted for lastBrowseFolder but is an error for fields that must hold a value, such
  // as theme. Variant names are case-sensitive, so Auto is refused. Arrays may be shorter than the
  // record but not longer: a fifth suffix or a nineteenth setting is an error.
  const Case cases[] = {
      {R"({"theme":null})", "invalid type: unit value, expected a string"},
      {R"({"sidebarWidth":null})", "invalid type: unit value, expected f64"},
      {R"({"photoSortOrder":"size"})",
       "unknown variant `size`, expected one of `name`, `dateTaken`, `dateModified`"},
      {R"({"photoZoomMode":"Auto"})",
       "unknown variant `Auto`, expected one of `auto`, `pct50`, `pct100`, `pct200`"},
      {R"({"workflowSuffixes":"x"})", R"(invalid type: string "x", expected struct WorkflowSuffixes)"},
      {R"({"workflowSuffixes":["a","b","c","d","e"]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"copyDestinationsByFolder":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"favoriteFolders":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"("dark")", R"(invalid type: string "dark", expected struct AppSettings)"},
      {R"([null,265,180,true,"name",false,"auto",[],false,null,{},true,"ask",[],{},true,true,"dark",1])",
       "invalid length 19, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(result(decode_app_settings_value, c.in), c.want) << c.in;
}

TEST(SettingsArgs, Values) {
  auto r = decode_app_settings_value(json::parse(
      R"({"sidebarWidth":300,"workflowSuffixes":{"export":"X"},"photoSortOrder":{"dateTaken":null},
          "theme":"Light","copyDestinationsByFolder":{"b":"2","a":"1"}})"));
  ASSERT_TRUE(r) << r.error();
  // Written as the integer 300 in the JSON, yet read into a floating point field.
  EXPECT_EQ(r->sidebarWidth, 300.0);
  // The member has a trailing underscore because export is a C++ keyword; the JSON key has none.
  // Giving this one suffix leaves the other three at their defaults.
  EXPECT_EQ(r->workflowSuffixes.export_, "X");
  EXPECT_EQ(r->workflowSuffixes.originals, "Originals");
  EXPECT_EQ(r->workflowSuffixes.selected, "Selected");
  EXPECT_EQ(r->workflowSuffixes.social, "Social");
  // The input spells the variant as an object with one key and a null value, which means the same
  // as the plain string dateTaken.
  EXPECT_EQ(r->photoSortOrder, SortOrder::dateTaken);
  EXPECT_EQ(r->theme, "Light");  // free text here; normalising is the command's
  // Array form: a missing tail keeps the defaults, at both levels.
  auto a = decode_app_settings_value(json::parse(R"(["/last",300,180,false,"dateModified",true,"pct50",["/f"],true,null,{},true,"move",[],["O","S"]])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->lastBrowseFolder, std::optional<std::string>("/last"));
  EXPECT_EQ(a->workflowSuffixes.selected, "S");
  // The inner array holds only O and S, so this suffix falls back to its default.
  EXPECT_EQ(a->workflowSuffixes.export_, "Export");
  // The outer array ends with the suffixes, its fifteenth value; this field and theme come after
  // them and keep their defaults.
  EXPECT_TRUE(a->confirmTrashDelete);
  EXPECT_EQ(a->theme, "dark");
}

// Returns a new object on each call, so a row can edit it freely. The two camera offsets are the
// smallest and largest i64, so accepting this record also shows that the full range is read.
json valid_config() {
  return json::parse(R"({"template":"textNumber","text":"Wed","separator":"_","startNumber":1,
    "automaticDigits":true,"extraLeadingZero":false,"orderMode":"captureTime",
    "cameraOffsetsSecs":{"c1":-9223372036854775808,"c2":9223372036854775807}})");
}

TEST(RenameArgs, Config) {
  auto r = decode_rename_config(valid_config());
  ASSERT_TRUE(r) << r.error();
  // These three maps and missingDateMode are absent from the input and come out empty.
  // cameraOffsetsSecs has no such default, as the first row below shows.
  EXPECT_TRUE(r->cameraOffsetsMs.empty());
  EXPECT_TRUE(r->cameraTzOffsetsMins.empty());
  EXPECT_TRUE(r->manualDatesMs.empty());
  EXPECT_EQ(r->missingDateMode, "");
  struct Case {
    const char* name;
    // Edits a valid record in place; a row may also replace the whole document, as the last one
    // does with a string.
    std::function<void(json&)> change;
    const char* want;
  };
  // Numeric limits are tried right at the edge: 4294967295 is accepted as startNumber and
  // 4294967296 is not, and 2147483648 is the first value too large for i32. An integer outside the
  // range is an invalid value, whereas 1.0 is an invalid type.
  const Case cases[] = {
      {"no cameraOffsetsSecs", [](json& j) { j.erase("cameraOffsetsSecs"); },
       "missing field `cameraOffsetsSecs`"},
      {"tz 3000000000", [](json& j) { j["cameraTzOffsetsMins"] = {{"c", 3000000000ll}}; },
       "invalid value: integer `3000000000`, expected i32"},
      {"tz 2147483648", [](json& j) { j["cameraTzOffsetsMins"] = {{"c", 2147483648ll}}; },
       "invalid value: integer `2147483648`, expected i32"},
      {"template foo", [](json& j) { j["template"] = "foo"; },
       "unknown variant `foo`, expected one of `textNumber`, `dateTime`, `textDateTime`, "
       "`insert`, `renumber`, `exactName`"},
      {"template capital", [](json& j) { j["template"] = "DateTime"; },
       "unknown variant `DateTime`, expected one of `textNumber`, `dateTime`, `textDateTime`, "
       "`insert`, `renumber`, `exactName`"},
      {"template object", [](json& j) { j["template"] = json::parse(R"({"dateTime":null})"); },
       "<accepted>"},
      {"template number", [](json& j) { j["template"] = 1; },
       "invalid type: integer `1`, expected string or map"},
      {"startNumber -1", [](json& j) { j["startNumber"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"startNumber 2^32", [](json& j) { j["startNumber"] = 4294967296ll; },
       "invalid value: integer `4294967296`, expected u32"},
      {"startNumber 1.0", [](json& j) { j["startNumber"] = 1.0; },
       "invalid type: floating point `1.0`, expected u32"},
      {"startNumber max", [](json& j) { j["startNumber"] = 4294967295ll; }, "<accepted>"},
      {"not an object", [](json& j) { j = "x"; },
       R"(invalid type: string "x", expected struct RenameConfig)"},
  };
  for (const auto& c : cases) {
    json j = valid_config();
    c.change(j);
    // The edited record goes through text and is parsed again. dump() writes 1.0 with its decimal
    // point, so that row still reaches the reader as floating point.
    EXPECT_EQ(result(decode_rename_config, j.dump().c_str()), c.want) << c.name;
  }
  auto a = decode_rename_config(json::parse(R"(["dateTime","","",1,false,false,"filename",{}])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->template_, RenameTemplate::dateTime);
  // The array form may stop after eight of the twelve values, because the last four have defaults.
  // With seven, the required cameraOffsetsSecs is missing, and the error gives the number of
  // values found.
  EXPECT_EQ(result(decode_rename_config, R"(["dateTime","","",1,false,false,"filename"])"),
            "invalid length 7, expected struct RenameConfig with 12 elements");
}

TEST(RenameArgs, PhotoInput) {
  auto a = decode_rename_photo_input(json::parse(
      R"({"path":"/p/a.jpg","cameraId":"c","cameraLabel":"C","mtimeSecs":-1})"));
  auto b = decode_rename_photo_input(json::parse(
      R"({"path":"/p/a.jpg","cameraId":"c","cameraLabel":"C","mtimeSecs":-1,"captureEpochMs":null,"offsetTime":null})"));
  // Positions cannot be skipped, so the null holds the place of an optional field ahead of
  // mtimeSecs. The sixth value is left off, and the result still equals the two named forms.
  auto c = decode_rename_photo_input(json::parse(R"(["/p/a.jpg","c","C",null,-1])"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  struct Case {
    const char* in;
    const char* want;
  };
  // Four positional values are too few because the fifth, mtimeSecs, is required. The named form
  // reports the same gap by field name instead of by length.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct RenamePhotoInput"},
      {R"({"path":"/p","cameraId":"c","cameraLabel":"C"})", "missing field `mtimeSecs`"},
      {R"({"path":"/p","cameraId":"c","cameraLabel":"C","mtimeSecs":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"(["/p","c","C",null])", "invalid length 4, expected struct RenamePhotoInput with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(result(decode_rename_photo_input, c.in), c.want) << c.in;
  // A bad element fails the whole list, and its error is passed on without the element's index.
  EXPECT_EQ(result(decode_rename_photo_inputs, R"([{"path":"/p"}])"), "missing field `cameraId`");
  // An empty object does not count as an empty list.
  EXPECT_EQ(result(decode_rename_photo_inputs, R"({})"), "invalid type: map, expected a sequence");
}

json valid_upload() {
  return json::parse(R"({"photoPaths":["/a.jpg"],"recommendedPhotoPaths":[],"title":"T",
    "clientName":"C","locale":"en","category":"wedding","accessMode":"password","password":null,
    "printCreditMinor":-500,"useDeviceSession":false})");
}

// The request of valid_upload() as its 24 values in declaration order.
json upload_values() {
  // Nulls hold the places of optional fields. Counting from 0, photoPaths is at 3, title at 6,
  // printCreditMinor at 17 and useDeviceSession at 23; the table below relies on 3 and 6 for its
  // swap.
  return json::parse(R"([null,null,null,["/a.jpg"],null,[],"T","C",null,null,"en","wedding","password",null,
    null,null,null,-500,null,null,null,null,null,false])");
}

TEST(GalleryArgs, UploadRequest) {
  // Checks fields from the start, middle and end of the array, so values shifted by one place
  // would show up here.
  auto positional = decode_gallery_upload_request(upload_values());
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->photoPaths, std::vector<std::string>{"/a.jpg"});
  EXPECT_EQ(positional->accessMode, "password");
  EXPECT_EQ(positional->printCreditMinor, -500);
  EXPECT_FALSE(positional->useDeviceSession);

  auto r = decode_gallery_upload_request(valid_upload());
  ASSERT_TRUE(r) << r.error();
  // A null password reads as no value although accessMode is password: the reader does not check
  // one field against the other. An absent clientDraftId reads the same way.
  EXPECT_FALSE(r->password.has_value());
  EXPECT_FALSE(r->clientDraftId.has_value());
  EXPECT_EQ(r->printCreditMinor, -500);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* want;
  };
  // With three fields missing, title alone is reported. The array form needs exactly 24 values,
  // since useDeviceSession comes last and is required; 23 and 25 give different messages. After
  // the swap, the text T stands where photoPaths is expected, so that position gives the error.
  const Case cases[] = {
      {"lacking three", [](json& j) { j.erase("title"); j.erase("clientName"); j.erase("useDeviceSession"); },
       "missing field `title`"},
      {"credit 2^63", [](json& j) { j["printCreditMinor"] = 9223372036854775808ull; },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"credit 1.5", [](json& j) { j["printCreditMinor"] = 1.5; },
       "invalid type: floating point `1.5`, expected i64"},
      {"prices bool", [](json& j) { j["productPrices"] = {{"a", true}}; },
       "invalid type: boolean `true`, expected i64"},
      {"prices null", [](json& j) { j["productPrices"] = nullptr; }, "<accepted>"},
      {"prices empty", [](json& j) { j["productPrices"] = json::object(); }, "<accepted>"},
      {"24 values", [](json& j) { j = upload_values(); }, "<accepted>"},
      {"23 values", [](json& j) { j = upload_values(); j.erase(j.size() - 1); },
       "invalid length 23, expected struct GalleryUploadRequest with 24 elements"},
      {"25 values", [](json& j) { j = upload_values(); j.push_back(true); },
       "invalid length 25, expected fewer elements in array"},
      {"values out of order", [](json& j) { j = upload_values(); std::swap(j[6], j[3]); },
       "invalid type: string \"T\", expected a sequence"},
  };
  // Rows about the array form overwrite the named record entirely; the others change only the keys
  // they mention.
  for (const auto& c : cases) {
    json j = valid_upload();
    c.change(j);
    EXPECT_EQ(result(decode_gallery_upload_request, j.dump().c_str()), c.want) << c.name;
  }
  json empty_prices = valid_upload();
  empty_prices["productPrices"] = json::object();
  auto p = decode_gallery_upload_request(empty_prices);
  // The table cannot tell an empty price object from absent prices, as both are accepted. Here the
  // empty object must give a map that is present and has no entries.
  ASSERT_TRUE(p && p->productPrices);
  EXPECT_TRUE(p->productPrices->empty());
}

TEST(GalleryArgs, DraftAndOffer) {
  // A draft needs only these two keys. The assertions below list what the other fields become, so
  // changing a default means changing this test.
  auto d = decode_saved_gallery_draft(json::parse(R"({"clientDraftId":"x","photoPaths":[]})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->version, 1u);
  EXPECT_EQ(d->title, "");
  EXPECT_EQ(d->clientName, "");
  EXPECT_EQ(d->locale, "en");
  EXPECT_EQ(d->category, "other");
  EXPECT_EQ(d->accessMode, "link");
  EXPECT_EQ(d->printCreditMinor, 0);
  EXPECT_FALSE(d->useDeviceSession);
  EXPECT_EQ(d->updatedEpochSecs, 0u);
  // Optional fields stay unset instead of taking an empty text or a zero.
  EXPECT_FALSE(d->targetGalleryId || d->productPrices || d->quickGallery || d->recipientEmail);
  struct Case {
    std::string got;
    const char* want;
  };
  // A null title is an error although a missing one becomes empty text. A draft array may stop
  // after photoPaths, its fifth value, but an empty array lacks required fields. Offers are
  // stricter in array form: the twelfth value may be null but must be there, so 11 and 13 values
  // both fail, while the named form accepts a record with only the other eleven fields. A negative
  // credit is accepted, but 12.5 is not an integer.
  const Case cases[] = {
      {result(decode_saved_gallery_draft, R"({"clientDraftId":"x","photoPaths":[],"title":null})"),
       "invalid type: unit value, expected a string"},
      {result(decode_saved_gallery_draft, R"({"photoPaths":[]})"), "missing field `clientDraftId`"},
      {result(decode_saved_gallery_draft, R"({"clientDraftId":"x","photoPaths":[],"version":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {result(decode_saved_gallery_draft, "[]"),
       "invalid length 0, expected struct SavedGalleryDraft with 25 elements"},
      {result(decode_saved_gallery_draft, R"([1,"x",null,null,[]])"), "<accepted>"},
      {result(decode_saved_gallery_draft, "7"), "invalid type: integer `7`, expected struct SavedGalleryDraft"},
      {result(decode_curated_offer_request,
              R"({"galleryId":"g","assetIds":[],"sizeLabel":"s","frameColor":"f","creditMinor":1,
                  "creditDays":2,"preset":"p","locale":"en","customSubject":"","customMessage":"",
                  "sendEmail":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {result(decode_curated_offer_request,
              R"({"galleryId":"g","assetIds":[],"sizeLabel":"s","frameColor":"f","creditMinor":1,
                  "creditDays":2,"preset":"p","locale":"en","customSubject":"","customMessage":""})"),
       "missing field `sendEmail`"},
      {result(decode_curated_offer_request,
              R"({"galleryId":"g","assetIds":[],"sizeLabel":"s","frameColor":"f","creditMinor":1,
                  "creditDays":2,"preset":"p","locale":"en","customSubject":"","customMessage":"",
                  "sendEmail":true,"other":{"x":[]}})"),
       "<accepted>"},
      {result(decode_curated_offer_request, "null"),
       "invalid type: unit value, expected struct CuratedOfferRequest"},
      {result(decode_curated_offer_request, R"(["g",["a"],"s","f",-100,2,"p","en","","",true," a@b.c "])"),
       "<accepted>"},
      {result(decode_curated_offer_request, R"(["g",["a"],"s","f",-100,2,"p","en","","",true,null])"), "<accepted>"},
      {result(decode_curated_offer_request, R"(["g",["a"],"s","f",-100,2,"p","en","","",true])"),
       "invalid length 11, expected struct CuratedOfferRequest with 12 elements"},
      {result(decode_curated_offer_request, R"(["g",["a"],"s","f",-100,2,"p","en","","",true,null,1])"),
       "invalid length 13, expected fewer elements in array"},
      {result(decode_curated_offer_request, R"(["g",["a"],"s","f",12.5,2,"p","en","","",true,null])"),
       "invalid type: floating point `12.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace zs
