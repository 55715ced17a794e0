// Reading the export request: object and array forms, enumerations, texts.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "zs/app/json_boundary.hpp"

namespace zs {
namespace {

using nlohmann::json;

// The base that the tests alter, with all 19 fields present. targetWidth sits at the u32 maximum,
// 4294967295, so the case that adds one more shows the exact limit.
json valid_request() {
  return json::parse(R"({
    "photoPaths":["/p/a.cr2","/p/b.jpg"],
    "destination":{"shootExport":{"shootDir":"/p","folderName":"Export"}},
    "format":"jpg","quality":90,"webpLossless":false,"tiffCompression":"lzw",
    "colorSpace":"adobeRgb","resizeMode":"longEdge","targetWidth":4294967295,"targetHeight":0,
    "allowEnlarging":false,"rawSource":"convertRaw","copyExifGps":true,"useSequence":true,
    "sequencePrefix":"Wed","sequenceStart":1,"automaticDigits":true,"extraLeadingZero":false,
    "customDigits":4})");
}

// The array form has no key names, so this list must follow the field order the decoder expects. A
// new field needs its key here at the same position. at() throws on an absent key, so the object
// passed in must be complete.
json as_array(const json& object) {
  static const char* keys[] = {"photoPaths", "destination", "format", "quality", "webpLossless",
                               "tiffCompression", "colorSpace", "resizeMode", "targetWidth",
                               "targetHeight", "allowEnlarging", "rawSource", "copyExifGps",
                               "useSequence", "sequencePrefix", "sequenceStart",
                               "automaticDigits", "extraLeadingZero", "customDigits"};
  json a = json::array();
  for (const char* k : keys) a.push_back(object.at(k));
  return a;
}

// Folds success and failure into one string, so a table row needs a single expected text for
// either outcome.
std::string result(const json& v) {
  auto r = decode_export_request(v);
  return r ? std::string("<accepted>") : r.error();
}

TEST(ExportRequestArgs, ReadsAValidRequest) {
  auto r = decode_export_request(valid_request());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->photoPaths.size(), 2u);
  EXPECT_EQ(std::get<ExportDestShootExport>(r->destination).folderName, "Export");
  EXPECT_EQ(r->format, ExportFormat::jpg);
  EXPECT_EQ(r->quality, 90);
  EXPECT_EQ(r->tiffCompression, TiffCompressionMode::lzw);
  EXPECT_EQ(r->colorSpace, TargetColorSpace::adobeRgb);
  EXPECT_EQ(r->resizeMode, ResizeMode::longEdge);
  EXPECT_EQ(r->targetWidth, 4294967295u);
  EXPECT_EQ(r->rawSource, RawExportSource::convertRaw);
  // customDigits is optional, so the value is compared as a filled optional; a plain missing value
  // would not match.
  EXPECT_EQ(r->customDigits, std::optional<uint8_t>(4));
  // The array form gives the same request.
  auto a = decode_export_request(as_array(valid_request()));
  ASSERT_TRUE(a) << a.error();
  // Comparing whole requests covers the fields not checked one by one above, such as
  // sequencePrefix and the flags.
  EXPECT_EQ(*a, *r);
}

TEST(ExportRequestArgs, Cases) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* want;
  };
  // Several rows fix which error wins. Of two missing keys, the one earlier in the field list is
  // named: format before quality. A present value of the wrong type beats a missing key, so
  // quality "high" is reported even though format is gone. An enumeration without data may be a
  // plain string or an object with one key and null, hence {"jpg":null} passes and {"jpg":1} does
  // not. Unknown keys are ignored, and key names are case-sensitive.
  const Case cases[] = {
      {"format gif", [](json& j) { j["format"] = "gif"; },
       "unknown variant `gif`, expected one of `jpg`, `png`, `tiff8`, `tiff16`, `webp`"},
      {"format JPG", [](json& j) { j["format"] = "JPG"; },
       "unknown variant `JPG`, expected one of `jpg`, `png`, `tiff8`, `tiff16`, `webp`"},
      {"rawSource raw", [](json& j) { j["rawSource"] = "raw"; },
       "unknown variant `raw`, expected `embeddedJpeg` or `convertRaw`"},
      {"destination custom", [](json& j) { j["destination"] = "custom"; },
       "invalid type: unit variant, expected struct variant"},
      {"destination two keys",
       [](json& j) { j["destination"] = json::parse(R"({"custom":{},"shootExport":{}})"); },
       "invalid value: map, expected map with a single key"},
      {"destination custom empty", [](json& j) { j["destination"] = json::parse(R"({"custom":{}})"); },
       "missing field `path`"},
      {"destination perPhotoSubdir empty",
       [](json& j) { j["destination"] = json::parse(R"({"perPhotoSubdir":{}})"); },
       "missing field `subdirName`"},
      {"destination custom with extra key",
       [](json& j) { j["destination"] = json::parse(R"({"custom":{"path":"/o","x":1}})"); },
       "<accepted>"},
      {"destination custom not object",
       [](json& j) { j["destination"] = json::parse(R"({"custom":"/o"})"); },
       R"(invalid type: string "/o", expected struct variant)"},
      {"destination number", [](json& j) { j["destination"] = 3; },
       "invalid type: integer `3`, expected string or map"},
      {"format jpg object", [](json& j) { j["format"] = json::parse(R"({"jpg":null})"); },
       "<accepted>"},
      {"format jpg object 1", [](json& j) { j["format"] = json::parse(R"({"jpg":1})"); },
       "invalid type: integer `1`, expected unit"},
      {"format empty object", [](json& j) { j["format"] = json::object(); },
       "invalid value: map, expected map with a single key"},
      {"format two keys", [](json& j) { j["format"] = json::parse(R"({"jpg":null,"png":null})"); },
       "invalid value: map, expected map with a single key"},
      {"quality 256", [](json& j) { j["quality"] = 256; },
       "invalid value: integer `256`, expected u8"},
      {"quality -1", [](json& j) { j["quality"] = -1; }, "invalid value: integer `-1`, expected u8"},
      {"quality 90.5", [](json& j) { j["quality"] = 90.5; },
       "invalid type: floating point `90.5`, expected u8"},
      {"quality null", [](json& j) { j["quality"] = nullptr; },
       "invalid type: unit value, expected u8"},
      {"targetWidth 2^32", [](json& j) { j["targetWidth"] = 4294967296ull; },
       "invalid value: integer `4294967296`, expected u32"},
      {"neither quality nor format",
       [](json& j) { j.erase("quality"); j.erase("format"); }, "missing field `format`"},
      {"neither photoPaths nor quality",
       [](json& j) { j.erase("quality"); j.erase("photoPaths"); }, "missing field `photoPaths`"},
      {"bad format and string quality",
       [](json& j) { j["format"] = "gif"; j["quality"] = "high"; },
       "unknown variant `gif`, expected one of `jpg`, `png`, `tiff8`, `tiff16`, `webp`"},
      {"no format and string quality",
       [](json& j) { j.erase("format"); j["quality"] = "high"; },
       R"(invalid type: string "high", expected u8)"},
      {"PhotoPaths key",
       [](json& j) { j["PhotoPaths"] = j["photoPaths"]; j.erase("photoPaths"); },
       "missing field `photoPaths`"},
      {"unknown key", [](json& j) { j["zzz"] = json::parse(R"([{"a":[]}])"); }, "<accepted>"},
      {"customDigits null", [](json& j) { j["customDigits"] = nullptr; }, "<accepted>"},
      {"customDigits absent", [](json& j) { j.erase("customDigits"); }, "<accepted>"},
      {"empty photoPaths", [](json& j) { j["photoPaths"] = json::array(); }, "<accepted>"},
      {"photoPaths element", [](json& j) { j["photoPaths"] = json::parse(R"(["/a",null])"); },
       "invalid type: unit value, expected a string"},
      {"webpLossless string", [](json& j) { j["webpLossless"] = "false"; },
       R"(invalid type: string "false", expected a boolean)"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid request, so its change is the only fault and cannot leak
    // into the next case.
    json j = valid_request();
    c.change(j);
    // Many rows expect the same text, so the case name is added to tell which one failed.
    EXPECT_EQ(result(j), c.want) << c.name;
  }
}

TEST(ExportRequestArgs, ArrayAndOtherForms) {
  json full = as_array(valid_request());
  json eighteen = full;
  // Index 18 is customDigits, the last of the 19 elements. It is optional, so an array of 18 is
  // still accepted and leaves it unset.
  eighteen.erase(18);
  auto r = decode_export_request(eighteen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->customDigits.has_value());
  json seventeen = eighteen;
  // Index 17 is extraLeadingZero, which is required, so at 17 elements the request is refused. The
  // message names the full count of 19, not the 18 that would be enough.
  seventeen.erase(17);
  EXPECT_EQ(result(seventeen), "invalid length 17, expected struct ExportRequest with 19 elements");
  json twenty = full;
  // Extra array elements are an error, unlike unknown keys in the object form, which are skipped.
  twenty.push_back(1);
  EXPECT_EQ(result(twenty), "invalid length 20, expected fewer elements in array");
  json bad_element = full;
  // Index 3 is quality. The message matches the one for the object form and does not mention the
  // position.
  bad_element[3] = "q";
  EXPECT_EQ(result(bad_element), R"(invalid type: string "q", expected u8)");
  // Values that are neither object nor array are refused as a whole, and JSON null is worded as a
  // unit value.
  EXPECT_EQ(result(json("x")), R"(invalid type: string "x", expected struct ExportRequest)");
  EXPECT_EQ(result(json(nullptr)), "invalid type: unit value, expected struct ExportRequest");
  EXPECT_EQ(result(json(true)), "invalid type: boolean `true`, expected struct ExportRequest");
  json zero = valid_request();
  // Zero is a real value and must stay distinct from an absent or null customDigits, so a truth
  // test on the number would not do here.
  zero["customDigits"] = 0;
  r = decode_export_request(zero);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->customDigits, std::optional<uint8_t>(0));
}

}  // namespace
}  // namespace zs
