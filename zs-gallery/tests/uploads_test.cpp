// Part and chunk uploads against the fake gallery: headers, ETags, retries,
// waits and cancels.
#include <gtest/gtest.h>

#include <thread>

#include "gallery_test_util.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/uploads.hpp"

namespace zs {
namespace {

using nlohmann::json;
using test::FakeAndClient;
using test::ScopedSeam;

// "hello" and its Content-MD5.
const std::string kPart = "hello";
// Base64 of the 16 digest bytes; the ETag expected in the first test is the same digest in hex.
const std::string kPartMd5 = "XUFAKrxLKna5cZ2REBfFkg==";

// The span only points into the string, so the string must outlive the call that reads it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Keeps the order in which the headers were sent, so the comparisons below pin order as well as
// values. Host is left out because it follows the fake's address.
std::vector<std::pair<std::string, std::string>> headers_of(const nlohmann::ordered_json& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : request["headers"])
    if (h[0] != "Host") out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  return out;
}

TEST(PutR2Part, SendsThePartAndReadsItsEtag) {
  FakeAndClient f;
  std::string url = f.fake->origin() + "/storage/obj/1?X-Signature=secret";
  std::vector<std::string> hosts{"127.0.0.1"};
  auto etag = put_r2_part(*f.client, url, hosts, kPartMd5, bytes_of(kPart), nullptr);
  ASSERT_TRUE(etag) << etag.error().to_string();
  EXPECT_EQ(*etag, "5d41402abc4b2a76b9719d911017c592");  // the fake's quoted MD5, quotes stripped
  auto reqs = f.fake->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["query"], "X-Signature=secret");
  EXPECT_EQ(reqs[0]["body"], kPart);
  EXPECT_EQ(headers_of(reqs[0]), (std::vector<std::pair<std::string, std::string>>{
                                     {"User-Agent", std::string(kGalleryUserAgent)},
                                     {"Content-Length", "5"},
                                     {"Content-MD5", kPartMd5}}));
  // A digest that does not match is refused by the storage, not retried.
  auto bad = put_r2_part(*f.client, url, hosts, "AAAAAAAAAAAAAAAAAAAAAA==", bytes_of(kPart), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "API error 400 (R2_HTTP_400): Storage upload failed with HTTP 400");
  // Both calls wrote to the same diagnostics file: a stored part gets an entry too, and the
  // refused one adds the second.
  auto list = parse_diagnostics(test::read_file(f.diagnostics));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].target, "http://127.0.0.1/storage/obj/1");
  EXPECT_EQ(list[1].error_code, "R2_HTTP_400");
}

// Runs each row against its own fake, so request counts and diagnostics start from nothing.
// Network drops back off by 600 and 1200, busy answers by 2000 and 4000, and no wait follows the
// third attempt. A 403 or a redirect ends the call after one request.
TEST(PutR2Part, AnswersOfTheStorage) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  struct Case {
    const char* name;
    json rules;
    std::string result;  // the ETag ("-" none) or the error text
    std::vector<uint64_t> waits;
    // One entry per attempt, in order; nullopt marks a stored part. In the 503 row the code
    // changes from R2_RETRY_503 to R2_HTTP_503 on the last attempt, when no retry is left.
    std::vector<std::optional<std::string>> codes;
    size_t requests;
  } cases[] = {
      {"padded quoted ETag", json::parse(R"([{"headers":{"ETag":"  \"abc\"  "}}])"), "abc", {}, {std::nullopt}, 1},
      {"no ETag", json::parse(R"([{"status":200}])"), "-", {}, {std::nullopt}, 1},
      {"forbidden", json::parse(R"([{"status":403,"body":"{\"code\":\"denied\"}"}])"),
       "API error 403 (R2_HTTP_403): Storage upload failed with HTTP 403", {}, {"R2_HTTP_403"}, 1},
      {"two drops then stored", json::parse(R"([{"times":2,"close":"before_head"},{"headers":{"ETag":"\"e\""}}])"), "e",
       {600, 1200}, {"R2_NETWORK_ERROR", "R2_NETWORK_ERROR", std::nullopt}, 3},
      {"busy three times", json::parse(R"([{"status":503}])"),
       "API error 503 (R2_HTTP_503): Storage upload failed with HTTP 503", {2000, 4000},
       {"R2_RETRY_503", "R2_RETRY_503", "R2_HTTP_503"}, 3},
      {"redirect", json::parse(R"([{"status":307,"headers":{"Location":"http://127.0.0.1:1/"}}])"),
       "HTTP redirect rejected (307) \u2014 redirects are disabled for security", {}, {"R2_REDIRECT_REJECTED"}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_recorded_waits();
    // Fills in the path shared by the rows. The recorded waits were emptied just above, so a row
    // sees only its own.
    for (auto& r : c.rules) r["path"] = "/storage/*";
    FakeAndClient f(c.rules);
    auto r = put_r2_part(*f.client, f.fake->origin() + "/storage/o/1?sig=s", {"127.0.0.1"}, kPartMd5, bytes_of(kPart),
                         nullptr);
    // A stored part without an ETag is still a success, so the dash keeps it apart from an error
    // text.
    std::string got = r ? r->value_or("-") : r.error().to_string();
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(take_recorded_waits(), c.waits);
    EXPECT_EQ(f.fake->requests().size(), c.requests);
    std::vector<std::optional<std::string>> codes;
    for (const auto& e : parse_diagnostics(test::read_file(f.diagnostics))) {
      codes.push_back(e.error_code);
      EXPECT_EQ(e.target.find('?'), std::string::npos);
    }
    EXPECT_EQ(codes, c.codes);
  }
}

// The first four calls must fail before anything is sent: host not listed, empty list, a line
// break in the digest header, and a cancel flag already set. A request that slipped through would
// show in the fake's list, which is checked once after them.
TEST(PutR2Part, RefusedUrlsAndCancelsSendNothing) {
  FakeAndClient f(json::parse(R"([{"path":"/storage/*","status":503,"headers":{"Retry-After":"30"}}])"));
  std::string url = f.fake->origin() + "/storage/o/1";
  auto listed = put_r2_part(*f.client, url, {"up.example"}, kPartMd5, bytes_of(kPart), nullptr);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(),
            "security violation: R2 upload host '127.0.0.1' is not in the server-provided allowlist");
  EXPECT_FALSE(put_r2_part(*f.client, url, {}, kPartMd5, bytes_of(kPart), nullptr));
  EXPECT_EQ(put_r2_part(*f.client, url, {"127.0.0.1"}, "md5\n", bytes_of(kPart), nullptr).error().to_string(),
            "failed to parse header value");
  std::atomic<bool> cancel{true};
  auto before = put_r2_part(*f.client, url, {"127.0.0.1"}, kPartMd5, bytes_of(kPart), &cancel);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().to_string(), "operation cancelled by user");
  EXPECT_TRUE(f.fake->requests().empty());

  // A cancel during a real 30-second Retry-After wait ends the call at once.
  cancel = false;
  auto start = std::chrono::steady_clock::now();
  // Waits for the first request to arrive, then 100 ms more for the 503 to be read, so the cancel
  // lands in the retry wait. No sleep seam is set in this test, hence the wait is real.
  std::thread canceller([&] {
    while (f.fake->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  auto during = put_r2_part(*f.client, url, {"127.0.0.1"}, kPartMd5, bytes_of(kPart), &cancel);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a joinable
  // thread terminates the program.
  canceller.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind, GalleryErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(f.fake->requests().size(), 1u);
}

// Chunks go to the gallery service with a bearer token, not to the storage. The offset travels
// twice, in the query and in x-upload-offset, and the fake refuses a pair that disagrees, such as
// 1 and 2 below.
TEST(PutUploadChunk, OffsetRetriesAndBody) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  (void)take_recorded_waits();
  FakeAndClient ok;
  ok.fake->seed_token("tok", 4102444800);
  auto r = put_upload_chunk(*ok.client, "/orders/d1/photos/p1/chunk?offset=1024", "tok", 1024, bytes_of(kPart), nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, json({{"received", 5}, {"offset", 1024}}));
  auto reqs = ok.fake->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(headers_of(reqs[0]), (std::vector<std::pair<std::string, std::string>>{
                                     {"Accept", "application/json"},
                                     {"Content-Type", "application/octet-stream"},
                                     {"Content-Length", "5"},
                                     {"x-upload-offset", "1024"},
                                     {"User-Agent", std::string(kGalleryUserAgent)},
                                     {"Authorization", "Bearer tok"}}));
  // A wrong offset is the fake's 400, with the service's code.
  auto wrong = put_upload_chunk(*ok.client, "/orders/d1/photos/p1/chunk?offset=1", "tok", 2, bytes_of(kPart), nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "bad_offset");

  FakeAndClient busy(json::parse(R"([{"path":"/api/v2/c","status":503,"body":"{\"error\":{\"code\":\"busy\",\"message\":\"later\"}}"},
                                     {"path":"/api/v2/e","body":""}])"));
  // A bare path is resolved under /api/v2/, so c meets the rule for /api/v2/c. Two waits mean
  // three attempts, yet one diagnostics entry is left, unlike put_r2_part, which records each
  // attempt.
  auto b = put_upload_chunk(*busy.client, "c", "tok", 0, bytes_of(kPart), nullptr);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "API error 503 (busy): later");
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{1000, 2000}));
  auto list = parse_diagnostics(test::read_file(busy.diagnostics));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].error_code, "busy");
  auto empty = put_upload_chunk(*busy.client, "e", "tok", 0, bytes_of(kPart), nullptr);
  ASSERT_TRUE(empty);
  // An empty success body becomes null JSON instead of a parse error.
  EXPECT_TRUE(empty->body.is_null());
  EXPECT_FALSE(empty->etag);
}

// When the connection drops on each attempt, the error is Network and the diagnostics file is not
// even created. The waits are 500 and 1000, shorter than the 1000 and 2000 after a 503.
TEST(PutUploadChunk, NetworkFailureOnEveryAttemptRecordsNothing) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  (void)take_recorded_waits();
  FakeAndClient f(json::parse(R"([{"path":"/api/v2/c","close":"before_head"}])"));
  auto r = put_upload_chunk(*f.client, "c", "tok", 0, bytes_of(kPart), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Network);
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{500, 1000}));
  EXPECT_FALSE(std::filesystem::exists(f.diagnostics));
}

}  // namespace
}  // namespace zs
