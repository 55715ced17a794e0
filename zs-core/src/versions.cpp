/*
 * Finds other versions of a photo in two ways: through links recorded in the link log, and through
 * matching names in the surrounding workflow folders. find_related_versions lists linked files
 * first, then name matches as candidates labelled with a token made from both identities.
 * record_version_decision takes that token back and either records a link or adds it to an ignore
 * list that later searches read. Links join file identities, not paths, so a stored path counts as
 * current only while the file there still has the same identity.
 */
#include "zs/core/versions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "zs/core/identity.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

namespace zs {
namespace {

constexpr std::string_view kWorkflowFolders[] = {"Originals", "Selected", "Edited", "Exports", "Social", "Prints"};
constexpr std::string_view kVersionWords[] = {"edited", "edit", "social", "print", "web", "small", "retouched", "export"};

bool is_separator_char(char c) { return c == ' ' || c == '-' || c == '_'; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

struct FamilyMember {
  std::string identity;
  LinkedVersion version;
};

// Depth-first walk from `start` over links in both directions.
std::vector<FamilyMember> walk_family(const LinkIndex& index, std::string_view start) {
  std::vector<FamilyMember> out;
  // Starting with the first identity keeps it out of the result and lets cycles end. The walk
  // holds views, so index and start must outlive it.
  std::unordered_set<std::string_view> seen{start};
  std::vector<std::string_view> stack{start};
  while (!stack.empty()) {
    const std::string_view id = stack.back();
    stack.pop_back();
    for (std::string_view next : index.links(id)) {
      if (!seen.insert(next).second) continue;
      // Pushed before the location test, so an identity without a known place still leads to the
      // ones linked behind it.
      stack.push_back(next);
      const LinkLocation* loc = index.location(next);
      if (!loc) continue;
      auto now = file_identity_key(fs::path(loc->path));
      // The last field is false when the path no longer yields an identity or now holds a
      // different file.
      out.push_back(FamilyMember{std::string(next),
                                 LinkedVersion{std::string(loc->path), std::string(loc->label), now && *now == next}});
    }
  }
  return out;
}

// A file that is missing or not valid UTF-8 reads as empty, so no pair is ignored.
std::string read_ignored(const fs::path& folder) {
  std::ifstream in(folder / kIgnoredVersionsFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (bytes_to_string_lossy(text) != text) return {};  // not valid UTF-8
  return text;
}

bool is_ignored(std::string_view ignored, std::string_view token) {
  size_t pos = 0;
  while (pos < ignored.size()) {
    size_t end = ignored.find('\n', pos);
    std::string_view line = ignored.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == token) return true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

// The folder itself, not a link, whose own metadata reads.
bool is_plain_folder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

}  // namespace

// Lowercases the stem and removes at most one version word with the separators before it. "IMG_1 -
// Edited" becomes "img_1", while "img_1-edited-web" only becomes "img_1-edited".
std::string strip_version_words(std::string_view stem) {
  std::string text = unicode_lower(bytes_to_string_lossy(stem));
  for (std::string_view word : kVersionWords) {
    // The stem must be longer than the word, so a file named just "edited" keeps its name. The
    // separator test below likewise keeps "cobweb" whole.
    if (text.size() <= word.size() || !std::string_view(text).ends_with(word)) continue;
    if (!is_separator_char(text[text.size() - word.size() - 1])) continue;
    text.resize(text.size() - word.size());
    while (!text.empty() && is_separator_char(text.back())) text.pop_back();
    return text;
  }
  return text;
}

std::string version_pair_token(std::string_view a, std::string_view b) {
  // Sorting makes the token the same whichever photo was opened: "b" and "a" also give "a:b".
  if (b < a) std::swap(a, b);
  std::string out;
  out.reserve(a.size() + b.size() + 1);
  out.append(a).append(":").append(b);
  return out;
}

std::vector<LinkedVersion> collect_link_family(const LinkIndex& index, std::string_view identity) {
  std::vector<LinkedVersion> out;
  for (auto& m : walk_family(index, identity)) out.push_back(std::move(m.version));
  return out;
}

std::vector<LinkedVersion> find_related_versions(const fs::path& photo) {
  auto id = file_identity_key(photo);
  if (!id) return {};
  LinkIndex index = load_link_log();
  auto family = walk_family(index, *id);
  std::vector<LinkedVersion> result;
  std::unordered_set<std::string> known{*id};
  for (auto& m : family) {
    // Only current links are marked as known, so a linked file whose stored path is outdated can
    // still turn up as a candidate where it is now.
    if (m.version.current) known.insert(m.identity);
    result.push_back(std::move(m.version));
  }
  auto log_folder = link_log_folder();
  const fs::path folder = photo.parent_path();
  const fs::path stem = photo.filename().stem();
  if (folder.empty() || stem.empty() || !log_folder) return result;
  const std::string key = strip_version_words(stem.native());

  fs::path root = folder;
  const std::string folder_name = folder.filename().native();
  for (std::string_view w : kWorkflowFolders)
    if (ascii_iequal(folder_name, w)) {
      fs::path parent = folder.parent_path();
      // A photo in /shoot/edited is searched from /shoot, which covers the sibling folders; in
      // another folder the search starts where the photo is.
      if (!parent.empty() && parent != folder) root = parent;
      break;
    }
  const std::string ignored = read_ignored(*log_folder);

  std::vector<fs::path> dirs{root};
  for (std::string_view w : kWorkflowFolders) dirs.push_back(root / w);
  std::set<std::string> visited;
  for (const fs::path& dir : dirs) {
    if (!visited.insert(dir.lexically_normal().native()).second) continue;
    if (!is_plain_folder(dir)) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path name = it->path().filename();
      const fs::path entry_stem = name.stem();
      // Comparing names first means an identity is looked up only for files whose stripped stem
      // matches.
      if (entry_stem.empty() || strip_version_words(entry_stem.native()) != key) continue;
      if (!is_photo_file(name)) continue;
      std::error_code ec2;
      auto st = it->symlink_status(ec2);
      if (ec2 || fs::is_directory(st) || fs::is_symlink(st)) continue;
      auto other = file_identity_key(it->path());
      // Skips the photo itself, current linked versions and a second path to a file already
      // listed.
      if (!other || !known.insert(*other).second) continue;
      std::string token = version_pair_token(*id, *other);
      if (is_ignored(ignored, token)) continue;
      result.push_back(LinkedVersion{it->path().native(), "Candidate:" + token, true});
    }
  }
  return result;
}

bool record_version_decision(const fs::path& photo, const fs::path& other, std::string_view token, bool accept) {
  auto a = file_identity_key(photo);
  auto b = file_identity_key(other);
  auto folder = link_log_folder();
  if (!a || !b || !folder) return false;
  if (*a == *b) return false;
  // The token must match the identities the files have now, so a decision is refused if either
  // file was replaced since the suggestion.
  if (version_pair_token(*a, *b) != token) return false;
  if (accept) {
    record_file_link(photo, other, "Confirmed");
    // Success is judged by reading the log back and finding the second identity among the first
    // one's links.
    LinkIndex index = load_link_log();
    for (std::string_view l : index.links(*a))
      if (l == *b) return true;
    return false;
  }
  const fs::path file = *folder / kIgnoredVersionsFileName;
  // O_APPEND puts each write at the current end of the file, so earlier decisions stay in place.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string line(token);
  line.push_back('\n');
  ssize_t w = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A short write counts as failure, although part of the line may already be in the file.
  return w == static_cast<ssize_t>(line.size());
}

// References unknown to the index are left out of the result; a known one with no current file
// maps to an empty list.
std::map<std::string, std::vector<std::string>> local_files_for_gallery_assets(const std::vector<std::string>& assets) {
  std::map<std::string, std::vector<std::string>> out;
  LinkIndex index = load_link_log();
  if (index.gallery_assets().empty()) return out;
  for (const std::string& ref : assets) {
    auto g = index.gallery_asset(ref);
    if (!g) continue;
    const std::string_view id = *g;
    std::vector<std::string> paths;
    // The family walk leaves out its starting identity, so the asset's own file is added here,
    // ahead of its versions.
    if (const LinkLocation* loc = index.location(id)) {
      auto now = file_identity_key(fs::path(loc->path));
      if (now && *now == id) paths.push_back(std::string(loc->path));
    }
    for (const auto& v : collect_link_family(index, id))
      if (v.current) paths.push_back(v.path);
    out.insert_or_assign(ref, std::move(paths));
  }
  return out;
}

}  // namespace zs
