/*
 * Manages saved gallery drafts, one folder each, holding draft.json and publication.json.
 * Publication state can be loaded and saved, drafts can be listed or discarded, and a sweep
 * deletes the published and the stale ones. A process-wide latch links these: the sweep closes it
 * for its whole run, and the other operations wait for it to open before they touch the files.
 * Times are whole seconds since 1970.
 */
#include "zs/gallery/draft_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "zs/core/uuid.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

// Closed while a sweep runs.
struct SweepLatch {
  std::mutex mutex;
  std::condition_variable opened;
  // A count rather than a flag, so that with two overlapping sweeps the first to finish leaves 1
  // and the latch stays closed until the second ends.
  unsigned running = 0;
};
SweepLatch& sweep_latch() {
  static SweepLatch latch;
  return latch;
}

// Ties the count to a scope, so each way out of a sweep, early return or exception, lowers it
// again. A missed decrement would leave wait_for_draft_sweep blocked forever.
struct SweepRunning {
  SweepRunning() {
    std::lock_guard lock(sweep_latch().mutex);
    ++sweep_latch().running;
  }
  ~SweepRunning() {
    {
      std::lock_guard lock(sweep_latch().mutex);
      --sweep_latch().running;
    }
    // Notified after the mutex is released, so woken threads don't at once block on it.
    sweep_latch().opened.notify_all();
  }
};

// A missing file and one that doesn't parse look the same to callers: both give nullopt.
std::optional<SavedGalleryDraft> read_draft(const fs::path& dir) {
  auto bytes = read_file_bytes(dir / "draft.json");
  if (!bytes) return std::nullopt;
  auto d = parse_saved_gallery_draft(*bytes);
  if (!d) return std::nullopt;
  return std::move(*d);
}

std::optional<SavedPublicationState> read_publication(const fs::path& dir) {
  auto bytes = read_file_bytes(dir / "publication.json");
  if (!bytes) return std::nullopt;
  auto s = parse_publication_state(*bytes);
  if (!s) return std::nullopt;
  return std::move(*s);
}

bool valid_draft_id(std::string_view id) { return check_path_segment(id, "client_draft_id").has_value(); }

uint64_t secs_since_epoch(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec); }

}  // namespace

uint64_t draft_clock_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// Must not be called from inside a sweep: the thread would wait for its own count to drop.
void wait_for_draft_sweep() {
  SweepLatch& l = sweep_latch();
  std::unique_lock lock(l.mutex);
  l.opened.wait(lock, [&] { return l.running == 0; });
}

std::optional<SavedPublicationState> load_publication_state(const fs::path& connection_folder,
                                                            std::string_view client_draft_id) {
  auto dir = draft_dir_for_id(connection_folder, client_draft_id);
  if (!dir || connection_folder.empty()) return std::nullopt;
  wait_for_draft_sweep();
  return read_publication(*dir);
}

IoResult<void> save_publication_state(const fs::path& connection_folder, const SavedPublicationState& state) {
  auto dir = draft_dir_for_id(connection_folder, state.clientDraftId);
  if (!dir) return std::unexpected(std::move(dir).error());
  // Saving without a known folder is an error, whereas loading gives nullopt and discarding
  // succeeds.
  if (connection_folder.empty())
    return std::unexpected(io_error(IoErrorKind::not_found, "the gallery connection folder is unknown"));
  wait_for_draft_sweep();
  // The new time goes on a copy, so the caller's state keeps its old updatedEpochSecs.
  SavedPublicationState copy = state;
  copy.updatedEpochSecs = draft_clock_secs();
  std::string text = publication_state_file_text(copy);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return replace_file_with_bytes(*dir / "publication.json", *dir / ("publication.tmp-" + random_uuid_v4_simple()),
                                 text);
}

std::vector<SavedDraftEntry> list_saved_drafts(const fs::path& connection_folder) {
  std::vector<SavedDraftEntry> out;
  if (connection_folder.empty()) return out;
  wait_for_draft_sweep();
  std::error_code ec;
  fs::directory_iterator it(connection_folder / "drafts", ec), end;
  // An error while advancing ends the loop, and the drafts found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!fs::is_directory(it->path(), kind_ec)) continue;  // a link to a folder counts
    auto draft = read_draft(it->path());
    if (!draft || !valid_draft_id(draft->clientDraftId)) continue;
    // An unreadable publication.json doesn't hide the draft; it is listed without publication
    // state. Only a readable one marked published leaves it out.
    auto publication = read_publication(it->path());
    if (publication && publication->published) continue;
    out.push_back(SavedDraftEntry{std::move(*draft), std::move(publication)});
  }
  auto activity = [](const SavedDraftEntry& e) {
    // The later of the two times counts: a draft edited at 100 whose publication changed at 250
    // sorts as 250. Newest come first, and the stable sort keeps ties in directory order.
    uint64_t a = e.draft.updatedEpochSecs;
    if (e.publication) a = std::max(a, e.publication->updatedEpochSecs);
    return a;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const SavedDraftEntry& a, const SavedDraftEntry& b) { return activity(a) > activity(b); });
  return out;
}

IoResult<void> discard_saved_draft(const fs::path& connection_folder, std::string_view client_draft_id) {
  auto dir = draft_dir_for_id(connection_folder, client_draft_id);
  if (!dir) return std::unexpected(std::move(dir).error());
  if (connection_folder.empty()) return {};
  wait_for_draft_sweep();
  struct stat st;
  // A folder that no longer exists counts as success, so discarding the same draft twice gives no
  // error.
  if (::stat(dir->c_str(), &st) != 0) return {};
  std::error_code ec;
  fs::remove_all(*dir, ec);  // a link is removed as a link, its target left alone
  if (ec) return std::unexpected(os_error(ec.value()));
  return {};
}

uint64_t sweep_stale_drafts(const fs::path& connection_folder, uint64_t max_age_secs) {
  // The clock is read once, so all folders are aged against the same instant.
  return sweep_stale_drafts_at(connection_folder, max_age_secs, draft_clock_secs());
}

uint64_t sweep_stale_drafts_at(const fs::path& connection_folder, uint64_t max_age_secs, uint64_t now) {
  // Must stay alive for the whole function. For the same reason the sweep calls read_publication
  // and read_draft directly: load_publication_state would wait for this very sweep to end.
  SweepRunning running;
  (void)seams::fault("sweep_stale_drafts");
  if (connection_folder.empty()) return 0;
  uint64_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(connection_folder / "drafts", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // links and files stay
    const uint64_t folder_time = secs_since_epoch(st.st_mtim);
    auto remove = [&] {
      std::error_code rm;
      fs::remove_all(dir, rm);
      // Only complete removals are counted; a folder that fails to delete is passed over and the
      // sweep goes on.
      if (!rm) ++removed;
    };
    auto publication = read_publication(dir);
    // Published drafts go at any age, before max_age_secs is looked at.
    if (publication && publication->published) {
      remove();
      continue;
    }
    auto draft = read_draft(dir);
    uint64_t last = draft ? draft->updatedEpochSecs : 0;
    if (publication && publication->updatedEpochSecs > last) last = publication->updatedEpochSecs;
    // With no recorded time in either file, the folder's modification time stands in; otherwise
    // the age would be counted from 1970.
    if (last == 0) last = folder_time;
    // A time in the future gives age 0; plain unsigned subtraction would wrap to a huge age and
    // delete the draft.
    const uint64_t age = now > last ? now - last : 0;
    if (!publication && !draft) {
      const uint64_t since_written = now > folder_time ? now - folder_time : 0;
      // A folder with neither file readable may still be in the middle of being written, so it
      // gets a grace period, cut short if max_age_secs is reached first.
      if (since_written > kBrokenDraftGraceSecs || age >= max_age_secs) remove();
      continue;
    }
    // The limit itself counts as stale: last 400, now 1000 and a maximum of 600 gives age 600,
    // which is removed.
    if (age >= max_age_secs) remove();
  }
  return removed;
}

}  // namespace zs
