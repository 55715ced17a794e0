// Long operations as jobs: one job per exclusive group, the cancel of each
// kind through the commands that carry it, card_progress's numbers, a worker
// that dies, and the card import's progress events.
#include "zs/app/jobs.hpp"

#include <gtest/gtest.h>

#include <future>

#include "call_log.hpp"
#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::CallLog;

struct JobRun {
  std::promise<Decoded<std::string>> answer;
  std::future<Decoded<std::string>> got = answer.get_future();
};

struct JobsTest : ::testing::Test {
  std::unique_ptr<AppState> state = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
  Runtime rt{1, 4};
  CallLog rec;
  CommandHost host;
  void SetUp() override {
    host.runtime = &rt;
    host.state = state.get();
    host.emit = rec.sink();
  }

  // Starts a job of `kind` on the blocking pool, its work `work(Job&)`; the
  // refusal text when its group is taken.
  std::expected<std::shared_ptr<JobRun>, std::string> run(JobKind kind,
                                                           std::function<Decoded<std::string>(Job&)> work) {
    auto lease = start_job(state->jobs, kind);
    if (!lease) return std::unexpected(std::string(lease.error().text()));
    auto held = std::make_shared<JobLease>(std::move(*lease));
    auto out = std::make_shared<JobRun>();
    rt.spawn_blocking([held, work] { return run_job_work(*held, work); },
                      [out](Decoded<std::string> r) { out->answer.set_value(std::move(r)); });
    return out;
  }
  // Work that runs until its job is cancelled.
  static Decoded<std::string> until_cancelled(Job& job) {
    while (!job.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::string("stopped");
  }
  std::string command(int id, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    handle_command(host, rec.call(id, name, std::move(args)));
    EXPECT_TRUE(rec.wait_for(id));
    return rec.answer(id).text;
  }
};

TEST_F(JobsTest, OneJobPerGroupAndGroupsRunSideBySide) {
  struct Case {
    JobKind first, second;
    const char* refused;  // the second's answer while the first runs; null: both run
  };
  const Case cases[] = {
      {JobKind::export_batch, JobKind::export_batch,
       "A background export is already running. Cancel it or wait for it to finish."},
      {JobKind::card_import, JobKind::card_import, "A card import is already running."},
      {JobKind::transfer, JobKind::transfer, "Another transfer is running."},
      {JobKind::gallery_upload, JobKind::order_draft,
       "Another Zelnor Dorazer upload is already in progress. Cancel it before starting a new one."},
      {JobKind::order_draft, JobKind::gallery_upload,
       "Another Zelnor Dorazer upload is already in progress. Cancel it before starting a new one."},
      {JobKind::export_batch, JobKind::card_import, nullptr},
      {JobKind::transfer, JobKind::export_batch, nullptr},
      {JobKind::card_import, JobKind::gallery_upload, nullptr},
      {JobKind::sign_in, JobKind::transfer, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(job_kind_name(c.first)) + " then " + std::string(job_kind_name(c.second)));
    auto first = run(c.first, until_cancelled);
    ASSERT_TRUE(first);
    auto second = run(c.second, until_cancelled);
    if (c.refused) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), c.refused);
    } else {
      ASSERT_TRUE(second) << second.error();
      cancel_job(state->jobs, job_group(c.second));
      EXPECT_EQ((*second)->got.get(), "stopped");
    }
    ASSERT_TRUE(job_running(state->jobs, job_group(c.first)));
    cancel_job(state->jobs, job_group(c.first));
    EXPECT_EQ((*first)->got.get(), "stopped");
    // The group is free again once the job answered.
    EXPECT_FALSE(job_running(state->jobs, job_group(c.first)));
    EXPECT_FALSE(job_running(state->jobs, job_group(c.second)));
  }
}

// A sign-in replaces the one waiting: the older is cancelled, and its end
// (compared by identity) leaves the newer in the group; a later one starts clean.
TEST_F(JobsTest, TheNewestSignInHoldsTheGroup) {
  JobLease first = replace_job(state->jobs, JobKind::sign_in);
  JobLease second = replace_job(state->jobs, JobKind::sign_in);
  std::shared_ptr<Job> newer = second.shared();
  EXPECT_TRUE(first.job().cancelled());
  EXPECT_FALSE(newer->cancelled());
  first.release();
  EXPECT_EQ(running_job(state->jobs, JobGroup::sign_in), newer);
  second.release();
  EXPECT_FALSE(job_running(state->jobs, JobGroup::sign_in));
  JobLease third = replace_job(state->jobs, JobKind::sign_in);
  EXPECT_FALSE(third.job().cancelled());
  EXPECT_FALSE(newer->cancelled());
}

TEST_F(JobsTest, EachKindCancelsThroughItsCommand) {
  struct Case {
    JobKind kind;
    // Cancels the running job; the answer of the cancelling command.
    std::function<std::string(JobsTest&)> cancel;
    const char* answer;
  };
  const Case cases[] = {
      {JobKind::export_batch, [](JobsTest& t) { return t.command(1, "cancel_export_batch_cmd"); }, "true"},
      {JobKind::card_import, [](JobsTest& t) { return t.command(2, "card_progress", {{"cancel", true}}); }, "101"},
      {JobKind::gallery_upload,
       [](JobsTest& t) {
         EXPECT_EQ(t.command(3, "gallery_upload_pause", {{"paused", true}}), "true");
         EXPECT_TRUE(running_job(t.state->jobs, JobGroup::upload)->paused);
         return t.command(4, "gallery_upload_cancel");
       },
       "true"},
      {JobKind::order_draft, [](JobsTest& t) { return t.command(5, "gallery_upload_cancel"); }, "true"},
      {JobKind::transfer, [](JobsTest& t) { return std::to_string(cancel_job(t.state->jobs, JobGroup::transfer)); },
       "1"},
      // Closing the main window: the waiting sign-in is taken out and told to stop.
      {JobKind::sign_in,
       [](JobsTest& t) {
         auto job = abandon_job(t.state->jobs, JobGroup::sign_in);
         if (job) job->cancel_requested = true;
         return std::to_string(job != nullptr);
       },
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(job_kind_name(c.kind));
    auto running = run(c.kind, until_cancelled);
    ASSERT_TRUE(running);
    EXPECT_EQ(c.cancel(*this), c.answer);
    EXPECT_EQ((*running)->got.get(), "stopped");
    EXPECT_FALSE(job_running(state->jobs, job_group(c.kind)));
  }
  // Without a job the controls answer false and change nothing.
  EXPECT_EQ(command(10, "cancel_export_batch_cmd"), "false");
  EXPECT_EQ(command(11, "gallery_upload_cancel"), "false");
  EXPECT_EQ(command(12, "gallery_upload_pause", {{"paused", true}}), "false");
}

TEST_F(JobsTest, CardProgressNumbers) {
  EXPECT_EQ(command(1, "card_progress", {{"cancel", false}}), "0");  // before any import
  EXPECT_EQ(command(2, "card_progress", {{"cancel", true}}), "101");  // a stop with none running is kept
  EXPECT_EQ(command(3, "card_progress", {{"cancel", false}}), "101");

  std::promise<void> go;
  auto gate = go.get_future().share();
  auto running = run(JobKind::card_import, [gate](Job& job) -> Decoded<std::string> {
    job.raise_progress(40);
    gate.wait();
    job.raise_progress(30);  // never lowered
    return std::string("done");
  });
  ASSERT_TRUE(running);
  // The new import starts from 0, the earlier stop forgotten.
  auto job = running_job(state->jobs, JobGroup::card_import);
  ASSERT_TRUE(job);
  while (job->progress.load() != 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(command(4, "card_progress", {{"cancel", false}}), "40");
  go.set_value();
  EXPECT_EQ((*running)->got.get(), "done");
  EXPECT_EQ(command(5, "card_progress", {{"cancel", false}}), "40");  // the last import's value stays
  EXPECT_EQ(command(6, "card_progress", {{"cancel", true}}), "101");
}

TEST_F(JobsTest, AWorkerThatDiesFreesItsGroupForTheNextJob) {
  {
    test::ScopedEnv set("ZS_TEST_SET", "job_fault_name=card-import");
    seams::reload();
    auto dying = run(JobKind::card_import, [](Job&) -> Decoded<std::string> { return std::string("unreached"); });
    ASSERT_TRUE(dying);
    auto r = (*dying)->got.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("panicked with message job fault (test)")) << r.error();
  }
  seams::reload();
  EXPECT_FALSE(job_running(state->jobs, JobGroup::card_import));
  auto next = run(JobKind::card_import, [](Job&) -> Decoded<std::string> { return std::string("ran"); });
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)->got.get(), "ran");

  // A job dropped before it runs (its task destroyed unrun) frees its group as well.
  {
    auto lease = start_job(state->jobs, JobKind::export_batch);
    ASSERT_TRUE(lease);
    auto held = std::make_shared<JobLease>(std::move(*lease));
    std::function<Decoded<std::string>()> task = [held] { return run_job_work(*held, until_cancelled); };
    held.reset();
    EXPECT_TRUE(job_running(state->jobs, JobGroup::export_batch));
    task = nullptr;
  }
  EXPECT_FALSE(job_running(state->jobs, JobGroup::export_batch));
}

TEST_F(JobsTest, CardImportSendsItsProgressAsEvents) {
  test::TempDir t;
  for (int i = 0; i < 3; ++i) t.file("card/DCIM/IMG_" + std::to_string(i) + ".JPG", "jpeg " + std::to_string(i));
  fs::create_directories(t / "session");
  handle_command(host, rec.call(1, "import_card",
                                {{"source", (t / "card").string()}, {"destination", (t / "session").string()},
                                 {"organized", false}}));
  ASSERT_TRUE(rec.wait_for(1));
  ASSERT_TRUE(rec.answer(1).ok) << rec.answer(1).text;
  EXPECT_EQ(rec.events_now(), (std::vector<std::string>{
                                  "card-import-progress {\"progress\":0}",
                                  "card-import-progress {\"progress\":33}",
                                  "card-import-progress {\"progress\":66}",
                                  "card-import-progress {\"progress\":100}",
                              }));
  EXPECT_EQ(command(2, "card_progress", {{"cancel", false}}), "100");
}

}  // namespace
}  // namespace zs
