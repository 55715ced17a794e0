/*
 * Exercises the step that turns source photos into previews and masters in a draft folder, along
 * with the ids and progress events that go with it. The number of workers follows from memory,
 * processors and photo count, which the tests fix through ZS_TEST_SET to be independent of the
 * host. Workers share the pause and cancel flags and report through one sink, so a test can steer
 * the run from outside or from within an event. Results come back in request order, whichever
 * worker handled a photo.
 */
#include "zs/gallery/gallery_prepare.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/gallery_ids.hpp"
#include "zs/imaging/encode.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::ScopedSeam;
using test::TempDir;

TEST(GalleryIds, AssetAndArchiveIds) {
  // The index counts from zero but the id from one, padded to five digits. The 16 hex digits come
  // from a hash over the draft id, index and normalised path.
  EXPECT_EQ(client_asset_id("abc", "C:/a/b.jpg/", 0), "asset_00001_2eb0a74fd6ef14c8");
  // Outer blanks, slash direction and trailing separators do not change the id.
  EXPECT_EQ(client_asset_id("abc", " C:\\a\\b.jpg\\\\ ", 0), "asset_00001_2eb0a74fd6ef14c8");
  EXPECT_NE(client_asset_id("abc", "c:/a/b.jpg", 0), "asset_00001_2eb0a74fd6ef14c8");  // case kept
  // Skips the 12 characters of "asset_00002_" to compare the hashes alone: the index goes into the
  // hash too, not just the prefix.
  EXPECT_NE(client_asset_id("abc", "C:/a/b.jpg", 1).substr(12), "2eb0a74fd6ef14c8");
  EXPECT_TRUE(client_asset_id("abc", "x", 99998).starts_with("asset_99999_"));
  // Index 99999 becomes number 100000, so the number grows to six digits and is not cut.
  EXPECT_TRUE(client_asset_id("abc", "x", 99999).starts_with("asset_100000_"));
  EXPECT_EQ(client_asset_id("abc", "x", 99999).size(), std::string("asset_100000_").size() + 16);
  EXPECT_EQ(client_archive_id("previews", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            "previews_65fee47fa24f4c2e0ac20f32");
  // Trimming covers Unicode spaces such as U+3000 and U+00A0. Separators at the end are dropped,
  // so a path of separators alone becomes empty, but a doubled one inside stays doubled.
  std::pair<std::string_view, std::string_view> keys[] = {
      {" D:/Shoot/ ", "D:\\Shoot"}, {"\\\\\\", ""}, {"\u3000/a/B\u00a0", "\\a\\B"}, {"a//b", "a\\\\b"}};
  for (auto [in, want] : keys) EXPECT_EQ(windows_path_key(in), want) << in;
}

TEST(UploadProgress, EventPayloadKeysInOrder) {
  GalleryUploadProgress g;
  g.stage = "preparing";
  g.message = "m";
  g.preparedCount = 1;
  g.totalPhotos = 2;
  g.bytesPerSec = 7;
  g.paused = true;
  // Comparing the whole text fixes the key order and shows that unset counters are sent as 0 and
  // not left out.
  EXPECT_EQ(json::encode_answer(g).value_or(""),
            R"({"stage":"preparing","message":"m","preparedCount":1,"totalPhotos":2,"skippedDuplicates":0,)"
            R"("previewsUploadedBytes":0,"previewsTotalBytes":0,"originalsUploadedBytes":0,"originalsTotalBytes":0,)"
            R"("bytesPerSec":7,"paused":true})");
  OrderDraftProgress o;
  o.stage = "uploading";
  o.currentIndex = 3;
  o.totalPhotos = 30;
  o.uploadedBytes = 10;
  o.totalBytes = 20;
  EXPECT_EQ(json::encode_answer(o).value_or(""),
            R"({"stage":"uploading","message":"","currentIndex":3,"totalPhotos":30,"uploadedBytes":10,"totalBytes":20})");
}

TEST(GalleryPrepare, WorkerCounts) {
  struct Case {
    const char* settings;
    size_t photos;
    unsigned want;
  } cases[] = {
      {"phys_mem=17179869184,logical_cpus=8", 10, 4},
      {"phys_mem=68719476736,logical_cpus=16", 100, 6},
      {"phys_mem=68719476736,logical_cpus=16", 3, 3},
      {"phys_mem=3221225472,logical_cpus=16", 10, 1},
      {"phys_mem=0,logical_cpus=16", 10, 2},
      {"phys_mem=68719476736,logical_cpus=0", 10, 4},
      {"phys_mem=68719476736,logical_cpus=16", 1, 1},
  };
  for (const auto& c : cases) {
    ScopedSeam seam("ZS_TEST_SET", c.settings);
    EXPECT_EQ(gallery_prep_worker_count(c.photos), c.want) << c.settings << " " << c.photos;
  }
}

// Writes n files with identical bytes, so results can be told apart by path and not by content.
std::vector<std::string> jpegs(const TempDir& dir, int n) {
  Rgb8Image img{32, 24, std::vector<uint8_t>(32 * 24 * 3, 90)};
  auto bytes = encode_jpeg_rgb8(img, 80);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    fs::path p = dir / ("p" + std::to_string(i) + ".jpg");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    out.push_back(p.string());
  }
  return out;
}

TEST(GalleryPrepare, CancelWhilePausedStartsNoPhoto) {
  TempDir dir;
  ScopedSeam seam("ZS_TEST_SET", "phys_mem=68719476736,logical_cpus=16");
  auto photos = jpegs(dir, 5);
  std::atomic<bool> pause{true}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress progress;
  std::atomic<int> events{0};
  GalleryUploadProgressSink sink = [&](const GalleryUploadProgress&) { ++events; };
  std::expected<std::vector<PreparedPhoto>, GalleryError> result;
  std::thread run([&] { result = prepare_gallery_files("d", photos, dir / "draft", control, progress, sink); });
  // Long enough for a worker that ignored the pause to prepare a tiny photo and send a second
  // event.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(events.load(), 1);  // "Preparing 0 of 5 (5 threads)…" only
  EXPECT_EQ(progress.message, "Preparing 0 of 5 (5 threads)\u2026");
  auto start = std::chrono::steady_clock::now();
  // Cancel has to be set before the pause is lifted. In the other order a worker could wake, see
  // neither flag and start a photo.
  cancel = true;
  pause = false;
  run.join();  // every worker has ended
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "operation cancelled by user");
  EXPECT_EQ(events.load(), 1);
  // is_empty throws on a missing path, so this also needs both folders to have been made before
  // the pause took hold.
  EXPECT_TRUE(fs::is_empty(dir / "draft" / "previews"));
  EXPECT_TRUE(fs::is_empty(dir / "draft" / "masters"));
}

TEST(GalleryPrepare, EveryPhotoOnceInRequestOrder) {
  TempDir dir;
  ScopedSeam seam("ZS_TEST_SET", "phys_mem=17179869184,logical_cpus=8");
  auto photos = jpegs(dir, 10);
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress progress;
  progress.totalPhotos = 10;
  std::vector<uint64_t> counts;
  std::vector<int> nice_values;  // of the threads that send the events
  GalleryUploadProgressSink sink = [&](const GalleryUploadProgress& p) {
    // The vectors have no lock of their own, so the sink relies on events being sent one at a
    // time.
    counts.push_back(p.preparedCount);
    nice_values.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    throw std::runtime_error("the event cannot be sent");  // ignored
  };
  auto r = prepare_gallery_files("draft-1", photos, dir / "draft", control, progress, sink);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ((*r)[i].source_path, photos[i]);
    // The expected id is computed from the position in the request, so it does not depend on which
    // worker took the photo.
    EXPECT_EQ((*r)[i].client_asset_id, client_asset_id("draft-1", photos[i], i));
    EXPECT_TRUE(fs::exists((*r)[i].preview_path));
  }
  // One opening event with count 0, then one for each of the 10 photos. The later counts are
  // sorted first because their order of arrival is not part of the check.
  ASSERT_EQ(counts.size(), 11u);
  EXPECT_EQ(counts[0], 0u);
  std::sort(counts.begin() + 1, counts.end());
  for (uint64_t d = 1; d <= 10; ++d) EXPECT_EQ(counts[d], d);
  EXPECT_EQ(progress.preparedCount, 10u);
  for (size_t i = 1; i < nice_values.size(); ++i) EXPECT_GE(nice_values[i], 10) << i;  // workers run at nice 10 or lower
  EXPECT_EQ(progress.stage, "preparing");
}

TEST(GalleryPrepare, CancelWhilePreparingEndsAfterThePhotosInHand) {
  TempDir dir;
  ScopedSeam seam("ZS_TEST_SET", "phys_mem=68719476736,logical_cpus=2");
  auto photos = jpegs(dir, 10);
  std::atomic<bool> pause{false}, cancel{false};
  GalleryUploadProgress progress;
  GalleryUploadProgressSink sink = [&](const GalleryUploadProgress& p) {
    // Cancels from inside the first completion event, while the other worker may be busy with a
    // photo.
    if (p.preparedCount == 1) cancel = true;
  };
  auto r = prepare_gallery_files("d", photos, dir / "draft", UploadControl{pause, cancel}, progress, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  size_t previews = 0;
  // Adds 1 for each .webp file, so other files in the folder do not count.
  for (const auto& e : fs::directory_iterator(dir / "draft" / "previews")) previews += e.path().extension() == ".webp";
  EXPECT_GE(previews, 1u);
  EXPECT_LE(previews, 3u);  // the photo reported and, at most, one in the other worker's hands (and its next)
  EXPECT_LE(progress.preparedCount, 3u);
}

TEST(GalleryPrepare, FolderThatCannotBeMade) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::atomic<bool> pause{false}, cancel{false};
  GalleryUploadProgress progress;
  // "file" is a regular file, so no folder can be created below it. The call fails before it needs
  // a photo or the null sink.
  auto r = prepare_gallery_files("d", {}, dir / "file" / "draft", UploadControl{pause, cancel}, progress, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Io);
  EXPECT_TRUE(progress.stage.empty());  // before any event
}

}  // namespace
}  // namespace zs
