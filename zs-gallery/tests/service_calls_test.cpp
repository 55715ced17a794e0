// The service calls against an in-process fake gallery: what is sent (method,
// path, query, body, token), what is refused before sending, and the answers read.
#include <chrono>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/core/digest.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_link.hpp"
#include "zs/gallery/session.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

using nlohmann::json;
using test::FakeAndClient;

// Whole seconds since the epoch, the unit used for the expiry of the seeded tokens and stored
// sessions.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives each test its own fake gallery, a context joined to it and the folder where sessions are
// stored. Members are destroyed in reverse order, so no_waits outlasts the fake and its client.
struct CallsFixture : ::testing::Test {
  test::ScopedSeam no_waits{"ZS_TEST_SET", "sleep=record"};  // retried 5xx answers without the real waits
  std::unique_ptr<FakeAndClient> f;
  std::shared_ptr<GalleryContext> ctx;
  std::filesystem::path folder;
  void SetUp() override {
    f = std::make_unique<FakeAndClient>(json::array());
    ctx = test::context_on(*f);
    folder = ctx->connection->folder;
  }
  // Environment variables belong to the whole process, so one left set here would reach the tests
  // that run afterwards.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // A valid session of `token`, the account's or the device's.
  void sign_in(const std::string& token = "user_token", bool device = false) {
    // The token has to be known in two places: the fake, which must recognise it, and the session
    // file, from which the calls read it. The expiry lies an hour ahead in both.
    f->fake->seed_token(token, unix_now() + 3600);
    StoredSession s{token, "refresh_" + token, unix_now() + 3600, std::string(device ? kDeviceScopeList : kAccountScopeList),
                    device, std::nullopt, 1};
    // The file name decides whether this is the account's or the device's session. A failed
    // assertion here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(save_stored_session(folder / (device ? "device-session.json" : "session.json"), s));
  }
  void rule(json r) { f->fake->add_rules(std::move(r)); }
  // Copies the requests made to the API so far, in the order sent, leaving out anything the client
  // sent to other paths. Tests compare its size before and after a call to show that nothing was
  // sent.
  std::vector<nlohmann::ordered_json> api_requests() const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& r : f->fake->requests())
      if (r["path"].get<std::string>().starts_with("/api/")) out.push_back(r);
    return out;
  }
  // The name must be given in lower case, because only the recorded header is lowered before
  // comparing. The first match wins, and an absent header gives empty text.
  static std::string header(const nlohmann::ordered_json& r, std::string_view name) {
    for (const auto& h : r["headers"])
      if (text::ascii_lower(h[0].get<std::string>()) == name) return h[1].get<std::string>();
    return {};
  }
};

TEST_F(CallsFixture, AccountStatusAndTerms) {
  // With no session stored, the answer is made locally as signed out, without contacting the
  // service.
  auto out = fetch_account_status(*ctx, false);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->accountKind, "signed_out");
  EXPECT_TRUE(f->fake->requests().empty());

  sign_in();
  // Limiting the rule to one use lets the next rule for the same path answer the second call.
  rule({{"method", "GET"}, {"path", "/api/v2/me"}, {"times", 1}, {"body", json::object()}});
  auto me = fetch_account_status(*ctx, false);
  ASSERT_TRUE(me) << me.error().to_string();
  EXPECT_TRUE(me->signedIn);
  EXPECT_EQ(me->accountKind, "photographer");
  EXPECT_EQ(me->termsUrl, gallery_web_address() + "/en/terms-of-use/");
  // A profile body nested 200 deep does not fail the call: the status is still returned, with a
  // null raw profile.
  rule({{"method", "GET"}, {"path", "/api/v2/me"}, {"times", 1}, {"body", std::string(200, '[') + std::string(200, ']')}});
  auto deep = fetch_account_status(*ctx, false);
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->rawProfile.is_null());
  rule({{"method", "POST"}, {"path", "/api/v2/me/accept-terms"}, {"body", {{"ok", true}}}});
  // An empty terms version is sent as it is, and the service's answer is handed back unchanged.
  EXPECT_EQ(accept_gallery_terms(*ctx, "").value().dump(), R"({"ok":true})");
  auto sent = api_requests().back();
  EXPECT_EQ(sent["body"], R"({"accepted":true,"terms_version":""})");
  EXPECT_EQ(header(sent, "authorization"), "Bearer user_token");
}

TEST_F(CallsFixture, ListPagesCursorsAndFailures) {
  // The two one-use rules show the cursor going from the first answer into the second request in
  // encoded form.
  sign_in();
  rule({{"method", "GET"}, {"path", "/api/v2/galleries"}, {"query", "limit=100"}, {"times", 1},
        {"body", {{"items", {{{"id", "g1"}, {"title", "first"}}}}, {"next_cursor", "a b/c"}}}});
  // The second page repeats g1 with another title, which must lose to the first. For g2 the
  // gallery's own print_sales_enabled of false beats the true in its publication; g3 has no such
  // member of its own, so the publication's false is used.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries"}, {"query", "limit=100&cursor=a+b%2Fc"}, {"times", 1},
        {"body", {{"items", {{{"id", "g1"}, {"title", "later"}},
                             {{"id", "g2"}, {"print_sales_enabled", false}, {"publication", {{"print_sales_enabled", true}}}},
                             {{"id", "g3"}, {"publication", {{"print_sales_enabled", false}}}}}}}}});
  auto l = list_galleries(*ctx);
  ASSERT_TRUE(l) << l.error().to_string();
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].title, "first");
  EXPECT_TRUE((*l)[0].printSalesEnabled);
  EXPECT_FALSE((*l)[1].printSalesEnabled);
  EXPECT_FALSE((*l)[2].printSalesEnabled);
  EXPECT_EQ(api_requests().size(), 2u);

  // This rule has no use limit and names the same next page each time, so the listing would never
  // end by itself. It stops after 20 requests and still succeeds, unlike the asset listing, which
  // reports an error.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries"}, {"body", {{"items", json::array()}, {"next_cursor", "again"}}}});
  size_t before = api_requests().size();
  auto endless = list_galleries(*ctx);
  ASSERT_TRUE(endless);
  EXPECT_EQ(api_requests().size() - before, 20u);
}

TEST_F(CallsFixture, ListFailingPageIsTheError) {
  sign_in();
  // This rule fits only the first request, whose query has no cursor. The second page falls to the
  // 404 rule, and the whole listing then fails with that status instead of returning the g1
  // already read.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries"}, {"query", "limit=100"},
        {"body", {{"items", {{{"id", "g1"}}}}, {"next_cursor", "n"}}}});
  rule({{"method", "GET"}, {"path", "/api/v2/galleries"}, {"status", 404}, {"body", {{"error", {{"code", "gone"}, {"message", "m"}}}}}});
  auto l = list_galleries(*ctx);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().status, 404);
}

TEST_F(CallsFixture, GalleryCallsAndRefusedIds) {
  sign_in();
  rule({{"method", "DELETE"}, {"path", "/api/v2/galleries/g1"}, {"body", {{"deleted", true}}}});
  // Cleanup follows the delete, and its failure must not hide that the gallery is gone: the caller
  // still gets the DELETE answer.
  rule({{"method", "POST"}, {"path", "/api/v2/galleries/g1/cleanup"}, {"status", 500}});
  EXPECT_EQ(delete_gallery(*ctx, "g1").value().dump(), R"({"deleted":true})");
  auto reqs = api_requests();
  // A lower bound, since a failed cleanup may be sent again; the last request is then still a
  // cleanup.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "DELETE");
  EXPECT_EQ(reqs[0]["body"], "{}");
  EXPECT_EQ(reqs.back()["path"], "/api/v2/galleries/g1/cleanup");
  EXPECT_EQ(reqs.back()["body"], "{}");

  rule({{"method", "POST"}, {"path", "/api/v2/galleries/g1/invitation"}, {"body", json::object()}});
  ASSERT_TRUE(send_gallery_invitation(*ctx, "g1", " x@y ", false));
  EXPECT_EQ(api_requests().back()["body"], R"({"recipient_email":"x@y"})");

  // An answer passed on keeps the service's member order, nested objects too; a blank body is {}.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/sales-preview"}, {"times", 1},
        {"body", R"({"z":1,"a":{"y":[{"q":1,"b":2}],"b":1.5},"m":null})"}});
  auto preview = fetch_sales_preview(*ctx, "lt", " EN ", 2500);
  ASSERT_TRUE(preview) << preview.error().to_string();
  EXPECT_EQ(preview->dump(), R"({"z":1,"a":{"y":[{"q":1,"b":2}],"b":1.5},"m":null})");
  EXPECT_EQ(api_requests().back()["query"], "country=LT&locale=en&markup_basis_points=2500");
  rule({{"method", "PUT"}, {"path", "/api/v2/price-book"}, {"times", 1}, {"body", " \n"}});
  // A null price book is sent as the JSON text null, not as an empty body.
  auto saved = save_price_book(*ctx, nullptr);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->dump(), "{}");
  EXPECT_EQ(api_requests().back()["body"], "null");
  // Taken before the refused calls, so the equal count at the end proves that none of them reached
  // the service.
  size_t before = api_requests().size();
  EXPECT_EQ(fetch_sales_preview(*ctx, std::nullopt, "eng", std::nullopt).error().to_string(),
            "security violation: invalid URL: invalid locale");
  // Ids go into the request path, so one that is too long, contains a slash or a space, or climbs
  // with ".." is refused as a security error before sending.
  for (std::string bad : {std::string(129, 'g'), std::string("a/b"), std::string("a b"), std::string("../x")}) {
    EXPECT_EQ(delete_gallery(*ctx, bad).error().kind, GalleryErrorKind::Security) << bad;
    EXPECT_EQ(send_gallery_invitation(*ctx, bad, "x", true).error().kind, GalleryErrorKind::Security) << bad;
    CuratedOfferRequest offer;
    offer.galleryId = bad;
    EXPECT_EQ(create_curated_offer(*ctx, offer).error().kind, GalleryErrorKind::Security) << bad;
  }
  EXPECT_EQ(api_requests().size(), before);
}

// Shows which calls a device session may make by itself: curated offers need an account and stop
// before sending, while the portal's galleries page opens with the device token.
TEST_F(CallsFixture, DeviceSessionOnly) {
  sign_in("device_token", true);
  CuratedOfferRequest offer;
  offer.galleryId = "g1";
  auto refused = create_curated_offer(*ctx, offer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "authentication required: Sign in to Zelnor Dorazer to continue.");
  EXPECT_TRUE(api_requests().empty());
  rule({{"method", "POST"}, {"path", "/api/v2/me/portal-session"}, {"body", {{"url", "u"}, {"code", "c"}}}});
  // The argument "galleries" replaces the "other" inside the parameters, both in the body sent and
  // in the ticket returned.
  auto ticket = open_portal_session(*ctx, "galleries", json{{"destination", "other"}, {"x", 1}});
  ASSERT_TRUE(ticket) << ticket.error().to_string();
  EXPECT_EQ(ticket->destination, "galleries");
  auto sent = api_requests().back();
  EXPECT_EQ(header(sent, "authorization"), "Bearer device_token");
  EXPECT_EQ(sent["body"], R"({"destination":"galleries","x":1})");
  size_t before = api_requests().size();
  // The missing gallery id is reported before any request is made.
  EXPECT_EQ(open_portal_session(*ctx, "offer_studio", std::nullopt).error().to_string(), kOfferStudioText);
  EXPECT_EQ(api_requests().size(), before);
  auto status = fetch_account_status(*ctx, false);  // a device session alone still asks /me
  EXPECT_EQ(api_requests().size(), before + 1);
  (void)status;
}

TEST_F(CallsFixture, SelectionLinkSendsOnlyTheHash) {
  sign_in();
  const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/selection"}, {"body", {{"assets", json::array()}}}});
  auto r = resolve_selection_link(*ctx, "\n https://" + std::string(kGalleryServiceHost) + "/g/" + token + "?fav=asset_1 ");
  ASSERT_TRUE(r) << r.error().to_string();
  auto sent = api_requests().back();
  EXPECT_EQ(sent["query"], "gallery_hash=" + sha256_hex_bytes(token) + "&ref=fav%3Dasset_1");
  // Looks through the complete recorded requests, headers and non-API paths included, so the raw
  // token may not appear anywhere. The diagnostics file is held to the same rule on the next line.
  for (const auto& req : f->fake->requests()) EXPECT_EQ(req.dump().find(token), std::string::npos);
  EXPECT_EQ(test::read_file(f->diagnostics).find(token), std::string::npos);
  size_t before = api_requests().size();
  // An http link is refused while it is being parsed, even though the token in it is well formed.
  EXPECT_EQ(resolve_selection_link(*ctx, "http://" + std::string(kGalleryServiceHost) + "/g/" + token + "?fav=asset_1")
                .error()
                .to_string(),
            kInvalidSelectionLinkText);
  EXPECT_EQ(api_requests().size(), before);
}

TEST_F(CallsFixture, SigningChecksTheUploadIdFirst) {
  sign_in();
  // The upload id becomes part of the path, so it is checked before the parts are sent for
  // signing.
  auto bad = sign_upload_parts(*ctx, "../x", {{1, 5, "s", "m"}}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "security violation: invalid URL: invalid upload_id path segment");
  EXPECT_TRUE(api_requests().empty());
  rule({{"method", "POST"}, {"path", "/api/v2/uploads/u1/parts/sign"},
        {"body", {{"parts", {{{"part_number", 1}, {"url", "https://s/1"}, {"expires_at", "2027-01-15T08:30:00Z"}}}}}}});
  auto ok = sign_upload_parts(*ctx, "u1", {{1, 5, "s", "m"}}, false);
  ASSERT_TRUE(ok) << ok.error().to_string();
  // The expiry text becomes epoch seconds: 1800000000 is 08:00:00 UTC on that day, and half an
  // hour more gives 1800001800. Results are looked up by part number.
  EXPECT_EQ(ok->at(1), (SignedPartUrl{"https://s/1", 1800001800}));
  EXPECT_EQ(api_requests().back()["body"], R"({"parts":[{"byte_size":5,"content_md5":"m","part_number":1,"sha256":"s"}]})");
}

TEST_F(CallsFixture, PublishedReads) {
  sign_in();
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/g1"}, {"headers", {{"ETag", "\"e0\""}}},
        {"body", {{"publication", {{"share_url", "s"}, {"expires_at", "x"}}}}}});
  // Registered ahead of the general assets rule, which names no query and so would also fit the
  // request for the second page.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/g1/assets"}, {"query", "cursor=p2"}, {"headers", {{"ETag", "\"e2\""}}},
        {"body", {{"items", {{{"asset_id", "a2"}, {"status", "processing"}, {"sha256", "BB"}}}}}}});
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/g1/assets"},
        {"body", {{"items", {{{"asset_id", "a1"}, {"status", "ready"}, {"sha256", "AA"}, {"filename", "a.jpg"}},
                             {{"asset_id", "a/3"}}}},
                  {"next_cursor", "p2"}}}});
  auto detail = fetch_gallery_detail(*ctx, "g1", false);
  ASSERT_TRUE(detail) << detail.error().to_string();
  // The gallery itself answered with e0, the first asset page with no tag and the last page with
  // e2. The newest tag seen is the one kept.
  EXPECT_EQ(detail->etag, "\"e2\"");
  EXPECT_EQ(detail->share_url, "s");
  // BB is still processing, so it is not counted as published, although the listing below does
  // return its asset a2.
  EXPECT_EQ(detail->published_hashes, (std::set<std::string>{"AA"}));
  std::optional<std::string> etag;
  auto listed = list_gallery_assets(*ctx, "g1", {}, etag, false);
  ASSERT_TRUE(listed);
  // The asset a/3 is dropped because its id could not stand as one path segment.
  EXPECT_EQ(*listed, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(etag, "\"e2\"");

  rule({{"method", "GET"}, {"path", "/api/v2/galleries/loop"}, {"body", json::object()}});
  // The page names itself as the next one, so the second answer repeats a known cursor and the
  // detail call fails with the pager's error.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/loop/assets"}, {"body", {{"next_cursor", "same"}}}});
  EXPECT_EQ(fetch_gallery_detail(*ctx, "loop", false).error().to_string(), "Gallery asset listing did not terminate.");
  // The second page fails after the first has given x1. The call must return the error, not the
  // partial list, which a caller could mistake for the full set of assets.
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/cut/assets"}, {"query", "cursor=n"}, {"status", 500}});
  rule({{"method", "GET"}, {"path", "/api/v2/galleries/cut/assets"}, {"body", {{"items", {{{"asset_id", "x1"}}}}, {"next_cursor", "n"}}}});
  auto cut = list_gallery_assets(*ctx, "cut", {}, etag, false);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, GalleryErrorKind::Api);

  rule({{"method", "GET"}, {"path", "/api/v2/galleries/g1/published-hashes"}, {"body", {{"hashes", {std::string(64, 'F')}}}}});
  // The upper-case hash from the service comes back in lower case through the full call as well.
  EXPECT_EQ(fetch_published_hashes(*ctx, "g1", false).value(), (std::set<std::string>{std::string(64, 'f')}));
  rule({{"method", "POST"}, {"path", "/api/v2/upload-objects/o1/uploads"}, {"body", {{"status", "verifying"}}}});
  rule({{"method", "POST"}, {"path", "/api/v2/upload-objects/o2/uploads"}, {"body", {{"status", "uploading"}}}});
  EXPECT_TRUE(upload_object_received(*ctx, "o1", false));
  EXPECT_FALSE(upload_object_received(*ctx, "o2", false));
  size_t before = api_requests().size();
  // An id that cannot be a path segment gives false without a request, so a caller cannot tell it
  // from an object that has not arrived.
  EXPECT_FALSE(upload_object_received(*ctx, "o/1", false));
  EXPECT_EQ(api_requests().size(), before);
}

}  // namespace
}  // namespace zs
