// The whole upload run against the in-process fake gallery: the settings
// body's rules, the cleanup after a cancel (its uninterruptible polls), a
// resumed draft whose refresh fails, and the capabilities asked with the
// device session allowed.
#include "zs/gallery/deliver.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/imaging/encode.hpp"

namespace zs {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A complete request that each test then alters. Its texts are already trimmed and its locale is
// accepted as it stands, so a changed key in the body comes from the alteration alone.
GalleryUploadRequest base_request() {
  GalleryUploadRequest r;
  r.title = "Wedding";
  r.clientName = "Ann";
  r.locale = "de";
  r.category = "portrait";
  r.accessMode = "link";
  return r;
}

TEST(GallerySettingsBody, KeysFollowTheRequest) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(GalleryUploadRequest&);
    bool device;
    bool create;
    json want;  // the keys checked; null: must be absent
  };
  const Case cases[] = {
      {"trimmed texts and fallbacks",
       [](GalleryUploadRequest& r) {
         // The title is blank once the ideographic space U+3000 is trimmed, so the client name,
         // itself trimmed, takes its place. The description is the exception and keeps its outer
         // spaces.
         r.title = " \u3000";
         r.clientName = "  Ann B ";
         r.category = "  ";
         r.locale = "english";
         r.description = " kept ";
         r.recipientEmail = " \t";
       },
       false, false,
       {{"title", "Ann B"}, {"client_name", "Ann B"}, {"category", "other"}, {"locale", "en"},
        {"description", " kept "}, {"author_name", ""}, {"recipient_email", nullptr}, {"client_draft_id", nullptr},
        {"access_mode", nullptr}, {"print_sales_requested", true}}},
      {"optional flags only when given",
       [](GalleryUploadRequest& r) {
         // A negative credit and a false flag are values that were given, so both must be sent.
         // Testing them for truth instead of presence would lose quickGallery here. This row also
         // has a draft id, which brings client_draft_id and access_mode into the body.
         r.printCreditMinor = -5;
         r.printCreditDays = 30;
         r.quickGallery = false;
         r.recipientEmail = " a@b.c ";
       },
       false, true,
       {{"print_credit_minor", -5}, {"print_credit_days", 30}, {"print_credit_first_only", nullptr},
        {"quick_gallery", false}, {"auto_marketing_enabled", nullptr}, {"recipient_email", "a@b.c"},
        {"client_draft_id", "d-1"}, {"access_mode", "link"}, {"locale", "de"}}},
      {"pricing with the account",
       [](GalleryUploadRequest& r) {
         // The markup appears twice in the body, once at the top level and once inside the pricing
         // rule next to the product prices.
         r.markupBasisPoints = 2500;
         r.productPrices = std::map<std::string, int64_t>{{"a4", 1900}};
       },
       false, false,
       {{"markup_basis_points", 2500},
        {"pricing_rule", {{"mode", "percent"}, {"markup_basis_points", 2500}, {"product_prices", {{"a4", 1900}}}}}}},
      {"no pricing with the device session",
       [](GalleryUploadRequest& r) {
         // With the device session the pricing fields are left out silently, although the request
         // sets them; the body is still built.
         r.markupBasisPoints = 2500;
         r.roundToNine = true;
       },
       true, false, {{"markup_basis_points", nullptr}, {"pricing_rule", nullptr}}},
  };
  for (const auto& c : cases) {
    GalleryUploadRequest r = base_request();
    c.change(r);
    json body = gallery_settings_body(r, c.device, c.create ? std::optional<std::string>("d-1") : std::nullopt);
    for (const auto& [key, want] : c.want.items()) {
      if (want.is_null())
        EXPECT_FALSE(body.contains(key)) << c.name << ": " << key;
      else
        EXPECT_EQ(body.value(key, json()), want) << c.name << ": " << key;
    }
  }
}

TEST(GalleryDraftIds, CanonicalUuidsKept) {
  // Only the surrounding white space goes; the mixed case of the letters is kept, so the id still
  // matches a folder or server record made under that spelling.
  EXPECT_EQ(choose_client_draft_id(std::string(" AAAAAAAA-bbbb-4CCC-8ddd-0123456789AB\t")),
            "AAAAAAAA-bbbb-4CCC-8ddd-0123456789AB");
  // The last two are near misses: one is a character short, the other has the right length but an
  // X in place of the first hyphen.
  for (std::optional<std::string> bad : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("abc"),
                                         std::optional<std::string>("aaaaaaaa-bbbb-4ccc-8ddd-0123456789a"),
                                         std::optional<std::string>("aaaaaaaaXbbbb-4ccc-8ddd-0123456789ab")}) {
    std::string id = choose_client_draft_id(bad);
    EXPECT_EQ(id.size(), 36u);
    // Position 14 follows two groups of 8 and 4 digits and two hyphens. It holds the version
    // digit, and 4 marks a random UUID.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(id, bad.value_or(""));
  }
}

// The seam is declared before the fake and client, so it is active before they are built and
// outlives them. Waits are recorded under it, and tests collect them with take_recorded_waits.
struct Deliver : ::testing::Test {
  test::ScopedSeam seams{"ZS_TEST_SET", "sleep=record"};
  std::unique_ptr<test::FakeAndClient> f = std::make_unique<test::FakeAndClient>();
  std::shared_ptr<GalleryContext> ctx;
  std::atomic<bool> pause{false}, cancel{false};
  // Built from the two flags, so it must be declared after them. Setting cancel while a run is
  // under way has to reach that run through this object.
  UploadControl control{pause, cancel};
  std::vector<GalleryUploadProgress> events;
  std::string cancel_at;  // the stage whose first event sets the cancel flag

  // Tests also call this by hand after replacing f, because the context and the signed-in session
  // belong to the old one. It does not reset cancel, cancel_at or events.
  void SetUp() override {
    ASSERT_TRUE(f->fake);
    ctx = test::context_on(*f);
    test::sign_in_user(*f, *ctx, "r");
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // Each photo is noise from a seed based on its index, so the files differ from each other yet
  // come out with the same pixels on each call. They are written into the folder of the current f,
  // so replacing f calls for new photos.
  std::vector<std::string> jpegs(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      Rgb8Image img{24, 16, std::vector<uint8_t>(24 * 16 * 3)};
      std::mt19937 rng(static_cast<uint32_t>(i + 7));
      for (auto& b : img.pixels) b = static_cast<uint8_t>(rng());
      auto bytes = encode_jpeg_rgb8(img, 90);
      fs::path p = f->dir / ("p" + std::to_string(i) + ".jpg");
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      out.push_back(p.string());
    }
    return out;
  }
  std::expected<GalleryUploadResult, GalleryError> run(const GalleryUploadRequest& r) {
    return deliver_gallery(*ctx, r, control, [this](const GalleryUploadProgress& p) {
      events.push_back(p);
      // The flag is set inside the progress callback, so the cancel arrives at a known stage and
      // not after some delay. It stays set until a test clears it.
      if (!cancel_at.empty() && p.stage == cancel_at) cancel = true;
    });
  }
  // Counts everything the current fake has received so far, not just the last run, so callers
  // compare with an earlier count or start from a new fake.
  size_t count(std::string_view method, std::string_view path_part) const {
    size_t n = 0;
    for (auto& r : f->fake->requests())
      if (r["method"] == method && r["path"].get<std::string>().find(path_part) != std::string::npos) ++n;
    return n;
  }
  fs::path draft_folder(const std::string& id) const { return ctx->connection->folder / "drafts" / id; }
};

// The cleanup's polls: none after "purged", up to the first "deleted", at
// most eight; each after a 350 ms wait that no cancel cuts short.
TEST_F(Deliver, CancelDuringUploadDeletesTheServerDraft) {
  struct Case {
    const char* name;
    json rules;
    size_t polls;
  };
  // The middle case adds no rule and takes the fake's own answers. In the last one the gallery
  // never reaches "deleted", so only the limit ends the polling, after 8 waits of 350 ms, 2800 ms
  // in all.
  const Case cases[] = {
      {"purged at once", json::array({{{"method", "DELETE"}, {"path", "/api/v2/gallery-drafts/*"}, {"body", {{"status", "purged"}}}}}), 0},
      {"deleted on the first poll", json::array(), 1},
      {"still deleting", json::array({{{"method", "GET"}, {"path", "/api/v2/galleries/gallery_*"}, {"body", {{"status", "deleting"}}}}}), 8},
  };
  auto photos = jpegs(2);
  for (const auto& c : cases) {
    cancel = false;
    cancel_at = "uploading_previews";
    GalleryUploadRequest r = base_request();
    r.photoPaths = photos;
    // Choosing the id here, and not leaving it to the run, lets the test find the draft folder
    // afterwards.
    r.clientDraftId = choose_client_draft_id(std::nullopt);
    size_t gets_before = count("GET", "/api/v2/galleries/gallery_");
    f->fake->add_rules(c.rules);
    (void)take_recorded_waits();
    auto got = run(r);
    ASSERT_FALSE(got) << c.name;
    // The outcome of the cleanup does not change the error: even when the server is still deleting
    // after the last poll, the caller sees a cancel.
    EXPECT_EQ(got.error().kind, GalleryErrorKind::Cancelled) << c.name;
    std::vector<uint64_t> polls;
    // Other waits of the run may be recorded too, so only those of 350 ms are counted. Matching
    // both this number and the number of GET requests shows that each poll had its own wait.
    for (uint64_t w : take_recorded_waits())
      if (w == 350) polls.push_back(w);
    EXPECT_EQ(polls.size(), c.polls) << c.name;
    EXPECT_EQ(count("GET", "/api/v2/galleries/gallery_") - gets_before, c.polls) << c.name;
    // The local folder goes in all three cases, including the one where the server has not
    // confirmed the deletion.
    EXPECT_FALSE(fs::exists(draft_folder(*r.clientDraftId))) << c.name;
    f->fake->add_rules(json::array());
    // Rules stay in the fake; start the next case from a clean one.
    f = std::make_unique<test::FakeAndClient>();
    SetUp();
    photos = jpegs(2);
  }
}

// A resumed draft whose settings, listing or stale deletion fails ends the
// run with that failure and keeps the folder for the next run.
TEST_F(Deliver, ResumedDraftRefreshFailuresEndTheRun) {
  struct Case {
    const char* name;
    json rule;
  };
  // The name of each case is also the message in the fake's error body, so finding it in the final
  // error shows which request ended the run.
  const Case cases[] = {
      {"settings", {{"method", "PATCH"}, {"path", "/api/v2/galleries/*"}, {"status", 409}, {"body", {{"error", {{"code", "c"}, {"message", "settings"}}}}}}},
      {"listing", {{"method", "GET"}, {"path", "/api/v2/galleries/*/assets"}, {"status", 403}, {"body", {{"error", {{"code", "c"}, {"message", "listing"}}}}}}},
      {"deletion", {{"method", "DELETE"}, {"path", "/api/v2/galleries/*/assets/*"}, {"status", 500}, {"body", {{"error", {{"code", "c"}, {"message", "deletion"}}}}}}},
  };
  for (const auto& c : cases) {
    auto photos = jpegs(2);
    GalleryUploadRequest r = base_request();
    r.photoPaths = photos;
    r.clientDraftId = choose_client_draft_id(std::nullopt);
    // The first run must fail late, after its photos are registered, to leave a draft worth
    // resuming. The rule applies once only, so the second run cannot fail for the same reason.
    f->fake->add_rules(json::array({{{"method", "GET"}, {"path", "/api/v2/galleries/*/processing"},
                                     {"body", {{"ready", false}, {"archive_status", "rejected"}, {"error", "bad"}}},
                                     {"times", 1}}}));
    auto first = run(r);
    ASSERT_FALSE(first) << c.name;
    ASSERT_EQ(first.error().to_string(), "bad") << c.name;
    f->fake->add_rules(json::array({c.rule}));
    // With one photo gone from the request, its asset on the server becomes stale. Without this
    // the deletion case would have nothing to delete. The draft id stays the same, which is what
    // makes the next run a resume.
    r.photoPaths.pop_back();
    auto again = run(r);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().kind, GalleryErrorKind::Api) << c.name;
    EXPECT_NE(again.error().to_string().find(c.name), std::string::npos) << again.error().to_string();
    EXPECT_TRUE(fs::exists(draft_folder(*r.clientDraftId) / "publication.json")) << c.name;
    // The single batch request is the one from the first run. The second run must stop before
    // registering, since settings, listing and deletion all come earlier.
    EXPECT_EQ(count("POST", "/assets/batch"), 1u) << c.name << ": registered after the failure";
    f = std::make_unique<test::FakeAndClient>();
    SetUp();
  }
}

// The capabilities are asked with the device session allowed: a run whose
// request does not ask for the device session, on a connection that has only
// one, still gets them, with the device token.
TEST_F(Deliver, CapabilitiesAllowTheDeviceSession) {
  const fs::path folder = ctx->connection->folder;
  // Signing in during SetUp left an account session here; without removing it the run could use
  // that one and the test would prove nothing.
  fs::remove(folder / "session.json");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The fake and the stored session file must agree on the token. An expiry one hour ahead keeps
  // it valid for the whole run.
  f->fake->seed_token("device_token", now + 3600);
  ASSERT_TRUE(save_stored_session(folder / kDeviceSessionFileName,
                                  StoredSession{"device_token", "r", now + 3600, "", true, std::nullopt, 1}));
  GalleryUploadRequest r = base_request();
  r.photoPaths = jpegs(1);
  r.useDeviceSession = false;
  auto got = run(r);
  EXPECT_TRUE(got) << got.error().to_string();
  std::vector<std::string> auth;
  for (auto& q : f->fake->requests()) {
    if (q["method"] != "GET" || q["path"] != "/api/v2/capabilities") continue;
    for (auto& h : q["headers"]) {
      std::string name = h[0].get<std::string>();
      // Header names are case-insensitive, so they are lowered before comparing. The parameter is
      // unsigned because tolower is undefined for negative character values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (name == "authorization") auth.push_back(h[1].get<std::string>());
    }
  }
  // Comparing the whole list also fixes the count: a request sent without the header, or a second
  // one with another token, would fail here.
  EXPECT_EQ(auth, std::vector<std::string>{"Bearer device_token"});
}

}  // namespace
}  // namespace zs
