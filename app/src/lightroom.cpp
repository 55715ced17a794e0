/*
 * Hands photos to an external editor through a plugin and request files under one root folder, and
 * reads back the shares found there. A send has two phases: preparation resolves ids, tests files
 * and gathers marks from the application state, then the blocking part installs the plugin, writes
 * the request and dispatches it using only the prepared values. Polling, resuming and restarting
 * find the transfer again by its request id. Expected failures come back as text for the caller,
 * and status queries report what they could find out.
 */
#include "zs/app/lightroom.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <system_error>

#include "zs/app/app_state.hpp"
#include "zs/core/lightroom_share.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/win32/folders.hpp"
#include "zs/win32/lightroom_plugin.hpp"
#include "zs/win32/lightroom_process.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

// Asks about the version recorded under the root, so the answer depends on what was last written
// there, not on whether the process runs now.
bool plugin_loaded(const fs::path& root) { return plugin_version_loaded(read_plugin_version(root)); }

// The file test of a send; test builds hold or fail it with ZS_FAULTS=lightroom_file_test=….
bool photo_file_present(const fs::path& path) {
  // An injected fault makes the file count as absent, which ends the send with the "Photo
  // unavailable" text.
  if (seams::fault("lightroom_file_test") != 0) return false;
  struct stat st {};
  // stat follows links, so a link to a regular file passes, while a folder or a dangling link does
  // not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path lightroom_root(const AppState& state) {
  if (state.data_root) return *state.data_root / "Lightroom";
  return state.temp_folder / "Lightroom";
}

fs::path lightroom_program_path() {
  auto exe = current_exe_path();
  // With no known executable path, the bare name is left for a search path lookup.
  if (!exe) return fs::path("zelnor-select");
  return launchable_exe_path(*exe);
}

TransferStatus transfer_status_record(const LrTransferStatus& s) {
  TransferStatus t;
  t.requestId = s.request_id;
  t.state = s.state;
  t.added = s.added;
  t.existing = s.existing;
  t.failed = s.failed;
  t.error = s.error;
  t.fileErrors = s.file_errors;
  t.skippedMissing = s.skipped_missing;
  t.pluginInstalled = s.plugin_installed;
  t.pluginLoaded = s.plugin_loaded;
  t.lightroomRunning = s.lightroom_running;
  t.needsRestart = s.needs_restart;
  return t;
}

// Replaces the photo list, so a reused send keeps nothing from before. Photos keep the order of
// the paths.
void read_send_marks(std::optional<MarksStore>& marks, const std::vector<fs::path>& paths, LightroomSend& send) {
  // With no marks store open, a fixed id stands in, and the photos below keep the default rating
  // and pick of their input record.
  send.store = marks ? store_uuid(*marks) : std::string("default-store");
  send.photos.clear();
  send.photos.reserve(paths.size());
  for (const auto& path : paths) {
    TransferPhotoInput input;
    input.path = path_to_string_lossy(path);
    if (marks) {
      PhotoMark m = read_marks_by_identity(*marks, path);
      input.rating = m.rating;
      input.picked = m.picked;
      // A mark without a revision is sent as revision 0.
      input.rating_revision = m.rating_rev.value_or(0);
      input.picked_revision = m.picked_rev.value_or(0);
    }
    send.photos.push_back(std::move(input));
  }
}

// All or nothing: the first id that is unknown, or whose file is absent, ends the preparation, and
// no partial send is returned. The folder, copies, develop and selected_only fields are not set
// here.
CommandResult<LightroomSend> prepare_lightroom_send(AppState& state, const std::vector<uint64_t>& file_ids) {
  if (file_ids.empty()) return std::unexpected(std::string(kLightroomSelectPhotosText));
  auto plugin_dir = lightroom_plugin_dir();
  if (!plugin_dir) return std::unexpected(std::string(kLightroomModulesUnresolvedText));
  LightroomSend send;
  send.plugin_dir = std::move(*plugin_dir);
  send.root = lightroom_root(state);
  send.program = lightroom_program_path();

  // Ids and file tests first: a slow or vanished drive holds no lock.
  std::vector<fs::path> paths;
  paths.reserve(file_ids.size());
  for (uint64_t id : file_ids) {
    auto path = file_path_for_id(*state.file_ids, id);
    if (!path) return std::unexpected(std::string(kLightroomSelectionChangedText));
    if (!photo_file_present(*path))
      return std::unexpected(
          fmt::format("Photo unavailable: {}. Reconnect the drive and try again.", path_to_string_lossy(*path)));
    paths.push_back(std::move(*path));
  }

  // The marks are read in one call, so all photos of the send see the store under the same access.
  state.marks.with([&](std::optional<MarksStore>& marks) { read_send_marks(marks, paths, send); });
  return send;
}

// The order matters: the plugin must be in place before a request is written, and the request
// needs its id before it can be dispatched. When dispatching fails, the error is returned although
// the request has already been written.
CommandResult<TransferStatus> send_photos_blocking(const LightroomSend& send) {
  auto installed = install_lightroom_plugin(send.plugin_dir, send.root, send.program);
  if (!installed) return std::unexpected(installed.error().to_string());
  auto written = write_transfer_request(send.root, send.store, send.folder, send.photos, send.copies, send.develop,
                                        send.selected_only);
  if (!written) return std::unexpected(written.error().to_string());
  // Whether the install changed the plugin is passed on, since a program already running may hold
  // the earlier one.
  auto dispatched = dispatch_transfer(send.root, written->request_id, installed->changed);
  if (!dispatched) return std::unexpected(dispatched.error().to_string());
  TransferStatus status;
  status.requestId = written->request_id;
  // Set here rather than read from disk: the request has only just been handed over, and later
  // states come from polling.
  status.state = "queued";
  status.skippedMissing = written->skipped_missing;
  status.pluginInstalled = true;
  status.pluginLoaded = plugin_loaded(send.root);
  status.lightroomRunning = dispatched->running;
  status.needsRestart = dispatched->needs_restart;
  return status;
}

// The process and the plugin are looked at first, and both answers go into the reading of the
// transfer's status. The literal true takes the plugin as installed.
TransferStatus poll_transfer_blocking(const fs::path& root, const std::string& request_id) {
  const bool running = lightroom_is_running();
  const bool loaded = plugin_loaded(root);
  return transfer_status_record(read_transfer_status(root, request_id, true, running, loaded));
}

// Repeats the install and dispatch of a send for a request that already exists; no new request is
// written, so the id stays the same.
CommandResult<TransferStatus> resume_transfer_blocking(const fs::path& plugin_dir, const fs::path& root,
                                                       const fs::path& program, const std::string& request_id) {
  auto installed = install_lightroom_plugin(plugin_dir, root, program);
  if (!installed) return std::unexpected(installed.error().to_string());
  auto dispatched = dispatch_transfer(root, request_id, installed->changed);
  if (!dispatched) return std::unexpected(dispatched.error().to_string());
  TransferStatus status = poll_transfer_blocking(root, request_id);
  // The dispatch result replaces the polled value, because it knows whether this install changed
  // the plugin.
  status.needsRestart = dispatched->needs_restart;
  return status;
}

// Skips the install, unlike a resume, and polls only after the restart and dispatch succeeded.
CommandResult<TransferStatus> restart_and_resume_blocking(const fs::path& root, const std::string& request_id) {
  if (auto r = restart_lightroom_and_dispatch(root, request_id); !r) return std::unexpected(r.error().to_string());
  return poll_transfer_blocking(root, request_id);
}

// A part that can't be found does not end the query: its path stays unset and the remaining fields
// are still filled.
LightroomStatus lightroom_status_blocking(const fs::path& root) {
  LightroomStatus status;
  auto exe = find_lightroom_exe();
  status.lightroomInstalled = exe.has_value();
  if (exe) status.lightroomExePath = path_to_string_lossy(*exe);
  auto plugin_dir = lightroom_plugin_dir();
  status.pluginInstalled = lightroom_plugin_installed(plugin_dir);
  if (plugin_dir) status.pluginPath = path_to_string_lossy(*plugin_dir);
  status.pendingRequestId = find_pending_transfer(root);
  status.lightroomRunning = lightroom_is_running();
  status.pluginLoaded = plugin_loaded(root);
  return status;
}

// Counts ids, not distinct files: a repeated id counts again, and an unknown one is left out.
uint64_t lightroom_temporary_files(AppState& state, const std::vector<uint64_t>& file_ids) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  std::string prefix = path_key(temp);
  while (!prefix.empty() && prefix.back() == kPathSeparator) prefix.pop_back();
  // Exactly one trailing separator makes the test match whole folder names: /tmp/ becomes /tmp and
  // then /tmp/ again, so /tmp/a.jpg counts but /tmpfiles/a.jpg does not. A root of / ends up as /
  // too.
  prefix.push_back(kPathSeparator);
  uint64_t count = 0;
  for (uint64_t id : file_ids) {
    auto path = file_path_for_id(*state.file_ids, id);
    if (path && path_key(*path).starts_with(prefix)) ++count;
  }
  return count;
}

CommandResult<void> lightroom_open_plugin_folder() {
  auto plugin_dir = lightroom_plugin_dir();
  if (!plugin_dir) return std::unexpected(std::string(kLightroomModulesUnresolvedText));
  if (auto r = reveal_in_explorer(resolve_msix_redirected_path(*plugin_dir)); !r)
    return std::unexpected(r.error().to_string());
  return {};
}

std::vector<std::string> list_pending_shares_blocking(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : list_pending_shares(root)) out.push_back(path_to_string_lossy(p));
  return out;
}

// Accepts an absolute path with a single leading slash that names a photo and exists.
// "//host/a.jpg" and "a.jpg" both fail before the disk is touched.
bool share_source_linkable(const std::string& source) {
  if (!source.starts_with('/') || source.starts_with("//")) return false;
  const fs::path path(source);
  if (!is_photo_file(path)) return false;
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a photo.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Gives each file of the descriptor an id in the registry and an entry, in descriptor order. Only
// an unreadable descriptor fails the call.
CommandResult<ShareReadResult> read_share_blocking(const fs::path& root, const std::string& descriptor_path,
                                                   FileIdRegistry& registry) {
  auto contents = read_share_descriptor(root, fs::path(descriptor_path));
  if (!contents) return std::unexpected(contents.error().to_string());
  // The sources file is found by the descriptor's id: id "a1" reads Transfers/a1.sources.json.
  const auto sources = read_share_sources(root / "Transfers" / (contents->id + ".sources.json"));
  ShareReadResult result;
  result.id = contents->id;
  result.folder = contents->folder;
  result.photos.reserve(contents->files.size());
  for (const auto& file : contents->files) {
    PhotoEntry e;
    e.fileId = register_file_path(registry, file);
    e.fileName = file.has_filename() ? path_to_string_lossy(file.filename()) : std::string();
    e.displayPath = path_to_string_lossy(file);
    if (!sources.empty()) {
      // Sources are keyed by bare file name. A link is recorded only for a source that passes the
      // check above; otherwise the photo is still listed, without one.
      auto it = sources.find(e.fileName);
      if (it != sources.end() && share_source_linkable(it->second)) record_file_link(it->second, file, "Lightroom");
    }
    // Size, time and version key come from one reading of the file, so they describe the same
    // state.
    const FileVersionStamp stamp = file_version_key(file_meta_of(file));
    e.sizeBytes = stamp.size;
    e.mtimeSecs = stamp.seconds;
    e.versionKey = stamp.version_key;
    result.photos.push_back(std::move(e));
  }
  result.count = result.photos.size();
  return result;
}

}  // namespace zs
