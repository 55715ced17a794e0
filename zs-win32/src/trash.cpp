// The Trash over GIO's g_file_trash, which follows the freedesktop Trash
// layout (percent-encoded Path=, DeletionDate=, name collisions, per-mount
// trash folders) so that file managers see the result at once.
#include "zs/win32/trash.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "gio_api.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

std::expected<void, std::string> trash_one(const fs::path& path) {
  if (int err = seams::fault("trash_move")) return std::unexpected(os_error(err).to_string());
  std::string load_error;
  const GioApi* g = gio_api(&load_error);
  if (g == nullptr) return std::unexpected("the Trash is not available: " + load_error);
  GFile* file = g->file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g->file_trash(file, nullptr, &error);
  g->object_unref(file);
  if (ok) return {};
  // The text is copied before error_free releases it.
  std::string message = error && error->message ? error->message : "the file could not be moved to the Trash";
  if (error) g->error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace

// On failure the result names the failed path with the lowest index and lists, in input order,
// what has moved; nothing is put back.
std::expected<void, TrashFailure> trash_paths(const std::vector<fs::path>& paths) {
  const size_t n = paths.size();
  // char, not bool: vector<bool> packs neighbours into shared storage, and lanes writing different
  // elements would race.
  std::vector<char> went(n, 0);  // written by the lane that took the path
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::optional<std::pair<size_t, std::string>> failure;  // the lowest failing index
  auto lane = [&] {
    while (!stop.load()) {
      // Each index goes to exactly one lane; a value of n or more ends the lane.
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      auto r = trash_one(paths[i]);
      if (r) {
        went[i] = 1;
        continue;
      }
      // Lanes already at work on a path finish it, so later paths can still move and a second
      // failure can arrive; the smaller index wins.
      stop = true;
      std::lock_guard lock(failure_lock);
      if (!failure || i < failure->first) failure.emplace(i, std::move(r).error());
    }
  };
  if (n < kTrashLanesFrom) {
    lane();
  } else {
    std::vector<std::thread> lanes;
    // Counts from 1 because the calling thread is a lane itself.
    for (size_t k = 1; k < kTrashLanes; ++k) lanes.emplace_back(lane);
    lane();
    for (auto& t : lanes) t.join();
  }
  // Any extra lanes have been joined, so failure and went are read without the lock.
  if (!failure) return {};
  TrashFailure out{{}, paths[failure->first], std::move(failure->second)};
  for (size_t i = 0; i < n; ++i)
    if (went[i]) out.moved.push_back(paths[i]);
  return std::unexpected(std::move(out));
}

// unlink removes the entry for good, past the Trash, and takes a symbolic link itself, not its
// target.
IoResult<void> remove_file(const fs::path& path) {
  if (int err = seams::fault("remove_file")) return std::unexpected(os_error(err));
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace zs
