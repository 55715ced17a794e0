/*
 * Carries out short commands on photos, folders and settings: saving picks, ratings and
 * preferences, making a folder, and answering questions about copies, renames and export numbers.
 * File ids are turned into paths through the shared registry in AppState, and the marks store and
 * copy history are reached inside callbacks given to their holders. Functions returning
 * CommandResult report failure as a message text, while the plain lookups answer with an empty or
 * default value.
 */
#include "zs/app/small_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "zs/app/app_state.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/settings.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

constexpr std::string_view kNoMarksStore = "Ratings and picks cannot be saved: no marks store is open.";

}  // namespace

CommandResult<void> set_picked_body(AppState& state, const std::vector<uint64_t>& ids, bool picked) {
  std::vector<fs::path> paths = paths_for_ids(*state.file_ids, ids);
  // With no path to mark, the command succeeds before the store is consulted, so it does not fail
  // even when no marks store is open.
  if (paths.empty()) return {};
  return state.marks.with([&](std::optional<MarksStore>& marks) -> CommandResult<void> {
    if (!marks) return std::unexpected(std::string(kNoMarksStore));
    if (auto r = store_pick(*marks, paths, picked); !r) return std::unexpected(r.error().message);
    return {};
  });
}

CommandResult<void> set_rating_body(AppState& state, const std::vector<uint64_t>& ids, uint8_t rating) {
  std::vector<fs::path> paths = paths_for_ids(*state.file_ids, ids);
  if (paths.empty()) return {};
  return state.marks.with([&](std::optional<MarksStore>& marks) -> CommandResult<void> {
    if (!marks) return std::unexpected(std::string(kNoMarksStore));
    if (auto r = store_rating(*marks, paths, rating); !r) return std::unexpected(r.error().message);
    return {};
  });
}

CommandResult<AppSettings> save_settings_body(AppState& state, AppSettings settings) {
  // Normalizing first makes the file, the copy in memory and the returned value agree, so a caller
  // should keep the returned settings rather than those it sent.
  normalize_settings(settings);
  if (state.data_root) {
    // Written before memory changes, with no lock held.
    if (auto r = save_settings_file(settings, *state.data_root); !r) return std::unexpected(r.error().to_string());
  }
  // Reached after a successful write, or when there is no data root and the change lives in memory
  // only. A failed write leaves the settings in memory as they were.
  state.settings.set(settings);
  return settings;
}

AppSettings get_settings_body(const AppState& state) {
  return state.settings.get();
}

CommandResult<std::string> create_photo_folder(const std::string& parent, const std::string& name) {
  if (auto refused = validate_file_name(name)) return std::unexpected(*refused);
  fs::path p(parent);
  fs::path n(name);
  std::error_code ec;
  // A single name has exactly one path component and no root: "Trip" passes, "a/b" has two
  // components, "/" has a root and an empty name has none.
  bool single = std::distance(n.begin(), n.end()) == 1 && !n.has_root_path();
  if (!p.is_absolute() || !fs::is_directory(p, ec) || !single)
    return std::unexpected(std::string("Choose an existing folder and a single folder name."));
  fs::path target = p / n;
  // mkdir creates just the last level and fails when the name is taken, so an existing folder is
  // reported as an error, not reused. The umask reduces the mode 0777.
  if (::mkdir(target.c_str(), 0777) != 0) return std::unexpected(last_os_error().to_string());
  return path_to_string_lossy(target);
}

std::vector<uint64_t> get_copied_file_ids(AppState& state, const std::vector<uint64_t>& ids,
                                          const std::string& dest_dir) {
  // The set is built once for all ids. Membership is tested with path_key, so its entries must be
  // in that form.
  std::unordered_set<std::string> copied = state.copy_history.read(
      [&](const CopyHistory& history) { return copied_sources_in(history, fs::path(dest_dir)); });
  std::vector<uint64_t> kept;
  for (uint64_t id : ids) {
    auto path = file_path_for_id(*state.file_ids, id);
    // Ids that do not resolve to a path are skipped. The others keep their input order, and a
    // repeated id is kept each time.
    if (path && copied.contains(path_key(*path))) kept.push_back(id);
  }
  return kept;
}

bool has_undoable_batch_rename(const AppState& state) {
  fs::path undo = last_rename_undo_path(state);
  if (undo.empty()) return false;
  struct stat st {};
  // Existence is enough: the undo file is not read, and a stat that fails for whatever reason
  // counts as nothing to undo.
  return ::stat(undo.c_str(), &st) == 0;
}

// Finds the highest number used after the prefix and returns one more. With prefix "Trip" and ext
// "jpg", the files "trip-007.jpg" and "Trip 12 (2).jpg" give 7 and 12, so the answer is 13.
uint32_t next_export_sequence_number(const fs::path& folder, std::string_view prefix, std::string_view ext) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed, such as one that does not exist yet, starts the series at 1.
  if (ec) return 1;
  std::string want_prefix = unicode_lower(prefix);
  // Leading dots are optional: ".JPG" and "jpg" both become "jpg". An ext of dots alone becomes
  // empty and matches no file by extension.
  size_t dots = ext.find_first_not_of('.');
  std::string want_ext = text::ascii_lower(dots == std::string_view::npos ? std::string_view{} : ext.substr(dots));
  uint64_t highest = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // symlink_status does not follow links, so a link to a photo is skipped just as a folder is.
    auto st = it->symlink_status(sec);
    if (sec || st.type() != fs::file_type::regular) continue;
    const fs::path& path = it->path();
    std::string name = path.filename().native();
    size_t dot = name.rfind('.');
    // A dot in first place belongs to the name, so ".jpg" has no extension.
    bool has_ext = dot != std::string::npos && dot != 0;
    std::string entry_ext = has_ext ? text::ascii_lower(std::string_view(name).substr(dot + 1)) : std::string();
    bool counts = is_photo_file(path) || (!want_ext.empty() && has_ext && entry_ext == want_ext);
    if (!counts) continue;
    std::string stem = unicode_lower(bytes_to_string_lossy(has_ext ? name.substr(0, dot) : name));
    // Drops a trailing number in brackets, so "trip 12 (2)" counts as "trip 12"; "trip (a)" stays
    // whole and later fails the digit test.
    if (!stem.empty() && stem.back() == ')') {
      size_t open = stem.rfind(" (");
      if (open != std::string::npos && open + 2 < stem.size() - 1) {
        std::string_view inner(stem.data() + open + 2, stem.size() - 1 - (open + 2));
        if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; }))
          stem.resize(open);
      }
    }
    if (stem.size() <= want_prefix.size() || !stem.starts_with(want_prefix)) continue;
    std::string_view rest = std::string_view(stem).substr(want_prefix.size());
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '-' || rest[0] == '_')) rest.remove_prefix(1);
    if (rest.empty()) continue;
    uint64_t value = 0;
    bool ok = true;
    // The whole remainder must be digits that fit in 32 bits, so "12b" and "4294967296" are
    // ignored. Checking after each digit also keeps value from overflowing 64 bits.
    for (char c : rest) {
      if (c < '0' || c > '9') { ok = false; break; }
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > std::numeric_limits<uint32_t>::max()) { ok = false; break; }
    }
    if (ok) highest = std::max(highest, value);
  }
  // Stays at the 32-bit maximum, because adding one would wrap to 0.
  if (highest >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(highest + 1);
}

// Accepts a directory whose lowercased name equals the trimmed, lowercased folder_name or ends
// with lower_ending. The ending is compared as given, so the caller must pass it in lower case.
std::optional<fs::path> next_subfolder_name(const fs::path& folder, std::string_view folder_name,
                                            std::string_view lower_ending, const fs::directory_entry& entry) {
  (void)folder;
  std::error_code ec;
  if (!entry.is_directory(ec) || ec) return std::nullopt;
  std::string name = unicode_lower(path_to_string_lossy(entry.path().filename()));
  std::string own = unicode_lower(trim_unicode_space(folder_name));
  // The empty ending is excluded because every name ends with it.
  if (name == own || (!lower_ending.empty() && name.ends_with(lower_ending))) return entry.path();
  return std::nullopt;
}

std::optional<std::tuple<fs::path, uint64_t, fs::path>> resolve_copy_source(const AppState& state, uint64_t id) {
  auto path = file_path_for_id(*state.file_ids, id);
  if (!path) return std::nullopt;
  // The copy is taken from the raw partner when one is found, else from the registered path; the
  // tuple keeps both that path and the chosen source.
  fs::path source = find_raw_partner(*path).value_or(*path);
  return std::make_tuple(*path, id, source);
}

std::string editor_not_found_error() { return "Editor not found."; }

CommandResult<void> write_editor_config(const fs::path& file, const std::vector<fs::path>& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& p : paths) {
    // dump() throws on invalid UTF-8 by default. Checking each path first turns that into an error
    // result, and nothing is saved until the whole array is built.
    if (!text::is_valid_utf8(p.native())) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    array.push_back(p.native());
  }
  if (auto r = save_document(file, "editor", array.dump()); !r) return std::unexpected(r.error().to_string());
  return {};
}

}  // namespace zs
