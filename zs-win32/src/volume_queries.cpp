// Which volume a path lies on: FAT-family file systems and removable drives,
// from /proc/self/mountinfo, statfs and /sys/class/block.
#include <sys/statfs.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

constexpr uint64_t kMsdosMagic = 0x4d44;      // vfat, msdos
constexpr uint64_t kExfatMagic = 0x2011BAB0;  // in-kernel exfat

struct MountEntry {
  std::string mount_point;
  std::string fstype;
  std::string device;  // "major:minor"
};

// Mount points escape space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// One mountinfo line: id parent maj:min root mount-point options [optional...] - fstype source
// super-options
std::optional<MountEntry> parse_mount_line(std::string_view line) {
  auto f = split_spaces(line);
  if (f.size() < 7) return std::nullopt;
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 1 >= f.size()) return std::nullopt;
  return MountEntry{unescape_mount_field(f[4]), std::string(f[dash + 1]), std::string(f[2])};
}

bool lies_under(std::string_view path, std::string_view mount_point) {
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// Absolute, lexically normal text without a trailing "/" (but the lone root).
std::string normal_text(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The mount holding `path`: the longest mount point it lies under; of equal
// ones the last listed, which is mounted over the others.
std::optional<MountEntry> mount_of(const fs::path& path, std::string_view mountinfo) {
  std::string text = normal_text(path);
  std::optional<MountEntry> best;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    auto entry = parse_mount_line(mountinfo.substr(pos, end - pos));
    pos = end + 1;
    if (!entry || !lies_under(text, entry->mount_point)) continue;
    if (!best || entry->mount_point.size() >= best->mount_point.size()) best = std::move(entry);
  }
  return best;
}

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

bool removable_flag(const fs::path& dir) {
  return trimmed(read_small_file(dir / "removable")) == "1";
}

// Resolved path of `path` or of its nearest existing ancestor, joined with the
// missing rest, so that a query about a file yet to be written still answers.
fs::path resolved_for_query(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs : canon;
}

std::optional<uint64_t> statfs_type_of(const fs::path& path) {
  fs::path p = path;
  while (true) {
    struct statfs sfs;
    if (::statfs(p.c_str(), &sfs) == 0) return static_cast<uint64_t>(sfs.f_type);
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

std::optional<bool> test_override(std::string_view name) {
  if (auto v = seams::test_int(name)) return *v != 0;
  return std::nullopt;
}

}  // namespace

bool is_fat_family_volume_in(const fs::path& path, std::string_view mountinfo,
                             uint64_t statfs_type) {
  if (statfs_type == kMsdosMagic || statfs_type == kExfatMagic) return true;
  // FUSE drivers show up by their mount type only.
  auto mount = mount_of(path, mountinfo);
  if (!mount) return false;
  const std::string& t = mount->fstype;
  return t == "vfat" || t == "msdos" || t == "exfat" || t == "fuse.exfat";
}

bool is_removable_drive_in(const fs::path& path, std::string_view mountinfo,
                           const fs::path& sys_class_block) {
  auto mount = mount_of(path, mountinfo);
  if (!mount) return false;
  const std::string& mp = mount->mount_point;
  if (mp.starts_with("/media/") || mp.starts_with("/run/media/")) return true;
  if (mount->device.empty() || mount->device.starts_with("0:")) return false;
  std::error_code ec;
  for (fs::directory_iterator it(sys_class_block, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dev_dir = it->path();
    if (trimmed(read_small_file(dev_dir / "dev")) != mount->device) continue;
    if (removable_flag(dev_dir)) return true;
    // A partition's flag is on the disk that holds it: its parent in sysfs.
    std::error_code ec2;
    if (fs::exists(dev_dir / "partition", ec2)) {
      fs::path real = fs::weakly_canonical(dev_dir, ec2);
      if (!ec2 && removable_flag(real.parent_path())) return true;
    }
    return false;
  }
  return false;
}

bool is_fat_family_volume(const fs::path& path) {
  if (auto v = test_override("fat")) return *v;
  if (path.empty()) return false;
  fs::path p = resolved_for_query(path);
  auto type = statfs_type_of(p);
  if (!type) return false;
  return is_fat_family_volume_in(p, read_small_file("/proc/self/mountinfo"), *type);
}

bool is_removable_drive(const fs::path& path) {
  if (auto v = test_override("removable")) return *v;
  if (path.empty()) return false;
  fs::path p = resolved_for_query(path);
  return is_removable_drive_in(p, read_small_file("/proc/self/mountinfo"), "/sys/class/block");
}

}  // namespace zs
