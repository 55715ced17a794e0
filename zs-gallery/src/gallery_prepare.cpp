/*
 * Turns a list of photo paths into prepared photos, using several threads that share one PrepRun.
 * The caller's thread makes the output folders, fills the inputs and starts the workers; each
 * worker claims the next index, prepares that photo and stores it in the slot of the same index.
 * The first failure or a cancel stops further claims, while photos already under way run to their
 * end. Once the threads are joined, the results are collected in input order and given unique
 * upload names.
 */
#include "zs/gallery/gallery_prepare.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zs/gallery/gallery_ids.hpp"
#include "zs/gallery/upload_names.hpp"
#include "zs/imaging/export_batch.hpp"
#include "zs/win32/protect.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

constexpr int kPrepWorkerNice = 10;

struct PrepInput {
  std::string client_asset_id;
  size_t position = 0;
  fs::path path;
};

// What the preparation threads share.
struct PrepRun {
  std::vector<PrepInput> inputs;
  fs::path draft_folder;
  unsigned workers = 1;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> prepared{0};
  std::mutex slots_mutex;
  // Indexed like `inputs`, so the output order does not depend on which thread finishes first.
  std::vector<std::optional<PreparedPhoto>> slots;
  std::mutex error_mutex;
  std::optional<GalleryError> first_error;
  std::atomic<bool> stop{false};
  SiblingJpegCache siblings;
  std::mutex progress_mutex;
  GalleryUploadProgress* progress = nullptr;
  const GalleryUploadProgressSink* emit = nullptr;
  const UploadControl* control = nullptr;
};

// A throwing sink must not end the run: on a worker thread an escaping exception would terminate
// the process.
void emit_quietly(const GalleryUploadProgressSink& emit, const GalleryUploadProgress& p) {
  if (!emit) return;
  try {
    emit(p);
  } catch (...) {
  }
}

void fail_run(PrepRun& run, GalleryError e) {
  {
    std::lock_guard lock(run.error_mutex);
    // Later failures are dropped, so the caller sees the one that was recorded first.
    if (!run.first_error) run.first_error = std::move(e);
  }
  run.stop = true;
}

void run_gallery_prep_worker(PrepRun& run) {
  // Decoding at nice 10 (or lower still) leaves the interface's own thumbnail decodes ahead of it.
  const id_t tid = static_cast<id_t>(::gettid());
  // getpriority may return -1 as a real nice value, so only errno, cleared beforehand, tells a
  // failure apart.
  errno = 0;
  int nice_now = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && nice_now < kPrepWorkerNice) (void)::setpriority(PRIO_PROCESS, tid, kPrepWorkerNice);
  const size_t n = run.inputs.size();
  while (!run.stop) {
    // A cancel also ends the pause, so a paused run can still be stopped.
    while (run.control->pause.load() && !run.control->cancel.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(kPausePollMs));
    if (run.control->cancel.load()) {
      fail_run(run, GalleryError::cancelled());
      return;
    }
    // The atomic increment gives each index to one worker only. Every worker ends by drawing an
    // index at or past `n`, unless the run stops earlier.
    size_t p = run.next.fetch_add(1);
    if (p >= n) return;
    const PrepInput& in = run.inputs[p];
    auto photo = prepare_gallery_photo(in.path, in.client_asset_id, run.draft_folder, &run.siblings, true,
                                       kGalleryMasterQuality);
    if (!photo) {
      fail_run(run, GalleryError::from_imaging(std::move(photo).error()));
      return;
    }
    photo->client_asset_id = in.client_asset_id;
    {
      std::lock_guard lock(run.slots_mutex);
      run.slots[p] = std::move(*photo);
    }
    uint64_t done = run.prepared.fetch_add(1) + 1;
    // Held during the emit too, so the sink is never called by two workers at once.
    std::lock_guard lock(run.progress_mutex);
    run.progress->stage = "preparing";
    run.progress->preparedCount = done;
    run.progress->message = fmt::format("Preparing photo {} of {} ({} threads)\u2026", done, n, run.workers);
    emit_quietly(*run.emit, *run.progress);
  }
}

}  // namespace

unsigned gallery_prep_worker_count(size_t photos) {
  return export_worker_count(photos, logical_cpu_count(), physical_memory_bytes());
}

std::expected<std::vector<PreparedPhoto>, GalleryError> prepare_gallery_files(
    std::string_view client_draft_id, const std::vector<std::string>& photo_paths, const fs::path& draft_folder,
    const UploadControl& control, GalleryUploadProgress& progress, const GalleryUploadProgressSink& emit) {
  for (const char* sub : {"masters", "previews"}) {
    std::error_code ec;
    fs::create_directories(draft_folder / sub, ec);
    if (ec) return std::unexpected(GalleryError::from_io(os_error(ec.value())));
  }
  PrepRun run;
  run.draft_folder = draft_folder;
  run.workers = gallery_prep_worker_count(photo_paths.size());
  run.inputs.reserve(photo_paths.size());
  for (size_t i = 0; i < photo_paths.size(); ++i)
    run.inputs.push_back({client_asset_id(client_draft_id, photo_paths[i], i), i, photo_paths[i]});
  run.slots.resize(photo_paths.size());
  run.progress = &progress;
  run.emit = &emit;
  run.control = &control;
  {
    std::lock_guard lock(run.progress_mutex);
    progress.stage = "preparing";
    progress.preparedCount = 0;
    progress.message = fmt::format("Preparing 0 of {} ({} threads)\u2026", photo_paths.size(), run.workers);
    emit_quietly(emit, progress);
  }
  {
    // The jthreads join at the end of this block. Only after that may `first_error` and `slots` be
    // read without their mutexes, and `run` must outlive the threads that refer to it.
    std::vector<std::jthread> threads;
    threads.reserve(run.workers);
    for (unsigned i = 0; i < run.workers; ++i) threads.emplace_back([&run] { run_gallery_prep_worker(run); });
  }
  if (run.first_error) return std::unexpected(std::move(*run.first_error));
  std::vector<PreparedPhoto> out;
  out.reserve(run.slots.size());
  // Names are made unique here and not in the workers, so which photo gets the altered name
  // follows input order and not thread timing.
  UploadNameSet used;
  for (auto& slot : run.slots) {
    if (!slot) continue;
    slot->master_filename = unique_upload_filename(slot->master_filename, used);
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace zs
