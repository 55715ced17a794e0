/*
 * Moves a shoot folder's photos and their sidecar files into a subfolder, and finds the files that
 * belong with one photo. The move is all or nothing: names and targets are checked first, the plan
 * is written as a "prepared" journal, then the files are renamed one by one, and a failed rename
 * sends the earlier ones back. The folder cache and the marks follow the files before the journal
 * is committed. Both tasks match files by lower-cased stem, but each has its own rules for which
 * sidecars count.
 */
#include "zs/storage/originals_move.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "journal_fs.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {

using namespace storage_detail;

namespace {

constexpr std::string_view kCacheName = ".korvid-cache";

// lstat does not follow links, so a symbolic link to a photo is not a regular entry and is neither
// moved nor collected.
bool is_regular_entry(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Expects the extension lower-cased and without its dot.
bool is_move_sidecar_ext(const std::string& lower_ext) {
  static const std::set<std::string> exts{"xmp", "acr", "aae", "dop", "pp3", "cos"};
  return exts.contains(lower_ext);
}

// Regular entries of a folder not beginning with "."; false when it cannot be listed.
bool list_regular_files(const fs::path& dir, std::vector<std::string>& names, IoError* err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (err) *err = last_os_error();
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n.front() == '.') continue;
    if (!is_regular_entry(dir / n)) continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  return true;
}

// The folder cache moves only without its SQLite side files beside it: a hot
// rollback journal or WAL left behind would corrupt the moved database.
void carry_folder_cache(const fs::path& folder, const fs::path& originals) {
  fs::path cache = folder / kCacheName;
  // A cache already in the target folder wins and this one stays where it is. A cache that does
  // not move never fails the operation, whose photos have already moved by then.
  if (!is_regular_entry(cache) || entry_exists(originals / kCacheName)) return;
  for (const char* side : {"-journal", "-wal", "-shm"})
    if (entry_exists(folder / (std::string(kCacheName) + side))) return;
  (void)move_file_no_replace(cache, originals / kCacheName);
}

// The key that groups names by stem: the lower-cased name, or for a name that
// is not UTF-8 its own bytes, so that it never pairs with the name that its
// lossy text spells (a real file of that name is another photo).
std::string grouping_name(std::string_view name) {
  return text::is_valid_utf8(name) ? unicode_lower(name) : std::string(name);
}

}  // namespace

IoResult<MoveToOriginalsResult> move_into_originals(const fs::path& shoot_folder, std::string_view name,
                                                    const fs::path& data_root, const CarryMarks& carry) {
  // Held until the function returns, so the check for an interrupted journal, the moves and the
  // commit all happen under one lock.
  JournalLock lock;
  const fs::path journal_path = originals_move_journal_path(data_root);
  lock.set_active_journal(journal_path);
  // Writing a new journal over a "prepared" one would lose the only record of where the earlier
  // operation's files went.
  if (journal_reads_prepared(journal_path))
    return std::unexpected(
        message_error(IoErrorKind::other, std::string(kInterruptedFolderOperationText)));

  std::string trimmed = trim_white_space(name);
  if (auto bad = validate_file_name(trimmed))
    return std::unexpected(message_error(IoErrorKind::invalid_input, *bad));
  fs::path folder = ZS_TRY(resolve_path(shoot_folder));
  if (is_protected_folder(folder))
    return std::unexpected(message_error(
        IoErrorKind::permission_denied,
        "Protected system, removable, DCIM, or root folders cannot be reorganized into Originals."));

  fs::path originals = folder / trimmed;
  bool created = false;
  struct stat st;
  // lstat makes a symbolic link under this name count as "not a folder", so photos are never moved
  // through it to another place. `created` records whether the early exits may remove the folder
  // again.
  if (::lstat(originals.c_str(), &st) != 0) {
    if (::mkdir(originals.c_str(), 0777) != 0) return std::unexpected(last_os_error());
    created = true;
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(message_error(IoErrorKind::already_exists,
                                         "Target Originals path already exists and is not a regular folder."));
  }

  std::vector<std::string> names;
  IoError list_error;
  if (!list_regular_files(folder, names, &list_error)) return std::unexpected(list_error);
  // Full names and stems are kept apart because a sidecar may be named after either one.
  std::set<std::string> photo_names, photo_stems;
  std::vector<std::string> to_move, candidates;
  for (const auto& n : names) {
    fs::path p = folder / n;
    // The journal keeps names as UTF-8 text: a name that is not could not be
    // moved back exactly, so the move is refused before anything moves.
    if (!text::is_valid_utf8(n) && (is_photo_file(p) || is_move_sidecar_ext(split_name(grouping_name(n)).ext))) {
      if (created) ::rmdir(originals.c_str());
      return std::unexpected(message_error(
          IoErrorKind::invalid_input, "Cannot move " + path_to_string_lossy(p) +
                                         " into Originals: its name is not valid UTF-8 text, which the move journal "
                                         "cannot record exactly. Nothing was moved."));
    }
    std::string lower = unicode_lower(bytes_to_string_lossy(n));
    NameParts parts = split_name(lower);
    if (is_photo_file(p)) {
      to_move.push_back(n);
      photo_names.insert(lower);
      photo_stems.insert(parts.stem);
    } else if (parts.has_ext && is_move_sidecar_ext(parts.ext)) {
      candidates.push_back(n);
    }
  }
  for (const auto& n : candidates) {
    NameParts parts = split_name(unicode_lower(bytes_to_string_lossy(n)));
    // "img_1.cr2.xmp" has the stem "img_1.cr2", found among the photo names; "img_1.xmp" has
    // "img_1", found among the stems. A sidecar that matches no photo stays behind. This needs the
    // finished sets, hence the second pass.
    if (photo_names.contains(parts.stem) || photo_stems.contains(parts.stem)) to_move.push_back(n);
  }
  std::sort(to_move.begin(), to_move.end());

  std::vector<JournalMove> moves;
  for (const auto& n : to_move) {
    fs::path target = originals / n;
    // Every target is checked before the journal is written, so a clash ends the call with no file
    // moved.
    if (entry_exists(target)) {
      if (created) ::rmdir(originals.c_str());
      return std::unexpected(message_error(IoErrorKind::already_exists,
                                           "Target file already exists in Originals: " +
                                               path_to_string_lossy(target)));
    }
    moves.push_back({path_to_string_lossy(folder / n),
                     path_to_string_lossy(originals / (".korvid-move-" + random_uuid_v4_simple())),
                     path_to_string_lossy(target)});
  }

  OperationJournal journal{"originals_move", "prepared", journal_epoch_secs_now(),
                           path_to_string_lossy(folder), moves, std::nullopt};
  // The journal must be on disk before the first rename; otherwise a kill in between would leave
  // moved files with no record of their old places.
  ZS_TRY_VOID(write_journal(journal_path, journal));

  for (size_t i = 0; i < moves.size(); ++i) {
    auto moved = move_file_no_replace(moves[i].from, moves[i].to);
    if (moved) continue;
    bool complete = true;
    // Counts down from the last file that moved: a failure at i = 3 sends back 2, 1 and 0. File 3
    // itself never left.
    for (size_t k = i; k-- > 0;)
      if (!move_file_no_replace(moves[k].to, moves[k].from)) complete = false;
    // Only a full return may drop the journal. If one file could not go back, the "prepared"
    // journal stays so that recovery can try again.
    if (complete) {
      if (created) ::rmdir(originals.c_str());
      ::unlink(journal_path.c_str());
    }
    return std::unexpected(moved.error());
  }

  carry_folder_cache(folder, originals);
  // The marks follow while the journal still reads "prepared". If the process dies here, recovery
  // takes back both the files and their marks.
  if (carry) {
    PathTextPairs files;
    for (const auto& m : moves) files.emplace_back(m.from, m.to);
    carry(files, MarksCarry::files);
  }

  journal.state = "committed";
  ZS_TRY_VOID(commit_journal(journal_path, journal, "move into Originals"));
  MoveToOriginalsResult result;
  result.originalsFolder = path_to_string_lossy(originals);
  // Sidecars are counted along with photos, the folder cache is not. A folder without photos
  // succeeds with 0.
  result.movedCount = moves.size();
  for (const auto& m : moves) result.mappings.emplace_back(m.from, m.to);
  return result;
}

// Returns the file itself, its RAW or JPEG partners of the same stem, and the XMP and ACR sidecars
// of the group, sorted and without duplicates. Nothing is moved or changed.
std::vector<fs::path> collect_sidecars(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {path};
  NameParts self = split_name(grouping_name(path.filename().native()));
  const bool raw_or_jpeg = is_raw_file(path) || is_jpeg_file(path);
  const std::string self_key = path_key(path);

  struct Candidate {
    fs::path path;
    std::string lower_name;
    NameParts parts;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> names;
  if (list_regular_files(parent, names, nullptr)) {
    for (auto& n : names) {
      std::string lower = grouping_name(n);
      candidates.push_back({parent / n, lower, split_name(lower)});
    }
  }
  // Extensions that may stand in the middle of a double-ended sidecar name. The first loop must
  // fill this set before the second reads it, since a sidecar can be listed ahead of its partner
  // photo.
  std::set<std::string> partners;
  if (self.has_ext) partners.insert(self.ext);

  std::vector<fs::path> result;
  for (const auto& c : candidates) {
    if (path_key(c.path) == self_key) {
      result.push_back(c.path);
    } else if (raw_or_jpeg && (is_raw_file(c.path) || is_jpeg_file(c.path)) &&
               c.parts.stem == self.stem) {
      result.push_back(c.path);
      if (c.parts.has_ext) partners.insert(c.parts.ext);
    }
  }
  for (const auto& c : candidates) {
    if (!c.parts.has_ext || (c.parts.ext != "xmp" && c.parts.ext != "acr")) continue;
    if (c.parts.stem == self.stem) {
      result.push_back(c.path);
      continue;
    }
    // "<stem>.<partner ext>.<xmp|acr>"
    NameParts inner = split_name(c.parts.stem);
    // For IMG_1.CR2 with IMG_1.JPG beside it the set is {cr2, jpg}. "img_1.jpg.xmp" splits into
    // "img_1.jpg" and then "img_1" with "jpg", so it belongs; "img_1.tif.xmp" does not.
    if (inner.has_ext && inner.stem == self.stem && partners.contains(inner.ext)) result.push_back(c.path);
  }
  // Reached when the folder could not be listed or the listing skipped the file, as it does for
  // names beginning with ".". The file still stands for itself if it exists.
  if (result.empty()) {
    if (is_regular_entry(path)) return {path};
    return {};
  }
  // Asked about an XMP file, the first loop adds it as itself and the second adds it again by its
  // stem. Sorting puts the two side by side, so comparing with the last one kept is enough.
  std::stable_sort(result.begin(), result.end(), path_less);
  std::vector<fs::path> out;
  for (auto& p : result)
    if (out.empty() || path_key(out.back()) != path_key(p)) out.push_back(std::move(p));
  return out;
}

}  // namespace zs
