// Transfer plans and move-journal lines.
#include "zs/core/transfer_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zs/win32/text.hpp"
#include "zs/core/identity.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

namespace {

bool is_absolute_text(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Paths ordered component by component, each by its bytes (case matters);
// repeated separators do not make a component.
struct ComponentLess {
  bool operator()(const fs::path& a, const fs::path& b) const {
    std::string_view x = a.native(), y = b.native();
    bool ra = is_absolute_text(x), rb = is_absolute_text(y);
    if (ra != rb) return rb;  // a rooted path sorts before a relative one
    size_t i = 0, j = 0;
    while (true) {
      while (i < x.size() && x[i] == '/') ++i;
      while (j < y.size() && y[j] == '/') ++j;
      // A path that runs out first sorts first, and two that run out together are equal. So /a//b
      // and /a/b are one entry in a PathSet.
      if (i >= x.size() || j >= y.size()) return i >= x.size() && j < y.size();
      size_t ei = x.find('/', i), ej = y.find('/', j);
      if (ei == std::string_view::npos) ei = x.size();
      if (ej == std::string_view::npos) ej = y.size();
      std::string_view cx = x.substr(i, ei - i), cy = y.substr(j, ej - j);
      // Comparing components keeps a folder's contents together: /a/b sorts before /a-b/c,
      // although '-' is a smaller byte than '/'.
      if (int c = cx.compare(cy)) return c < 0;
      i = ei;
      j = ej;
    }
  }
};
using PathSet = std::set<fs::path, ComponentLess>;

// The last component, none for a root, "." or "..".
std::optional<std::string_view> last_name(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return std::nullopt;
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

// The path with its file name's last extension removed.
fs::path without_extension(const fs::path& p) {
  const std::string& s = p.native();
  auto name = last_name(s);
  if (!name) return p;
  size_t dot = name->rfind('.');
  // A name whose only dot is the first character, such as .hidden, has no extension.
  if (dot == std::string_view::npos || dot == 0) return p;
  // name is a view into s, so the pointer difference is its offset. Cutting from there also drops
  // trailing slashes: /a/b.jpg/ becomes /a/b.
  size_t name_start = static_cast<size_t>(name->data() - s.data());
  return fs::path(s.substr(0, name_start + dot));
}

std::optional<std::string> ascii_lower_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext = bytes_to_string_lossy(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Adds the companions in `folder` of the stems in `stems` to `set`.
IoResult<void> add_companions(const fs::path& folder, const PathSet& stems, PathSet& set) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(last_os_error());
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old errno would look like a read failure.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return std::unexpected(last_os_error());
      return {};
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    fs::path entry = folder / std::string(name);
    fs::path key = without_extension(entry);
    auto ext = ascii_lower_extension(name);
    if (ext && (*ext == "xmp" || *ext == "acr")) {
      // IMG_1.xmp and IMG_1.CR3.xmp both belong to IMG_1.
      if (is_photo_file(key)) key = without_extension(key);
    } else if (!is_raw_file(entry) && !is_jpeg_file(entry)) {
      continue;
    }
    // Keys include the folder and respect case, so IMG_1 in another folder does not match. A raw
    // file and a JPEG with the same stem bring each other in.
    if (stems.contains(key)) set.insert(std::move(entry));
  }
}

IoError name_in_use(const fs::path& dest) {
  return io_error_text(fmt::format("Name already in use: {}", path_to_string_lossy(dest)));
}

}  // namespace

IoError io_error_text(std::string message) { return io_error(IoErrorKind::other, std::move(message)); }

// Tabs and line breaks separate the fields and lines of a plan, so a path containing one could not
// be read back.
IoResult<std::string> checked_tsv_text(const fs::path& path) {
  const std::string& s = path.native();
  if (!text::is_valid_utf8(s) || s.find_first_of("\t\n\r") != std::string::npos)
    return std::unexpected(io_error_text("Unsupported filename"));
  return s;
}

IoResult<std::string> source_identity(const fs::path& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link is refused instead of followed.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return std::unexpected(io_error_text("Only regular files are supported."));
  auto key = file_identity_key(path);
  if (!key) return std::unexpected(io_error_text("Cannot verify source identity."));
  return std::move(*key);
}

IoResult<uint32_t> volume_serial_of(const fs::path& path) {
  VolumeFileId id = ZS_TRY(dir_volume_id(path));
  return static_cast<uint32_t>(id.volume_serial);
}

// Only builds text and moves nothing. Each line holds identity, source and destination, separated
// by tabs, in path order and not selection order. The first problem ends the call without a
// partial plan.
IoResult<std::string> plan_photo_transfer(const std::vector<fs::path>& sources, const fs::path& destination) {
  const char kChooseDest[] = "Choose an existing destination folder.";
  if (!is_absolute_text(destination.native())) return std::unexpected(io_error_text(kChooseDest));
  struct stat dst;
  // A symbolic link to a folder is refused as a destination too, since lstat does not follow it.
  if (::lstat(destination.c_str(), &dst) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(dst.st_mode)) return std::unexpected(io_error_text(kChooseDest));

  PathSet set;
  for (const auto& s : sources) {
    if (!is_absolute_text(s.native()) || !is_photo_file(s)) return std::unexpected(io_error_text("Select photo files."));
    set.insert(s);
  }

  // Taken from the selection before any scan, because add_companions grows set. Companions
  // therefore never bring in further stems.
  PathSet folders, stems;
  for (const auto& s : set) {
    folders.insert(s.parent_path());
    stems.insert(without_extension(s));
  }
  for (const auto& folder : folders) ZS_TRY_VOID(add_companions(folder, stems, set));

  std::string plan;
  std::unordered_set<std::string> dest_texts;
  for (const auto& source : set) {
    auto name = last_name(source.native());
    if (!name) return std::unexpected(io_error_text("Missing filename"));
    fs::path dest = destination / std::string(*name);
    std::string dest_text = ZS_TRY(checked_tsv_text(dest));
    // Catches /a/IMG_1.jpg and /b/IMG_1.jpg heading for the same name. The disk check below cannot
    // see this, as neither file is there yet.
    if (!dest_texts.insert(dest_text).second) return std::unexpected(name_in_use(dest));
    struct stat st;
    // Anything at the destination counts as in use, even a dangling link. A source already in the
    // destination folder fails here too.
    if (::lstat(dest.c_str(), &st) == 0) return std::unexpected(name_in_use(dest));
    // Only ENOENT shows that the name is free; another error, such as denied access, leaves that
    // unknown.
    if (errno != ENOENT) return std::unexpected(last_os_error());
    std::string identity = ZS_TRY(source_identity(source));
    std::string source_text = ZS_TRY(checked_tsv_text(source));
    plan += identity;
    plan += '\t';
    plan += source_text;
    plan += '\t';
    plan += dest_text;
    plan += '\n';
  }
  if (plan.empty()) return std::unexpected(io_error_text("Select photos first."));
  return plan;
}

// Requires exactly two tabs, as in "id\t/a/x.jpg\t/b/x.jpg". The line must come without its line
// feed.
IoResult<MoveJournalEntry> parse_move_journal_line(std::string_view line) {
  size_t t1 = line.find('\t');
  size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos)
    return std::unexpected(io_error_text("Incomplete move journal"));
  std::string_view identity = line.substr(0, t1);
  std::string_view source = line.substr(t1 + 1, t2 - t1 - 1);
  std::string_view dest = line.substr(t2 + 1);
  // A transfer changes the folder but keeps the file name, so differing last names mean the line
  // did not come from such a plan.
  if (!is_absolute_text(source) || !is_absolute_text(dest) || last_name(source) != last_name(dest))
    return std::unexpected(io_error_text("Invalid journal"));
  return MoveJournalEntry{std::string(identity), std::string(source), std::string(dest)};
}

// Stops at the first bad line and returns the entries before it, with the reason in error. When
// every line parses, error is left untouched, so pass it in empty.
std::vector<MoveJournalEntry> read_move_journal_lines(std::span<const std::string_view> lines,
                                                      std::optional<IoError>& error) {
  std::vector<MoveJournalEntry> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) {
    auto entry = parse_move_journal_line(line);
    if (!entry) {
      error = std::move(entry.error());
      break;
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

namespace {

// Lines of a journal or receipts text, each without its "\n" or "\r\n"; a
// last line without its line feed counts.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // A final line feed adds no empty line, but "a\n\nb" yields an empty one in the middle. The
  // views point into text, which must outlive them.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

// All or nothing: one bad line discards the entries read before it, unlike
// read_move_journal_lines.
IoResult<std::vector<MoveJournalEntry>> parse_move_journal(std::string_view text) {
  std::vector<std::string_view> lines = text_lines(text);
  std::optional<IoError> error;
  auto entries = read_move_journal_lines(lines, error);
  if (error) return std::unexpected(std::move(*error));
  return entries;
}

// The index follows the prefix directly, so prefix "p" and index 3 give the key "p3" in
// parse_transfer_receipts.
std::string transfer_receipt_line(std::string_view prefix, size_t index, std::string_view identity) {
  return fmt::format("{}{}\t{}\n", prefix, index, identity);
}

std::unordered_map<std::string, std::string> parse_transfer_receipts(std::string_view text) {
  std::unordered_map<std::string, std::string> out;
  for (std::string_view line : text_lines(text)) {
    size_t tab = line.find('\t');
    // Lines without exactly one tab are skipped, not reported. When a key repeats, the later line
    // wins.
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) continue;
    out.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return out;
}

}  // namespace zs
