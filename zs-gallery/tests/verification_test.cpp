// The verification wait: what each processing answer means, and the polling
// against the fake gallery (events, failures, deadline, cancel).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/gallery/verification.hpp"

namespace zs {
namespace {

using nlohmann::json;

// A boolean ready of true wins even over rejections in the same answer; the string "true" does not
// count. Rejection is matched by exact case, and an error that is not a string gives the fixed
// text even with a message beside it.
TEST(ProcessingVerdict, AnswersReadInOrder) {
  struct Case {
    const char* answer;
    const char* text;     // progress text, "" for none
    const char* failure;  // "" for none
    bool ready;
  };
  // Without total_assets the total is built from the counts, 10 + 5 = 15, and it stops at the
  // largest 64-bit value instead of wrapping. Previews are looked at before originals, a phase of
  // "missing" moves on to the next stage, and a total of zero gives no text even when a stage is
  // named.
  const Case cases[] = {
      {R"({"ready_assets":10,"pending_assets":5,"rejected_assets":0,"stage":"checksums"})",
       "Verifying photos on server (10 of 15 \u00b7 checksums)\u2026", "", false},
      {R"({"ready_assets":10,"total_assets":20})", "Verifying photos on server (10 of 20)\u2026", "", false},
      {R"({"ready_assets":10,"total_assets":20,"stage":""})", "Verifying photos on server (10 of 20)\u2026", "", false},
      {R"({"stages":{"previews":{"phase":"missing"},"originals":{"status":"scanning"}}})",
       "Verifying gallery on server (originals: scanning)\u2026", "", false},
      {R"({"stages":{"previews":{"phase":"unpacking"},"originals":{"phase":"queued"}}})",
       "Verifying gallery on server (previews: unpacking)\u2026", "", false},
      {R"({"stages":{"previews":{"phase":7,"status":"x"},"originals":{"phase":"ready"}}})", "", "", false},
      {R"({"total_assets":0,"ready_assets":0,"stage":"checksums"})", "", "", false},
      {R"({"archive_status":"rejected","error":"bad zip"})", "", "bad zip", false},
      {R"({"archive_status":"rejected","error":5,"message":"m"})", "", "Uploaded archive failed server integrity verification.", false},
      {R"({"preview_archive_status":"rejected","message":"preview gone"})", "", "preview gone", false},
      {R"({"preview_archive_status":"Rejected"})", "", "", false},
      {R"({"rejected_assets":2})", "", "One or more uploaded photos failed server verification.", false},
      {R"({"ready":true,"rejected_assets":3,"archive_status":"rejected"})", "", "", true},
      {R"({"ready":"true"})", "", "", false},
      {R"({"ready_assets":18446744073709551615,"pending_assets":5})",
       "Verifying photos on server (18446744073709551615 of 18446744073709551615)\u2026", "", false},
      {"{}", "", "", false},
      {"null", "", "", false},
      {"[1]", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ProcessingVerdict v = evaluate_processing(json::parse(c.answer));
    EXPECT_EQ(v.ready, c.ready);
    EXPECT_EQ(v.text.value_or(""), c.text);
    EXPECT_EQ(v.failure ? v.failure->to_string() : "", c.failure);
  }
}

// Holds a signed-in client on the fake and collects what the verification wait reports. Member
// order matters: control is built from pause and cancel, and the wait watches them through it, so
// both must come first. Tests script the server with answer() and then call wait().
struct Verification : ::testing::Test {
  test::ScopedSeam no_waits{"ZS_TEST_SET", "sleep=record"};
  std::unique_ptr<test::FakeAndClient> f = std::make_unique<test::FakeAndClient>();
  std::shared_ptr<GalleryContext> ctx;
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress progress;
  std::vector<std::string> texts;
  GalleryUploadProgressSink emit = [this](const GalleryUploadProgress& p) {
    EXPECT_EQ(p.stage, "verifying");
    texts.push_back(p.message);
  };

  void SetUp() override {
    ctx = test::context_on(*f);
    test::sign_in_user(*f, *ctx, "r");
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // Queues a poll answer behind those already added, so successive calls script successive polls.
  // The rule serves the given number of times; -1 keeps it answering without end.
  void answer(json body, int times = 1, int status = 200) {
    f->fake->add_rules({{"method", "GET"}, {"path", "/api/v2/galleries/gal_1/processing"}, {"query", "advance=1"},
                        {"times", times}, {"status", status}, {"body", std::move(body)}});
  }
  std::expected<void, GalleryError> wait() {
    return await_gallery_verification(*ctx, "gal_1", false, control, progress, emit);
  }
};

// Four answers give three waits, as none follows the final ready. The empty object and the ready
// answer carry no text, so nothing is emitted for them and progress keeps the last message.
TEST_F(Verification, PollsUntilReadyWithTheServersProgress) {
  answer({{"ready_assets", 3}, {"total_assets", 10}});
  answer(json::object());
  answer({{"stage", "checksums"}});
  answer({{"ready", true}});
  (void)take_recorded_waits();
  auto r = wait();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(texts, (std::vector<std::string>{"Verifying photos on server (3 of 10)\u2026",
                                             "Verifying gallery on server (checksums)\u2026"}));
  EXPECT_EQ(progress.message, "Verifying gallery on server (checksums)\u2026");
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{800, 800, 800}));
}

TEST_F(Verification, EndsOnRejectionErrorsDeadlineAndCancel) {
  answer({{"archive_status", "rejected"}, {"error", "bad zip"}});
  auto r = wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "bad zip");

  // Serves the 500 three times; the wait then ends with that Api error instead of polling on.
  answer({{"error", {{"code", "boom"}, {"message", "down"}}}}, 3, 500);
  (void)take_recorded_waits();
  r = wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Api);
  EXPECT_EQ(r.error().status, 500);

  {
    // Repeats sleep=record because this seam sets the same variable as the fixture's. A deadline
    // of zero has passed before the first poll, so no request goes out.
    test::ScopedSeam deadline{"ZS_TEST_SET", "sleep=record,verify_deadline_secs=0"};
    size_t before = f->fake->requests().size();
    r = wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Timed out waiting for gallery verification on server.");
    EXPECT_EQ(f->fake->requests().size(), before);
  }
}

TEST_F(Verification, CancelDuringTheWaitBetweenPolls) {
  // Replaces the fixture's setting and so drops sleep=record: the waits between polls really
  // happen. Sixty seconds keep the deadline out of play, leaving the cancel to end the wait.
  test::ScopedSeam real_waits{"ZS_TEST_SET", "verify_deadline_secs=60"};
  answer({{"stage", "checksums"}}, -1);
  std::thread canceller([this] {
    // Half of the 800 ms poll wait, so the cancel should land after the first answer has been
    // reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = wait();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(texts.empty());
}

}  // namespace
}  // namespace zs
