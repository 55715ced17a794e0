// Folder photo lists and RAW companions.
#include "zs/core/folder_photos.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

// Stem of a file name: before the last dot, unless the only dot leads.
std::string_view name_stem(std::string_view name) {
  // The last dot of ".." sits at index 1, so without this test the stem would come out as ".".
  if (name == "..") return name;
  size_t dot = name.rfind('.');
  // ".jpg" stays whole, while "a.b.jpg" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string lower_stem_of_name(std::string_view name) { return unicode_lower(name_stem(name)); }

struct DirCloser {
  // closedir also closes the descriptor that dirfd returned, so a dir_fd is valid only while its
  // DirPtr lives.
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

enum class Kind { regular, directory, other, missing };

// Kind of a folder entry from its d_type; links and unknown types are looked
// up, links followed.
Kind entry_kind(int dir_fd, const dirent* e) {
  switch (e->d_type) {
    case DT_REG: return Kind::regular;
    case DT_DIR: return Kind::directory;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, e->d_name, &st, 0) != 0) return Kind::missing;
      if (S_ISREG(st.st_mode)) return Kind::regular;
      if (S_ISDIR(st.st_mode)) return Kind::directory;
      // An unknown entry that is no link keeps its own kind; a link must
      // lead to a regular file.
      if (e->d_type == DT_LNK) return Kind::missing;
      struct stat lst;
      // A second lookup that does not follow links separates an unknown entry that is itself a
      // link from a real device, socket or FIFO.
      if (::fstatat(dir_fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return Kind::missing;
      return S_ISLNK(lst.st_mode) ? Kind::missing : Kind::other;
    }
    default: return Kind::other;
  }
}

IoResult<DirPtr> open_dir(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::unexpected(last_os_error());
  return DirPtr(d);
}

}  // namespace

// Gives the key by which a JPEG and its RAW are matched: "/p/IMG_1.JPG" becomes "img_1". A path
// that is empty, ends in a slash or names "." has no stem and yields an empty string.
std::string lowercase_file_stem(const fs::path& path) {
  const std::string& native = path.native();
  if (native.empty() || native.back() == '/') return {};
  size_t slash = native.rfind('/');
  std::string_view name = std::string_view(native).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name == ".") return {};
  return lower_stem_of_name(name);
}

// Accepts a folder or a file. A file stands for its parent folder, and index then points at that
// file or at the RAW that replaces it. The steps are resolve, list, sort, add the requested file
// if absent, then drop each JPEG whose stem also has a RAW.
IoResult<FolderPhotoList> list_folder_photos(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(last_os_error());
  fs::path canonical = strip_verbatim_prefix(fs::path(resolved));
  // realpath allocated this buffer; the path above already holds its own copy.
  std::free(resolved);

  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) return std::unexpected(last_os_error());
  const bool is_dir = S_ISDIR(st.st_mode);
  const bool requested_file = S_ISREG(st.st_mode);

  FolderPhotoList out;
  if (is_dir) {
    out.folder = canonical;
  } else {
    // The root is its own parent, so a request that resolves to it without being a folder has
    // nothing to list.
    if (!canonical.has_parent_path() || canonical.parent_path() == canonical)
      return std::unexpected(io_error(IoErrorKind::not_found, "file has no parent directory"));
    out.folder = canonical.parent_path();
  }

  DirPtr dir = ZS_TRY(open_dir(out.folder));
  const int dir_fd = ::dirfd(dir.get());
  // Everything below works on names: every listed path is folder + name, and
  // the canonical request is too, so names compare as the path keys would.
  struct Entry {
    std::string name;
    bool raw = false, jpeg = false;
  };
  std::vector<Entry> entries;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) break;  // an unreadable rest of the listing ends it
    std::string_view name(e->d_name);
    if (name.empty() || name[0] == '.') continue;
    const fs::path as_path(name);
    // The name tests run before entry_kind, so links and unknown types cost a lookup only when the
    // name is a photo's.
    if (!is_photo_file(as_path)) continue;
    Kind k = entry_kind(dir_fd, e);
    if (k == Kind::directory || k == Kind::missing) continue;
    entries.push_back({std::string(name), is_raw_file(as_path), is_jpeg_file(as_path)});
  }
  dir.reset();

  // Names that compare equal keep the order in which the folder returned them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return compare_file_names(a.name, b.name) < 0; });

  const std::string requested_name = is_dir ? std::string() : canonical.filename().native();
  if (requested_file) {
    bool listed = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == requested_name; });
    // A file asked for by name is shown even when the scan passed over it, for instance because of
    // a leading dot. It is added after the sort and so stands last.
    if (!listed) entries.push_back({requested_name, is_raw_file(canonical), is_jpeg_file(canonical)});
  }

  // The first RAW of a comparison stem stands for its JPEG companions.
  std::unordered_map<std::string, size_t> raw_by_stem;
  // Runs parallel to entries; a photo that is neither RAW nor JPEG keeps an empty stem and takes
  // no part in pairing.
  std::vector<std::string> stems(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].raw && !entries[i].jpeg) continue;
    stems[i] = lower_stem_of_name(entries[i].name);
    // emplace leaves an existing stem alone, so the RAW that sorts first wins.
    if (entries[i].raw) raw_by_stem.emplace(stems[i], i);
  }
  std::string select = requested_name;
  if (requested_file && is_jpeg_file(canonical)) {
    auto it = raw_by_stem.find(lower_stem_of_name(requested_name));
    // The requested JPEG is about to be dropped from the list, so the selection moves to its RAW.
    if (it != raw_by_stem.end()) select = entries[it->second].name;
  }
  out.photos.reserve(entries.size());
  bool found = false;
  // With IMG_1.JPG, IMG_1.NEF and IMG_2.JPG in the folder, a request for IMG_1.JPG lists IMG_1.NEF
  // and IMG_2.JPG and sets index to 0.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].jpeg && raw_by_stem.contains(stems[i])) continue;
    if (!found && !is_dir && entries[i].name == select) {
      // Counts the photos kept so far rather than using i, because dropped JPEGs shift the
      // positions.
      out.index = out.photos.size();
      found = true;
    }
    out.photos.push_back(out.folder / entries[i].name);
  }
  return out;
}

// Looks beside a JPEG for a RAW with the same stem, ignoring case. Any failure, including a folder
// that cannot be opened, gives nullopt, and so does a bare file name, whose parent path is empty.
std::optional<fs::path> find_raw_partner(const fs::path& path) {
  if (is_raw_file(path) || !is_jpeg_file(path)) return std::nullopt;
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  auto dir = open_dir(parent);
  if (!dir) return std::nullopt;
  const int dir_fd = ::dirfd(dir->get());
  const std::string stem = lowercase_file_stem(path);
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(dir->get())) {
    std::string_view name(e->d_name);
    if (name.empty() || name[0] == '.') continue;
    if (!is_raw_file(fs::path(name))) continue;
    if (lower_stem_of_name(name) != stem) continue;
    // Checked last because a link needs an extra lookup. Only a regular file, or a link to one,
    // qualifies.
    if (entry_kind(dir_fd, e) != Kind::regular) continue;
    candidates.emplace_back(name);
  }
  if (candidates.empty()) return std::nullopt;
  // Several RAW files may share the stem; the choice follows the name order that
  // list_folder_photos sorts by, not the order of the directory.
  auto best = std::min_element(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    return compare_file_names(a, b) < 0;
  });
  return parent / *best;
}

}  // namespace zs
