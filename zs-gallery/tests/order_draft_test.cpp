// Framed-print order drafts against the fake gallery: what is prepared, sent
// and resumed, how the chunk answers steer the upload, and that the working
// folder never outlives the run.
#include "zs/gallery/order_draft.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/session.hpp"
#include "zs/imaging/encode.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAndClient;

// Whole seconds since the epoch, the base for the expiry of the tokens that a test seeds into the
// fake.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives a test its own fake gallery, a signed-in context and the inputs of an order run. `control`
// is built from `pause` and `cancel`, so it must be declared after them; a test steers a run by
// setting those two flags. The helpers below write the photos, start the run and read back what
// the fake received.
struct OrderDraft : ::testing::Test {
  // Sets 16 GiB of memory (17179869184 bytes) and 8 CPUs, so the thread count in the progress
  // message that the first test compares does not hang on the machine.
  test::ScopedSeam seams{"ZS_TEST_SET", "sleep=record,phys_mem=17179869184,logical_cpus=8"};
  std::unique_ptr<FakeAndClient> f;
  std::shared_ptr<GalleryContext> ctx;
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  // Grows over the runs of one test, because run() does not clear it. `events.back()` is therefore
  // the last event of the latest run, while `events[0]` belongs to the first run unless the test
  // clears the list.
  std::vector<OrderDraftProgress> events;

  void SetUp() override {
    f = std::make_unique<FakeAndClient>();
    ASSERT_TRUE(f->fake);
    ctx = test::context_on(*f);
    test::sign_in_user(*f, *ctx, "refresh_user_token");
    // This rule has no "times", as tests here take more than one order through to the portal and
    // need the same answer again.
    f->fake->add_rules(json::array({{{"method", "POST"}, {"path", "/api/v2/me/portal-session"},
                                     {"body", {{"url", "https://portal.example/h"}, {"code", "c1"}}}}}));
  }
  // Leaves the variable unset for whichever test runs next in this process.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // JPEGs of noise: `pixels` square, so the larger ones need several chunks.
  std::vector<std::string> jpegs(int n, uint32_t pixels = 16, const std::string& stem = "p") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      // Widening the first factor to size_t makes the whole product a size_t calculation rather
      // than a 32-bit one.
      Rgb8Image img{pixels, pixels, std::vector<uint8_t>(size_t{pixels} * pixels * 3)};
      // The seed depends on the index alone, so files of one call differ from each other while a
      // repeated call gives the same pixels. Noise at quality 100 compresses badly, which is what
      // makes the larger images span several chunks.
      std::mt19937 rng(static_cast<uint32_t>(i + 1));
      for (auto& b : img.pixels) b = static_cast<uint8_t>(rng());
      auto bytes = encode_jpeg_rgb8(img, 100);
      fs::path p = f->dir / (stem + std::to_string(i) + ".jpg");
      // The temporary stream closes at the end of this statement, so the file is complete before
      // its path is handed out.
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      out.push_back(p.string());
    }
    return out;
  }
  // Runs an order with the fixture's context and control and appends its progress to `events`.
  std::expected<OrderDraftResult, GalleryError> run(const std::vector<std::string>& paths,
                                                    std::optional<std::string> title = std::nullopt) {
    return create_order_draft(*ctx, paths, title, control, [this](const OrderDraftProgress& p) { events.push_back(p); });
  }
  // Matches `path_part` anywhere in the path, so a short part such as "/api/v2/order-drafts" can
  // also match longer paths below it; tests that want the create take the first hit. The log
  // covers the whole test, so counts add up over its runs.
  std::vector<nlohmann::ordered_json> requests(std::string_view method, std::string_view path_part) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& r : f->fake->requests())
      if (r["method"] == method && r["path"].get<std::string>().find(path_part) != std::string::npos) out.push_back(r);
    return out;
  }
  // A missing parent folder counts as clean, and so does an empty one. The non-throwing is_empty
  // returns false on an error, so a folder that cannot be read fails the check.
  bool no_working_folder() const {
    std::error_code ec;
    fs::path d = ctx->connection->folder / "order-drafts";
    return !fs::exists(d) || fs::is_empty(d, ec);
  }
  void rule(json r) { f->fake->add_rules(json::array({std::move(r)})); }
};

TEST_F(OrderDraft, ThirtyOfThirtyOneUploadedAndHandedToThePortal) {
  // One photo above the limit of 30, to see the selection cut and the user told about it.
  auto paths = jpegs(31);
  auto r = run(paths, "  Framed  ");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->photoCount, 30u);
  EXPECT_EQ(r->portalTicket.url, "https://portal.example/h");
  EXPECT_EQ(r->portalTicket.destination, "create_order");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].message, "Maximum 30 photos per order \u2014 preparing the first 30 of 31 selected\u2026");
  EXPECT_EQ(events[1].message, "Preparing 0 of 30 (4 threads)\u2026");
  // Runs of equal stages are folded into one entry. A stage that came back later would show up a
  // second time and fail the comparison.
  std::vector<std::string> stages;
  for (const auto& e : events)
    if (stages.empty() || stages.back() != e.stage) stages.push_back(e.stage);
  EXPECT_EQ(stages, (std::vector<std::string>{"preparing", "uploading", "opening", "done"}));
  EXPECT_EQ(events.back().uploadedBytes, events.back().totalBytes);
  EXPECT_EQ(requests("POST", "/photos/init").size(), 30u);
  // Kept in a variable because the iterator from begin() points into it.
  auto drafts = f->fake->order_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts.begin().key(), r->draftId);
  for (const auto& p : drafts.begin().value()["photos"]) EXPECT_TRUE(p["complete"].get<bool>()) << p.dump();
  auto create = requests("POST", "/api/v2/order-drafts");
  // The title was passed with two spaces on either side and must arrive trimmed.
  json body = json::parse(create.at(0)["body"].get<std::string>());
  EXPECT_EQ(body["title"], "Framed");
  EXPECT_EQ(body["selection_hash"].get<std::string>().size(), 64u);
  auto portal = json::parse(requests("POST", "/me/portal-session").at(0)["body"].get<std::string>());
  EXPECT_EQ(portal["destination"], "create_order");
  EXPECT_EQ(portal["order_id"], r->draftId);
  EXPECT_TRUE(no_working_folder());
}

// Chunks sized by the draft, offsets in path and header; offset mismatches
// re-register and resume, up to five in a row.
TEST_F(OrderDraft, ChunksAndOffsetMismatches) {
  auto paths = jpegs(1, 400);  // a master of several 256 KiB chunks
  json mismatch = {{"method", "PUT"}, {"path", "/api/v2/order-drafts/*/chunk"}, {"status", 409},
                   {"body", {{"error", {{"code", "CHUNK_OFFSET_MISMATCH"}, {"message", "m"}}}}}};
  // Five refusals are the most that one offset may meet in a row. The rule object is reused below
  // with other counts and queries.
  mismatch["times"] = 5;
  rule(mismatch);
  // A title of blanks counts as none: the create body checked further down has no "title" key.
  auto r = run(paths, "   ");
  ASSERT_TRUE(r) << r.error().to_string();
  auto puts = requests("PUT", "/chunk");
  ASSERT_GE(puts.size(), 7u);  // five refused, then at least two chunks
  // Walks the accepted PUTs. Each must start where the one before ended, each but the last must
  // carry exactly 262144 bytes, and the sum must equal the reported total.
  uint64_t expect_offset = 0;
  for (size_t i = 5; i < puts.size(); ++i) {
    EXPECT_EQ(puts[i]["query"], "offset=" + std::to_string(expect_offset));
    expect_offset += puts[i]["bodySize"].get<uint64_t>();
    if (i + 1 < puts.size()) {
      EXPECT_EQ(puts[i]["bodySize"], 262144u);
    }
  }
  EXPECT_EQ(expect_offset, events.back().totalBytes);
  // One registration at the start and one after each of the five refusals.
  EXPECT_EQ(requests("POST", "/photos/init").size(), 6u);
  EXPECT_FALSE(json::parse(requests("POST", "/api/v2/order-drafts").at(0)["body"].get<std::string>()).contains("title"));

  // The count starts again after a chunk goes through: five refusals at each of
  // two offsets still upload the photo.
  for (const char* offset : {"offset=0", "offset=262144"}) {
    json at = mismatch;
    at["query"] = offset;
    rule(at);
  }
  auto ten = run(paths);
  ASSERT_TRUE(ten) << ten.error().to_string();
  // The first registration plus five for each of the two offsets makes 11, on top of the 6 from
  // the run before. Without the fresh count after an accepted chunk, the sixth refusal would have
  // ended this run.
  EXPECT_EQ(requests("POST", "/photos/init").size(), 6u + 11u);

  // One more than the limit: the sixth refusal in a row ends the run.
  mismatch["times"] = 6;
  rule(mismatch);
  auto six = run(paths);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().to_string(), "Repeated upload offset mismatch on server. Please try again.");
  EXPECT_TRUE(no_working_folder());
}

// A chunk refused with 401 refreshes the session once, for the refused token,
// and goes again with the new one; a refusal of that second PUT ends the run.
TEST_F(OrderDraft, ChunkRefusedWith401RefreshesOnce) {
  auto paths = jpegs(1);
  // Picks the Authorization value out of the logged name and value pairs; an empty string means
  // that the request had none.
  auto bearer = [](const nlohmann::ordered_json& q) {
    for (const auto& h : q["headers"])
      if (h[0] == "Authorization") return h[1].get<std::string>();
    return std::string();
  };
  struct Case {
    int refusals;
    const char* refused;  // the token the refused PUTs carry
    const char* error;    // nullptr: succeeds
  };
  // The order matters. The first case leaves the session holding "fresh_1", which is then the
  // token refused in the second.
  const Case cases[] = {{1, "user_token", nullptr}, {2, "fresh_1", "API error 401"}};
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const std::string fresh = "fresh_" + std::to_string(n);
    // The fake has to know the new token before the refresh hands it out, otherwise the retried
    // request could not be accepted.
    f->fake->seed_token(fresh, unix_now() + 3600);
    // One refusal lets the retry through, while two also refuse the retry.
    rule({{"method", "PUT"}, {"path", "/api/v2/order-drafts/*/chunk"}, {"status", 401}, {"times", c.refusals},
          {"body", {{"error", {{"code", "unauthorized"}, {"message", "expired"}}}}}});
    rule({{"method", "POST"}, {"path", "/oauth/token"}, {"times", 1},
          {"body", {{"access_token", fresh}, {"refresh_token", "r_" + fresh}, {"expires_in", 3600}}}});
    // The request log spans both cases, so the counts from before this run are needed to single
    // out its own requests.
    const size_t puts_before = requests("PUT", "/chunk").size();
    const size_t refreshes_before = requests("POST", "/oauth/token").size();
    auto r = run(paths);
    auto puts = requests("PUT", "/chunk");
    puts.erase(puts.begin(), puts.begin() + static_cast<std::ptrdiff_t>(puts_before));
    auto refreshes = requests("POST", "/oauth/token");
    ASSERT_EQ(refreshes.size(), refreshes_before + 1) << c.refusals;
    ASSERT_EQ(puts.size(), 2u) << c.refusals;
    EXPECT_EQ(bearer(puts[0]), std::string("Bearer ") + c.refused) << c.refusals;
    EXPECT_EQ(bearer(puts[1]), "Bearer " + fresh) << c.refusals;
    // The retry repeats the same offset, as the refused chunk did not advance the upload.
    EXPECT_EQ(puts[0]["query"], puts[1]["query"]) << c.refusals;
    if (c.error) {
      ASSERT_FALSE(r) << c.refusals;
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      // The refresh sent the stored refresh token, and the session keeps the new pair.
      EXPECT_NE(refreshes.back()["body"].get<std::string>().find("refresh_user_token"), std::string::npos);
    }
    EXPECT_TRUE(no_working_folder()) << c.refusals;
  }
}

// Varies the answer to the draft's creation. A "draft_id" that is not a string fails even with a
// usable "id" beside it, whereas "id" alone is accepted. Hashes the server already holds spare
// those photos their upload.
TEST_F(OrderDraft, DraftAnswers) {
  auto paths = jpegs(2);
  struct Case {
    const char* name;
    json answer;
    const char* error;  // nullptr: succeeds
  };
  // The masters' hashes come from a first, plain run.
  auto first = run(paths);
  ASSERT_TRUE(first) << first.error().to_string();
  std::vector<std::string> hashes;
  const json drafts = f->fake->order_drafts();
  for (const auto& p : drafts.begin().value()["photos"]) hashes.push_back(p["sha256"]);
  ASSERT_EQ(hashes.size(), 2u);
  const Case cases[] = {
      {"numeric draft_id", {{"draft_id", 5}, {"id", "od_x"}}, "Server did not return order draft_id"},
      {"bad segment", {{"draft_id", "a/b"}}, nullptr},
      {"all held", {{"id", "od_held"}, {"uploaded_sha256", {hashes[0], 7, hashes[1]}}}, nullptr},
  };
  for (const auto& c : cases) {
    // Later checks read events.back(), which must not come from the previous case.
    events.clear();
    const size_t inits = requests("POST", "/photos/init").size();
    rule({{"method", "POST"}, {"path", "/api/v2/order-drafts"}, {"body", c.answer}, {"times", 1}});
    auto r = run(paths);
    // This row has a null `error` as well, so it is picked out by name before that test. A slash
    // in the id must fail the run, whatever the message.
    if (std::string(c.name) == "bad segment") {
      EXPECT_FALSE(r) << c.name;
    } else if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(r->draftId, "od_held");
      // With both masters held, no photo is registered, yet their bytes still count as uploaded.
      // The number 7 between the two hashes is passed over.
      EXPECT_EQ(requests("POST", "/photos/init").size(), inits) << c.name;
      EXPECT_EQ(events.back().uploadedBytes, events.back().totalBytes);
    }
    EXPECT_TRUE(no_working_folder()) << c.name;
  }
}

TEST_F(OrderDraft, FailuresEndTheRunAndRemoveTheFolder) {
  auto paths = jpegs(2);
  {
    // Lives for this block alone, so the runs after it read masters of full length again.
    test::ScopedSeam shrink("ZS_TEST_SET", "sleep=record,order_shrink_masters=1");
    const size_t completes = requests("POST", "/complete").size();
    auto r = run(paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "I/O error: failed to fill whole buffer at offset");
    // A master that turns out too short must not be reported as complete.
    EXPECT_EQ(requests("POST", "/complete").size(), completes);
    EXPECT_TRUE(no_working_folder());
  }
  // No "times" here, so the 500 stands for the rest of the test. The two messages checked after it
  // show that an empty selection and a cancel are both caught before this answer could matter.
  rule({{"method", "POST"}, {"path", "/api/v2/order-drafts"}, {"status", 500}, {"body", "{}"}});
  auto r = run(paths);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("API error 500")) << r.error().to_string();
  EXPECT_TRUE(no_working_folder());
  EXPECT_EQ(run({}).error().to_string(), "Select at least one photo to order a framed print.");
  cancel = true;
  auto c = run(paths);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "operation cancelled by user");
  EXPECT_TRUE(no_working_folder());
}

// Two photos with the same master: sent once, both counted.
TEST_F(OrderDraft, EqualMastersSentOnce) {
  auto paths = jpegs(1, 64);
  // A byte-for-byte copy under another name gives two selected paths with one master between them.
  fs::copy_file(paths[0], f->dir / "copy.jpg");
  paths.push_back((f->dir / "copy.jpg").string());
  auto r = run(paths);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->photoCount, 2u);
  EXPECT_EQ(requests("POST", "/photos/init").size(), 1u);
  EXPECT_EQ(requests("POST", "/complete").size(), 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().uploadedBytes, events.back().totalBytes);
  // Both photos count in the total although the bytes travel once. The figure also shows that a
  // master here is as large as its source file.
  EXPECT_EQ(events.back().totalBytes, 2 * fs::file_size(paths[0]));
}

// A paused order prepares nothing; a cancel while it waits ends it with the
// cancel error, sends nothing and removes the working folder.
TEST_F(OrderDraft, CancelWhilePausedEndsTheRun) {
  auto paths = jpegs(2);
  pause = true;
  // The callback runs while this thread is reading, so the test counts in an atomic instead of
  // using `events`.
  std::atomic<int> sent{0};
  // Filled by the order thread and read only after the join, so it needs no lock.
  std::optional<std::expected<OrderDraftResult, GalleryError>> r;
  std::thread order([&] {
    r = create_order_draft(*ctx, paths, std::nullopt, control, [&](const OrderDraftProgress&) { ++sent; });
  });
  // The two events before the preparation threads start, then a while paused.
  while (sent.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives preparation time to report something if it did not honour the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An EXPECT rather than an ASSERT: returning here would destroy a thread that is still joinable,
  // which terminates the process.
  EXPECT_EQ(sent.load(), 2);
  cancel = true;
  order.join();
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().to_string(), "operation cancelled by user");
  EXPECT_EQ(sent.load(), 2);
  EXPECT_TRUE(requests("POST", "/order-drafts").empty());
  EXPECT_TRUE(no_working_folder());
}

TEST(OrderDraftSweep, RemovesFoldersOfEarlierProcessesOnly) {
  test::TempDir dir;
  fs::path old_one = dir / "order-drafts" / "0123" / "masters";
  fs::path new_one = dir / "order-drafts" / "4567";
  fs::create_directories(old_one);
  fs::create_directories(new_one);
  // One minute back, so that the folder just created counts as newer than the start and the other,
  // set an hour earlier still, as older.
  auto started = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  // Set after the child folder exists, since creating an entry renews the time of its parent.
  fs::last_write_time(old_one.parent_path(), started - std::chrono::hours(1));
  sweep_stale_order_drafts(dir.path(), started);
  EXPECT_FALSE(fs::exists(old_one.parent_path()));
  EXPECT_TRUE(fs::exists(new_one));
}

}  // namespace
}  // namespace zs
