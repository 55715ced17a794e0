// Companion files of a batch rename: the RAW/JPEG partners and XMP/ACR
// sidecars that take a photo's new stem. Each folder is listed once per plan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "rename/rename_text.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool is_sidecar_extension(std::string_view lower_ext) {
  return lower_ext == "xmp" || lower_ext == "acr";
}

// Directories and symbolic links are no companions; every other entry is.
bool is_listed_entry(int dir_fd, const dirent* e) {
  switch (e->d_type) {
    case DT_DIR:
    case DT_LNK:
      return false;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
    }
    default:
      return true;
  }
}

// The key that groups names by stem: the lower-cased stem, or for a name that
// is not UTF-8 its own bytes, so that it never pairs with the name that its
// lossy text spells (a real file of that name is another photo).
std::string stem_key(std::string_view entry, std::string_view lossy_stem) {
  if (text::is_valid_utf8(entry)) return unicode_lower(lossy_stem);
  return std::string(rename_text::split_name(entry).first);
}

FolderFileInfo file_info(std::string_view entry) {
  FolderFileInfo f;
  f.entry = entry;
  f.name = bytes_to_string_lossy(entry);
  f.validName = f.name.size() == entry.size() && f.name == entry;
  auto [stem, ext] = rename_text::split_name(f.name);
  f.lowerName = unicode_lower(f.name);
  f.lowerStem = stem_key(entry, stem);
  f.lowerExtension = unicode_lower(ext);
  f.isRaw = is_raw_file(fs::path(entry));
  f.isJpeg = is_jpeg_extension(f.lowerExtension);
  return f;
}

void add_to_group(FileGroups& groups, const std::string& text, uint32_t i) {
  auto [it, added] = groups.first.try_emplace(text, i);
  if (!added) {
    groups.next[i] = it->second;
    it->second = i;
  }
}

FolderListing read_listing(const std::string& folder) {
  FolderListing out;
  out.folder = folder;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return out;
  const int fd = ::dirfd(dir.get());
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!is_listed_entry(fd, e)) continue;
    out.files.push_back(file_info(name));
  }
  dir.reset();
  // Byte order of the lower-cased names; the real names settle ties, so the
  // order does not depend on the order of the directory.
  std::vector<uint32_t> order(out.files.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const FolderFileInfo &x = out.files[a], &y = out.files[b];
    if (int c = x.lowerName.compare(y.lowerName)) return c < 0;
    return x.entry < y.entry;
  });
  std::vector<FolderFileInfo> sorted;
  sorted.reserve(order.size());
  for (uint32_t i : order) sorted.push_back(std::move(out.files[i]));
  out.files = std::move(sorted);
  out.byLowerStem.first.reserve(out.files.size());
  out.byLowerStem.next.assign(out.files.size(), FileGroups::kEnd);
  out.sidecarsByPrefix.next.assign(out.files.size(), FileGroups::kEnd);
  // Backwards, so that each group links up in listing order.
  for (uint32_t i = static_cast<uint32_t>(out.files.size()); i-- > 0;) {
    const FolderFileInfo& f = out.files[i];
    add_to_group(out.byLowerStem, f.lowerStem, i);
    if (!is_sidecar_extension(f.lowerExtension)) continue;
    // <prefix>.<part>.<ext>: the prefix is what a photo's stem must match.
    std::string_view stem = rename_text::split_name(f.validName ? std::string_view(f.name) : f.entry).first;
    size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == stem.size()) continue;
    add_to_group(out.sidecarsByPrefix,
                 f.validName ? unicode_lower(stem.substr(0, dot)) : std::string(stem.substr(0, dot)), i);
  }
  return out;
}

}  // namespace

std::string_view photo_parent(std::string_view photo) {
  size_t slash = photo.rfind('/');
  if (slash == std::string_view::npos) return {};
  size_t end = slash;
  while (end > 0 && photo[end - 1] == '/') --end;
  return end == 0 ? photo.substr(0, 1) : photo.substr(0, end);
}

std::string photo_folder(std::string_view photo) {
  std::string_view parent = photo_parent(photo);
  return parent.empty() ? std::string(".") : std::string(parent);
}

const FolderListing& list_folder_files(std::string_view photo, FolderListings& listings) {
  std::string folder = photo_folder(photo);
  std::string key = path_key_text(folder);
  auto it = listings.find(key);
  if (it == listings.end()) it = listings.emplace(std::move(key), read_listing(folder)).first;
  return it->second;
}

std::vector<RenameCompanion> find_companions(std::string_view photo, const FolderListing& listing) {
  const std::string name = file_name_text_of(photo);
  auto [stem, ext] = rename_text::split_name(name);
  const std::string_view photo_entry = photo.substr(photo.rfind('/') + 1);
  const std::string lower_stem = stem_key(photo_entry, stem);
  const std::string lower_ext = unicode_lower(ext);
  const bool pairable = is_raw_file(fs::path(name)) || is_jpeg_extension(lower_ext);

  std::vector<RenameCompanion> out;
  out.push_back(
      {std::string(photo), ext.empty() ? std::string() : "." + std::string(ext), "primary"});
  std::vector<std::string_view> extensions;
  if (!lower_ext.empty()) extensions.push_back(lower_ext);

  const FileGroups& stems = listing.byLowerStem;
  const uint32_t same_stem = stems.head(lower_stem);
  for (uint32_t i = same_stem; i != FileGroups::kEnd; i = stems.next[i])
    if (listing.files[i].entry == photo_entry) out.front().listed = i;
  if (pairable) {
    for (uint32_t i = same_stem; i != FileGroups::kEnd; i = stems.next[i]) {
      const FolderFileInfo& f = listing.files[i];
      if (f.entry == photo_entry || !(f.isJpeg || f.isRaw)) continue;
      out.push_back({rename_text::joined(listing.folder, f.entry),
                     "." + std::string(rename_text::split_name(f.name).second), "partner", i});
      extensions.push_back(f.lowerExtension);
    }
  }

  // Sidecars in listing order: IMG_1.xmp by its stem, IMG_1.CR2.xmp by its
  // prefix when CR2 is the photo's or a partner's extension.
  std::vector<std::pair<uint32_t, size_t>> sidecars;  // listing index, length of the kept stem
  for (uint32_t i = same_stem; i != FileGroups::kEnd; i = stems.next[i]) {
    const FolderFileInfo& f = listing.files[i];
    if (f.entry != photo_entry && is_sidecar_extension(f.lowerExtension))
      sidecars.emplace_back(i, rename_text::split_name(f.name).first.size());
  }
  const FileGroups& prefixed = listing.sidecarsByPrefix;
  for (uint32_t i = prefixed.head(lower_stem); i != FileGroups::kEnd; i = prefixed.next[i]) {
    const FolderFileInfo& f = listing.files[i];
    if (f.entry == photo_entry) continue;
    std::string_view rest = rename_text::split_name(f.name).first;
    size_t dot = rest.rfind('.');
    std::string part = unicode_lower(rest.substr(dot + 1));
    if (std::find(extensions.begin(), extensions.end(), part) != extensions.end())
      sidecars.emplace_back(i, dot);
  }
  std::sort(sidecars.begin(), sidecars.end());
  sidecars.erase(std::unique(sidecars.begin(), sidecars.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 sidecars.end());
  for (auto [i, keep] : sidecars) {
    const FolderFileInfo& f = listing.files[i];
    out.push_back(
        {rename_text::joined(listing.folder, f.entry), f.name.substr(keep), "sidecar", i});
  }
  return out;
}

std::string companion_label(const RenameCompanion& companion) {
  std::string_view ext = companion.extension;
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string label = "+";
  for (char c : ext) label.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return label;
}

std::vector<std::string> companion_labels(const std::vector<RenameCompanion>& companions) {
  std::vector<std::string> out;
  for (const auto& c : companions)
    if (c.kind != "primary") out.push_back(companion_label(c));
  return out;
}

}  // namespace zs
