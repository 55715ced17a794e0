/*
 * Checks that background image jobs give complete, ordered results and end properly when their
 * folder generation, grid revision or queue goes away. Most tests hold the only worker with a
 * blocking job, start the call under test on another thread, change the shared state while its
 * jobs wait, and then release the worker. The short sleeps give the other thread time to queue its
 * jobs before that change.
 */
#include "zs/app/background_jobs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <numeric>
#include <future>
#include <thread>

#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zsimg_internal.hpp"

namespace zs {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// One worker held by a lane-0 job until `release` is called.
struct HeldQueue {
  std::shared_ptr<ImageQueue> queue = start_image_queue(1);
  std::promise<void> gate;
  HeldQueue() {
    // The future is shared so that the job can keep its own copy of it. The sleep below lets the
    // worker take this job, after which anything pushed has to wait.
    auto f = gate.get_future().share();
    queue->push_job(0, [f] { f.wait(); });
    std::this_thread::sleep_for(50ms);
  }
  // May be called once per object, since a promise throws when its value is set a second time.
  void release() { gate.set_value(); }
};

struct JobsFixture : ::testing::Test {
  TempDir dir;
  std::unique_ptr<AppState> state = new_app_state(std::nullopt, AppStateOptions{false});
  std::vector<uint64_t> ids;
  void SetUp() override {
    for (int i = 0; i < 4; ++i) ids.push_back(register_file_path(*state->file_ids, dir.file("p" + std::to_string(i) + ".jpg")));
  }
};

TEST_F(JobsFixture, CaptureDateJobsOfAnOlderGenerationAreLeftOut) {
  HeldQueue held;
  uint64_t gen = state->image_cache->folder_generation.load();
  auto result = std::async(std::launch::async, [&] {
    return collect_capture_dates(*held.queue, state->image_cache, state->file_ids, gen, ids);
  });
  std::this_thread::sleep_for(50ms);
  // The waiting jobs carry the generation read earlier, so this step makes them stale. Their
  // photos are left out of the result altogether and do not appear as entries without a date.
  state->image_cache->folder_generation.fetch_add(1);
  held.release();
  EXPECT_TRUE(result.get().empty());
}

TEST_F(JobsFixture, CaptureDateJobsDroppedAtShutdownEndTheCall) {
  auto held = std::make_unique<HeldQueue>();
  uint64_t gen = state->image_cache->folder_generation.load();
  // A plain pointer is taken because the owning pointer is reset while this call is still running;
  // a shared copy would keep the queue alive and defeat the test.
  auto result = std::async(std::launch::async, [&, q = held->queue.get()] {
    return collect_capture_dates(*q, state->image_cache, state->file_ids, gen, ids);
  });
  std::this_thread::sleep_for(50ms);
  held->queue.reset();  // the owner goes: waiting jobs are released unrun
  held->release();
  // Only the end of the call matters here. If dropped jobs were not accounted for, it would wait
  // for results that can no longer come.
  EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
}

// A little-endian TIFF whose first directory holds only DateTime.
std::string tiff_dated(const std::string& when) {
  // The length is given because the header contains zero bytes, which would otherwise end the
  // string early.
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { t.push_back(char(v & 0xff)); t.push_back(char(v >> 8)); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) t.push_back(char((v >> (8 * i)) & 0xff)); };
  u16(1);
  // One entry: tag 306 (DateTime), type 2 (ASCII), 20 bytes, stored at offset 26. The 20 bytes are
  // 19 characters plus the closing zero, so `when` must have exactly that length. The offset is 8
  // for the header, 2 for the entry count, 12 for the entry and 4 for the next-directory field.
  u16(306), u16(2), u32(20), u32(26);
  u32(0);
  t += when;
  t.push_back('\0');
  return t;
}

TEST_F(JobsFixture, CaptureDatesAnswerInRequestOrderAcrossWorkers) {
  auto queue = start_image_queue(4);
  std::vector<uint64_t> asked;
  std::vector<std::optional<int64_t>> want;
  for (int i = 0; i < 300; ++i) {
    if (i % 7 == 3) {
      // An unknown id must still get its own entry, without a date, or every later answer would
      // shift by one.
      asked.push_back(900000 + i);  // never registered
      want.push_back(std::nullopt);
      continue;
    }
    int day = 1 + i % 28;
    auto path = dir.file("d" + std::to_string(i) + ".nef", tiff_dated(fmt::format("2024:05:{:02} 10:00:00", day)));
    asked.push_back(register_file_path(*state->file_ids, path));
    // The base is 1 May 2024, 10:00 UTC, in milliseconds. For i = 30 the day is 3, so two days of
    // 86400000 are added, giving 1714730400000.
    want.push_back(int64_t(1714557600000) + int64_t(day - 1) * 86400000);
  }
  auto got = collect_capture_dates(*queue, state->image_cache, state->file_ids,
                                   state->image_cache->folder_generation.load(), asked);
  ASSERT_EQ(got.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(got[i].fileId, asked[i]) << i;
    EXPECT_EQ(got[i].captureEpochMs, want[i]) << i;
  }
}

TEST(ImageQueueBulk, JobsKeepTheirOrderAndAreReleasedAfterShutdown) {
  auto queue = start_image_queue(1);
  // The worker is held until all fifty jobs are queued, so the recorded order is that of the queue
  // and not of the pushing.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  queue->push_job(0, [opened] { opened.wait(); });
  std::mutex lock;
  std::vector<int> ran;
  std::vector<ImageJob> jobs;
  for (int i = 0; i < 50; ++i)
    jobs.push_back([&, i] {
      std::lock_guard g(lock);
      ran.push_back(i);
    });
  queue->push_jobs(3, std::move(jobs));
  gate.set_value();
  while (!queue->idle()) std::this_thread::sleep_for(1ms);
  std::vector<int> order(50);
  std::iota(order.begin(), order.end(), 0);
  EXPECT_EQ(ran, order);

  queue->shut_down();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  std::vector<ImageJob> late;
  late.push_back([token] {});
  late.push_back([token] {});
  // From here only the two jobs own the token, so the weak pointer expires exactly when both have
  // been destroyed.
  token.reset();
  queue->push_jobs(3, std::move(late));
  EXPECT_TRUE(alive.expired()) << "jobs pushed after shutdown are released at once";
}

TEST_F(JobsFixture, WarmUpCountsTheJobThatRanAfterTheRevisionMoved) {
  update_grid_interest(*state->image_cache, 7, ids);
  HeldQueue held;
  std::vector<std::pair<uint64_t, std::string>> batch;
  for (auto id : ids) batch.emplace_back(id, "0_0_0");
  auto count = std::async(std::launch::async, [&] { return run_thumbnail_warmup(*held.queue, state->image_cache, 7, batch); });
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard g(held.queue->state->lock);
    // The batch has four photos but just one job waits, so the warm-up queues the next only after
    // the previous one. When the revision moves to 8, that waiting job still runs and counts, and
    // the other three are never done: the result is 1.
    EXPECT_EQ(held.queue->state->lanes[3].size(), 1u) << "one job per call waits";
  }
  update_grid_interest(*state->image_cache, 8, ids);
  held.release();
  EXPECT_EQ(count.get(), 1u);
}

TEST(LaunchPreview, MissingOrNonPhotoTargetsHaveNoEffect) {
  TempDir dir;
  auto state = new_app_state(std::nullopt, AppStateOptions{false});
  // The job is called directly on the test's thread, so its effects can be checked without
  // waiting. A missing file, an unsupported type and a folder must each stop before an id is
  // registered or a preview cached.
  preload_launch_preview_job((dir / "gone.dng").string(), state->file_ids, state->image_cache);
  preload_launch_preview_job(dir.file("notes.txt").string(), state->file_ids, state->image_cache);
  preload_launch_preview_job(dir.path().string(), state->file_ids, state->image_cache);
  EXPECT_EQ(registered_id_count(*state->file_ids), 0u);
  std::lock_guard g(state->image_cache->preview_cache.lock);
  EXPECT_EQ(state->image_cache->preview_cache.size(), 0u);
}

}  // namespace
}  // namespace zs
