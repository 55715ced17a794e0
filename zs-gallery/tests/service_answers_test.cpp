// The readers of the service's answers and the request forms built for it,
// without a request.
#include <gtest/gtest.h>

#include "zs/core/digest.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_link.hpp"

namespace zs {
namespace {

using nlohmann::json;

// Built from the host constant, so the expected page links follow it if the host changes.
std::string www() { return "https://www." + std::string(kGalleryServiceHost); }

// Covers the two sources of an account status: the fixed signed-out answer and one built from a
// profile body. The member count of 19 is checked on the encoded answer, so adding or dropping a
// member there shows up here.
TEST(AccountStatus, SignedOutAndDefaults) {
  auto out = json::parse(zs::json::encode_answer(signed_out_account_status()).value());
  EXPECT_EQ(out.size(), 19u);
  EXPECT_EQ(out["accountKind"], "signed_out");
  EXPECT_EQ(out["signedIn"], false);
  EXPECT_EQ(out["salesEnabled"], true);
  EXPECT_EQ(out["defaultMarkupBp"], 10000);
  EXPECT_TRUE(out["rawProfile"].is_null() && out["directSalesOpportunity"].is_null());
  EXPECT_EQ(out["termsUrl"], www() + "/en/terms-of-use/");
  EXPECT_EQ(zs::json::encode_answer(signed_out_account_status().capabilities).value(),
            R"({"configure_prices":false,"featured_print_offers":false,"first_print_gift":false,"partner_order":false,"publish_galleries":true})");

  // An empty profile still means signed in, as a photographer, with defaults for the missing
  // members. A display name that is absent becomes empty text, not null.
  auto empty = account_status_from_profile(json::object());
  EXPECT_EQ(empty.accountKind, "photographer");
  EXPECT_TRUE(empty.signedIn && !empty.isDeviceSession);
  EXPECT_EQ(empty.capabilities, json::object());
  EXPECT_EQ(empty.rawProfile, json::object());
  EXPECT_EQ(empty.requiredTermsVersion, "2026-12-02");
  EXPECT_EQ(empty.privacyUrl, www() + "/en/privacy-policy/");
  EXPECT_EQ(empty.applyUrl, www() + "/en/#apply");
  EXPECT_EQ(empty.displayName, "");

  // rawProfile keeps the body as it came, null here and {} above, while capabilities falls back to
  // an empty object in both cases.
  auto null_body = account_status_from_profile(nullptr);
  EXPECT_TRUE(null_body.rawProfile.is_null());
  EXPECT_EQ(null_body.accountKind, "photographer");
  EXPECT_EQ(null_body.capabilities, json::object());
}

TEST(AccountStatus, MembersFromMe) {
  struct Case {
    const char* me;
    std::function<bool(const GalleryAccountStatus&)> check;
  };
  // A member of the wrong type falls back to its default instead of failing the whole status:
  // 2500.0 and "2500" are not integers, and 9223372036854775808 is one past the signed 64-bit
  // maximum, so all three give 10000, while -100 is kept. The account kind is compared with case.
  // Payouts count only inside a capabilities object, not beside it. Text is taken untrimmed, as "
  // x " shows.
  const Case cases[] = {
      {R"({"account_kind":"internal_device"})", [](auto& s) { return !s.signedIn && s.isDeviceSession; }},
      {R"({"account_kind":"Internal_device"})", [](auto& s) { return s.signedIn && !s.isDeviceSession; }},
      {R"({"sales_enabled":"no"})", [](auto& s) { return s.salesEnabled; }},
      {R"({"sales_enabled":false})", [](auto& s) { return !s.salesEnabled; }},
      {R"({"default_markup_basis_points":2500})", [](auto& s) { return s.defaultMarkupBp == 2500; }},
      {R"({"default_markup_basis_points":2500.0})", [](auto& s) { return s.defaultMarkupBp == 10000; }},
      {R"({"default_markup_basis_points":"2500"})", [](auto& s) { return s.defaultMarkupBp == 10000; }},
      {R"({"default_markup_basis_points":-100})", [](auto& s) { return s.defaultMarkupBp == -100; }},
      {R"({"default_markup_basis_points":9223372036854775808})", [](auto& s) { return s.defaultMarkupBp == 10000; }},
      {R"({"capabilities":null})", [](auto& s) { return s.capabilities.is_null() && !s.payoutsReady; }},
      {R"({"capabilities":[1],"payouts":true})", [](auto& s) { return s.capabilities == json::array({1}) && !s.payoutsReady; }},
      {R"({"capabilities":{"payouts":true}})", [](auto& s) { return s.payoutsReady; }},
      {R"({"direct_sales_opportunity":null})", [](auto& s) { return s.directSalesOpportunity.is_null(); }},
      {R"({"direct_sales_opportunity":7})", [](auto& s) { return s.directSalesOpportunity == 7; }},
      {R"({"terms_url":" x ","user_id":5,"email":"e"})", [](auto& s) { return s.termsUrl == " x " && !s.userId && s.email == "e"; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(account_status_from_profile(json::parse(c.me)))) << c.me;
}

// Passes one seen set and one output list through the pages in order, the way a caller reading
// several pages must, so that an id from an earlier page is recognised in a later one.
std::vector<GallerySummary> list_of(std::vector<const char*> pages, std::map<std::string, std::string> passwords = {}) {
  std::set<std::string> seen;
  std::vector<GallerySummary> out;
  for (const char* p : pages) read_gallery_list_page(json::parse(p), passwords, seen, out);
  return out;
}

TEST(GalleryList, PagesAndMembers) {
  // Of the first page's five items only one survives: an empty id, a numeric id, a bare number and
  // a repeated id are skipped. The second page repeats g1 as well, and the first occurrence wins,
  // so the title stays "One".
  auto l = list_of({R"({"items":[{"id":"g1","title":"One"},{"id":""},{"id":7},5,{"id":"g1","title":"dup"}]})",
                    R"({"items":[{"id":"g1","title":"later"},{"id":"g2","access_policy":{"mode":"password"},
                       "publication":{"share_url":"s","expires_at":"e","published_at":"p","print_sales_enabled":false},
                       "ordered_asset_ids":[1,2,3],"locale":"lt","client_name":"C","status":"published"}]})"},
                   {{"g1", "remembered"}, {"g2", "also"}});
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].title, "One");
  EXPECT_EQ(l[0].status, "draft");
  EXPECT_EQ(l[0].accessMode, "link");
  EXPECT_EQ(l[0].password, "remembered");
  // Without a publication object, print sales count as enabled and the link and dates stay unset.
  EXPECT_TRUE(l[0].printSalesEnabled && !l[0].shareUrl && !l[0].expiresAt && !l[0].publishedAt && !l[0].locale);
  EXPECT_EQ(l[0].photoCount, 0u);
  EXPECT_EQ(l[1].password, "also");
  EXPECT_EQ(l[1].shareUrl, "s");
  EXPECT_FALSE(l[1].printSalesEnabled);
  EXPECT_EQ(l[1].photoCount, 3u);
  // A password sent by the service beats the remembered one. A null is treated as not sent, so the
  // remembered one fills in.
  EXPECT_EQ(list_of({R"({"items":[{"id":"g","access_policy":{"password":"svc"}}]})"}, {{"g", "mine"}})[0].password, "svc");
  EXPECT_EQ(list_of({R"({"items":[{"id":"g","access_policy":{"password":null}}]})"}, {{"g", "mine"}})[0].password, "mine");
  // A page whose items are not an array, or which is no object at all, adds nothing and does not
  // throw.
  for (const char* empty : {R"({"items":"x"})", R"({"items":{}})", "[]", "null"}) EXPECT_TRUE(list_of({empty}).empty());

  std::set<std::string> seen;
  std::vector<GallerySummary> out;
  // The cursor is handed back raw and is encoded only when the next path is built. Empty or
  // non-text cursors mean there is no further page.
  EXPECT_EQ(read_gallery_list_page(json::parse(R"({"next_cursor":"a b/c"})"), {}, seen, out), "a b/c");
  EXPECT_FALSE(read_gallery_list_page(json::parse(R"({"next_cursor":""})"), {}, seen, out));
  EXPECT_FALSE(read_gallery_list_page(json::parse(R"({"next_cursor":5})"), {}, seen, out));
  EXPECT_EQ(gallery_list_path(std::nullopt), "/galleries?limit=100");
  // Form encoding: the space becomes a plus sign and the slash %2F, so the cursor cannot alter the
  // query around it.
  EXPECT_EQ(gallery_list_path("a b/c"), "/galleries?limit=100&cursor=a+b%2Fc");
}

TEST(GalleryCalls, RequestForms) {
  // The address is trimmed, and test_only appears in the body only when it is set.
  EXPECT_EQ(invitation_body(" x@y\n", false).dump(), R"({"recipient_email":"x@y"})");
  EXPECT_EQ(invitation_body("", true).dump(), R"({"recipient_email":"","test_only":true})");
  // Country and locale are trimmed and brought to one case, upper for the country and lower for
  // the locale.
  EXPECT_EQ(sales_preview_path("lt", " EN ", 2500).value(),
            "/galleries/sales-preview?country=LT&locale=en&markup_basis_points=2500");
  // A country that is not two letters is silently left out, as is a blank locale. A locale with
  // text in the wrong form, such as "eng" below, is an error instead.
  EXPECT_EQ(sales_preview_path("LTU", std::nullopt, std::nullopt).value(), "/galleries/sales-preview");
  EXPECT_EQ(sales_preview_path("l1", "  ", -5).value(), "/galleries/sales-preview?markup_basis_points=-5");
  auto bad = sales_preview_path(std::nullopt, "eng", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "security violation: invalid URL: invalid locale");

  CuratedOfferRequest r;
  r.galleryId = "g";
  // Credit days have a floor of 1, so -3 and 0 both become 1 while 9 stays. The credit amount has
  // no such floor and goes out as -7.
  r.creditDays = -3;
  r.creditMinor = -7;
  r.recipientEmail = "  ";
  r.locale = "EN";
  json body = curated_offer_body(r);
  EXPECT_EQ(body["glass_type"], "standard");
  EXPECT_EQ(body["credit_days"], 1);
  EXPECT_EQ(body["credit_minor"], -7);
  // The locale is passed on as given here, unlike in the sales preview, which lowers it.
  EXPECT_EQ(body["locale"], "EN");
  EXPECT_TRUE(body["first_purchase_only"] == true && body["include_gallery_link"] == true);
  // Blank recipients and empty asset lists are left out of the body altogether, not sent as empty
  // values. The gallery id is not a body member either.
  EXPECT_FALSE(body.contains("asset_ids") || body.contains("recipient_email") || body.contains("gallery_id"));
  r.creditDays = 0;
  EXPECT_EQ(curated_offer_body(r)["credit_days"], 1);
  r.creditDays = 9;
  r.assetIds = {"a1"};
  r.recipientEmail = " c@d ";
  body = curated_offer_body(r);
  EXPECT_EQ(body["credit_days"], 9);
  EXPECT_EQ(body["asset_ids"], json::array({"a1"}));
  EXPECT_EQ(body["recipient_email"], "c@d");
}

TEST(Portal, BodiesAndTickets) {
  // Device sessions may open these two destinations but not the offer studio. The names are
  // compared with case.
  EXPECT_TRUE(portal_device_allowed("partner") && portal_device_allowed("galleries"));
  EXPECT_FALSE(portal_device_allowed("offer_studio") || portal_device_allowed("Galleries") || portal_device_allowed("x"));
  const std::string hex32(32, 'a');
  // The destination argument overrides one inside the parameters, so a caller cannot ask for one
  // page and send another.
  EXPECT_EQ(portal_request_body("galleries", json{{"destination", "x"}, {"a", 1}}).value().dump(),
            R"({"a":1,"destination":"galleries"})");
  EXPECT_EQ(portal_request_body("offer_studio", json{{"gallery_id", "gallery_" + hex32}}).value()["destination"],
            "offer_studio");
  // The offer studio needs a gallery id of "gallery_" followed by 32 characters. Missing
  // parameters, a missing or numeric id, upper-case letters, 31 characters and a wrong prefix all
  // give the same text.
  for (auto params : std::vector<std::optional<json>>{std::nullopt, json::object(), json{{"gallery_id", "gallery_" + std::string(32, 'A')}},
                                                      json{{"gallery_id", "gallery_" + std::string(31, 'a')}},
                                                      json{{"gallery_id", 5}}, json{{"gallery_id", "galleryX" + hex32}}}) {
    auto r = portal_request_body("offer_studio", params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), kOfferStudioText);
  }
  // The ticket's destination is the one passed in, as the body here does not carry any.
  EXPECT_EQ(read_portal_ticket(json{{"url", "u"}, {"code", "c"}}, "d").value().destination, "d");
  struct Case {
    const char* body;
    const char* want;
  };
  // The URL is checked before the code, so "{}", which lacks both, reports the URL. A value of the
  // wrong type, or a body that is an array, counts as missing.
  for (const Case& c : {Case{R"({"url":"u"})", "Missing portal handoff code"}, Case{"{}", "Missing portal handoff URL"},
                        Case{R"({"url":5,"code":"c"})", "Missing portal handoff URL"},
                        Case{R"([{"url":"u","code":"c"}])", "Missing portal handoff URL"},
                        Case{R"({"url":"u","code":null})", "Missing portal handoff code"}})
    EXPECT_EQ(read_portal_ticket(json::parse(c.body), "d").error().to_string(), c.want) << c.body;
}

TEST(SelectionLink, AcceptedAndRefused) {
  // Mixes upper and lower case, digits, "-" and "_", and is exactly 43 characters, the length the
  // refused links below miss by one either way.
  const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
  ASSERT_EQ(token.size(), 43u);
  const std::string host(kGalleryServiceHost);
  const std::string good = "https://" + host + "/g/" + token + "?fav=asset_01&x=y";
  auto l = parse_selection_link(good);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->gallery_hash, sha256_hex_bytes(token));
  // The path carries the SHA-256 of the token, with the link's query encoded whole into ref, so
  // "=" and "&" become %3D and %26 and cannot be read as further parameters.
  EXPECT_EQ(selection_request_path(*l),
            "/galleries/selection?gallery_hash=" + sha256_hex_bytes(token) + "&ref=fav%3Dasset_01%26x%3Dy");
  EXPECT_EQ(selection_request_path(*l).find(token), std::string::npos);
  // Whitespace around a pasted link and a fragment after it must not change the request.
  for (const std::string& same : {" \n" + good + "\r\n ", "\t" + good + "#frag"})
    EXPECT_EQ(selection_request_path(parse_selection_link(same).value()), selection_request_path(*l)) << same;
  // The www host, trailing slashes after the token, an upper-case scheme and a favset_ reference
  // are accepted. The reference needs only its prefix, so "asset_" with nothing after it passes.
  for (const std::string& ok : {"https://www." + host + "/g/" + token + "///?fav=asset_",
                                "https://" + host + "/g/" + token + "?set=favset_1", "HTTPS://" + host + "/g/" + token + "?fav=asset_"})
    EXPECT_TRUE(parse_selection_link(ok)) << ok;
  // Most rows change one part of the good link. A port is refused even when it is 443, the default
  // for https, and so are a user or password part and other subdomains. Tokens of 42 or 44
  // characters fail, as does one of 43 that ends in a dot.
  const std::string refused[] = {
      "http://" + host + "/g/" + token + "?fav=asset_1",
      "https://" + host + ":443/g/" + token + "?fav=asset_1",
      "https://" + host + ":8443/g/" + token + "?fav=asset_1",
      "https://user@" + host + "/g/" + token + "?fav=asset_1",
      "https://:pw@" + host + "/g/" + token + "?fav=asset_1",
      "https://sub." + host + "/g/" + token + "?fav=asset_1",
      "https://evil.example/g/" + token + "?fav=asset_1",
      "https://" + host + "/g/" + token.substr(1) + "?fav=asset_1",
      "https://" + host + "/g/" + token + "x?fav=asset_1",
      "https://" + host + "/g/" + token.substr(0, 42) + ".?fav=asset_1",
      "https://" + host + "/g/" + token,
      "https://" + host + "/g/" + token + "?fav=asset",
      "https://" + host + "/g/" + token + "?favs=asset_1",
      "https://" + host + "/g/" + token + "?set=favse1",
      "https://" + host + "/x/" + token + "?fav=asset_1",
      "https://" + host + "/g/" + token + "?fav=asset_" + std::string(1991, 'a'),
      "not a url",
      "",
  };
  for (const auto& r : refused) {
    auto p = parse_selection_link(r);
    ASSERT_FALSE(p) << r;
    EXPECT_EQ(p.error().to_string(), kInvalidSelectionLinkText);
  }
  // The query may hold 2000 characters: "fav=asset_" is 10, so 1990 more pass, while the 1991 in
  // the refused list makes 2001.
  EXPECT_TRUE(parse_selection_link("https://" + host + "/g/" + token + "?fav=asset_" + std::string(1990, 'a')));
}

TEST(PublishedReads, DetailAssetsAndListing) {
  GalleryAppendState st;
  add_detail_assets(json::parse(R"({"items":[
      {"status":"ready","sha256":"AA","filename":"a.jpg","display_filename":"A.jpg","original":{"filename":"o.jpg","sha256":"no"}},
      {"status":"processing","sha256":"BB","filename":"b.jpg"},
      {"sha256":null,"original":{"sha256":"CC"}},
      {"status":7,"original":{"sha256":"DD","filename":""}},
      {"status":"deleted","sha256":"EE"}, 5]})"),
                    st);
  // The top-level hash AA is used in preference to the one under original. DD comes from original
  // because that item has no top-level hash, and its status of 7 does not exclude it. CC, beside a
  // null top-level hash, is not taken.
  EXPECT_EQ(st.published_hashes, (std::set<std::string>{"AA", "DD"}));
  // One asset can reserve three names: its filename, its display name and its original's name. The
  // processing item reserves none, and an empty name is not recorded.
  EXPECT_EQ(st.names_in_use, (std::set<std::string>{"a.jpg", "A.jpg", "o.jpg"}));

  std::vector<std::string> ids;
  add_listed_assets(json::parse(R"({"items":[
      {"asset_id":"a1","client_asset_id":"keep","status":"ready"},
      {"asset_id":"a2","client_asset_id":"c2","status":"processing"},
      {"asset_id":"a3","status":"deleted"},
      {"asset_id":"a/4","client_asset_id":"c4"},
      {"asset_id":"","client_asset_id":"c5"},
      {"asset_id":"a6"}]})"),
                    {"keep"}, ids);
  // An asset still processing is listed, unlike in the published hashes. Left out are a1, whose
  // client id is to be kept, the deleted a3, and ids that are empty or contain a slash.
  EXPECT_EQ(ids, (std::vector<std::string>{"a2", "a6"}));
  ids.clear();
  // A missing client id is compared as empty text, so an empty entry in the keep set also holds
  // back assets that have no client id.
  add_listed_assets(json::parse(R"({"items":[{"asset_id":"a6"}]})"), {""}, ids);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(asset_page_path("g", std::nullopt), "/galleries/g/assets");
  EXPECT_EQ(asset_page_path("g", "a b/c"), "/galleries/g/assets?cursor=a+b%2Fc");
}

// The pager remembers the cursors it has handed out, so a loop of a, b, a is caught even though no
// two neighbours are equal.
TEST(PublishedReads, PagerStopsLoops) {
  AssetPager repeat;
  EXPECT_EQ(repeat.next(json::parse(R"({"next_cursor":"a"})")).value(), "a");
  EXPECT_EQ(repeat.next(json::parse(R"({"next_cursor":"b"})")).value(), "b");
  auto again = repeat.next(json::parse(R"({"next_cursor":"a"})"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Gallery asset listing did not terminate.");
  AssetPager fresh;
  // Distinct cursors alone cannot go on for ever: the loop uses up one call fewer than
  // kAssetPageLimit, and the next answer that still names a further page is refused.
  for (size_t i = 1; i < kAssetPageLimit; ++i) ASSERT_TRUE(fresh.next(json{{"next_cursor", std::to_string(i)}})) << i;
  EXPECT_FALSE(fresh.next(json{{"next_cursor", "last"}}));
  AssetPager ends;
  // A missing or empty cursor is a normal end, a success holding no value, which callers must tell
  // apart from the error above.
  EXPECT_EQ(ends.next(json::object()).value(), std::nullopt);
  EXPECT_EQ(ends.next(json{{"next_cursor", ""}}).value(), std::nullopt);
}

TEST(PublishedReads, HashesAndObjects) {
  const std::string h(64, 'A');
  // Hashes are brought to lower case, so they can be compared with locally computed ones whatever
  // case the service uses.
  EXPECT_EQ(read_published_hashes(json{{"hashes", {h}}}).value(), (std::set<std::string>{std::string(64, 'a')}));
  EXPECT_TRUE(read_published_hashes(json{{"hashes", json::array()}}).value().empty());
  // An empty list above is a valid answer meaning nothing is published. A missing list, or one
  // entry that is not 64 hex digits, must be an error, or photos would wrongly look unpublished.
  for (json bad : {json{{"hashes", {std::string(63, 'a')}}}, json{{"hashes", {std::string(63, 'a') + "g"}}},
                   json{{"hashes", {5}}}, json{{"hashes", "x"}}, json::object(), json(nullptr), json::array()}) {
    auto r = read_published_hashes(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().to_string(), "Cannot verify published photos. Check the server version.");
  }
  // An object counts as received once it is being verified, not just when complete. The status is
  // compared with case.
  for (const char* yes : {R"({"status":"verifying"})", R"({"status":"complete"})"}) EXPECT_TRUE(object_received_from(json::parse(yes)));
  for (const char* no : {R"({"status":"uploading"})", "{}", "null", R"({"status":"Complete"})"})
    EXPECT_FALSE(object_received_from(json::parse(no)));
}

}  // namespace
}  // namespace zs
