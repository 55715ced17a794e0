/*
 * Builds the application state at start and supplies the helpers that later work on it.
 * new_app_state looks for a data root first and for a private temporary folder only without one;
 * settings, marks, copy history and the gallery connection then depend on which of the two exists.
 * Problems reported while loading stored data become warnings and start goes on, whereas a gallery
 * origin or HTTP client that cannot be made ends the process with code 101. The path helpers
 * repeat the same choice of folder and return an empty path when neither exists.
 */
#include "zs/app/app_state.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "zs/app/zsimg.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/gallery/order_draft.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/settings.hpp"
#include "zs/win32/log.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/temp_folder.hpp"

namespace zs {

ImageCacheBudget image_cache_budget(std::optional<uint64_t> physical_memory) {
  uint64_t total = physical_memory.value_or(0);
  if (total == 0) total = kAssumedPhysicalMemory;
  uint64_t b = std::min(std::max(total / kImageCacheDivisor, kImageCacheMinBudget), kImageCacheMaxBudget);
  // The last part is b - b / 2 rather than a second b / 2, so the two shares add up to b: 101
  // splits into 50 and 51.
  return {b, b / 2, b - b / 2};
}


namespace {
// Order working folders written before this moment belong to an earlier process.
const fs::file_time_type g_process_start = fs::file_time_type::clock::now();
}  // namespace

// Runs on the detached thread started by new_app_state. The shared_ptr taken by value keeps the
// gallery context alive even if the state is destroyed during the sweep.
void run_draft_sweep(std::shared_ptr<GalleryContext> gallery) {
  if (!gallery || !gallery->connection) return;
  sweep_stale_drafts(gallery->connection->folder, kDraftSweepMaxAgeSecs);
  sweep_stale_order_drafts(gallery->connection->folder, g_process_start);
}

fs::path gallery_connection_folder(const std::optional<fs::path>& data_root, const fs::path& temp_folder,
                                   const GalleryOrigin& origin) {
  // Without a data root or a private temporary folder there is nowhere safe
  // for account files: the folder stays empty.
  if (!data_root && temp_folder.empty()) return {};
  fs::path folder = data_root ? gallery_connections_dir(*data_root) : temp_folder / "Connections" / "zelnor-gallery";
  // A loopback origin with a port gets a sibling folder, so port 8080 uses
  // zelnor-gallery-local-8080 and shares no account files with the regular connection.
  if (origin.is_loopback && origin.port)
    folder = folder.parent_path() / ("zelnor-gallery-local-" + std::to_string(*origin.port));
  return folder;
}

std::unique_ptr<AppState> new_app_state(std::optional<std::string> launch_target, const AppStateOptions& options) {
  auto state = std::make_unique<AppState>();
  state->file_ids = new_file_id_registry();
  if (options.use_data_root) {
    if (auto root = app_data_root()) state->data_root = *root;
  }
  if (!state->data_root) {
    if (auto temp = private_temp_folder()) state->temp_folder = *temp;
  }

  ImageCacheBudget budget = image_cache_budget(physical_memory_bytes());
  state->image_cache = start_image_cache(state->file_ids, state->data_root, budget.thumbnails, budget.previews);

  if (state->data_root) {
    std::string settings_problem, history_problem;
    // The returned value is installed even when a problem is reported, so a bad settings file
    // costs a warning and not the start.
    state->settings.set(load_settings(*state->data_root, &settings_problem));
    if (!settings_problem.empty()) state->startup_warnings.push_back(std::move(settings_problem));
    auto opening = open_marks_store_at_start(*state->data_root);
    state->marks.set(std::move(opening.store));
    if (!opening.problem.empty()) state->startup_warnings.push_back(std::move(opening.problem));
    state->copy_history.set(load_copy_history(*state->data_root, &history_problem));
    if (!history_problem.empty()) state->startup_warnings.push_back(std::move(history_problem));
    // This is a separate copy: change_copy_history later appends to it alone, and startup_warnings
    // keeps what was found at start.
    state->unshown_warnings.set(state->startup_warnings);
    init_link_log(*state->data_root);
  } else {
    state->settings.set(default_settings());
  }

  auto origin = gallery_origin_from_env();
  // The built-in origin is a fallback; one from the environment wins.
  if (!origin) origin = parse_gallery_origin(builtin_gallery_origin_text());
  if (!origin) {
    std::fputs("init GalleryHttpClient\n", stderr);
    std::exit(101);
  }
  state->gallery_origin = *origin;

  fs::path connection = gallery_connection_folder(state->data_root, state->temp_folder, state->gallery_origin);
  // Without a connection folder there is no diagnostics file (never one in the working directory).
  auto built = build_gallery_http_client(state->gallery_origin,
                                         connection.empty() ? fs::path() : connection / "upload-diagnostics.json");
  if (!built) {
    std::fputs("init GalleryHttpClient\n", stderr);
    std::exit(101);
  }
  std::shared_ptr<GalleryHttpClient> client = std::move(*built);
  auto conn = std::make_shared<GalleryConnection>();
  conn->folder = connection;
  conn->client = client;
  state->gallery = std::make_shared<GalleryContext>(GalleryContext{client, conn});

  try {
    std::thread sweep([gallery = state->gallery] {
      // Linux allows 15 characters plus the terminator for a thread name; this one has 14.
      pthread_setname_np(pthread_self(), "zs-draft-sweep");
      run_draft_sweep(gallery);
    });
    sweep.detach();
  } catch (const std::exception&) {
    // Tidying drafts is optional.
  }

  state->copies_in_progress = std::make_shared<CopiesInProgress>();
  state->delete_targets = std::make_shared<DeleteTargetSnapshot>();
  state->launch_target.set(std::move(launch_target));
  return state;
}

IoResult<void> change_copy_history(AppState& state, const std::function<bool(CopyHistory&)>& change) {
  return state.copy_history.with([&](CopyHistory& history) -> IoResult<void> {
    if (!state.data_root) {
      // Without a data root the change lives in memory only, and the caller is still told that it
      // succeeded.
      change(history);
      return {};
    }
    auto saved = update_copy_history(history, *state.data_root, change);
    if (!saved) {
      std::string text = fmt::format("The copy history could not be saved in {} ({}); copies made now may be unknown "
                                     "after a restart.",
                                     path_to_string_lossy(*state.data_root), saved.error().to_string());
      // Log first: the next line moves the text away.
      log_warning(text);
      state.unshown_warnings.with([&](std::vector<std::string>& list) { list.push_back(std::move(text)); });
    }
    return saved;
  });
}

// The returned function keeps a reference to the state and must not outlive it. A failure to carry
// marks is discarded, so it cannot stop the operation that moved the files.
CarryMarks marks_follow(AppState& state) {
  return [&state](const PathTextPairs& text_pairs, MarksCarry how) {
    if (text_pairs.empty()) return;
    state.marks.with([&](std::optional<MarksStore>& marks) {
      if (marks) (void)carry_marks(*marks, text_pairs, how);
    });
  };
}

// An empty result means there is no place for journals; test for it before joining a name, which
// would give a path in the working directory.
fs::path journals_dir(const AppState& state) {
  if (state.data_root) return journals_dir_in(*state.data_root);
  if (state.temp_folder.empty()) return {};
  return state.temp_folder / "ZelnorSelect-journals";
}

fs::path last_rename_undo_path(const AppState& state) {
  if (state.data_root) return last_rename_undo_path_in(*state.data_root);
  if (state.temp_folder.empty()) return {};
  return state.temp_folder / "ZelnorSelect-last-rename-undo.json";
}

}  // namespace zs
