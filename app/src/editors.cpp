/*
 * Opens selected photos in an external program and remembers the programs the user has picked.
 * edit_externally drives it: it loads the saved list, turns photo ids into paths, finds a program
 * according to `mode`, checks that it can run, asks before opening many photos and then starts it.
 * The list lives in a small JSON file under the data root, with a separate file for a Photoshop
 * location picked by hand. Dialogs go through the DialogRunner passed in, and a cancelled dialog
 * answers with the known editor names, not an error.
 */
#include "zs/app/editors.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zs/app/app_state.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/win32/io_error.hpp"
#include "zs/win32/text.hpp"

// Passed to posix_spawn so the editor gets this process's environment.
extern char** environ;

namespace zs {

namespace {

constexpr std::string_view kSettingsUnavailable = "Settings unavailable";
constexpr std::string_view kPhotoUnavailable = "Photo unavailable";
constexpr std::string_view kSelectPhotosFirst = "Select photos first.";
constexpr std::string_view kChooseAnEditor = "Choose an editor.";
constexpr std::string_view kChoosePhotoshop = "Choose Photoshop.exe.";
constexpr std::string_view kEditorUnavailable = "Editor unavailable. Choose an installed application.";
constexpr std::string_view kUnknownAction = "Unknown editor action.";
// The editors' own files are a few paths; anything larger is not one of them.
constexpr uint64_t kEditorFileLimit = 1 << 20;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// Only A to Z are folded, independent of locale, so "PHOTOSHOP.EXE" matches "Photoshop.exe".
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The page's file dialog with one "Application" filter.
nlohmann::json application_dialog(std::string_view title) {
  return {{"title", std::string(title)},
          {"multiple", false},
          {"directory", false},
          {"filters",
           nlohmann::json::array({{{"name", "Application"},
                                   {"extensions", {"exe"}},
                                   {"mimeTypes",
                                    {"application/x-executable", "application/x-pie-executable",
                                     "application/x-shellscript"}}}})}};
}

// The picked file; none when the user cancelled.
CommandResult<std::optional<fs::path>> pick_application(const DialogRunner& dialog, std::string_view title) {
  if (!dialog) return fail(kNoMainWindowText);
  auto value = dialog("dialog.open", application_dialog(title));
  if (!value) return std::unexpected(value.error());
  // Anything other than a non-empty string counts as a cancel, which is a success without a path
  // and so stays distinct from a dialog that failed.
  if (value->is_string() && !value->get<std::string>().empty()) return fs::path(value->get<std::string>());
  return std::optional<fs::path>();
}

}  // namespace

// Without a data root there is nowhere to keep the list, and edit_externally stops here for all
// its modes.
CommandResult<fs::path> editor_settings_path(const AppState& state) {
  if (!state.data_root) return fail(kSettingsUnavailable);
  return *state.data_root / kEditorFileName;
}

// Accepts an array of strings or one bare string, the form in which the Photoshop location is
// saved. A missing, oversized or damaged file gives an empty list, and so does an array with a
// single non-string entry: ["/a", 5] yields nothing, not "/a".
std::vector<fs::path> read_editor_list(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > kEditorFileLimit) return {};
  auto bytes = read_file_bytes(file);
  if (!bytes) return {};
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return {};
  if (value.is_string()) return {fs::path(value.get<std::string>())};
  if (!value.is_array()) return {};
  std::vector<fs::path> out;
  for (const auto& entry : value) {
    if (!entry.is_string()) return {};
    out.emplace_back(entry.get<std::string>());
  }
  return out;
}

// Gives one name per editor in the same order, because the page sends a position back as `index`.
// A path without a file name therefore yields an empty string instead of being skipped. Only the
// last extension goes: "editor-2.1" becomes "editor-2".
std::vector<std::string> editor_names(const std::vector<fs::path>& editors) {
  std::vector<std::string> out;
  out.reserve(editors.size());
  for (const auto& e : editors) out.push_back(e.has_filename() ? path_to_string_lossy(e.stem()) : std::string());
  return out;
}

// Requires an absolute path, so the result does not depend on the working directory. stat follows
// symbolic links, so a link to a program counts. The regular-file test is needed because
// directories usually carry the execute bit too.
bool is_existing_exe(const fs::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Returns one match per call and leaves `listing` just past it, so repeated calls walk the
// directory once. A read error ends the walk by setting the iterator to the end; matches returned
// earlier stay valid. Only the name is tested, not whether the entry is a directory.
std::optional<fs::path> next_photoshop_dir(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) {
      listing = fs::directory_iterator();
      return std::nullopt;
    }
    // Copied, because advancing the iterator replaces the entry it refers to.
    fs::path p = listing->path();
    if (path_to_string_lossy(p.filename()).starts_with("Adobe Photoshop")) {
      listing.increment(ec);
      if (ec) listing = fs::directory_iterator();
      return p;
    }
  }
  return std::nullopt;
}

// Builds sort keys in which a later key is a better choice: false sorts before true, so paths
// containing "beta" rank below the rest, and the lowercased path decides within each group. "Adobe
// Photoshop 2025" thus beats "Adobe Photoshop 2024", and both beat "Adobe Photoshop (Beta)".
std::vector<std::pair<bool, std::string>> rank_photoshop_dirs(const std::vector<fs::path>& dirs) {
  std::vector<std::pair<bool, std::string>> keys;
  keys.reserve(dirs.size());
  for (const auto& d : dirs) {
    std::string lower = unicode_lower(path_to_string_lossy(d));
    keys.emplace_back(lower.find("beta") == std::string::npos, std::move(lower));
  }
  return keys;
}

std::optional<fs::path> find_photoshop_exe() {
  const char* program_files = std::getenv("ProgramFiles");
  if (program_files == nullptr) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator listing(fs::path(program_files) / "Adobe", ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  while (auto d = next_photoshop_dir(listing)) candidates.push_back(std::move(*d));
  auto keys = rank_photoshop_dirs(candidates);
  // Positions are sorted instead of paths, so each key stays matched to its candidate.
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  // Walks from the best key down, so a folder without a usable program falls through to the next
  // one.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    fs::path exe = candidates[*it] / "Photoshop.exe";
    if (is_existing_exe(exe)) return exe;
  }
  return std::nullopt;
}

// Passes each photo as its own argument without a shell, so spaces and quotes in paths need no
// escaping. Success means the program was started, not that it opened the photos.
CommandResult<void> start_editor(const fs::path& program, const std::vector<fs::path>& photos) {
  std::vector<std::string> args;
  args.reserve(photos.size() + 1);
  args.push_back(program.native());
  for (const auto& p : photos) args.push_back(p.native());
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, so `args` must be complete before this loop and
  // stay alive until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number directly and need not set errno.
  if (rc != 0) return std::unexpected(os_error(rc).to_string());
  try {
    // Someone must wait for the child, or it stays a zombie after it exits. The detached thread
    // does so without holding up the caller, and retries when a signal interrupts the wait.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper the editor still runs; its exit stays unreaped.
  }
  return {};
}

CommandResult<std::vector<std::string>> edit_externally(AppState& state, const std::vector<uint64_t>& file_ids,
                                                        const std::string& mode, std::optional<uint64_t> index,
                                                        const DialogRunner& dialog) {
  auto settings = editor_settings_path(state);
  if (!settings) return std::unexpected(settings.error());
  std::vector<fs::path> editors = read_editor_list(*settings);

  // Handled before the photos are looked at, so the list can be cleared with nothing selected.
  if (mode == "clear") {
    if (auto r = write_editor_config(*settings, {}); !r) return std::unexpected(r.error());
    return std::vector<std::string>();
  }

  std::vector<fs::path> photos;
  for (uint64_t id : file_ids) {
    auto path = file_path_for_id(*state.file_ids, id);
    std::error_code ec;
    // One missing photo fails the whole call before anything opens, so the editor does not receive
    // a partial selection.
    if (!path || !fs::is_regular_file(*path, ec)) return fail(kPhotoUnavailable);
    photos.push_back(std::move(*path));
  }
  if (photos.empty()) return fail(kSelectPhotosFirst);

  fs::path editor;
  if (mode == "other") {
    if (!index) return fail(kChooseAnEditor);
    // With three saved editors the valid positions are 0 to 2; a page holding an older, longer
    // list gets the not-found error.
    if (*index >= editors.size()) return std::unexpected(editor_not_found_error());
    editor = editors[*index];
  } else if (mode == "choose") {
    auto picked = pick_application(dialog, "Choose your photo editor");
    if (!picked) return std::unexpected(picked.error());
    if (!*picked) return editor_names(editors);
    editor = **picked;
  } else if (mode == "photoshop") {
    // Tries the installed copies first, then the remembered location, and asks only when neither
    // gives a program that can run.
    if (auto found = find_photoshop_exe()) {
      editor = *found;
    } else {
      fs::path remembered_file = settings->parent_path() / kPhotoshopFileName;
      for (const auto& p : read_editor_list(remembered_file)) {
        if (is_existing_exe(p)) {
          editor = p;
          break;
        }
      }
      if (editor.empty()) {
        auto picked = pick_application(dialog, "Locate Photoshop.exe");
        if (!picked) return std::unexpected(picked.error());
        if (!*picked) return editor_names(editors);
        if (!ascii_iequals((*picked)->filename().native(), "Photoshop.exe")) return fail(kChoosePhotoshop);
        // Checked before the JSON is written, because dump throws on invalid UTF-8.
        if (!text::is_valid_utf8((*picked)->native()))
          return fail("path contains invalid UTF-8 characters");
        if (auto r = save_document(remembered_file, "photoshop", nlohmann::json((*picked)->native()).dump()); !r)
          return std::unexpected(r.error().to_string());
        editor = **picked;
      }
    }
  } else {
    return fail(kUnknownAction);
  }

  // Applies to all modes, since a saved editor may have been removed since it was picked.
  if (!is_existing_exe(editor)) return fail(kEditorUnavailable);

  // Five photos open without a question; six or more need a confirmation, and therefore a dialog.
  if (photos.size() >= 6) {
    if (!dialog) return fail(kNoMainWindowText);
    auto ok = dialog("dialog.message",
                     {{"message", fmt::format("Open {} photos in {}?", photos.size(), path_to_string_lossy(editor))},
                      {"title", ""},
                      {"kind", "info"},
                      {"buttons", "OkCancel"}});
    if (!ok) return std::unexpected(ok.error());
    // Only a JSON true goes ahead; any other answer counts as a cancel.
    if (*ok != true) return editor_names(editors);
  }

  if (auto r = start_editor(editor, photos); !r) return std::unexpected(r.error());

  // Remembered only after it has started, so a program that fails to launch is not added to the
  // list. Picking one that is already there adds no duplicate.
  if (mode == "choose" && std::find(editors.begin(), editors.end(), editor) == editors.end()) {
    editors.push_back(editor);
    if (auto r = write_editor_config(*settings, editors); !r) return std::unexpected(r.error());
  }
  return editor_names(editors);
}

}  // namespace zs
