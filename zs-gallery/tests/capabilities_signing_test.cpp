/*
 * These tests pin down how the gallery's JSON answers are read and how file ranges and selections
 * are hashed. Most are tables that feed one body or value to a reader and compare the whole
 * outcome. A recurring rule is that a malformed optional value is dropped or replaced by a
 * default, while an unsupported contract version or a wrong set of signed headers fails the whole
 * read. The hashing tests compare results with digests computed separately over the same bytes. No
 * network is used, and only the range test touches the disk.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/core/digest.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/part_signing.hpp"

namespace zs {
namespace {

using nlohmann::json;

// For bodies that must be accepted: value() throws on a refused one, which fails the calling test.
ServerCapabilities caps(const char* text) { return fetch_server_capabilities(json::parse(text)).value(); }

TEST(Capabilities, DefaultsBoundsAndLookupOrder) {
  ServerCapabilities d;
  EXPECT_EQ(caps("{}"), d);
  EXPECT_TRUE(d.upload_hosts.empty() && d.preview_archive_uploads && !d.max_assets_per_gallery &&
              !d.max_archive_bytes && !d.max_original_bytes);
  EXPECT_EQ(d.part_size_bytes, 8388608u);
  EXPECT_EQ(d.max_signed_parts_per_request, 16u);
  EXPECT_EQ(d.max_assets_per_request, 100u);
  // A body that is valid JSON but not an object gives the defaults rather than an error.
  for (const char* body : {"[]", "null", "\"x\"", "5"}) EXPECT_EQ(caps(body), d) << body;

  struct Case {
    const char* body;
    uint64_t parts, assets, part_size;
  };
  // The two counts are capped at their defaults, so 50 and 250 become 16 and 100, while 5 and 99
  // pass. Zero, negative numbers and floats such as 5.0 give the default. The part size has no
  // such floor: 5 is kept. A key inside "limits" wins over the same key outside, even when its
  // value is unusable, so "big" gives 8388608 and not the outer 2. The outer key is used only when
  // "limits" lacks it or is not an object.
  const Case cases[] = {
      {R"({"max_signed_parts_per_request":50,"max_assets_per_request":250})", 16, 100, 8388608},
      {R"({"max_signed_parts_per_request":0,"max_assets_per_request":0})", 16, 100, 8388608},
      {R"({"max_signed_parts_per_request":5,"max_assets_per_request":99})", 5, 99, 8388608},
      {R"({"max_signed_parts_per_request":-5,"max_assets_per_request":5.0})", 16, 100, 8388608},
      {R"({"part_size_bytes":0})", 16, 100, 8388608},
      {R"({"part_size_bytes":5})", 16, 100, 5},
      {R"({"part_size_bytes":1048576.0})", 16, 100, 8388608},
      {R"({"part_size_bytes":"5"})", 16, 100, 8388608},
      {R"({"limits":{"part_size_bytes":1048576},"part_size_bytes":2})", 16, 100, 1048576},
      {R"({"limits":{},"part_size_bytes":2})", 16, 100, 2},
      {R"({"limits":"x","part_size_bytes":2})", 16, 100, 2},
      {R"({"limits":{"part_size_bytes":"big"},"part_size_bytes":2})", 16, 100, 8388608},
  };
  for (const auto& c : cases) {
    auto r = caps(c.body);
    EXPECT_EQ(r.max_signed_parts_per_request, c.parts) << c.body;
    EXPECT_EQ(r.max_assets_per_request, c.assets) << c.body;
    EXPECT_EQ(r.part_size_bytes, c.part_size) << c.body;
  }
  // The lookup falls back key by key: the archive limit comes from "limits" and the gallery limit
  // from the top level of the same body. The host list and the preview flag are read at the top
  // level only, so their entries inside "limits" have no effect. A zero limit counts as no limit.
  auto limits = caps(R"({"limits":{"max_archive_bytes":7,"max_original_bytes":0,"upload_hosts":["a"],
                        "preview_archive_uploads":false},"max_assets_per_gallery":3})");
  EXPECT_EQ(limits.max_archive_bytes, 7u);
  EXPECT_FALSE(limits.max_original_bytes);
  EXPECT_EQ(limits.max_assets_per_gallery, 3u);
  EXPECT_TRUE(limits.upload_hosts.empty());
  EXPECT_TRUE(limits.preview_archive_uploads);
  // The number 7 is dropped from the list and the hosts around it stay in order.
  EXPECT_EQ(caps(R"({"upload_hosts":["a.example",7,"b.example"],"preview_archive_uploads":false})").upload_hosts,
            (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(Capabilities, ContractVersion) {
  auto v3 = fetch_server_capabilities(json::parse(R"({"contract_version":3})"));
  ASSERT_FALSE(v3);
  EXPECT_EQ(v3.error().to_string(), "Please update Zelnor Select \u2014 server requires API contract v3.");
  // Only an integer above 2 is refused here. A string, a float or null is ignored as if the key
  // were absent, so 3.0 passes where 3 does not.
  for (const char* ok : {R"({"contract_version":"3"})", R"({"contract_version":2})", R"({"contract_version":-1})",
                         R"({"contract_version":3.0})", R"({"contract_version":null})"})
    EXPECT_TRUE(fetch_server_capabilities(json::parse(ok))) << ok;
}

// Folds success and failure into one string, so a table row can state either outcome.
std::string signed_error(const char* parts) {
  auto r = read_signed_parts(json::parse(std::string(R"({"parts":)") + parts + "}"));
  return r ? "<ok>" : r.error().to_string();
}

TEST(PartSigning, SignedHeaderNames) {
  struct Case {
    const char* parts;
    const char* want;
  };
  // Names are trimmed and compared without regard to case, and must be exactly content-md5 and
  // content-length: an extra "host" fails, and so does one name given twice in different case. An
  // empty object or list is a wrong set and fails, while no header field at all passes. A
  // "headers" value that is not an object is skipped and the list of names is checked instead.
  const Case cases[] = {
      {R"([{"part_number":1,"url":"u","headers":{" Content-MD5 ":"a","Content-Length ":"1"}}])", "<ok>"},
      {R"([{"part_number":7,"url":"u","headers":{"content-md5":"a","content-length":"1","host":"h"}}])",
       "Unexpected signed headers for R2 part 7"},
      {R"([{"part_number":7,"url":"u","headers":{"content-md5":"a"}}])", "Unexpected signed headers for R2 part 7"},
      {R"([{"part_number":2,"url":"u","headers":{}}])", "Unexpected signed headers for R2 part 2"},
      {R"([{"part_number":2,"url":"u","signed_headers":[]}])", "Unexpected signed headers for R2 part 2"},
      {R"([{"part_number":2,"url":"u","signed_headers":["content-length","content-md5"]}])", "<ok>"},
      {R"([{"part_number":3,"url":"u","signedHeaders":["content-md5","CONTENT-MD5"]}])",
       "Unexpected signed headers for R2 part 3"},
      {R"([{"part_number":3,"url":"u","signedHeaders":["content-md5","content-length"]}])", "<ok>"},
      {R"([{"part_number":3,"url":"u","headers":"x"}])", "<ok>"},
      {R"([{"part_number":3,"url":"u","headers":"x","signed_headers":["content-md5"]}])",
       "Unexpected signed headers for R2 part 3"},
      {R"([{"part_number":3,"url":"u"}])", "<ok>"},
      // A bad element without a usable number or URL is dropped before its headers are looked at.
      {R"([{"part_number":"3","url":"u","headers":{}},{"part_number":4,"headers":{}}])", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_error(c.parts), c.want) << c.parts;
}

TEST(PartSigning, MapOfParts) {
  auto r = read_signed_parts(json::parse(R"({"parts":[
      {"part_number":4,"url":"first"},{"part_number":4,"url":"second","expires_at":1800001800},
      {"part_number":-1,"url":"neg"},{"part_number":1.0,"url":"float"},{"url":"none"},{"part_number":5},
      7, {"part_number":0,"url":"zero","expires_at":"junk"}]})"));
  ASSERT_TRUE(r);
  // Of eight elements only parts 4 and 0 remain. The later entry for part 4 replaces the earlier
  // one, and 0 is a valid number. An unreadable expiry costs part 0 only its expiry, not its place
  // in the map.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at(4), (SignedPartUrl{"second", 1800001800}));
  EXPECT_EQ(r->at(0), (SignedPartUrl{"zero", std::nullopt}));
  for (const char* body : {"{}", R"({"parts":{}})", "[]", "null", R"({"parts":"x"})"})
    EXPECT_TRUE(read_signed_parts(json::parse(body)).value().empty()) << body;
  // The JSON library keeps object keys sorted, so the expected text is alphabetical and not in the
  // order of the initializer, which is number, size, SHA-256, MD5.
  EXPECT_EQ(signing_request_body({{3, 10, "ab", "md5=="}}).dump(),
            R"({"parts":[{"byte_size":10,"content_md5":"md5==","part_number":3,"sha256":"ab"}]})");
}

TEST(PartSigning, Expiry) {
  struct Case {
    json value;
    std::optional<int64_t> want;
  };
  // Only a zero offset is accepted; +02:00 is refused, not converted. Fractions of a second are
  // cut off. Whole numbers may also come as text with a sign, but a JSON float is refused, as is a
  // value beyond the signed 64-bit range. February 31 of 2027 simply counts on from the first of
  // the month and lands on March 3, which is 1804032000. A year of eleven digits still fits in 64
  // bits, one of twelve does not.
  const Case cases[] = {
      {"2027-01-15T08:30:00Z", 1800001800},
      {"2027-01-15T08:30:00.250+00:00", 1800001800},
      {"2027-01-15T08:30:00-00:00", 1800001800},
      {" 2027-01-15T08:30:00Z\n", 1800001800},
      {1800001800, 1800001800},
      {"1800001800", 1800001800},
      {"+1800001800", 1800001800},
      {"-5", -5},
      {-5, -5},
      {"2027-01-15T08:30:00+02:00", std::nullopt},
      {"2027-01-15", std::nullopt},
      {"2027-01-15T08:30Z", std::nullopt},
      {"2027-13-15T08:30:00Z", std::nullopt},
      {"2027-01-32T08:30:00Z", std::nullopt},
      {"2027-01-15T24:00:00Z", std::nullopt},
      {"2027-01-15T08:60:00Z", std::nullopt},
      {"2027-01-15T08:30:61Z", std::nullopt},
      {"2027-01-15t08:30:00z", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {1800001800.0, std::nullopt},
      {json::parse("18446744073709551615"), std::nullopt},
      {"99999999999999999999", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::array(), std::nullopt},
      {json::object(), std::nullopt},
      // Second 60 is the next second; the day is not tested against the month; leap years count.
      {"2016-12-31T23:59:60Z", 1483228800},
      {"2027-02-31T00:00:00Z", 1804032000},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1969-12-31T23:59:59Z", -1},
      {"0000-03-01T00:00:00Z", -62162035200},
      {"2027-01-15-99T08:30:00:77Z", 1800001800},
      {"99999999999-12-31T23:59:60Z", 3155695137832780800},
      {"999999999999-01-01T00:00:00Z", std::nullopt},
      {"999999999999999999-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_part_expiry(c.value), c.want) << c.value.dump();
}

TEST(PartHashing, RangesOfASparseFile) {
  test::TempDir dir;
  auto path = dir / "sparse.bin";
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Writing at offsets 5 and 300000 leaves gaps that read as zero bytes and makes the file
    // 300004 bytes long.
    ASSERT_EQ(::pwrite(fd, "head", 4, 5), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, 300000), 4);
    ::close(fd);
  }
  auto file = open_read_shared(path).value();
  std::string bytes = test::read_file(path);
  // The ranges cover an empty one, a single byte inside "head", and the whole file. 262145 is 256
  // KiB plus one, so a read done in blocks of that size must go on for one more byte.
  for (auto [offset, length] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {7, 1}, {0, 10}, {3, 262145}, {0, 300004}}) {
    auto h = hash_file_range(file, offset, length);
    ASSERT_TRUE(h) << offset << "+" << length;
    std::string range = bytes.substr(offset, length);
    EXPECT_EQ(h->sha256_hex, sha256_hex_bytes(range));
    // An MD5 digest has 16 bytes: 32 characters in hexadecimal, 24 in padded base64.
    EXPECT_EQ(h->md5_hex.size(), 32u);
    EXPECT_EQ(h->content_md5.size(), 24u);
  }
  EXPECT_EQ(hash_file_range(file, 0, 0)->md5_hex, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hash_file_range(file, 0, 0)->content_md5, "1B2M2Y8AsgTpgAmY7PhCfg==");
  // 300000 plus 5 ends one byte past the end of the file. A short range is an error and not a hash
  // of the four bytes that exist.
  auto past = hash_file_range(file, 300000, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "failed to fill whole buffer at offset");
}

TEST(SelectionHash, SortedAndJoined) {
  EXPECT_EQ(compute_selection_hash({"b", "a"}), compute_selection_hash({"a", "b"}));
  EXPECT_EQ(compute_selection_hash({"b", "a"}), sha256_hex_bytes("a\nb"));
  // Duplicates are kept, so choosing "a" twice changes the hash. The newline stands only between
  // entries, not after the last, and an empty selection hashes the empty string.
  EXPECT_EQ(compute_selection_hash({"a", "b", "a"}), sha256_hex_bytes("a\na\nb"));
  EXPECT_EQ(compute_selection_hash({}), sha256_hex_bytes(""));
  // Byte order: a byte above 0x7F sorts after ASCII.
  EXPECT_EQ(compute_selection_hash({"\xc3\xa9", "z"}), sha256_hex_bytes("z\n\xc3\xa9"));
}

}  // namespace
}  // namespace zs
