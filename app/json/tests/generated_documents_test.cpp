// Generated documents, random and mutated valid records, fed to every reader:
// each call returns a record or an error text, and nothing throws.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zs/app/json_boundary.hpp"

namespace zs {
namespace {

using nlohmann::json;

// Builds JSON documents from one seeded engine, some from scratch and some by altering valid
// records, and hands each to the same list of readers. Generator supplies the documents, feed runs
// the readers on one of them, and check sorts each outcome into one of two shared counters. The
// test loop drives this and at the end compares the counters with lower bounds. Every draw
// advances the one engine, so adding, removing or reordering a draw changes the documents that
// come after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Both ends of the distribution are inclusive, hence n - 1. n must be at least 1, so callers
  // test for empty containers and strings before drawing an index.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  json value(int depth) {
    // Cases 7 and 8 are the containers. From depth 4 on only 0 to 6 can be drawn, so the recursion
    // ends after at most four nested containers.
    switch (below(depth > 3 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return below(2) == 1;
      case 2: return number();
      case 3: return text();
      case 4: return -static_cast<int64_t>(below(1000));
      case 5: return std::numeric_limits<uint64_t>::max() - below(3);
      case 6: return static_cast<double>(below(1000)) / 7.0;
      case 7: {
        json a = json::array();
        for (int i = below(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Zero to four draws; a repeated key overwrites the earlier value, so the object can end
        // up with fewer members than draws.
        for (int i = below(5); i > 0; --i) o[key()] = value(depth + 1);
        return o;
      }
    }
  }

  json number() {
    // Values on both sides of integer limits: 255 and 256 for u8, 4294967295 and 4294967296 for
    // u32, 9223372036854775807 and the next one for i64. 1.0 is whole but stored as floating
    // point.
    static const json forms[] = {json(0), json(255), json(256), json(-1), json(4294967295ull),
                                 json(4294967296ull), json(2147483648ll), json(-2147483649ll),
                                 json(9223372036854775807ll), json(9223372036854775808ull),
                                 json(1.0), json(90.5), json(-0.0), json(1e300)};
    return forms[below(std::size(forms))];
  }

  std::string text() {
    // These must stay valid UTF-8, because dump() in feed throws on invalid sequences. The quote,
    // backslash and control character exercise escaping.
    static const char* forms[] = {"", "x", "jpg", "gif", "custom", "dateTime", "name", "auto",
                                  "a\"b\\c", "\x1f", "Äö", "/p/a.jpg", "shootExport", "none"};
    return forms[below(std::size(forms))];
  }

  std::string key() {
    // Except for x and jpg, these are keys used in kValid, so random objects often reach the
    // reading of a known field.
    static const char* keys[] = {"photoPaths", "destination", "format", "quality", "template",
                                 "cameraOffsetsSecs", "theme", "workflowSuffixes", "title",
                                 "clientDraftId", "path", "custom", "jpg", "export", "id",
                                 "state", "moves", "from", "x", "sidebarWidth", "productPrices"};
    return keys[below(std::size(keys))];
  }

  // One random change somewhere inside `v`.
  void mutate(json& v, int depth = 0) {
    // A non-empty container is entered two times out of three; otherwise it is replaced or wrapped
    // whole. The empty test comes before the index draws, which need at least one element, and the
    // depth limit bounds the descent.
    if ((v.is_object() || v.is_array()) && !v.empty() && below(3) != 0 && depth < 8) {
      if (v.is_object()) {
        auto it = v.begin();
        std::advance(it, below(static_cast<int>(v.size())));
        switch (below(4)) {
          case 0: v.erase(it.key()); return;
          case 1: v[key()] = value(depth); return;
          default: mutate(*it, depth + 1); return;
        }
      }
      size_t i = static_cast<size_t>(below(static_cast<int>(v.size())));
      if (below(4) == 0) v.erase(i); else mutate(v[i], depth + 1);
      return;
    }
    switch (below(3)) {
      case 0: v = value(depth); return;
      // Wrapping keeps the old value one level deeper: 5 becomes [5] here, or an object such as
      // {"path":5} in the next case.
      case 1: v = json::array({v}); return;
      default: v = json::object({{key(), v}}); return;
    }
  }

  std::string mutate_bytes(std::string s) {
    if (s.empty()) return s;
    switch (below(4)) {
      // The new length is 0 to size - 1, so at least one byte is always cut off.
      case 0: s.resize(static_cast<size_t>(below(static_cast<int>(s.size())))); break;
      case 1: s[static_cast<size_t>(below(static_cast<int>(s.size())))] = static_cast<char>(below(256)); break;
      case 2: s.insert(static_cast<size_t>(below(static_cast<int>(s.size()))), std::string(1, "{}[],:\"0 "[below(9)])); break;
      // Two copies separated by a space: each is complete, but together they are not one document.
      default: s += " " + s; break;
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// The rename journal must stay last, since the test takes valid.back() as the text for its byte
// changes.
const char* kValid[] = {
    R"({"photoPaths":["/p/a.cr2"],"destination":{"custom":{"path":"/o"}},"format":"png","quality":90,
        "webpLossless":false,"tiffCompression":"none","colorSpace":"srgb","resizeMode":"fitBox",
        "targetWidth":10,"targetHeight":10,"allowEnlarging":true,"rawSource":"embeddedJpeg",
        "copyExifGps":false,"useSequence":false,"sequencePrefix":"","sequenceStart":1,
        "automaticDigits":true,"extraLeadingZero":false})",
    R"({"sidebarWidth":300,"theme":"light","workflowSuffixes":{"export":"X"},
        "copyDestinationsByFolder":{"/a":"/b"},"favoriteFolders":["/f"]})",
    R"({"template":"textNumber","text":"T","separator":"_","startNumber":1,"automaticDigits":true,
        "extraLeadingZero":false,"orderMode":"filename","cameraOffsetsSecs":{"c":1},
        "cameraTzOffsetsMins":{"c":60}})",
    R"({"path":"/p/a.jpg","cameraId":"c","cameraLabel":"C","mtimeSecs":5,"captureEpochMs":1})",
    R"({"photoPaths":["/a"],"recommendedPhotoPaths":[],"title":"T","clientName":"C","locale":"en",
        "category":"c","accessMode":"link","printCreditMinor":0,"useDeviceSession":true,
        "productPrices":{"a":1}})",
    R"({"galleryId":"g","assetIds":["a"],"sizeLabel":"s","frameColor":"f","creditMinor":1,
        "creditDays":2,"preset":"p","locale":"en","customSubject":"","customMessage":"",
        "sendEmail":false})",
    R"({"clientDraftId":"d","photoPaths":[],"title":"t","version":1})",
    R"({"id":"j","state":"committed","createdEpochSecs":1,"rootFolder":"/r",
        "moves":[{"from":"/a","temp":"/t","to":"/b","expectedSize":3}]})",
};

int g_records = 0;
int g_errors = 0;

template <class R>
void check(const Decoded<R>& r) {
  if (r) {
    ++g_records;
  } else {
    ++g_errors;
    EXPECT_FALSE(r.error().empty());
  }
}

// Must return void, because the ASSERT_ macros leave the function on failure. A failed round trip
// therefore skips the remaining readers for this document, while the test loop goes on.
void feed(const json& doc) {
  check(decode_export_request(doc));
  auto settings = decode_app_settings_value(doc);
  check(settings);
  if (settings) {  // what is accepted writes and reads back unchanged
    auto again = decode_app_settings_value(json::parse(encode_command_answer(*settings).value()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *settings);
  }
  check(decode_rename_config(doc));
  auto input = decode_rename_photo_input(doc);
  check(input);
  if (input) {
    auto again = decode_rename_photo_input(json::parse(encode_command_answer(*input).value()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *input);
  }
  check(decode_rename_photo_inputs(doc));
  check(decode_gallery_upload_request(doc));
  check(decode_curated_offer_request(doc));
  check(decode_saved_gallery_draft(doc));
  check(read_argument<ArgPairList>(json{{"batch", doc}}, "batch", "warm_thumbnails"));
  check(read_argument<std::vector<ArgUnsigned>>(json{{"fileIds", doc}}, "fileIds", "c"));
  // Here the document itself is the argument object, so the root may also be an array, a scalar or
  // null. The neighbouring calls wrap it under the key they ask for.
  check(read_argument<std::optional<ArgText>>(doc, "title", "c"));
  check(read_argument<ArgJsonObject>(json{{"params", doc}}, "params", "c"));
  const std::string text = doc.dump();
  check(decode_batch_rename_journal(text));
  check(zs::json::decode_value<ArgReviewedPairs>(doc));
}

TEST(GeneratedDocuments, EveryReaderAnswersWithARecordOrAText) {
  Generator gen(20261221);
  std::vector<json> valid;
  for (const char* t : kValid) valid.push_back(json::parse(t));
  for (int round = 0; round < 10000; ++round) {
    json doc;
    // Rounds 0, 3, 6 and so on start from nothing; the other two thirds apply one to three
    // mutations to a copy of a valid record.
    if (round % 3 == 0) {
      doc = gen.value(0);
    } else {
      doc = valid[static_cast<size_t>(gen.below(static_cast<int>(valid.size())))];
      for (int n = 1 + gen.below(3); n > 0; --n) gen.mutate(doc);
    }
    EXPECT_NO_THROW(feed(doc)) << doc.dump();
    std::string bytes = gen.mutate_bytes(valid.back().dump());
    EXPECT_NO_THROW(check(decode_batch_rename_journal(bytes))) << bytes;
  }
  for (const auto& v : valid) feed(v);
  // Both outcomes occur in quantity, so the mutations reach past the first check.
  RecordProperty("records", g_records);
  RecordProperty("errors", g_errors);
  // A complete feed makes 14 check calls and the byte step one more, about 150000 outcomes in all,
  // so both bounds leave wide room for a changed generator.
  EXPECT_GT(g_records, 2000);
  EXPECT_GT(g_errors, 20000);
}

}  // namespace
}  // namespace zs
