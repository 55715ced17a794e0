// Sessions against the fake gallery: token answers, the stored files, refresh
// with its margins, stored key and locks, device sessions, authenticated calls
// with their one forced refresh, sign-out, and the upload helpers.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "gallery_test_util.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/session.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAndClient;
using test::ScopedSeam;

// Takes the first header whose name matches exactly, case included, from the recorded name and
// value pairs. An absent header gives nullopt, which keeps it apart from one sent with an empty
// value.
std::optional<std::string> header(const nlohmann::ordered_json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

// Copies the matching requests in the order the fake lists them, so tests can index the first or
// the last one. The list covers the whole life of the fake, so a later count in the same test
// includes earlier requests.
std::vector<nlohmann::ordered_json> requests_to(const FakeAndClient& f, std::string_view path) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& r : f.fake->requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

// Folds success and failure into one string, so a table row needs a single expected value. The
// text must be well-formed JSON, because json::parse throws before the function under test is
// reached.
std::string parse_error(const char* answer, bool device = false) {
  auto r = parse_token_response(json::parse(answer), device);
  return r ? "<ok>" : r.error().text;
}

TEST(TokenResponse, ChecksEveryMember) {
  // Pins the clock at 1000, so that the expiry times computed further down can be compared
  // exactly.
  ScopedSeam clock("ZS_TEST_SET", "gallery_now_unix=1000");
  struct Case {
    const char* answer;
    const char* want;
  };
  // The two lengths sit on either side of the token limit: 4096 characters pass and 4097 are
  // refused.
  const std::string long_token(4097, 'a'), max_token(4096, 'a');
  // Both answers need to be named variables, because the table keeps bare pointers from c_str()
  // and a temporary would be gone before the loop reads it.
  const std::string long_answer = R"({"access_token":")" + long_token + R"(","refresh_token":"r"})";
  const std::string max_answer = R"({"access_token":")" + max_token + R"(","refresh_token":"r"})";
  // The lifetime must be a JSON integer from 1 to 3600. The values 60.0 and 1e3 are whole numbers
  // but parse as floating point, so they get the "Invalid" text and not the range text. So does
  // 18446744073709551615, which does not fit a signed 64-bit integer. For a scope, the error names
  // just the unexpected part: "profile X" reports X.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r"})", "<ok>"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1})", "<ok>"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", "<ok>"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":0})", "OAuth expires_in out of allowed 1..=3600 range (0)"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-5})", "OAuth expires_in out of allowed 1..=3600 range (-5)"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3601})", "OAuth expires_in out of allowed 1..=3600 range (3601)"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":60.5})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":60.0})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1e3})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"60"})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":null})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})", "Invalid expires_in in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r","scope":"profile X"})", "Unexpected OAuth scope returned: X"},
      {R"({"access_token":"a","refresh_token":"r","scope":"portal:galleries"})", "Unexpected OAuth scope returned: portal:galleries"},
      {R"({"access_token":"a b","refresh_token":"r"})", "Missing or invalid access_token in OAuth response"},
      {R"({"access_token":"","refresh_token":"r"})", "Missing or invalid access_token in OAuth response"},
      {R"({"access_token":7,"refresh_token":"r"})", "Missing or invalid access_token in OAuth response"},
      {R"({"refresh_token":"r"})", "Missing or invalid access_token in OAuth response"},
      {R"({"access_token":"a","refresh_token":"r\u00e9"})", "Missing or invalid refresh_token in OAuth response"},
      {R"({"access_token":"a"})", "Missing or invalid refresh_token in OAuth response"},
      {R"([])", "Missing or invalid access_token in OAuth response"},
      {long_answer.c_str(), "Missing or invalid access_token in OAuth response"},
      {max_answer.c_str(), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.answer), c.want) << c.answer;
  // The scope refused for a user session in the table is accepted once the device flag is set, so
  // the allowed list depends on the kind of session.
  EXPECT_EQ(parse_error(R"({"access_token":"a","refresh_token":"r","scope":"portal:galleries"})", true), "<ok>");

  // An answer without expires_in gets a lifetime of 600 seconds: 1000 + 600 = 1600. Without a
  // scope, the requested account list is taken as granted.
  auto s = parse_token_response(json::parse(R"({"access_token":"a","refresh_token":"r"})"), false).value();
  EXPECT_EQ(s.expires_at_unix, 1600);
  EXPECT_EQ(s.updated_at_unix, 1000);
  EXPECT_EQ(s.scope, kAccountScopeList);
  EXPECT_FALSE(s.refresh_request_id);
  // Blanks around the scope are trimmed, while the double space inside it stays as received. The
  // expiry is 1000 + 60 = 1060.
  auto spaced = parse_token_response(
      json::parse(R"({"access_token":"a","refresh_token":"r","scope":" profile  galleries:read ","expires_in":60})"), true);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->scope, "profile  galleries:read");
  EXPECT_EQ(spaced->expires_at_unix, 1060);
  EXPECT_TRUE(spaced->is_device);
  // An empty, blank, null or numeric scope counts as no scope and falls back to the device list.
  // This is more lenient than expires_in, where null is an error.
  for (const char* blank : {R"("")", R"("  ")", "null", "5"}) {
    auto b = parse_token_response(json::parse(std::string(R"({"access_token":"a","refresh_token":"r","scope":)") + blank + "}"), true);
    ASSERT_TRUE(b) << blank;
    EXPECT_EQ(b->scope, kDeviceScopeList) << blank;
  }
}

// A connection on a fake gallery, with its own protection key.
struct SessionFixture : ::testing::Test {
  std::unique_ptr<FakeAndClient> f;
  // Declared after the fake, so it is destroyed before it when the fixture goes away; start()
  // keeps the same order by hand.
  std::shared_ptr<GalleryContext> ctx;
  fs::path folder;
  void SetUp() override { start(json::array()); }
  // Can be called again inside a test to begin with other rules. That replaces the fake, the
  // context and the folder, so anything stored earlier has to be stored again.
  void start(json rules) {
    // Drops the old context before the fake and client it was built on are replaced.
    ctx.reset();
    f = std::make_unique<FakeAndClient>(rules);
    ctx = test::context_on(*f);
    folder = ctx->connection->folder;
  }
  // The environment belongs to the whole process, so a value left here would reach the next test.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  GalleryConnection& conn() { return *ctx->connection; }
  fs::path session_path() const { return folder / "session.json"; }
  // Writes the file directly, past the code under test. The flag picks the file name and does not
  // change is_device in the session. An ASSERT that fails here leaves just this helper, and the
  // calling test runs on.
  void store(StoredSession s, bool device = false) {
    ASSERT_TRUE(save_stored_session(folder / (device ? "device-session.json" : "session.json"), s));
  }
  // The struct is filled by position, so a change in its field order must be followed here. The
  // result is a user session with no pending request key, last updated at 1.
  static StoredSession session(std::string access, std::string refresh, int64_t expires_at) {
    return StoredSession{std::move(access), std::move(refresh), expires_at, std::string(kAccountScopeList), false,
                         std::nullopt, 1};
  }
  // The rule answers any POST to the token path. The refresh argument takes no part in the match,
  // so a test that cares which token was sent must look at the recorded body.
  void answer_refresh(const std::string& refresh, const std::string& access, const std::string& new_refresh,
                      int times = 1, int delay_ms = 0) {
    f->fake->add_rules(json{{"method", "POST"},
                            {"path", "/oauth/token"},
                            {"times", times},
                            {"delayMs", delay_ms},
                            {"body", {{"access_token", access}, {"refresh_token", new_refresh}, {"expires_in", 3600}}}});
    // The fake has to know the new access token before a call uses it, so it is registered along
    // with the rule and not when the refresh happens.
    f->fake->seed_token(access, unix_now() + 3600);
    (void)refresh;
  }
};

TEST_F(SessionFixture, StoredTokenWhileItHasMoreThan45SecondsThenOneRefreshWithAStoredKey) {
  ScopedSeam clock("ZS_TEST_SET", "gallery_now_unix=1000000");
  // With the clock at 1000000 this token has 46 seconds left, one more than the margin, so it is
  // handed out without any request.
  store(session("a1", "r1", 1000046));
  auto t = gallery_access_token(conn(), false);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->token, "a1");
  EXPECT_FALSE(t->is_device);
  EXPECT_TRUE(f->fake->requests().empty());

  // One second less leaves exactly 45, which no longer counts as enough, and the token is
  // refreshed.
  store(session("a1", "r1", 1000045));
  answer_refresh("r1", "a2", "r2");
  t = gallery_access_token(conn(), false);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->token, "a2");
  auto sent = requests_to(*f, "/oauth/token");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so the order of the members and the absence of spaces are part
  // of the check.
  EXPECT_EQ(sent[0]["body"], R"({"client_id":"quillmar-desktop","grant_type":"refresh_token","refresh_token":"r1"})");
  // The key is the prefix followed by 32 lower-case hexadecimal digits. The refresh token travels
  // in the body, and the old access token is not sent along as a header.
  auto key = header(sent[0], "Idempotency-Key");
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("^zs_[0-9a-f]{32}$"))) << *key;
  EXPECT_FALSE(header(sent[0], "Authorization"));
  // A finished refresh replaces both tokens on disk and clears the request key. A key left behind
  // would make the next refresh look like a repeat of this one.
  auto now_stored = load_stored_session(session_path()).value();
  EXPECT_EQ(now_stored.access_token, "a2");
  EXPECT_EQ(now_stored.refresh_token, "r2");
  EXPECT_FALSE(now_stored.refresh_request_id);
}

TEST_F(SessionFixture, AnInterruptedRefreshIsRepeatedWithItsKeyEvenWhileTheTokenLooksValid) {
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  // The rule breaks three connections before any answer, which uses up every attempt of one
  // refresh call and leaves the next call free to succeed.
  start(json::parse(R"([{"method":"POST","path":"/oauth/token","times":3,"close":"before_head"}])"));
  // Ten seconds lie inside the 45 second margin, so the refresh runs because of the expiry time.
  store(session("a1", "r1", unix_now() + 10));
  auto r = refresh_gallery_session(conn(), false, false, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Network);
  // The key has to be on disk after the failure. The service may have carried out the refresh
  // before the connection broke, and just a repeat under the same key can be recognised as the
  // same request.
  auto pending = load_stored_session(session_path());
  ASSERT_TRUE(pending && pending->refresh_request_id);
  auto sent = requests_to(*f, "/oauth/token");
  ASSERT_EQ(sent.size(), 3u);
  // All three attempts carry the key that was stored, so retries within one call and a later call
  // look alike to the service.
  for (auto& q : sent) EXPECT_EQ(header(q, "Idempotency-Key"), pending->refresh_request_id);

  // The token now looks valid for an hour: the stored key still forces the same request.
  pending->expires_at_unix = unix_now() + 3600;
  // Writes the session back with its key still set; the expiry time is the one thing changed.
  store(*pending);
  answer_refresh("r1", "a2", "r2");
  auto again = refresh_gallery_session(conn(), false, false, std::nullopt);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->access_token, "a2");
  sent = requests_to(*f, "/oauth/token");
  ASSERT_EQ(sent.size(), 4u);
  // The fourth request is the one from the second call, and it reuses the key of the first three.
  EXPECT_EQ(header(sent[3], "Idempotency-Key"), pending->refresh_request_id);
}

TEST_F(SessionFixture, ARejectedRefreshRemovesTheSessionButNotOneWrittenWhileItWaited) {
  // A token expiring now has no time left, so asking for it goes straight to a refresh.
  store(session("a1", "r1", unix_now()));
  f->fake->add_rules(json::parse(R"({"method":"POST","path":"/oauth/token","status":401,"times":1,
      "body":{"error":"invalid_grant"}})"));
  auto t = gallery_access_token(conn(), false);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "authentication required: Your Zelnor Dorazer session expired. Please sign in again.");
  // With invalid_grant the refresh token is of no further use, so the file goes. The next call
  // then finds no session and asks for a sign-in, with a different text from the one for an
  // expired session.
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_EQ(gallery_access_token(conn(), false).error().text, "Sign in to Zelnor Dorazer to continue.");

  // A sign-in saving while the rejected refresh waits on the service keeps its session.
  store(session("a1", "r1", unix_now()));
  // The 400 ms delay holds the rejection back long enough for a new session to be saved in
  // between.
  f->fake->add_rules(json::parse(R"({"method":"POST","path":"/oauth/token","status":400,"times":1,"delayMs":400,
      "body":{"error":"invalid_grant"}})"));
  // The loop below waits for two token requests because the count still includes the refresh
  // rejected in the first half. Once the second has arrived, the refresher is known to be waiting
  // for its answer.
  std::thread refresher([&] { (void)gallery_access_token(conn(), false); });
  while (requests_to(*f, "/oauth/token").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Replaces the session whose refresh is about to be rejected. Removing the file without
  // comparing it to the session that was sent would delete this new sign-in.
  ASSERT_TRUE(store_user_session(conn(), session("b1", "s1", unix_now() + 3600)));
  refresher.join();
  auto kept = load_stored_session(session_path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, "b1");
}

TEST_F(SessionFixture, SignOutWaitsForARefreshInFlightAndRevokesItsNewToken) {
  store(session("a1", "r1", unix_now()));
  // The answer is held for 400 ms, so sign-out begins after the request has reached the service
  // and before the new tokens are stored.
  answer_refresh("r1", "a2", "r2", 1, 400);
  std::thread refresher([&] { (void)refresh_gallery_session(conn(), false, false, std::nullopt); });
  while (requests_to(*f, "/oauth/token").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // An empty result means there is no warning to show the user.
  EXPECT_FALSE(sign_out_gallery(conn()));
  refresher.join();
  // The single revoke names r2, not r1. Sign-out must therefore read the session after the refresh
  // has stored it; revoking the token read earlier would leave r2 alive on the service.
  auto revoked = requests_to(*f, "/oauth/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0]["body"], R"({"client_id":"quillmar-desktop","token":"r2"})");
  EXPECT_FALSE(fs::exists(session_path()));
}

TEST_F(SessionFixture, SixteenCallsRejectedAtOnceMakeOneRefresh) {
  store(session("stale", "r1", unix_now() + 3600));  // the service no longer knows "stale"
  // The delay keeps the first refresh open for 100 ms, so that other rejected threads arrive while
  // it runs and have to share its result.
  answer_refresh("r1", "fresh", "r2", 1, 100);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      // Failures are counted through an atomic and checked after the join, on the main thread.
      auto r = call_gallery_api(*ctx, "GET", "/me", std::nullopt, std::nullopt, std::nullopt, false);
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
  // A thread that was refused with "stale" must notice that the stored token has changed since and
  // use it, instead of spending r2 on another refresh.
  EXPECT_EQ(requests_to(*f, "/oauth/token").size(), 1u);
  auto me = requests_to(*f, "/api/v2/me");
  size_t fresh = 0;
  // Each comparison adds 0 or 1. All 16 calls succeed with the new token, and at least one must
  // have been sent with the old one first, which gives the minimum of 17 below.
  for (auto& q : me) fresh += header(q, "Authorization") == "Bearer fresh";
  EXPECT_EQ(fresh, 16u);
  EXPECT_GE(me.size(), 17u);  // each thread sent once more after the refresh, unless it started after it
}

TEST_F(SessionFixture, ACallRefreshesOnceOn401AndNeverForOtherRefusals) {
  // The token has an hour left by the local clock and is known to the fake, so a refresh in this
  // test can come just from the 401.
  store(session("a1", "r1", unix_now() + 3600));
  f->fake->seed_token("a1", unix_now() + 3600);
  f->fake->add_rules(json::parse(R"([
      {"method":"GET","path":"/api/v2/twice","status":401,"body":{"error":{"code":"unauthorized"}}},
      {"method":"GET","path":"/api/v2/forbidden","status":403},
      {"method":"GET","path":"/api/v2/missing","status":404},
      {"method":"GET","path":"/api/v2/conflict","status":409}])"));
  answer_refresh("r1", "a2", "r2");
  // The path answers 401 whatever the token, so the call refreshes, sends once more and then
  // reports the second 401. Without the limit of one it would keep going round.
  auto r = call_gallery_api(*ctx, "GET", "/twice", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  auto twice = requests_to(*f, "/api/v2/twice");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(header(twice[0], "Authorization"), "Bearer a1");
  EXPECT_EQ(header(twice[1], "Authorization"), "Bearer a2");
  EXPECT_EQ(requests_to(*f, "/oauth/token").size(), 1u);
  // A new token would not change these answers, so they go back to the caller directly. The token
  // count below is still 1, from the call above.
  for (const char* path : {"/forbidden", "/missing", "/conflict"}) {
    auto e = call_gallery_api(*ctx, "GET", path, std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_FALSE(e) << path;
    EXPECT_NE(e.error().status, 401);
  }
  EXPECT_EQ(requests_to(*f, "/oauth/token").size(), 1u);
}

TEST_F(SessionFixture, DeviceSessionsIdentityAndLocale) {
  // Device use not allowed: nothing is sent.
  auto denied = call_gallery_api(*ctx, "GET", "/me", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "authentication required: Sign in to Zelnor Dorazer to continue.");
  EXPECT_TRUE(f->fake->requests().empty());

  // The last argument permits a device session. With no user signed in, the call creates an
  // identity and a device session and then sends the request itself.
  auto r = call_gallery_api(*ctx, "GET", "/me", std::nullopt, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error().to_string();
  auto created = requests_to(*f, "/api/v2/device-sessions");
  ASSERT_EQ(created.size(), 1u);
  json body = json::parse(created[0]["body"].get<std::string>());
  // The pattern asks for a version 4 UUID: a 4 opens the third group, and one of 8, 9, a or b
  // opens the fourth.
  EXPECT_TRUE(std::regex_match(body["device_id"].get<std::string>(),
                               std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  EXPECT_EQ(body["device_secret"].get<std::string>().size(), 43u);
  EXPECT_EQ(body["locale"], "en");
  EXPECT_EQ(body["client_id"], "quillmar-desktop");
  EXPECT_FALSE(header(created[0], "Authorization"));
  // Both files start with the protection prefix and not with a JSON brace, so the secret and the
  // tokens are not stored as plain text.
  EXPECT_TRUE(test::read_file(folder / "device-identity.json").starts_with("ZSDPAPI1:"));
  EXPECT_TRUE(test::read_file(folder / "device-session.json").starts_with("ZSDPAPI1:"));
  // The two kinds are kept apart: a device session does not make the user count as signed in.
  EXPECT_TRUE(has_device_session(conn()));
  EXPECT_FALSE(has_user_session(conn()));

  // Locales: only the six are sent, in lower case.
  for (auto [given, sent] : {std::pair{"DE", "de"}, {"pt", "en"}, {"en-GB", "en"}, {"", "en"}, {"Lt", "lt"}}) {
    // With the stored session gone, each pass has to ask the service for a new one, and that
    // request shows the locale.
    fs::remove(folder / "device-session.json");
    ASSERT_TRUE(ensure_device_session(conn(), given)) << given;
    auto all = requests_to(*f, "/api/v2/device-sessions");
    EXPECT_EQ(json::parse(all.back()["body"].get<std::string>())["locale"], sent) << given;
  }

  // A stored upper-case 32-digit id is rewritten once in the hyphenated form.
  DeviceIdentity odd{"0123456789ABCDEF0123456789ABCDEF", "secret", 5};
  // Thirty-two bare digits are a valid id in another spelling. The id is normalised and the secret
  // kept, so the service still sees the same device; reading the file again shows that the new
  // form was saved.
  ASSERT_TRUE(save_device_identity(folder / "device-identity.json", odd));
  auto id = load_or_create_device_identity(conn()).value();
  EXPECT_EQ(id.device_id, "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(id.device_secret, "secret");
  EXPECT_EQ(load_device_identity(folder / "device-identity.json")->device_id, id.device_id);
  // Braces, the urn:uuid: prefix and surrounding white space are accepted too, and all lead to the
  // same id.
  for (const char* form : {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef",
                           " 01234567-89ab-cdef-0123-456789abcdef\n"}) {
    ASSERT_TRUE(save_device_identity(folder / "device-identity.json", DeviceIdentity{form, "secret", 5}));
    EXPECT_EQ(load_or_create_device_identity(conn())->device_id, id.device_id) << form;
  }
  // An identity that cannot be used is replaced as a whole, with a new id and a new secret. Braces
  // are accepted around the hyphenated form but not around 32 bare digits, and an empty secret
  // spoils even a good id.
  for (DeviceIdentity bad : {DeviceIdentity{"not-a-uuid", "secret", 5}, DeviceIdentity{id.device_id, "", 5},
                             DeviceIdentity{"{0123456789abcdef0123456789abcdef}", "secret", 5}}) {
    ASSERT_TRUE(save_device_identity(folder / "device-identity.json", bad));
    auto fresh = load_or_create_device_identity(conn()).value();
    EXPECT_NE(fresh.device_id, id.device_id);
    EXPECT_EQ(fresh.device_secret.size(), 43u);
  }

  // A device token refused with 401 refreshes the device session, which stays on a refusal.
  StoredSession dev = load_stored_session(folder / "device-session.json").value();
  // The rule refuses the first request and then expires. The outcome of the call is ignored, since
  // the refresh it sets off is what matters here.
  f->fake->add_rules(json::parse(R"({"method":"GET","path":"/api/v2/dev","status":401,"times":1})"));
  (void)call_gallery_api(*ctx, "GET", "/dev", std::nullopt, std::nullopt, std::nullopt, true);
  auto refreshes = requests_to(*f, "/oauth/token");
  ASSERT_EQ(refreshes.size(), 1u);
  // The refresh must use the device's own refresh token, and the stored result must still be
  // marked as a device session.
  EXPECT_NE(refreshes[0]["body"].get<std::string>().find(dev.refresh_token), std::string::npos);
  EXPECT_TRUE(load_stored_session(folder / "device-session.json")->is_device);
  f->fake->add_rules(json::parse(R"({"method":"POST","path":"/oauth/token","status":401,"times":1})"));
  // Unlike a user session, a device session survives a refused refresh: the call fails and the
  // file stays.
  EXPECT_FALSE(refresh_gallery_session(conn(), true, true, std::nullopt));
  EXPECT_TRUE(fs::exists(folder / "device-session.json"));
}

TEST_F(SessionFixture, ClaimAndSignOut) {
  // No session: nothing is sent and there is no warning.
  EXPECT_FALSE(sign_out_gallery(conn()));
  EXPECT_TRUE(f->fake->requests().empty());

  claim_device_galleries(conn(), "a9");  // no identity: nothing
  EXPECT_TRUE(f->fake->requests().empty());
  auto id = load_or_create_device_identity(conn()).value();
  // The claim carries the access token given as the argument. No session is stored at this point,
  // so it cannot have come from the file.
  claim_device_galleries(conn(), "a9");
  auto claims = requests_to(*f, "/api/v2/me/claim-device-galleries");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(header(claims[0], "Authorization"), "Bearer a9");
  // A plain json object sorts its keys, so dump() gives the exact text expected on the wire.
  EXPECT_EQ(claims[0]["body"], json({{"client_id", "quillmar-desktop"}, {"device_id", id.device_id},
                                     {"device_secret", id.device_secret}}).dump());

  // Revoke refused with 400: no warning.
  store(session("a1", "r1", unix_now() + 3600));
  // A 400 is an answer from the service, so it does not count as a failed sign-out, and the local
  // session is removed as usual.
  f->fake->add_rules(json::parse(R"({"method":"POST","path":"/oauth/revoke","status":400,"times":1})"));
  EXPECT_FALSE(sign_out_gallery(conn()));
  EXPECT_FALSE(fs::exists(session_path()));

  // The service unreachable: the warning, the session gone, the device files kept.
  store(session("a1", "r1", unix_now() + 3600));
  ASSERT_TRUE(save_stored_session(folder / "device-session.json", session("d1", "dr1", unix_now() + 3600)));
  ScopedSeam sleep("ZS_TEST_SET", "sleep=record");
  // Stops the fake while the client lives on, so the revoke meets a real connection failure.
  f->fake.reset();
  auto warning = sign_out_gallery(conn());
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("Signed out on this PC, but the remote session could not be revoked: network error: "))
      << *warning;
  // The warning is shown to the user, so the refresh token must not appear in it.
  EXPECT_EQ(warning->find("r1"), std::string::npos);
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_TRUE(fs::exists(folder / "device-session.json"));
  EXPECT_TRUE(fs::exists(folder / "device-identity.json"));
}

TEST_F(SessionFixture, AConnectionWithoutAFolderWritesNothing) {
  GalleryConnection none;
  // The client is present, so the errors below come from the empty folder and not from a missing
  // client.
  none.client = f->client;
  // An empty folder joined with a file name gives a relative path, so a write that slipped through
  // would land in the working directory. Counting its entries before and after would reveal that.
  auto cwd_before = std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator());
  EXPECT_EQ(refresh_gallery_session(none, false, false, std::nullopt).error().kind, GalleryErrorKind::Io);
  EXPECT_EQ(store_user_session(none, session("a", "r", 1)).error().kind, GalleryErrorKind::Io);
  EXPECT_EQ(load_or_create_device_identity(none).error().kind, GalleryErrorKind::Io);
  EXPECT_EQ(remember_gallery_password(none, "g", std::nullopt, "pw").error().kind, GalleryErrorKind::Io);
  EXPECT_EQ(save_folder_mapping(none, "/S/a", "g", "t", std::nullopt).error().kind, GalleryErrorKind::Io);
  // Reads and sign-out treat a missing folder as nothing stored, where the writes above report an
  // Io error.
  EXPECT_FALSE(has_user_session(none));
  EXPECT_FALSE(gallery_get_folder_mapping(none, "/S/a"));
  EXPECT_FALSE(sign_out_gallery(none));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), cwd_before);
}

TEST(UploadHelpers, WaitWhilePausedAndTempDirGuard) {
  std::atomic<bool> pause{true}, cancel{true};
  auto t0 = std::chrono::steady_clock::now();
  // With both flags set, cancel wins: the wait must end at once instead of waiting for the pause
  // to be lifted, which nobody would do here.
  EXPECT_EQ(wait_while_paused({pause, cancel}).error().kind, GalleryErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  pause = false;
  // Cancel is checked even when nothing is paused.
  EXPECT_FALSE(wait_while_paused({pause, cancel}));
  cancel = false;
  EXPECT_TRUE(wait_while_paused({pause, cancel}));
  pause = true;
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pause = false;
  });
  // The wait has to notice by itself that the other thread clears the flag after 150 ms; success
  // means go on.
  EXPECT_TRUE(wait_while_paused({pause, cancel}));
  // Destroying a thread that can still be joined ends the program, and the lambda uses locals of
  // this test.
  resume.join();

  test::TempDir dir;
  // The nested folder means that the removal has to be recursive.
  fs::create_directories(dir / "a" / "b");
  { TempDirGuard g(dir / "a"); }
  EXPECT_FALSE(fs::exists(dir / "a"));
  fs::create_directories(dir / "c" / "d");
  TempDirGuard g(dir / "c");
  // Handing the guard over removes the folder when the call is done. The check comes while g is
  // still in scope, so its own destructor cannot be what removed it.
  remove_temp_dir_on_drop(std::move(g));
  EXPECT_FALSE(fs::exists(dir / "c"));
  remove_temp_dir_on_drop(TempDirGuard(dir / "gone"));  // silently
}

}  // namespace
}  // namespace zs
