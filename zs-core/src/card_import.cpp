/*
 * Copies the photos of a card, with their sidecars, into the destination's Originals folder. The
 * scan groups files by their path without extension, and the names of all groups are checked
 * before the first copy. A group whose files already lie in Originals under one common name is
 * skipped; any other goes to the first name at which no member meets different content. A size
 * index of the photos in Originals makes that lookup quick and grows with each photo copied.
 * Errors and stops end the run with a text, and since finished copies stay, a repeated import
 * skips them.
 */
#include "zs/core/card_import.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "zs/win32/text.hpp"
#include "zs/core/copying.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/sequences.hpp"
#include "zs/win32/io_error.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

using Failure = std::unexpected<std::string>;

constexpr const char kStopped[] = "Stopped. Completed files retained. Repeat import to resume.";
constexpr const char kInvalidData[] = "invalid data";
constexpr uint32_t kMaxAttempt = 9999;

// Callers pass errno at once, before another call can change it.
Failure os_failure(int err) { return Failure(os_error(err).to_string()); }

std::string display(const fs::path& p) { return path_to_string_lossy(p); }

// Reports each percent once, rising.
class PercentReport {
 public:
  // Keeps a reference, so the progress object has to outlive the report.
  explicit PercentReport(const ImportProgress& progress) : progress_(progress) {}
  void raise(uint64_t value) {
    // `reported_` lets the first 0 through although `last_` is already 0. With 300 groups the
    // values run 0, 0, 0, 1, and the repeats are dropped here.
    if (value <= last_ && reported_) return;
    last_ = value;
    reported_ = true;
    if (progress_.report) progress_.report(value);
  }

 private:
  const ImportProgress& progress_;
  uint64_t last_ = 0;
  bool reported_ = false;
};

// True when `inner` equals `outer` or lies inside it, component by component.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps /card2 from counting as inside /card, as a comparison of text
  // would.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::expected<fs::path, std::string> canonical_of(const fs::path& p) {
  // Resolves links and needs the path to exist. The buffer is allocated by realpath and has to go
  // back through free.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return os_failure(errno);
  fs::path out(r);
  std::free(r);
  return out;
}

bool is_sidecar_name(const fs::path& p) {
  std::string ext = p.extension().native();
  // The four characters include the dot. Only ASCII capitals are folded, so ".XMP" matches.
  if (ext.size() != 4) return false;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return lower == ".xmp" || lower == ".acr";
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Lists `folder` one level, calling `each(path, lstat)` per entry after a stop check.
template <class F>
std::expected<void, std::string> for_each_entry(const fs::path& folder, const ImportProgress& progress,
                                                F&& each) {
  // The folder stays open while `each` runs, so a recursive scan holds one open folder per level.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return os_failure(errno);
  while (true) {
    if (auto st = check_import_stop(progress); !st) return st;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so
    // whatever earlier calls left in it has to be cleared.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return os_failure(errno);
      return {};
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = folder / name;
    struct stat st {};
    // lstat shows a link as a link, which lets the callers leave links out.
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno);
    if (auto r = each(path, st); !r) return r;
  }
}

enum class Target { missing, identical, conflict };

// What lies at `target`: nothing, the same content as `source`, or something else.
std::expected<Target, std::string> probe_target(const fs::path& source, const fs::path& target) {
  struct stat st {};
  // A dangling link counts as something in the way, since lstat looks at the link itself. Only
  // ENOENT means that the name is free.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Target::missing;
    return os_failure(errno);
  }
  if (!S_ISREG(st.st_mode)) return Target::conflict;
  auto same = files_identical(source, target);
  if (!same) return Failure(same.error().to_string());
  return *same ? Target::identical : Target::conflict;
}

// `tails` runs parallel to `members`. For the stem IMG_1 the file IMG_1.xmp has the tail ".xmp",
// and a target name is a new stem plus the tail, which keeps a photo and its sidecars together.
struct Group {
  std::vector<fs::path> members;  // sorted
  fs::path first_photo;
  std::string stem;
  std::vector<std::string> tails;  // per member: its name after the stem
};

// Members sorted, names checked; none for a group without a photo.
std::expected<std::optional<Group>, std::string> prepare_group(const fs::path& key,
                                                               std::vector<fs::path> members) {
  // Folder order is arbitrary; sorting makes the choice of the first photo the same on every run.
  std::sort(members.begin(), members.end());
  auto photo = std::find_if(members.begin(), members.end(), [](const fs::path& m) { return is_photo_file(m); });
  if (photo == members.end()) return std::optional<Group>();
  Group g;
  g.first_photo = *photo;
  g.stem = key.filename().native();
  if (!text::is_valid_utf8(g.stem)) return Failure(kInvalidData);
  for (const auto& m : members) {
    const std::string name = m.filename().native();
    // The tail is cut at the stem's length, which is right only if the name begins with the stem.
    if (!text::is_valid_utf8(name) || !name.starts_with(g.stem)) return Failure(kInvalidData);
    g.tails.push_back(name.substr(g.stem.size()));
  }
  g.members = std::move(members);
  return std::optional<Group>(std::move(g));
}

using SizeIndex = std::map<uint64_t, std::vector<fs::path>>;

// Finds an earlier import under any name. A photo of equal size and extension suggests a stem, and
// every member has to lie beside it under that stem with equal content. If IMG_1 was stored as
// "IMG_1 (1)", its sidecar is looked for as "IMG_1 (1).xmp".
std::expected<bool, std::string> group_already_present(const Group& g, const fs::path& originals,
                                                       const SizeIndex& index,
                                                       const ImportProgress& progress) {
  struct stat st {};
  if (::stat(g.first_photo.c_str(), &st) != 0) return os_failure(errno);
  auto it = index.find(static_cast<uint64_t>(st.st_size));
  if (it == index.end()) return false;
  const std::string photo_ext = g.first_photo.extension().native();
  for (const auto& candidate : it->second) {
    if (auto s = check_import_stop(progress); !s) return std::unexpected(s.error());
    if (candidate.extension().native() != photo_ext) continue;
    const std::string cand_stem = candidate.stem().native();
    if (!text::is_valid_utf8(cand_stem)) continue;
    bool all = true;
    for (size_t m = 0; m < g.members.size() && all; ++m) {
      fs::path expected = originals / (cand_stem + g.tails[m]);
      struct stat es {};
      // A missing member rules out this candidate only; the next one of the same size is still
      // tried.
      if (::lstat(expected.c_str(), &es) != 0 || !S_ISREG(es.st_mode)) {
        all = false;
        break;
      }
      auto same = files_identical(g.members[m], expected);
      // A failed comparison ends the import, since taking it for a difference could store a second
      // copy.
      if (!same) return Failure(same.error().to_string());
      all = *same;
    }
    if (all) return true;
  }
  return false;
}

// `copied` and `identical` count files, `without_date` counts groups.
struct Counters {
  uint32_t copied = 0;
  uint64_t identical = 0;
  uint32_t without_date = 0;
};

std::expected<void, std::string> import_group(const Group& g, const std::string& base, const fs::path& originals,
                                              SizeIndex& index, Counters& counts) {
  std::vector<std::pair<const fs::path*, fs::path>> plan;
  uint64_t identical = 0;
  bool placed = false;
  // Tries the plain name, then "name (1)" up to "name (9999)". All members share one number: if
  // only the photo conflicts, its sidecar moves to the new name as well. Nothing is copied until a
  // name suits the whole group.
  for (uint32_t n = 0; n <= kMaxAttempt && !placed; ++n) {
    const std::string name = n == 0 ? base : fmt::format("{} ({})", base, n);
    // What was planned for a rejected name must not carry over to the next one.
    plan.clear();
    identical = 0;
    placed = true;
    for (size_t m = 0; m < g.members.size(); ++m) {
      fs::path target = originals / (name + g.tails[m]);
      auto found = probe_target(g.members[m], target);
      if (!found) return std::unexpected(found.error());
      if (*found == Target::missing) {
        plan.emplace_back(&g.members[m], std::move(target));
      } else if (*found == Target::identical) {
        // Such a member stays where it is, so a group that was copied only in part is completed
        // under the same name.
        ++identical;
      } else {
        placed = false;
        break;
      }
    }
  }
  if (!placed) return Failure("Too many conflicts: " + display(g.first_photo));

  for (const auto& [source, target] : plan) {
    seams::named_hit("import_copy", source->filename().native());
    if (auto r = copy_file_verified(*source, target); !r)
      return Failure(import_copy_error(*source, counts.copied, r.error().to_string()));
    if (is_photo_file(*source)) {
      record_file_link(*source, target, "Copy");
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) return os_failure(errno);
      // Lets a later group with the same photo be recognised within this run. Sidecars are left
      // out because the lookup starts from a photo.
      index[static_cast<uint64_t>(st.st_size)].push_back(target);
    }
    ++counts.copied;
  }
  counts.identical += identical;
  return {};
}

std::expected<std::string, std::string> run_import(const fs::path& source_in, const fs::path& destination_in,
                                                   bool organized, const ImportProgress& progress,
                                                   const CaptureTimeReader& read_capture) {
  PercentReport percent(progress);
  percent.raise(0);
  // Both paths are resolved first, so a link cannot hide that one folder lies inside the other.
  fs::path source = ZS_TRY(canonical_of(source_in));
  fs::path destination = ZS_TRY(canonical_of(destination_in));
  const fs::path originals = destination / "Originals";
  // A destination equal to or inside the source would put the copies among the files being
  // scanned. A source elsewhere in the destination is allowed; only Originals and what lies in it
  // are refused.
  if (is_within(destination, source) || is_within(source, originals))
    return Failure("Choose a destination outside the source.");

  if (::mkdir(originals.c_str(), 0777) != 0 && errno != EEXIST)
    return Failure(fmt::format("Could not create {}: {}", display(originals), os_error(errno).to_string()));
  struct stat ost {};
  // mkdir also reports EEXIST for a file or a link of that name, and lstat without following is
  // what turns those away.
  if (::lstat(originals.c_str(), &ost) != 0) return os_failure(errno);
  if (!S_ISDIR(ost.st_mode)) return Failure("Originals must be a regular directory.");
  // The temporary copies a killed import left there (every copy goes into Originals).
  remove_stale_temp_copies(originals);

  CardGroups scanned;
  ZS_TRY_VOID(scan_card_folder(source, scanned, progress));
  // Every name is checked before anything is copied; none: a group of sidecars only.
  std::vector<std::optional<Group>> groups;
  for (auto& [key, members] : scanned) groups.push_back(ZS_TRY(prepare_group(key, std::move(members))));

  SizeIndex index;
  // Only the top level of Originals is indexed, which is where every copy goes.
  ZS_TRY_VOID(for_each_entry(originals, progress, [&](const fs::path& p, const struct stat& st)
                                 -> std::expected<void, std::string> {
    if (S_ISREG(st.st_mode) && is_photo_file(p)) index[static_cast<uint64_t>(st.st_size)].push_back(p);
    return {};
  }));

  Counters counts;
  const uint64_t total = groups.size();
  for (uint64_t i = 0; i < total; ++i) {
    // With three groups this gives 0, 33 and 66; 100 is left for the end. The division is reached
    // only when there is at least one group.
    percent.raise(i * 100 / total);
    // Stops are taken between groups, so a group whose copying has begun is not cut short by one.
    ZS_TRY_VOID(check_import_stop(progress));
    if (!groups[i]) continue;
    const Group& g = *groups[i];
    // Asked before a name is made, so a group already present needs no capture time and is not
    // counted as undated.
    if (ZS_TRY(group_already_present(g, originals, index, progress))) {
      counts.identical += g.members.size();
      continue;
    }
    std::string base = g.stem;
    if (organized) {
      auto stamp = keep_digit_stamp(first_capture_stamp(g.members, read_capture));
      // no_date_group_name also raises the count, so it may run only when there is no stamp. IMG_1
      // then becomes NO_DATE_IMG_1.
      base = (stamp ? *stamp : no_date_group_name(counts.without_date)) + "_" + g.stem;
    }
    ZS_TRY_VOID(import_group(g, base, originals, index, counts));
  }
  // A stop that arrives after the last group holds back the 100, but the summary is still
  // returned.
  if (!(progress.stop_requested && progress.stop_requested())) percent.raise(100);
  return fmt::format("{} copied \u00b7 {} identical files skipped \u00b7 {} groups without capture time",
                     counts.copied, counts.identical, counts.without_date);
}

}  // namespace

std::expected<void, std::string> check_import_stop(const ImportProgress& progress) {
  // Without a callback the import cannot be stopped.
  if (progress.stop_requested && progress.stop_requested()) return Failure(kStopped);
  return {};
}

std::expected<void, std::string> scan_card_folder(const fs::path& folder, CardGroups& groups,
                                                  const ImportProgress& progress) {
  return for_each_entry(folder, progress, [&](const fs::path& path, const struct stat& st)
                            -> std::expected<void, std::string> {
    // Links are left out, so the scan cannot leave the card or run in a circle through one.
    if (S_ISLNK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) {
      // Hidden folders are skipped whole; hidden files are still looked at.
      if (path.filename().native().starts_with('.')) return {};
      return scan_card_folder(path, groups, progress);
    }
    if (!S_ISREG(st.st_mode)) return {};
    if (is_photo_file(path)) {
      // The key keeps the folder, so equal names in two folders form two groups.
      groups[fs::path(path).replace_extension()].push_back(path);
    } else if (is_sidecar_name(path)) {
      fs::path key = fs::path(path).replace_extension();
      // A sidecar may carry the photo's full name. Where .cr2 is a photo extension, IMG_1.cr2.xmp
      // first gives IMG_1.cr2 and then IMG_1, the same key as for IMG_1.xmp.
      if (is_photo_file(key)) key.replace_extension();
      groups[key].push_back(path);
    }
    return {};
  });
}

// Takes the first photo in order that has a capture time, so all members get one stamp. Without a
// reader there is none.
std::optional<std::string> first_capture_stamp(const std::vector<fs::path>& sorted_members,
                                               const CaptureTimeReader& read_capture) {
  for (const auto& m : sorted_members) {
    if (!is_photo_file(m)) continue;
    std::optional<int64_t> ms = read_capture ? read_capture(m) : std::nullopt;
    if (!ms) continue;
    int64_t millis = *ms % 1000;
    // The remainder of a time before 1970 is negative: -1 ms gives -1, which becomes 999.
    if (millis < 0) millis += 1000;
    return fmt::format("{}_{:03}", format_capture_stamp(*ms).compact, millis);
  }
  return std::nullopt;
}

// The stamp goes into a file name, so one character other than a digit or an underscore discards
// all of it.
std::optional<std::string> keep_digit_stamp(const std::optional<std::string>& stamp) {
  if (!stamp || stamp->empty()) return std::nullopt;
  for (char c : *stamp)
    if (!(c >= '0' && c <= '9') && c != '_') return std::nullopt;
  return stamp;
}

// Call it once per undated group, since each call adds one to the count shown in the summary.
std::string no_date_group_name(uint32_t& groups_without_date) {
  ++groups_without_date;
  return "NO_DATE";
}

// `copied` is the number of files finished before the failure, so the text also tells how far the
// import came.
std::string import_copy_error(const fs::path& source, uint32_t copied, const std::string& error) {
  return fmt::format("{} copied. {}: {}", copied, display(source), error);
}

std::expected<std::string, std::string> import_card_into_originals(const fs::path& source,
                                                                   const fs::path& destination, bool organized,
                                                                   const ImportProgress& progress,
                                                                   const CaptureTimeReader& read_capture) {
  return run_import(source, destination, organized, progress, read_capture);
}

}  // namespace zs
