/*
 * Works out folder names and paths for the folder commands: which folder is the shoot, what to
 * call its selected and originals folders, where an old path lies after a rename, and which files
 * a delete takes. Names are trimmed and lower-cased before they are compared with the workflow
 * suffixes, and paths are compared through path_key. For a rename, folder_rename_rules splits the
 * planned folders into components and sorts them deepest first; normalize_rename_path relies on
 * that order, since it applies the first rule that matches. Expanding a delete also replaces the
 * shared map of file identities, under its own lock.
 */
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "zs/app/app_state.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/originals_move.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

// The characters of UTF-8 text (an ill-formed subpart stands alone).
std::vector<std::string_view> utf8_chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const size_t n = text::utf8_decode(s, i, &c);
    // The pieces are views into the given text, so that text must outlive the result. The
    // suggestion code also uses their addresses to find a byte offset.
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// False for "/" and also for a bare name such as "Trip", whose parent_path() is empty. Callers ask
// this before they step up a level.
bool has_parent(const fs::path& p) { return p.has_relative_path() && !p.parent_path().empty(); }

// The folder without trailing separators ("/" stays "/").
fs::path without_trailing_separators(const fs::path& p) {
  // filename() is empty for a path that ends in a separator, so the name tests that follow need
  // "/p/Trip//" turned into "/p/Trip".
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

}  // namespace

// Steps up one level at most. With the suffix "Originals", "/p/Trip/Trip Originals" gives
// "/p/Trip", and "/p/Trip" stays as it is.
std::string find_shoot_folder(const fs::path& given, const WorkflowSuffixes& suffixes) {
  fs::path folder = without_trailing_separators(given);
  if (!has_parent(folder)) return path_to_string_lossy(folder);
  std::string n = unicode_lower(trim_unicode_space(path_to_string_lossy(folder.filename())));
  std::vector<std::string> w;
  for (const std::string* e : {&suffixes.originals, &suffixes.selected, &suffixes.export_, &suffixes.social}) {
    std::string t = unicode_lower(trim_unicode_space(*e));
    // A blank suffix is left out; it is no name that a folder could be recognised by.
    if (!t.empty()) w.push_back(std::move(t));
  }
  // These names count whatever suffixes are set, but just as the whole name: "raw" belongs to a
  // shoot, while "Trip raw" does so only if "raw" is also a set suffix.
  static const char* const kFixed[] = {"originals", "original", "selected", "export", "social", "raw"};
  bool belongs = std::find(w.begin(), w.end(), n) != w.end() ||
                 std::any_of(std::begin(kFixed), std::end(kFixed), [&](const char* f) { return n == f; });
  for (const auto& e : w) {
    std::string ending = " " + e;
    if (!belongs && n.size() > ending.size() && n.ends_with(ending)) belongs = true;
  }
  return path_to_string_lossy(belongs ? folder.parent_path() : folder);
}

// Finds the shoot's name and base folder first, then builds both suggestions from them. For
// "/p/Trip/Trip Originals" with the suffixes "Originals" and "Selected", the shoot is "Trip", the
// base is "/p/Trip" and the selected path is "/p/Trip/Trip Selected".
CopyDestinationSuggestion suggest_copy_destination_for(const fs::path& given, const AppSettings& settings) {
  fs::path folder = without_trailing_separators(given);
  std::string name = folder.has_relative_path() ? path_to_string_lossy(folder.filename()) : std::string();
  if (name.empty()) name = "Shoot";
  std::string originals(trim_unicode_space(settings.workflowSuffixes.originals));
  std::string selected(trim_unicode_space(settings.workflowSuffixes.selected));

  bool is_originals = false;
  std::string shoot = name;
  if (!originals.empty() && has_parent(folder)) {
    // Lower-case character by character from the end so the cut lands on a
    // character boundary of the name.
    std::string ending = " " + originals;
    // Lowered one character at a time, just like the tail below, so the two can be compared byte
    // for byte.
    std::string target;
    for (auto ch : utf8_chars(ending)) target += unicode_lower(ch);
    auto chars = utf8_chars(name);
    std::string tail;
    size_t i = chars.size();
    // Lower-casing can change a character's byte length, so the loop measures the lowered tail and
    // not the name. For "Trip Originals" the target " originals" has 10 bytes; the loop stops at
    // character 4 and the cut leaves "Trip". A tail that overshoots the target simply fails the
    // comparison.
    while (i > 0 && tail.size() < target.size()) {
      --i;
      tail = unicode_lower(chars[i]) + tail;
    }
    if (tail == target) {
      is_originals = true;
      // The characters are views into name, so the difference of the two addresses is the byte
      // offset of the cut.
      size_t cut = static_cast<size_t>(chars[i].data() - name.data());
      std::string before(trim_unicode_space(std::string_view(name).substr(0, cut)));
      // If nothing but blanks stands before the ending, the whole name is kept, so the shoot is
      // not left nameless.
      shoot = before.empty() ? name : before;
    }
  }
  fs::path base = is_originals ? folder.parent_path() : folder;

  CopyDestinationSuggestion s;
  s.shootFolderName = shoot;
  s.sourceFolder = path_to_string_lossy(given);
  s.suggestedSelectedName = shoot + " " + selected;
  s.suggestedSelectedPath = path_to_string_lossy(base / s.suggestedSelectedName);
  s.suggestedOriginalsName = shoot + " " + originals;
  s.suggestedOriginalsPath = path_to_string_lossy(base / s.suggestedOriginalsName);
  std::string key = path_key(folder);
  bool declined = std::any_of(settings.originalsDeclinedFolders.begin(), settings.originalsDeclinedFolders.end(),
                              [&](const std::string& d) { return path_key(fs::path(d)) == key; });
  s.canOfferOriginalsMove = !is_originals && settings.suggestFolderStructure && !declined && !is_protected_folder(folder);
  s.exportName = settings.workflowSuffixes.export_;
  s.socialName = settings.workflowSuffixes.social;
  return s;
}

// Adds the sidecars of each photo, removes repeats and returns the paths in sorted order. It also
// records each file's identity in delete_targets, replacing what an earlier call left there.
std::vector<std::string> expand_delete_targets(AppState& state, const std::vector<uint64_t>& ids) {
  std::vector<fs::path> all;
  for (const auto& path : paths_for_ids(*state.file_ids, ids)) {
    auto group = collect_sidecars(path);
    all.insert(all.end(), group.begin(), group.end());
  }
  // Two ids of one group can bring in the same files twice. Sorting puts equal paths side by side,
  // which the comparison with just the last key needs.
  std::stable_sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  std::vector<fs::path> list;
  std::string last_key;
  for (auto& p : all) {
    std::string key = path_key(p);
    if (!list.empty() && key == last_key) continue;
    last_key = std::move(key);
    list.push_back(std::move(p));
  }
  state.delete_targets->with([&](std::unordered_map<std::string, VolumeFileId>& map) {
    map.clear();
    for (const auto& p : list) {
      auto id = file_volume_id(p);
      // A file with no usable identity gets no map entry, but its path is still returned.
      if (!id || (id->volume_serial == 0 && id->file_index == 0)) continue;
      std::error_code ec;
      fs::path canonical = fs::canonical(p, ec);
      // The key is the resolved path, with links followed; if it can't be resolved, the path as
      // collected serves instead.
      fs::path keyed = ec ? p : strip_verbatim_prefix(canonical);
      map[path_key(keyed)] = *id;
    }
  });

  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p.native());
  return out;
}

std::vector<std::string> path_components_text(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& c : path) out.push_back(path_to_string_lossy(c));
  return out;
}

std::vector<RenamedFolder> folder_rename_rules(const FolderRenamePlan& plan) {
  std::vector<RenamedFolder> rules;
  for (const auto& item : plan.items)
    rules.push_back({path_components_text(fs::path(item.currentPath)), fs::path(item.newPath)});
  // Deeper folders must be tried first. With "/p/Trip" to "/p/Rome" and "/p/Trip/Trip Originals"
  // to "/p/Rome/Rome Originals", trying the parent first would turn the subfolder into
  // "/p/Rome/Trip Originals".
  std::stable_sort(rules.begin(), rules.end(), [](const RenamedFolder& a, const RenamedFolder& b) {
    return a.components.size() > b.components.size();
  });
  return rules;
}

// Compares whole components, so a rule for "/p/Trip" covers "/p/Trip/a.jpg" but not
// "/p/Trip2/a.jpg". The components past the match are put behind the new path, and later rules are
// not tried.
std::string normalize_rename_path(const fs::path& path, const std::vector<RenamedFolder>& renamed) {
  std::vector<std::string> parts = path_components_text(path);
  for (const auto& r : renamed) {
    // Also keeps std::equal from reading past the end of parts.
    if (r.components.size() > parts.size()) continue;
    if (!std::equal(r.components.begin(), r.components.end(), parts.begin())) continue;
    fs::path out = r.new_path;
    for (size_t i = r.components.size(); i < parts.size(); ++i) out /= parts[i];
    return path_to_string_lossy(out);
  }
  return path_to_string_lossy(path);
}

}  // namespace zs
