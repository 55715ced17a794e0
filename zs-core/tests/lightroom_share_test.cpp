/*
 * Runs the UUID parser, path comparison, two JSON record parsers and the JPEG size reader against
 * tables of accepted and refused inputs. Where an error message is compared, its exact wording is
 * part of the contract. The JPEG tests assemble streams byte by byte and write them into the
 * fixture's temporary folder, because the reader takes a path and works on a real file.
 */
#include "zs/core/lightroom_share.hpp"

#include <string>

#include "lists_fixture.hpp"
#include "zs/win32/uuid.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

// Takes ints so that values such as 0xFF can be listed without a narrowing error where char is
// signed. push_back also keeps zero bytes, at which a plain C string would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(ShareUuid, FormsParseToTheSameValue) {
  const auto want = parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(want);
  for (const char* text : {"0f8fad5bd9cb469fa16570867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    auto got = parse_uuid(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, *want) << text;
  }
  // Besides wrong lengths and non-hex digits, these show that braces must be closed, that the URN
  // prefix goes only with the hyphenated form, and that a trailing space is not trimmed: the last
  // text has the right 32 characters, but one of them is the space.
  for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                           "0f8fad5bxd9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                           "urn:uuid:0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                           "(0f8fad5b-d9cb-469f-a165-70867728950e)", "0f8fad5bd9cb469fa16570867728950 "})
    EXPECT_FALSE(parse_uuid(text)) << text;
}

TEST(SharePaths, CompareExactlyHereAndByUnicodeCaseOnWindowsText) {
  EXPECT_TRUE(same_path_ci("/r/Lightroom/Transfers", "/r/Lightroom/Transfers"));
  // Case matters here in spite of the function's suffix; one differing letter makes two paths.
  EXPECT_FALSE(same_path_ci("/r/Lightroom/Transfers", "/r/Lightroom/transfers"));
  // The verbatim prefix is ignored and Å equals å, so the Windows comparison folds case beyond
  // ASCII.
  EXPECT_TRUE(same_path_ci_windows("\\\\?\\C:\\Users\\ÅSA\\Transfers", "c:\\users\\åsa\\TRANSFERS"));
  EXPECT_FALSE(same_path_ci_windows("C:\\a\\Transfers", "C:\\a\\Transfer"));
  EXPECT_TRUE(share::is_jpeg_extension("JpEg"));
  EXPECT_FALSE(share::is_jpeg_extension("jpe"));
}

TEST(ShareDescriptor, StrictRecord) {
  // Field order is free and the unknown field "extra" is skipped, whatever its type.
  auto d = parse_share_descriptor(R"({"count":3,"extra":[1],"folder":"/f","id":"x","version":1})");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->count, 3u);
  EXPECT_EQ(d->folder, "/f");
  struct Row {
    const char* bytes;
    // Null leaves the wording open: only the failure and its kind are checked.
    const char* text;
  };
  for (const Row& r : std::initializer_list<Row>{
           {R"({"version":1,"id":"a","id":"b","folder":"/f","count":1})", "duplicate field `id`"},
           {R"({"version":1,"id":"a","folder":"/f"})", "missing field `count`"},
           {R"({"version":-1,"id":"a","folder":"/f","count":1})", nullptr},
           {R"({"version":1,"id":"a","folder":"/f","count":1} x)", nullptr},
           {R"([1,"a","/f",1])", nullptr},
       }) {
    auto got = parse_share_descriptor(r.bytes);
    ASSERT_FALSE(got) << r.bytes;
    EXPECT_EQ(got.error().kind, IoErrorKind::invalid_data);
    if (r.text) {
      EXPECT_EQ(got.error().message, r.text);
    }
  }
}

TEST(ShareSources, ObjectOfStringsOnly) {
  // Unlike in the descriptor, a repeated key is accepted and the last value wins, so a.jpg gives
  // /y and two entries remain. Whitespace after the object is allowed, other text is not.
  auto m = parse_share_sources("{\"a.jpg\":\"/x\",\"a.jpg\":\"/y\",\"b.jpg\":\"/z\"} \t\r\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a.jpg"), "/y");
  EXPECT_EQ(m->size(), 2u);
  for (const char* bad : {"{\"a\":\"/x\"}x", "{\"a\":1}", "[\"a\"]", "{\"a\":null}", "\"a\"", "{\"a\":\"/x\"", ""})
    EXPECT_FALSE(parse_share_sources(bad)) << bad;
}

class ShareSniffer : public TempFolder {};

TEST_F(ShareSniffer, ReadsTheFirstFrameHeader) {
  const std::string soi = bytes({0xFF, 0xD8});
  // After the marker come length 0x0011 (17), precision 8, height 0x01E0 (480) and width 0x0280
  // (640). Only 7 of the 17 declared bytes are present, so the rows that succeed need a reader
  // that stops at the width.
  const std::string sof0 = bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80});  // 640x480
  const std::string app0 = bytes({0xFF, 0xE0, 0x00, 0x04, 0xC0, 0xC0});                  // a body that looks like SOF
  struct Row {
    const char* name;
    std::string content;
    const char* error;  // nullptr: 640x480
  };
  // Two rows tell apart similar damage: a declared length of 6 is too small for the dimensions,
  // while a length of 17 with the file ending early is a failed read. In the fill-byte row,
  // substr(1) drops the header's own 0xFF because the run before it already supplies one.
  const std::vector<Row> rows = {
      {"plain", soi + sof0, nullptr},
      {"after a segment and fill bytes", soi + app0 + bytes({0xFF, 0xFF, 0xFF}) + sof0.substr(1), nullptr},
      {"progressive", soi + bytes({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80}), nullptr},
      {"stray bytes, RST and TEM markers", soi + bytes({0x12, 0xFF, 0xD3, 0xFF, 0x01, 0xFF, 0x00}) + sof0, nullptr},
      {"png", bytes({0x89, 'P', 'N', 'G'}), "not a valid JPEG file (missing SOI marker)"},
      {"one byte", bytes({0xFF}), "failed to fill whole buffer"},
      {"no frame", soi + app0, "JPEG missing valid SOF dimension header"},
      {"scan first", soi + bytes({0xFF, 0xDA, 0x00, 0x02}) + sof0, "JPEG missing valid SOF dimension header"},
      {"end of image", soi + bytes({0xFF, 0xD9}) + sof0, "JPEG missing valid SOF dimension header"},
      {"fill at the end", soi + bytes({0xFF, 0xFF}), "truncated JPEG marker"},
      {"length below 2", soi + bytes({0xFF, 0xE1, 0x00, 0x01}), "invalid JPEG segment length"},
      {"short frame", soi + bytes({0xFF, 0xC0, 0x00, 0x06, 0x08, 0x01, 0xE0, 0x02}), "truncated JPEG SOF segment"},
      {"cut frame", soi + bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01}), "failed to fill whole buffer"},
      {"zero width", soi + bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x00, 0x00}),
       "JPEG dimensions out of bounds (0x480)"},
      {"too many pixels", soi + bytes({0xFF, 0xC1, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}),
       "JPEG dimensions out of bounds (65535x65535)"},
      {"DHT is no frame", soi + bytes({0xFF, 0xC4, 0x00, 0x02}) + sof0, nullptr},
  };
  for (const auto& r : rows) {
    // Each row overwrites the same file, as write() truncates it first.
    auto got = sniff_share_jpeg_size(write("s.jpg", r.content));
    if (r.error == nullptr) {
      ASSERT_TRUE(got) << r.name << ": " << got.error().message;
      EXPECT_EQ(*got, (std::pair<uint32_t, uint32_t>{640, 480})) << r.name;
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().message, r.error) << r.name;
    }
  }
}

TEST_F(ShareSniffer, StopsAtTheScanLimit) {
  // A frame header whose last byte lies at the limit's offset is read; one a byte later is not.
  const std::string sof0 = bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80});
  // end is the whole file size, so the header's last byte lies at offset end - 1: the limit in the
  // first round, one past it in the second.
  for (uint64_t end : {kShareJpegScanLimit + 1, kShareJpegScanLimit + 2}) {
    fs::path p = write("big.jpg", bytes({0xFF, 0xD8}));
    // Extends the two-byte file with zeros up to end - 9, leaving room for exactly the 9 header
    // bytes. The reader passes over the zeros as stray bytes.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(end - sof0.size())), 0);
    // Append mode is needed to keep the zeros. The temporary stream closes at the end of the
    // statement, so the header is in the file before it is read.
    std::ofstream(p, std::ios::binary | std::ios::app) << sof0;
    auto got = sniff_share_jpeg_size(p);
    if (end == kShareJpegScanLimit + 1) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "JPEG missing valid SOF dimension header");
    }
  }
}

}  // namespace
}  // namespace zs
