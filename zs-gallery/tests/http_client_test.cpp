// The JSON request against a real HTTP server (the fake gallery): keys, headers,
// bodies, retries and their waits, hostile answers and transport failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "gallery_test_util.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/uploads.hpp"

namespace zs {
namespace {

using nlohmann::json;
using test::FakeAndClient;
using test::ScopedSeam;

// Leaves out Host and Content-Length and keeps the order of the rest, so tests can compare the
// exact sequence of the remaining headers.
std::vector<std::string> header_names(const nlohmann::ordered_json& request) {
  std::vector<std::string> names;
  for (const auto& h : request["headers"]) {
    std::string n = h[0].get<std::string>();
    if (n != "Host" && n != "Content-Length") names.push_back(n);
  }
  return names;
}

// Returns the first match with exactly this spelling. The empty result lets a test assert that a
// header was not sent.
std::optional<std::string> header(const nlohmann::ordered_json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

std::vector<DiagnosticEntry> records(const FakeAndClient& f) { return parse_diagnostics(test::read_file(f.diagnostics)); }

// Keeps an empty entry for a record without an error code, so one comparison checks the number,
// order and outcome of the attempts.
std::vector<std::optional<std::string>> codes(const std::vector<DiagnosticEntry>& list) {
  std::vector<std::optional<std::string>> out;
  for (const auto& e : list) out.push_back(e.error_code);
  return out;
}

TEST(GalleryRequest, RetriesResendOneKeyAndWaitAsToldClamped) {
  // Waits are noted instead of slept, which saves this test 31 seconds. take_recorded_waits hands
  // the list over and clears it, so the call below drops what an earlier test left behind.
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  (void)take_recorded_waits();
  // Rules with "times": 1 are used up in order, so the three attempts get 503, 503 and 201.
  FakeAndClient f(json::parse(R"([
    {"method":"POST","path":"/api/v2/galleries","times":1,"status":503,"headers":{"Retry-After":"0"}},
    {"method":"POST","path":"/api/v2/galleries","times":1,"status":503,"headers":{"Retry-After":"120"}},
    {"method":"POST","path":"/api/v2/galleries","status":201,"body":{"id":"g1"},"headers":{"ETag":"\"v1\""}}])"));
  auto r = send_gallery_request(*f.client, "POST", "/galleries", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, json({{"id", "g1"}}));
  EXPECT_EQ(r->etag, "\"v1\"");
  // Retry-After is in seconds and is clamped: 0 is raised to 1000 ms and 120 is cut to 30000 ms.
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{1000, 30000}));
  auto reqs = f.fake->requests();
  ASSERT_EQ(reqs.size(), 3u);
  auto key = header(reqs[0], "Idempotency-Key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("^[0-9a-f]{32}$"))) << *key;
  // All attempts carry the one generated key, so a server can recognise a repeat of the same
  // creation. A POST without a body still sends "{}" and a content type.
  for (const auto& q : reqs) {
    EXPECT_EQ(header(q, "Idempotency-Key"), key);
    EXPECT_EQ(q["body"], "{}");
    EXPECT_EQ(header_names(q), (std::vector<std::string>{"Accept", "User-Agent", "Idempotency-Key", "Content-Type"}));
    EXPECT_EQ(header(q, "User-Agent"), std::string(kGalleryUserAgent));
  }
  auto list = records(f);
  ASSERT_EQ(list.size(), 3u);
  // Each attempt leaves its own record. RETRY_ with the status marks one that was followed by
  // another, and the final success has no code.
  EXPECT_EQ(codes(list), (std::vector<std::optional<std::string>>{"RETRY_503", "RETRY_503", std::nullopt}));
  for (const auto& e : list) EXPECT_EQ(e.target, "http://127.0.0.1/api/v2/galleries");
  EXPECT_EQ(list[2].status, 201);
}

TEST(GalleryRequest, AttemptsFollowMethodAndKey) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  (void)take_recorded_waits();
  FakeAndClient f(json::parse(R"([
    {"method":"GET","path":"/api/v2/flaky","status":500,"body":"<html>down</html>","headers":{"Retry-After":"Wed, 21 Oct 2015 07:28:00 GMT"}},
    {"method":"POST","path":"/api/v2/device-sessions","status":503},
    {"method":"POST","path":"/oauth/token","status":503}])"));
  // A GET is retried without a key. The date form of Retry-After does not set the waits, which are
  // 2000 and then 4000 ms, and the HTML body gives way to a generic HTTP_500 error.
  auto get = send_gallery_request(*f.client, "GET", "flaky", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().to_string(), "API error 500 (HTTP_500): Server returned HTTP 500");
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{2000, 4000}));
  EXPECT_EQ(codes(records(f)), (std::vector<std::optional<std::string>>{"RETRY_500", "RETRY_500", "HTTP_500"}));

  // This POST gets a single attempt although it lies under /api/v2: no key is generated for it and
  // the 503 is returned at once.
  auto device = send_gallery_request(*f.client, "POST", "/device-sessions", std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().status, 503);
  EXPECT_TRUE(take_recorded_waits().empty());
  // A supplied 36-character key brings three attempts to a path outside /api/v2.
  std::string key = "0123456789abcdef-0123456789_abcdefgh";
  auto token = send_gallery_request(*f.client, "POST", "/oauth/token", std::nullopt, json{{"b", 1}, {"a", 2}},
                                    std::nullopt, key);
  ASSERT_FALSE(token);
  auto reqs = f.fake->requests();
  // Three for the GET, one for the device session, three for the token. Index 3 is therefore the
  // device session and index 6 the last token attempt.
  ASSERT_EQ(reqs.size(), 3u + 1u + 3u);
  EXPECT_FALSE(header(reqs[3], "Idempotency-Key"));
  EXPECT_EQ(header(reqs[6], "Idempotency-Key"), key);
  // nlohmann::json stores object keys sorted, so "a" comes out before "b" whatever order the
  // caller used.
  EXPECT_EQ(reqs[6]["body"], R"({"a":2,"b":1})");
}

TEST(GalleryRequest, HostileAnswers) {
  // The target of the redirect case. It must still have no requests at the end, which shows that
  // the redirect was not followed.
  auto second = fake::FakeGallery::start({}).value();
  std::string elsewhere = second->origin() + "/api/v2/me";
  struct Case {
    const char* name;
    json rule;
    std::string error;  // empty: success with `body`
    json body;
  } cases[] = {
      {"redirect elsewhere", {{"status", 302}, {"headers", {{"Location", elsewhere}}}},
       "HTTP redirect rejected (302) \u2014 redirects are disabled for security", nullptr},
      {"one byte over 4 MiB", {{"bodyRepeat", json::array({json::array({"a", 4194305})})}},
       "Server response exceeded 4 MiB safety limit.", nullptr},
      {"exactly 4 MiB", {{"bodyRepeat", json::array({json::array({"\"", 1}), json::array({"a", 4194302}), json::array({"\"", 1})})}},
       "", std::string(4194302, 'a')},
      {"nested two million deep", {{"bodyRepeat", json::array({json::array({"[", 2000000}), json::array({"]", 2000000})})}},
       "", nullptr},
      {"129 levels", {{"bodyRepeat", json::array({json::array({"[", 129}), json::array({"]", 129})})}}, "", nullptr},
      {"128 levels", {{"bodyRepeat", json::array({json::array({"[", 128}), json::array({"]", 128})})}}, "",
       json::parse(std::string(128, '[') + std::string(128, ']'))},
      {"empty", {{"body", ""}}, "", json::object()},
      {"blank", {{"body", " \r\n\t"}}, "", json::object()},
      {"not JSON", {{"body", "OK"}}, "", nullptr},
      {"invalid UTF-8", {{"body", "\"a\xff\""}}, "", "a\xEF\xBF\xBD"},
      {"OAuth error", {{"status", 400}, {"body", R"({"error":"invalid_grant","error_description":"bad"})"}},
       "API error 400 (invalid_grant): bad", nullptr},
      {"nested error", {{"status", 409}, {"body", R"({"error":{"code":"stale","message":"changed"},"code":"x"})"}},
       "API error 409 (stale): changed", nullptr},
      {"flat error", {{"status", 422}, {"body", R"({"code":"bad_title","message":"Title missing"})"}},
       "API error 422 (bad_title): Title missing", nullptr},
      {"array error", {{"status", 400}, {"body", "[1]"}}, "API error 400 (HTTP_ERROR): HTTP_ERROR", nullptr},
      {"code only", {{"status", 404}, {"body", R"({"error":"gone"})"}}, "API error 404 (gone): gone", nullptr},
      {"unauthorised, never retried", {{"status", 401}, {"body", "{}"}}, "API error 401 (HTTP_ERROR): HTTP_ERROR", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows hold just the answer; method and path are added here, which is why the loop takes
    // them by non-const reference.
    c.rule["method"] = "GET";
    c.rule["path"] = "/api/v2/x";
    // A new fake for each row, so the request count below belongs to this row alone.
    FakeAndClient f(json::array({c.rule}));
    auto r = send_gallery_request(*f.client, "GET", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      // Compares inside EXPECT_TRUE and prints 200 characters at most, as EXPECT_EQ would print
      // whole bodies of up to 4 MiB on failure.
      EXPECT_TRUE(r->body == c.body) << r->body.dump().substr(0, 200);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    // None of these answers is tried again, neither the refused bodies nor the 4xx errors.
    EXPECT_EQ(f.fake->requests().size(), 1u);
  }
  EXPECT_TRUE(second->requests().empty());
}

TEST(GalleryRequest, RefusedBeforeAnythingIsSent) {
  FakeAndClient f;
  struct Case {
    const char* name;
    std::optional<std::string> token, if_match, key;
    const char* error;
  } cases[] = {
      {"token with a line feed", "abc\nHost: evil", std::nullopt, std::nullopt, "failed to parse header value"},
      {"token with a byte beyond ASCII", "t\xC3\xA9", std::nullopt, std::nullopt, "failed to parse header value"},
      {"If-Match with a line feed", std::nullopt, "\"v1\"\nX: y", std::nullopt, "failed to parse header value"},
      {"15-character key", std::nullopt, std::nullopt, "0123456789abcde", "security violation: invalid Idempotency-Key format"},
      {"key with a dot", std::nullopt, std::nullopt, "0123456789abcdef.", "security violation: invalid Idempotency-Key format"},
      {"129-character key", std::nullopt, std::nullopt, std::string(129, 'k'), "security violation: invalid Idempotency-Key format"},
  };
  for (const auto& c : cases) {
    auto r = send_gallery_request(*f.client, "PATCH", "/galleries/g1", c.token, std::nullopt, c.if_match, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
  EXPECT_TRUE(f.fake->requests().empty());
  // The file was never created, so a refused call leaves no diagnostics record either.
  EXPECT_FALSE(std::filesystem::exists(f.diagnostics));
}

TEST(GalleryRequest, BodiesHeadersAndTokens) {
  FakeAndClient f(json::parse(R"([{"path":"/api/v2/*","status":200,"body":"{}"},{"path":"/elsewhere*","body":"{}"}])"));
  // A DELETE without a body is sent with "{}", a content type and a generated key, like the other
  // writes. The GET after it has none of these.
  ASSERT_TRUE(send_gallery_request(*f.client, "DELETE", "/galleries/g1", "tok-1", std::nullopt, "\"v7\"", std::nullopt));
  ASSERT_TRUE(send_gallery_request(*f.client, "GET", "/galleries", "tok-1", std::nullopt, std::nullopt, std::nullopt));
  auto reqs = f.fake->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "DELETE");
  EXPECT_EQ(reqs[0]["body"], "{}");
  // The order is part of the check, so adding or moving a header in the client means updating
  // these lists.
  EXPECT_EQ(header_names(reqs[0]),
            (std::vector<std::string>{"Accept", "User-Agent", "Authorization", "If-Match", "Idempotency-Key", "Content-Type"}));
  EXPECT_EQ(header(reqs[0], "Authorization"), "Bearer tok-1");
  EXPECT_EQ(header(reqs[0], "If-Match"), "\"v7\"");
  EXPECT_EQ(reqs[1]["body"], "");
  EXPECT_EQ(header_names(reqs[1]), (std::vector<std::string>{"Accept", "User-Agent", "Authorization"}));
}

TEST(GalleryRequest, TransportFailures) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  struct Case {
    const char* name;
    json rule;
    size_t requests;
    std::vector<std::optional<std::string>> codes;
    std::string prefix;
  } cases[] = {
      {"closed before the head", {{"close", "before_head"}}, 3, {"NETWORK_ERROR", "NETWORK_ERROR", "NETWORK_ERROR"},
       "network error: "},
      {"garbage head", {{"raw", "HTTP/1.1 abc\r\n\r\n"}}, 3, {"NETWORK_ERROR", "NETWORK_ERROR", "NETWORK_ERROR"},
       "network error: "},
      {"closed after the head", {{"body", "{\"a\":1}"}, {"close", {{"afterBodyBytes", 3}}}}, 1, {},
       "network error: failed reading response body: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_recorded_waits();
    c.rule["path"] = "/api/v2/me";
    FakeAndClient f(json::array({c.rule}));
    auto r = send_gallery_request(*f.client, "GET", "/me", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GalleryErrorKind::Network);
    EXPECT_THAT(r.error().to_string(), testing::StartsWith(c.prefix));
    // Some detail about the cause must follow the fixed prefix.
    EXPECT_GT(r.error().to_string().size(), c.prefix.size());
    EXPECT_EQ(f.fake->requests().size(), c.requests);
    auto list = records(f);
    EXPECT_EQ(codes(list), c.codes);
    // No response head was read for these attempts, so there is no status to record.
    for (const auto& e : list) EXPECT_FALSE(e.status);
    // Three attempts have two waits between them, 500 and then 1000 ms. These are shorter than the
    // 2000 and 4000 ms used after a 500 answer.
    const std::vector<uint64_t> waits = c.requests == 3 ? std::vector<uint64_t>{500, 1000} : std::vector<uint64_t>{};
    EXPECT_EQ(take_recorded_waits(), waits);
  }
}

}  // namespace
}  // namespace zs
