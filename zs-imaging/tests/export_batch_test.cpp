// The export batch: job mapping, digits, worker count, stems, and small
// batches on disk (cancel before the first photo, pruning, two spellings of one
// folder, a worker fault).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "builders.hpp"
#include "test_util.hpp"
#include "zs/core/path_key.hpp"
#include "zs/imaging/export_batch.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Numbering starts at 1 with prefix "P" and automatic digits, so a small batch yields P01.jpg,
// P02.jpg and so on. The per-batch tests below rely on these names.
ExportRequest sequence_request(ExportDestMode destination, std::vector<std::string> paths) {
  ExportRequest r;
  r.photoPaths = std::move(paths);
  r.destination = std::move(destination);
  r.format = ExportFormat::jpg;
  r.quality = 90;
  r.useSequence = true;
  r.sequencePrefix = "P";
  r.sequenceStart = 1;
  r.automaticDigits = true;
  return r;
}

// Events of one batch, in arrival order.
struct Events {
  // Guards got, because progress may arrive from worker threads. The tests read got without the
  // lock once run_export has returned or thrown.
  std::mutex m;
  std::vector<ExportProgress> got;
  // The returned sink keeps a pointer to this object, so the Events must outlive the batch that
  // uses it.
  ExportProgressSink sink() {
    return [this](const ExportProgress& p) {
      std::lock_guard lock(m);
      got.push_back(p);
    };
  }
};

// Holds ZS_TEST_SET for one scope. The destructor clears the variable and then reloads the seams,
// in that order, so the setting does not reach later tests even when an assertion leaves the test
// early.
class ScopedTestSet {
 public:
  explicit ScopedTestSet(const char* value) {
    setenv("ZS_TEST_SET", value, 1);
    seams::reload();
  }
  ~ScopedTestSet() {
    unsetenv("ZS_TEST_SET");
    seams::reload();
  }
};

TEST(ExportBatch, JobsCountPhotosPerOutputFolderKey) {
  // The subfolder name is given with blanks around it and is expected trimmed: " out " becomes
  // "out".
  ExportRequest r = sequence_request(ExportDestPerPhotoSubdir{" out "},
                                     {"/s/A/1.jpg", "/s/B/2.jpg", "/s/A/./3.jpg", "/s/a/4.jpg", "/s/A/x/", "5.jpg"});
  ExportJobMap map = map_export_sources_to_jobs(r);
  ASSERT_EQ(map.jobs.size(), 6u);
  EXPECT_EQ(map.jobs[0].output_folder_text, "/s/A/out");
  EXPECT_EQ(map.jobs[0].file_name_text, "1.jpg");
  EXPECT_EQ(map.jobs[2].output_folder_text, "/s/A/./out");  // its own spelling, the key of /s/A/out
  // A trailing slash is ignored when the file name is taken, so "/s/A/x/" is named "x".
  EXPECT_EQ(map.jobs[4].file_name_text, "x");
  EXPECT_EQ(map.jobs[5].output_folder_text, "./out");
  // The photos 1.jpg and ./3.jpg share this key although their folder texts differ, so they are
  // numbered as one folder.
  EXPECT_EQ(map.folder_counts.at(path_key_text("/s/A/out")), 2u);
  EXPECT_EQ(map.folder_counts.at(path_key_text("/s/a/out")), 1u);  // case is kept
  EXPECT_EQ(map.folder_counts.at(path_key_text("/s/B/out")), 1u);
  // For the folder the trailing slash does count: "/s/A/x/" puts its output under /s/A/x, not
  // under /s/A.
  EXPECT_EQ(map.folder_counts.at(path_key_text("/s/A/x/out")), 1u);
  EXPECT_EQ(map.folder_counts.size(), 5u);

  ExportJobMap one = map_export_sources_to_jobs(sequence_request(ExportDestCustom{"/o"}, {"/a/1.jpg", "/b/2.jpg"}));
  ASSERT_EQ(one.folder_counts.size(), 1u);
  EXPECT_EQ(one.folder_counts.begin()->second, 2u);
  EXPECT_EQ(map_export_sources_to_jobs(sequence_request(ExportDestCustom{"/o"}, {".."})).jobs[0].file_name_text, "..");
}

TEST(ExportBatch, SequenceDigits) {
  // Automatic digits follow the last number, with at least 2: start 1 and count 100 end at 100,
  // hence 3. Start 4294967295 with count 3 must still give 10, which a sum wrapped to 32 bits
  // would not. Custom digits default to 3 and are capped at 12, and the extra zero adds one within
  // that cap.
  struct Case {
    bool automatic;
    uint32_t start, count;
    std::optional<uint8_t> custom;
    bool extra;
    unsigned want;
  } cases[] = {
      {true, 1, 9, {}, false, 2},           {true, 1, 100, {}, false, 3},
      {true, 0, 1, {}, false, 2},           {true, 0, 0, {}, false, 2},
      {true, 1, 99, {}, false, 2},          {true, 4294967295u, 3, {}, false, 10},
      {true, 4294967290u, 100, {}, false, 10}, {true, 1, 9, {}, true, 3},
      {false, 1, 5, {}, false, 3},          {false, 1, 5, 20, false, 12},
      {false, 1, 5, 12, true, 12},          {false, 1, 5, 11, true, 12},
      {false, 1, 5, 0, false, 0},           {false, 1, 5, 0, true, 1},
      {false, 1, 5, {}, true, 4},
  };
  for (const auto& c : cases) {
    ExportRequest r;
    r.automaticDigits = c.automatic;
    r.sequenceStart = c.start;
    r.customDigits = c.custom;
    r.extraLeadingZero = c.extra;
    EXPECT_EQ(export_sequence_digits(r, c.count), c.want)
        << c.automatic << " start " << c.start << " count " << c.count << " extra " << c.extra;
  }
}

TEST(ExportBatch, WorkerCountAndStems) {
  constexpr uint64_t GiB = uint64_t{1} << 30;
  EXPECT_EQ(export_worker_count(1, 8, 32 * GiB), 1u);
  // Zero photos still give one worker, never none.
  EXPECT_EQ(export_worker_count(0, 8, 32 * GiB), 1u);
  EXPECT_EQ(export_worker_count(7, 8, 32 * GiB), 6u);
  // With 7 photos and 8 processors, memory decides: 32 GiB allows 6 workers, 8 GiB allows 2 and 3
  // GiB just 1.
  EXPECT_EQ(export_worker_count(7, 8, 8 * GiB), 2u);
  EXPECT_EQ(export_worker_count(7, std::nullopt, std::nullopt), 2u);
  // Zero processors and zero memory give the same result as unknown values.
  EXPECT_EQ(export_worker_count(7, 0, 0), 2u);
  EXPECT_EQ(export_worker_count(7, std::nullopt, 64 * GiB), 4u);
  EXPECT_EQ(export_worker_count(3, 2, 64 * GiB), 2u);
  EXPECT_EQ(export_worker_count(7, 8, 3 * GiB), 1u);

  EXPECT_EQ(export_plain_stem("/a/a.b.c.NEF", 1), "a.b.c");
  // A leading dot does not start an extension, so the whole name is the stem.
  EXPECT_EQ(export_plain_stem("/a/.hidden", 1), ".hidden");
  EXPECT_EQ(export_plain_stem("/a/README", 1), "README");
  EXPECT_EQ(export_plain_stem("/a/x.", 1), "x");
  // A path without a usable name falls back to "photo_" and the second argument padded to four
  // digits.
  EXPECT_EQ(export_plain_stem("/", 1), "photo_0001");
  EXPECT_EQ(export_plain_stem("/a/..", 12), "photo_0012");
}

TEST(ExportBatch, CancelBeforeTheFirstPhotoRemovesTheFoldersItMade) {
  TempDir t;
  fs::path src = t.write("IMG_1.jpg", test::tiny_jpeg());
  // The flag is set before the batch starts, so no photo is processed, yet the output folder has
  // already been made and must be removed again.
  std::atomic<bool> cancelled{true};
  Events events;
  ExportRequest r = sequence_request(ExportDestCustom{(t.path / "new" / "deep").string()}, {src.string()});
  ExportBatchResult got = run_export(r, cancelled, events.sink());
  EXPECT_TRUE(got.cancelled);
  EXPECT_EQ(got.exportedCount + got.failedCount, 0u);
  EXPECT_TRUE(got.outputFolders.empty());
  EXPECT_FALSE(fs::exists(t.path / "new" / "deep"));
  ASSERT_EQ(events.got.size(), 2u);
  EXPECT_EQ(events.got[0].currentFile, "Starting (1 threads)\u2026");
  EXPECT_EQ(events.got[0].outputFolder, (t.path / "new" / "deep").string());
  // The closing event still arrives after a cancel, marked both done and cancelled. Its folder is
  // empty because no output folder is left.
  EXPECT_EQ(events.got[1], (ExportProgress{0, 1, "", "", true, true}));
}

TEST(ExportBatch, PrunesOnlyEmptyFoldersItCreatedAndCountsTwoSpellingsOnce) {
  TempDir t;
  fs::path src = t.write("IMG_1.jpg", test::tiny_jpeg());
  fs::create_directories(t.path / "bad");
  // A directory with a photo's name is a source that is sure to fail, since it is not a regular
  // file.
  fs::create_directories(t.path / "old" / "bad.jpg");
  fs::create_directories(t.path / "old" / "out");
  fs::create_directories(t.path / "new" / "bad.jpg");
  // Per-photo folders: "old" had its output folder, "new" gets one made; only
  // failing photos go to both. The good photo is spelt two ways.
  std::string s = t.path.string();
  ExportRequest r = sequence_request(
      ExportDestPerPhotoSubdir{"out"},
      {s + "/old/bad.jpg", s + "/new/bad.jpg", s + "/IMG_1.jpg", s + "/./IMG_1.jpg", s + "/new/none.jpg"});
  std::atomic<bool> cancelled{false};
  Events events;
  ExportBatchResult got = run_export(r, cancelled, events.sink());
  EXPECT_FALSE(got.cancelled);
  // old/out is listed although nothing was exported into it, because it existed before the batch.
  // new/out was made by the batch, stayed empty and was removed.
  EXPECT_EQ(got.outputFolders, (std::vector<std::string>{s + "/old/out", s + "/out"}));
  EXPECT_TRUE(fs::is_directory(t.path / "old" / "out"));
  EXPECT_FALSE(fs::exists(t.path / "new" / "out"));
  // One key for both spellings: numbered 1 and 2 with 2 digits, each path in its own spelling.
  EXPECT_EQ(got.exportedPaths, (std::vector<std::string>{s + "/out/P01.jpg", s + "/./out/P02.jpg"}));
  ASSERT_EQ(got.errors.size(), 3u);
  EXPECT_EQ(got.errors[0], s + "/old/bad.jpg: image decode error: source photo is not a regular file");
  EXPECT_EQ(got.errors[1], s + "/new/bad.jpg: image decode error: source photo is not a regular file");
  EXPECT_TRUE(got.errors[2].starts_with(s + "/new/none.jpg: ")) << got.errors[2];
  EXPECT_EQ(got.exportedCount, 2u);
  EXPECT_EQ(got.failedCount, 3u);
  // One starting event, one for each of the five photos and one closing event make seven.
  ASSERT_EQ(events.got.size(), 7u);
  EXPECT_EQ(events.got.back(), (ExportProgress{5, 5, "", s + "/old/out", true, false}));
}

TEST(ExportBatch, WorkerFaultEndsTheBatchWithoutItsLastEvent) {
  TempDir t;
  fs::path src = t.write("IMG_1.jpg", test::tiny_jpeg());
  fs::copy_file(src, t.path / "IMG_2.jpg");
  fs::copy_file(src, t.path / "IMG_3.jpg");
  // Two processors and 64 GiB give two workers for three photos, the case export_worker_count(3,
  // 2, 64 GiB) above. One can fail on IMG_2.jpg while the other carries on.
  ScopedTestSet set("export_fault_name=IMG_2.jpg,logical_cpus=2,phys_mem=68719476736");
  ExportRequest r = sequence_request(ExportDestCustom{(t.path / "out").string()},
                                     {src.string(), (t.path / "IMG_2.jpg").string(), (t.path / "IMG_3.jpg").string()});
  std::atomic<bool> cancelled{false};
  Events events;
  EXPECT_THROW(run_export(r, cancelled, events.sink()), std::runtime_error);
  ASSERT_FALSE(events.got.empty());
  for (const auto& e : events.got) EXPECT_FALSE(e.done);
  // The other worker finished its loop: both other photos were written.
  EXPECT_TRUE(fs::exists(t.path / "out" / "P01.jpg"));
  // The number comes from the photo's place in the request, so the third photo is P03 even though
  // the second failed.
  EXPECT_TRUE(fs::exists(t.path / "out" / "P03.jpg"));
}

// An export into a folder that a killed export wrote to removes that one's
// temporary file, and leaves a live process's and every other file.
TEST(ExportBatch, RemovesTheTemporaryFileOfAKilledExport) {
  TempDir t;
  fs::path src = t.write("IMG_1.jpg", test::tiny_jpeg());
  pid_t ended = ::fork();
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush its copied buffers. Once it is waited for, its process id names an ended process.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string stale = ".korvid-export-" + std::to_string(ended) + "-7.partial";
  // The parent of the test process is alive and is not the exporting process itself, so this file
  // stands for another running export.
  const std::string live = ".korvid-export-" + std::to_string(::getppid()) + "-7.partial";
  fs::create_directories(t.path / "out");
  // The third name ends in .partial but lacks the export prefix, so the suffix alone must not be
  // enough to delete a file.
  for (const auto& name : {stale, live, std::string("notes.partial")}) t.write("out/" + name, {1, 2, 3});
  ExportRequest r = sequence_request(ExportDestCustom{(t.path / "out").string()}, {src.string()});
  std::atomic<bool> cancelled{false};
  Events events;
  ExportBatchResult got = run_export(r, cancelled, events.sink());
  EXPECT_EQ(got.exportedCount, 1u);
  EXPECT_FALSE(fs::exists(t.path / "out" / stale));
  EXPECT_TRUE(fs::exists(t.path / "out" / live));
  EXPECT_TRUE(fs::exists(t.path / "out" / "notes.partial"));
}

}  // namespace
}  // namespace zs
