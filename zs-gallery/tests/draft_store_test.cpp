/*
 * Checks saving, loading, listing and sweeping of drafts and publication states, which live under
 * a "drafts" folder with one subfolder per draft id. A save must wait for a running sweep, and the
 * tests force that overlap by holding the sweep at a seam until a file appears. Publication saves
 * stamp the current time, while draft saves keep the caller's value. Several tests depend on
 * process-wide state, namely the working directory, environment settings and the sweep latch.
 */
#include "zs/gallery/draft_store.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::ScopedSeam;
using test::TempDir;

SavedGalleryDraft draft_of(const std::string& id, uint64_t updated = 0) {
  SavedGalleryDraft d;
  d.clientDraftId = id;
  d.updatedEpochSecs = updated;
  return d;
}

TEST(DraftStore, PublicationSavesStampNow) {
  TempDir dir;
  SavedPublicationState s;
  s.clientDraftId = "d1";
  s.updatedEpochSecs = 5;
  s.stage = "registering";
  s.assetIdsByClient = {{"asset_00001_x", "a1"}};
  // Taken before the save, so the stored stamp must lie between this reading and a later one; the
  // caller's 5 is overwritten.
  uint64_t before = draft_clock_secs();
  ASSERT_TRUE(save_publication_state(dir.path(), s));
  auto back = load_publication_state(dir.path(), "d1");
  ASSERT_TRUE(back);
  EXPECT_GE(back->updatedEpochSecs, before);
  EXPECT_LE(back->updatedEpochSecs, draft_clock_secs());
  // Puts the stamp back so that the equality check covers the other fields.
  back->updatedEpochSecs = 5;
  EXPECT_EQ(*back, s);
  EXPECT_FALSE(load_publication_state(dir.path(), "other"));
  EXPECT_FALSE(load_publication_state(dir.path(), "a.b"));
  SavedPublicationState spaced;
  spaced.clientDraftId = "a b";
  auto bad = save_publication_state(dir.path(), spaced);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid URL: invalid client_draft_id path segment");
  EXPECT_FALSE(fs::exists(dir / "drafts" / "a b"));
}

TEST(DraftStore, EmptyConnectionFolderWritesNothing) {
  TempDir dir;
  char old_cwd[4096];
  ASSERT_TRUE(::getcwd(old_cwd, sizeof old_cwd));
  // An empty folder path would resolve against the working directory, so a stray write would show
  // up in this empty one.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto saved = save_gallery_draft(fs::path(), draft_of("d1"));
  SavedPublicationState s;
  s.clientDraftId = "d1";
  auto state = save_publication_state(fs::path(), s);
  auto listed = list_saved_drafts(fs::path());
  auto swept = sweep_stale_drafts(fs::path(), kDraftSweepMaxAgeSecs);
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_FALSE(saved);
  ASSERT_FALSE(state);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(swept, 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DraftStore, SaveWaitsForTheStartupSweep) {
  TempDir dir;
  fs::path go = dir / "go";
  ScopedSeam seam("ZS_FAULTS", "sweep_stale_drafts=wait:" + go.string());
  std::atomic<bool> sweep_done{false}, save_done{false};
  std::thread sweep([&] {
    sweep_stale_drafts(dir / "root", kDraftSweepMaxAgeSecs);
    sweep_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sweep holds its latch
  std::thread save([&] {
    EXPECT_TRUE(save_gallery_draft(dir / "root", draft_of("d1")));
    save_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(save_done.load());
  EXPECT_FALSE(fs::exists(dir / "root" / "drafts" / "d1"));
  // Creating this file releases the sweep, and through it the waiting save.
  std::ofstream(go) << "";
  sweep.join();
  save.join();
  EXPECT_TRUE(sweep_done && save_done);
  EXPECT_TRUE(fs::exists(dir / "root" / "drafts" / "d1" / "draft.json"));
}

TEST(DraftStore, NoSweepNoWait) {
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  wait_for_draft_sweep();
  ASSERT_TRUE(save_gallery_draft(dir.path(), draft_of("d2", 42)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto listed = list_saved_drafts(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  // The caller's 42 survives.
  EXPECT_EQ(listed[0].draft.updatedEpochSecs, 42u);
  EXPECT_FALSE(listed[0].publication);
}

}  // namespace
}  // namespace zs
