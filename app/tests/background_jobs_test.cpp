#include "zs/app/background_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "test_support.hpp"
#include "zs/app/app_state.hpp"

namespace zs {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// One worker held by a lane-0 job until `release` is called.
struct HeldQueue {
  std::shared_ptr<ImageQueue> queue = start_image_queue(1);
  std::promise<void> gate;
  HeldQueue() {
    auto f = gate.get_future().share();
    queue->push_job(0, [f] { f.wait(); });
    std::this_thread::sleep_for(50ms);
  }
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
  state->image_cache->folder_generation.fetch_add(1);
  held.release();
  EXPECT_TRUE(result.get().empty());
}

TEST_F(JobsFixture, CaptureDateJobsDroppedAtShutdownEndTheCall) {
  auto held = std::make_unique<HeldQueue>();
  uint64_t gen = state->image_cache->folder_generation.load();
  auto result = std::async(std::launch::async, [&, q = held->queue.get()] {
    return collect_capture_dates(*q, state->image_cache, state->file_ids, gen, ids);
  });
  std::this_thread::sleep_for(50ms);
  held->queue.reset();  // the owner goes: waiting jobs are released unrun
  held->release();
  EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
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
    EXPECT_EQ(held.queue->state->lanes[3].size(), 1u) << "one job per call waits";
  }
  update_grid_interest(*state->image_cache, 8, ids);
  held.release();
  EXPECT_EQ(count.get(), 1u);
}

TEST(LaunchPreview, MissingOrNonPhotoTargetsHaveNoEffect) {
  TempDir dir;
  auto state = new_app_state(std::nullopt, AppStateOptions{false});
  preload_launch_preview_job((dir / "gone.dng").string(), state->file_ids, state->image_cache);
  preload_launch_preview_job(dir.file("notes.txt").string(), state->file_ids, state->image_cache);
  preload_launch_preview_job(dir.path().string(), state->file_ids, state->image_cache);
  EXPECT_EQ(registered_id_count(*state->file_ids), 0u);
  std::lock_guard g(state->image_cache->preview_cache.lock);
  EXPECT_EQ(state->image_cache->preview_cache.size(), 0u);
}

}  // namespace
}  // namespace zs
