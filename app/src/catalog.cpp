/*
 * Answers the commands that open a folder or a photo, walk the folder tree and compare versions of
 * a photo. Opening a folder lists it, makes it the active catalog, and then joins marks, copy
 * history and file stamps into one entry per photo. Openings are numbered, and a late one cannot
 * replace the folder set by a newer one; a change of folder also raises the image cache's folder
 * generation, which lets queued jobs see that they are stale. Photos reach the interface as ids
 * from the shared file id registry, and later commands turn those ids back into paths.
 */
#include "zs/app/catalog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>


#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/json_boundary.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/versions.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/win32/folders.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace json {
ZS_JSON_RECORD(OpenedCatalog, false, req("directory", &S::directory), req("folderName", &S::folderName),
               req("selectedIndex", &S::selectedIndex), req("totalSizeBytes", &S::totalSizeBytes),
               req("photos", &S::photos));
}  // namespace json

namespace {

// The last component's exact bytes (the bridge writes them in their exact form).
std::string last_component(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) {
    // "/a/b/" has an empty file name; its last component is "b".
    for (const auto& c : path) {
      if (!c.empty() && c != "/") name = c;
    }
    // "./" leaves only a dot and "/" leaves nothing; both give an empty string, for which
    // open_catalog_body shows the whole directory instead.
    if (name == ".") name.clear();
  }
  return name.empty() ? std::string() : name.native();
}

// The interface's key of a folder: case and "/" kept, no trailing "/".
std::string strip_trailing_slashes(std::string key) {
  while (!key.empty() && key.back() == '/') key.pop_back();
  // The root key "/" becomes an empty string here.
  return key;
}

}  // namespace

std::atomic<uint64_t>& folder_generation_of(AppState& state) { return folder_generation(*state.image_cache); }

std::string encode_opened_catalog(const OpenedCatalog& c) {
  // Nothing in the record can fail to encode (no path members).
  auto text = encode_command_answer(c);
  return text ? std::move(*text) : std::string();
}

// fetch_add returns the value before the addition, so the added 1 makes the result the counter's
// new value. Each call gets a different number, even from several threads.
uint64_t take_catalog_opening_number(AppState& state) { return state.catalog_openings.fetch_add(1) + 1; }

// Makes the folder active unless an opening with the same or a higher number was applied already.
// If openings 1 and 2 overlap and 2 finishes first, 1 gets false and changes nothing.
bool apply_catalog_folder(AppState& state, uint64_t number, const fs::path& folder) {
  return state.active_catalog.with([&](ActiveCatalog& active) {
    if (number <= active.opening_applied) return false;
    active.opening_applied = number;
    // The generation rises only when one folder replaces another. The first folder and a reopening
    // under the same path key leave it alone, so jobs already queued for that folder stay valid.
    if (active.folder && path_key(*active.folder) != path_key(folder)) folder_generation_of(state).fetch_add(1);
    active.folder = folder;
    return true;
  });
}

Decoded<OpenedCatalog> open_catalog_body(AppState& state, const std::string& path, std::optional<uint64_t> opening) {
  // The number is taken before the listing, so openings rank by when they were asked for and not
  // by how long their folders took to read.
  uint64_t number = opening ? *opening : take_catalog_opening_number(state);
  // A test hook: holding back the first opening lets a later one overtake it.
  if (number == 1) {
    if (auto delay = seams::test_int("list_delay_ms"); delay && *delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  }
  auto listed = list_folder_photos(fs::path(path));
  // A failed listing returns before anything is applied, so the former folder stays active.
  if (!listed) return std::unexpected(listed.error().to_string());
  std::optional<FolderPhotoList> listing = std::move(*listed);
  const fs::path& folder = listing->folder;

  // The result is ignored on purpose of the flow below: an overtaken opening still returns its
  // catalog to its caller, it just does not become the active one.
  apply_catalog_folder(state, number, folder);
  // Trimming comes before the loop below registers this folder's photos, and the folder is passed
  // along with the limit.
  trim_file_id_registry(*state.file_ids, folder, kFileIdRegistryLimit);

  std::unordered_map<std::string, PhotoMark> marks;
  state.marks.with([&](std::optional<MarksStore>& store) {
    // Without a marks store the map stays empty, and the photos keep the default rating and pick
    // of PhotoEntry.
    if (store) marks = read_marks_batch(*store, listing->photos);
  });

  std::optional<std::string> destination = state.settings.read([&](const AppSettings& settings) {
    std::string key = path_key(folder);
    const auto& map = settings.copyDestinationsByFolder;
    auto it = map.find(key);
    // Settings may hold the folder under the interface's key, which has no trailing slash, so
    // "/a/b/" is also tried as "/a/b".
    if (it == map.end()) it = map.find(strip_trailing_slashes(key));
    return it != map.end() ? std::optional<std::string>(it->second) : std::nullopt;
  });
  std::unordered_set<std::string> copied;
  // Copied flags refer to the destination configured for this folder. Without one the set stays
  // empty and no photo counts as copied.
  if (destination) {
    copied = state.copy_history.read(
        [&](const CopyHistory& history) { return copied_sources_in(history, fs::path(*destination)); });
  }

  OpenedCatalog out;
  out.directory = folder.native();
  out.folderName = last_component(folder);
  if (out.folderName.empty()) out.folderName = out.directory;
  out.selectedIndex = listing->index;
  {
    out.photos.reserve(listing->photos.size());
    for (const auto& p : listing->photos) {
      PhotoEntry e;
      e.fileId = register_file_path(*state.file_ids, p);
      e.fileName = p.has_filename() ? p.filename().native() : std::string();
      auto stamp = file_version_key(file_meta_of(p));
      // Marks and copied sources are both looked up by this key, so it must be made by the same
      // path_key as theirs.
      std::string key = path_key(p);
      if (auto m = marks.find(key); m != marks.end()) {
        e.rating = m->second.rating;
        e.picked = m->second.picked;
      }
      e.displayPath = p.native();
      e.isRaw = is_raw_file(p);
      e.sizeBytes = stamp.size;
      e.mtimeSecs = stamp.seconds;
      // The move comes after size and time were read from the stamp.
      e.versionKey = std::move(stamp.version_key);
      e.copied = copied.contains(key);
      // The sum stops at the largest value instead of wrapping: with 10 bytes of room left, a file
      // of 25 sets the total to the maximum.
      uint64_t room = std::numeric_limits<uint64_t>::max() - out.totalSizeBytes;
      out.totalSizeBytes = e.sizeBytes > room ? std::numeric_limits<uint64_t>::max() : out.totalSizeBytes + e.sizeBytes;
      out.photos.push_back(std::move(e));
    }
  }
  return out;
}

Decoded<SinglePhoto> open_single_photo_body(AppState& state, const std::string& path, std::optional<uint64_t> opening) {
  uint64_t number = opening ? *opening : take_catalog_opening_number(state);
  auto entry = photo_entry_for_path(fs::path(path), *state.file_ids);
  // A path that gives no photo entry is answered with an empty SinglePhoto, not an error, and the
  // active folder stays. The opening number is used up all the same.
  if (!entry) return SinglePhoto{};
  apply_catalog_folder(state, number, entry->first);
  return SinglePhoto{std::make_pair(entry->first.native(), std::move(entry->second))};
}

// ---- folder tree ---------------------------------------------------------------

IoResult<std::vector<FolderEntry>> list_subfolders_body(const std::string& path) {
  return list_child_folders(fs::path(path));
}

std::vector<FolderEntry> list_root_folders_body() { return root_folder_entries(); }

// Gives one answer per path, in the order asked. stat follows links, so a link to a folder counts
// as a folder, while a plain file gives false.
std::vector<bool> check_paths_exist_body(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    struct stat st {};
    out.push_back(::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  }
  return out;
}

namespace {

// One child folder's cover: scans at most kCoverEntryLimit entries with
// fstatat(AT_SYMLINK_NOFOLLOW); no file is opened.
FolderCover scan_cover(FileIdRegistry& registry, const FolderEntry& child) {
  FolderCover item{child.name, child.path, std::nullopt, std::nullopt};
  DIR* dir = ::opendir(child.path.c_str());
  if (dir == nullptr) return item;
  int dfd = ::dirfd(dir);
  uint64_t count = 0;
  size_t seen = 0;
  bool complete = true;
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) complete = false;
      break;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    // Entries of every kind count towards the limit, not just photos. A folder with exactly the
    // limit is still complete; one more entry makes it incomplete.
    if (++seen > kCoverEntryLimit) {
      complete = false;
      break;
    }
    if (!is_photo_file(fs::path(name))) continue;
    if (d->d_type == DT_DIR || d->d_type == DT_LNK) continue;
    struct stat st {};
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      complete = false;
      break;
    }
    // Some file systems report the entry type as unknown, which passes the d_type test above, so
    // the real mode is checked too.
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    ++count;
    // The cover is the first photo in directory order, which need not be the first by name.
    if (!std::get<2>(item)) {
      fs::path photo = fs::path(child.path) / std::string(name);
      uint64_t id = register_file_path(registry, photo);
      FileMetaLite meta{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      std::get<2>(item) = FileIdText{id, file_version_key(meta).version_key};
    }
  }
  ::closedir(dir);
  // A partial count would look like a total, so it is left empty; a cover already found is kept.
  if (complete) std::get<3>(item) = count;
  return item;
}

}  // namespace

IoResult<std::vector<FolderCover>> folder_covers_body(AppState& state, const std::string& path) {
  auto children = list_child_folders(fs::path(path));
  if (!children) return std::unexpected(children.error());
  std::vector<FolderCover> out;
  out.reserve(children->size());
  for (size_t i = 0; i < children->size(); ++i) {
    const auto& c = (*children)[i];
    if (i < kCoverFolderLimit) {
      out.push_back(scan_cover(*state.file_ids, c));
    } else {
      // Folders past the limit stay in the list without cover or count, so the answer still names
      // each child.
      out.emplace_back(c.name, c.path, std::nullopt, std::nullopt);
    }
  }
  return out;
}

void ensure_link_log(const AppState& state) {
  static std::once_flag once;
  // Tested before call_once, so a call without a data root does not use up the one initialisation.
  if (!state.data_root) return;
  std::call_once(once, [&] { init_link_log(*state.data_root); });
}

std::string session_history_body(const std::string& folder) { return session_history_lines(fs::path(folder)); }

// ---- search fields and versions ---------------------------------------------------

std::string search_text(const std::vector<std::optional<std::string>>& fields) {
  std::string joined;
  for (const auto& f : fields) {
    // Missing fields add no blank: "A", nothing and "B" join to "A B" before lowering.
    if (!f) continue;
    if (!joined.empty()) joined += ' ';
    joined += *f;
  }
  return unicode_lower(joined);
}

// The first rule that applies wins, in the order serial, model, time. Different serials therefore
// decide even when the times agree, and a serial or model known on one side only is passed over.
std::string related_version_reason(bool present, const std::string& label,
                                   const std::optional<std::string>& serial_a, const std::optional<std::string>& serial_b,
                                   const std::optional<std::string>& model_a, const std::optional<std::string>& model_b,
                                   std::optional<int64_t> time_a, std::optional<int64_t> time_b) {
  if (!present || !label.starts_with("Candidate:") || label.size() <= 9) return "Similar filename";
  if (serial_a && serial_b && *serial_a != *serial_b) return "Different camera serials";
  if (model_a && model_b && *model_a != *model_b) return "Different camera models";
  if (!time_a || !time_b) return "Similar filename";
  if (*time_a != *time_b) return "Different capture times";
  // Models that differ have returned above, so two known ones are equal here.
  if (model_a && model_b) return "Same time and camera model";
  return "Same capture time";
}

namespace {
// Absent stays absent, while a value of blanks alone becomes an empty string and still counts as
// known.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  size_t b = s->find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return std::string();
  size_t e = s->find_last_not_of(" \t\r\n\v\f");
  return s->substr(b, e - b + 1);
}
}  // namespace

Decoded<std::vector<RelatedVersion>> related_versions_body(AppState& state, uint64_t file_id) {
  auto path = file_path_for_id(*state.file_ids, file_id);
  if (!path) return std::unexpected(std::string("Unknown photo"));
  ensure_link_log(state);
  // The photo's own metadata is read once and compared with each candidate below.
  PhotoMetadata own = read_photo_metadata(*path);
  std::vector<RelatedVersion> out;
  for (auto& v : find_related_versions(*path)) {
    std::optional<FileIdText> thumb;
    fs::path other(v.path);
    // Only a current version is registered and stamped; the others go out without a thumbnail id.
    if (v.current) {
      uint64_t id = register_file_path(*state.file_ids, other);
      thumb = FileIdText{id, file_version_key(file_meta_of(other)).version_key};
    }
    std::string reason;
    // The other file is read for current candidates only. The remaining versions need no metadata,
    // as related_version_reason answers "Similar filename" for them.
    if (v.current && v.label.starts_with("Candidate:") && v.label.size() > 9) {
      PhotoMetadata theirs = read_photo_metadata(other);
      reason = related_version_reason(true, v.label, trimmed(own.body_serial), trimmed(theirs.body_serial),
                                      trimmed(own.model), trimmed(theirs.model), own.capture_ms, theirs.capture_ms);
    } else {
      reason = related_version_reason(v.current, v.label, {}, {}, {}, {}, {}, {});
    }
    out.emplace_back(path_to_string_lossy(other), v.label, v.current, std::move(thumb), std::move(reason));
  }
  return out;
}

// Both ids are resolved before the link log is touched, so an unknown one records nothing, and the
// message tells which of the two failed.
Decoded<bool> decide_version_body(AppState& state, uint64_t file_id, uint64_t other_id, const std::string& token,
                                  bool accept) {
  auto path = file_path_for_id(*state.file_ids, file_id);
  if (!path) return std::unexpected(std::string("Unknown photo"));
  auto other = file_path_for_id(*state.file_ids, other_id);
  if (!other) return std::unexpected(std::string("Unknown version"));
  ensure_link_log(state);
  return record_version_decision(*path, *other, token, accept);
}

}  // namespace zs
