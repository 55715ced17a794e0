// Folder tree listings, known folders and drives.
#include "zs/win32/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "gio_api.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

// Builds the rows of a folder tree: quick folders, home and mounted drives at the root, and child
// folders below any folder. folder_entry_from decides what counts as a visible folder for both the
// listing and the has-subfolders flag, so the two agree. Drives come from mountinfo text that is
// parsed, filtered by type and named from device labels. Paths stay raw bytes for file system
// calls and become UTF-8 text only in the rows. Most failures just shorten a result;
// list_child_folders alone reports an error. Nothing is cached here, but GLib caches the user
// folders until reload_known_folders is called.
bool is_existing_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, otherwise fallbacks such as "Pictures" would resolve against
  // the working directory.
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

// Last component as text, ignoring trailing separators; empty for a root.
std::string last_component_text(const fs::path& p) {
  // "/home/user/" must lose its last slash first, because filename() of a path ending in one is
  // empty. The loop keeps a lone "/", which then yields an empty name.
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path q(s);
  std::string name = q.filename().native();
  return text::utf8_lossy_per_byte(name);
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  // Read as a stream to its end, since files under /proc report no useful size. A file that cannot
  // be opened gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::string trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// ---- child folders ----

std::optional<std::pair<std::string, fs::path>> folder_entry_from(const fs::path& parent,
                                                                   const fs::directory_entry& entry) {
  const fs::path file_name = entry.path().filename();
  std::string name = text::utf8_lossy_per_byte(file_name.native());
  if (name.empty() || name[0] == '.') return std::nullopt;  // dot names are the hidden ones
  // The path is joined from the raw file name, not the converted text, so a name with invalid
  // UTF-8 can still be opened.
  fs::path path = parent / file_name;
  std::error_code ec;
  // Looks at the entry itself first; only a link is then followed. A link to a folder is listed, a
  // dangling one or a link to a file is not.
  fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  bool folder = fs::is_symlink(own) ? fs::is_directory(path, ec) : fs::is_directory(own);
  if (!folder) return std::nullopt;
  return std::make_pair(std::move(name), std::move(path));
}

// Stops at the first visible subfolder, so a large folder need not be read whole. A folder that
// cannot be read reports false.
bool folder_has_subfolders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (folder_entry_from(folder, *it)) return true;
  }
  return false;
}

// Orders names with digit runs compared as numbers and ASCII letters without case: "img2" comes
// before "img10" because the run lengths are 1 and 2. Bytes outside ASCII compare by value.
int compare_folder_entries(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  if (!a.empty() && !b.empty()) {
    while (i < a.size() && j < b.size()) {
      unsigned char ca = a[i], cb = b[j];
      if (digit(ca) && digit(cb)) {
        size_t ea = i, eb = j;
        while (ea < a.size() && digit(a[ea])) ++ea;
        while (eb < b.size() && digit(b[eb])) ++eb;
        // Leading zeros are skipped but the last digit stays, so "007" matches "7" and "000" still
        // counts as one digit, "0".
        size_t sa = i, sb = j;
        while (sa + 1 < ea && a[sa] == '0') ++sa;
        while (sb + 1 < eb && b[sb] == '0') ++sb;
        size_t la = ea - sa, lb = eb - sb;
        // Without leading zeros the longer run is the larger number; equal lengths compare digit
        // by digit. No integer is built, so a run of any length cannot overflow.
        if (la != lb) return la < lb ? -1 : 1;
        for (size_t k = 0; k < la; ++k)
          if (a[sa + k] != b[sb + k]) return static_cast<unsigned char>(a[sa + k]) < static_cast<unsigned char>(b[sb + k]) ? -1 : 1;
        i = ea;
        j = eb;
        continue;
      }
      unsigned char la = lower(ca), lb = lower(cb);
      if (la != lb) return la < lb ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // Reached when one name is used up: the one with less left comes first, so "photo" precedes
  // "photos".
  size_t ra = a.size() - i, rb = b.size() - j;
  if (ra != rb) return ra < rb ? -1 : 1;
  // Breaks ties the loop ignores, such as "A" before "a" and "img007" before "img7". Only
  // identical names return 0.
  int c = a.compare(b);  // std::string_view compares as unsigned char
  if (c != 0) return c < 0 ? -1 : 1;
  return 0;
}

IoResult<std::vector<FolderEntry>> list_child_folders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Failure to open the folder is an error to the caller, unlike a failure later in the listing.
  if (ec) return std::unexpected(os_error(ec.value()));
  std::vector<FolderEntry> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // an unreadable rest of the listing ends it; what was read stays
    auto child = folder_entry_from(folder, *it);
    if (!child) continue;
    out.push_back(FolderEntry{child->first, text::utf8_lossy_per_byte(child->second.native()), "folder",
                              folder_has_subfolders(child->second)});
  }
  // Distinct raw names can convert to the same text; the stable sort keeps those in the order they
  // were read.
  std::stable_sort(out.begin(), out.end(), [](const FolderEntry& x, const FolderEntry& y) {
    return compare_folder_entries(x.name, y.name) < 0;
  });
  return out;
}

// ---- known folders ----

std::optional<fs::path> known_folder_path(KnownFolder id) {
  std::optional<fs::path> found;
  if (id == KnownFolder::Profile) {
    found = home_folder();
  } else {
    GUserDirectory dir = G_USER_DIRECTORY_DESKTOP;
    switch (id) {
      case KnownFolder::Desktop: dir = G_USER_DIRECTORY_DESKTOP; break;
      case KnownFolder::Downloads: dir = G_USER_DIRECTORY_DOWNLOAD; break;
      case KnownFolder::Pictures: dir = G_USER_DIRECTORY_PICTURES; break;
      case KnownFolder::Documents: dir = G_USER_DIRECTORY_DOCUMENTS; break;
      case KnownFolder::Music: dir = G_USER_DIRECTORY_MUSIC; break;
      case KnownFolder::Videos: dir = G_USER_DIRECTORY_VIDEOS; break;
      case KnownFolder::Profile: break;
    }
    const GioApi* g = gio_api();
    // Without the GIO functions, or when GLib knows no such folder, nothing is found and the
    // callers apply their own fallbacks.
    if (const char* p = g ? g->get_user_special_dir(dir) : nullptr) found = fs::path(p);
  }
  if (!found) return std::nullopt;
  fs::path p = strip_verbatim_prefix(*found);
  // A configured folder that has since been deleted is treated as unknown.
  if (!is_existing_folder(p)) return std::nullopt;
  return p;
}

void reload_known_folders() {
  // GLib remembers the user folders after the first query, so a changed configuration stays unseen
  // until this call.
  if (const GioApi* g = gio_api()) g->reload_user_special_dirs_cache();
}

std::vector<std::pair<std::string, fs::path>> quick_access_folders() {
  static constexpr std::pair<KnownFolder, const char*> kQuick[] = {
      {KnownFolder::Pictures, "Pictures"},
      {KnownFolder::Desktop, "Desktop"},
      {KnownFolder::Downloads, "Downloads"},
      {KnownFolder::Documents, "Documents"},
  };
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [id, label] : kQuick) {
    if (auto p = known_folder_path(id)) {
      out.emplace_back(label, *p);
    } else if (auto home = home_folder()) {
      // The label doubles as the folder name under home. If that folder is missing too, the row is
      // left out.
      fs::path fallback = *home / label;
      if (is_existing_folder(fallback)) out.emplace_back(label, fallback);
    }
  }
  return out;
}

std::optional<fs::path> pictures_folder() {
  if (auto p = known_folder_path(KnownFolder::Pictures)) return p;
  auto home = home_folder();
  if (!home) return std::nullopt;
  fs::path pictures = *home / "Pictures";
  if (is_existing_folder(pictures)) return pictures;
  // Home is the last resort and is returned without a check that it exists; the result is empty
  // only when HOME is unset.
  return home;
}

std::vector<fs::path> user_profile_folders() {
  static constexpr KnownFolder kAll[] = {KnownFolder::Profile, KnownFolder::Desktop, KnownFolder::Downloads,
                                         KnownFolder::Pictures, KnownFolder::Documents, KnownFolder::Music,
                                         KnownFolder::Videos};
  std::vector<fs::path> out;
  for (KnownFolder id : kAll)
    if (auto p = known_folder_path(id)) out.push_back(*p);
  if (auto home = home_folder()) {
    // Home and its plainly named subfolders are added whether or not they exist, and may repeat
    // entries from above. Callers must cope with duplicates and missing folders.
    out.push_back(*home);
    for (const char* name : {"Desktop", "Downloads", "Pictures", "Documents", "Music", "Videos"})
      out.push_back(*home / name);
  }
  return out;
}

// ---- drives ----

namespace {

struct Mount {
  std::string mount_point;
  std::string fstype;
  std::string source;
};

std::string unescape_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs all three digits: "\040" gives 0*64 + 4*8 + 0 = 32, a space, while a shorter sequence
    // stays as written. The output is not scanned again, so "\134040" becomes the text "\040" and
    // not a space.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// udev writes unsafe bytes of a label as "\xHH".
std::string unescape_hex(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // For "\x20" the value is 2*16 + 0 = 32, a space. Incomplete or non-hex sequences are copied
    // unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    // Fields are split before unescaping, because a space inside a mount point is still written as
    // "\040" here and would otherwise cut the field in two.
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.size() < 7) continue;
    // A varying number of optional fields precedes the "-", so type and source are found relative
    // to it. In "25 1 8:2 / /data rw shared:1 - ext4 /dev/sdb2 rw" the dash is field 7, giving
    // type f[8] and source f[9], with the mount point in f[4].
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    out.push_back(Mount{unescape_octal(f[4]), f[dash + 1], unescape_octal(f[dash + 2])});
  }
  return out;
}

bool is_left_out_type(std::string_view t) {
  static const std::set<std::string, std::less<>> kLeftOut = {
      "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
      "tracefs", "mqueue", "hugetlbfs", "pstore", "bpf", "configfs", "fusectl", "binfmt_misc",
      "autofs", "efivarfs", "nsfs", "ramfs", "rpc_pipefs", "selinuxfs", "nfsd", "overlay", "squashfs",
      "iso9660", "udf", "ramfs", "zramfs", "fuse.lxcfs", "fuse.gvfsd-fuse", "fuse.portal"};
  // Matches whole type names, so "fuse.portal" is left out but another "fuse." type is not.
  return kLeftOut.contains(t);
}

bool is_network_type(std::string_view t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "fuse.sshfs";
}

// Label of a device from the by-label folder: a link named by the label
// pointing at the device node.
std::string label_of(const std::string& source, const fs::path& by_label_dir) {
  // Sources that are not paths, such as "server:/share", have no device node and so no label.
  if (source.empty() || source[0] != '/') return {};
  std::error_code ec;
  fs::path src(source);
  fs::path src_real = fs::canonical(src, ec);
  // If the device cannot be resolved, the comparison of real paths below is skipped and the
  // cheaper name tests still apply.
  if (ec) src_real.clear();
  for (fs::directory_iterator it(by_label_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    fs::path target = fs::read_symlink(it->path(), ec2);
    if (ec2) continue;
    // A relative target starts at the label folder: "../../sda1" in /dev/disk/by-label becomes
    // /dev/sda1.
    fs::path resolved = (target.is_absolute() ? target : (by_label_dir / target)).lexically_normal();
    bool same = resolved == src || target.filename() == src.filename();
    if (!same && !src_real.empty()) {
      // Resolves both sides fully, for a source that is itself a link to the node, as device
      // mapper names often are.
      fs::path real = fs::canonical(it->path(), ec2);
      same = !ec2 && real == src_real;
    }
    // The hex escapes are undone before the UTF-8 conversion, since one character may have been
    // written as several escaped bytes.
    if (same) return trim_ws(text::utf8_lossy_per_byte(unescape_hex(it->path().filename().native())));
  }
  return {};
}

}  // namespace

std::vector<FolderEntry> drive_entries_in(std::string_view mountinfo, const fs::path& sys_class_block,
                                          const fs::path& by_label_dir) {
  std::vector<Mount> mounts = parse_mountinfo(mountinfo);
  std::vector<FolderEntry> out;
  // A device label takes precedence over the kind when naming a row, as in "Backup
  // (/media/backup)". The subfolder test uses the raw mount point, not the converted text.
  auto add = [&](const Mount& m, const std::string& kind) {
    std::string label = label_of(m.source, by_label_dir);
    std::string mp = text::utf8_lossy_per_byte(m.mount_point);
    std::string name;
    if (!label.empty()) name = label + " (" + mp + ")";
    else if (kind == "removable") name = "Removable (" + mp + ")";
    else if (kind == "network") name = "Network (" + mp + ")";
    else name = "Local Disk (" + mp + ")";
    out.push_back(FolderEntry{std::move(name), mp, kind, folder_has_subfolders(m.mount_point)});
  };

  // "/" first, by the last mount over it.
  Mount root{"/", "", ""};
  // A later mount on "/" covers an earlier one, so the last wins. The root row is added even if no
  // line matches and is not filtered by type, so a root on overlay still appears.
  for (const Mount& m : mounts)
    if (m.mount_point == "/") root = m;
  add(root, "drive");

  // Holds the mount points already listed. A point is added only once accepted, so a rejected
  // mount does not hide a later usable one on the same folder.
  std::set<std::string> seen{"/"};
  for (const Mount& m : mounts) {
    if (m.mount_point.empty() || m.mount_point[0] != '/' || seen.contains(m.mount_point)) continue;
    if (is_left_out_type(m.fstype)) continue;
    // A bind-mounted file is no place to browse.
    std::error_code ec;
    auto st = fs::status(m.mount_point, ec);
    // A mount whose status cannot be read is kept; only something known to exist and not be a
    // folder is dropped.
    if (!ec && fs::exists(st) && !fs::is_directory(st)) continue;
    std::string kind;
    // The removable test comes first because such a drive also has a /dev/ source and would
    // otherwise be listed as a plain drive. A mount that fits none of the three kinds is skipped.
    if (is_removable_drive_in(m.mount_point, mountinfo, sys_class_block)) kind = "removable";
    else if (is_network_type(m.fstype)) kind = "network";
    else if (m.source.starts_with("/dev/")) kind = "drive";
    else continue;
    seen.insert(m.mount_point);
    add(m, kind);
  }
  return out;
}

std::vector<FolderEntry> drive_entries() {
  // If mountinfo cannot be read, the text is empty and the result is the single row for "/".
  return drive_entries_in(read_text_file("/proc/self/mountinfo"), "/sys/class/block", "/dev/disk/by-label");
}

std::vector<FolderEntry> root_folder_entries() {
  std::vector<FolderEntry> out;
  for (const auto& [label, path] : quick_access_folders())
    out.push_back(FolderEntry{label, text::utf8_lossy_per_byte(path.native()), "quick", folder_has_subfolders(path)});
  if (auto home = home_folder()) {
    // Home gets its own row after the quick folders, without a check for a quick folder at the
    // same path.
    fs::path p = strip_verbatim_prefix(*home);
    if (is_existing_folder(p)) {
      std::string name = last_component_text(p);
      // A home of "/" has no last component, so it needs a fixed name.
      if (name.empty()) name = "Home";
      out.push_back(FolderEntry{name, text::utf8_lossy_per_byte(p.native()), "quick", folder_has_subfolders(p)});
    }
  }
  for (FolderEntry& d : drive_entries()) out.push_back(std::move(d));
  return out;
}

}  // namespace zs
