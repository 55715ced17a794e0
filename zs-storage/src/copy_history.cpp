/*
 * Remembers which photo was copied into which folder, so that copies can be shown and undone.
 * `update_copy_history` is the path to disk: it locks, rereads the file, applies the caller's
 * change and saves. The functions that record, remove, forget, remap or rebase alter only the
 * history passed in, so they need such a caller to persist their work. Matching goes by path keys,
 * with destination folders resolved both when recorded and when looked up. `verify_tracked_copy`
 * compares a record with the disk before a copy may be removed.
 */
#include "zs/storage/copy_history.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "path_components.hpp"
#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/log.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace json {
template <> struct Record<CopyRecord> {
  using R = CopyRecord;
  static constexpr std::string_view name = "CopyRecord";
  static constexpr bool array_form = false;
  // Nanoseconds and the identity pair are optional because `record_copy` cannot always obtain
  // them.
  static constexpr auto fields = std::tuple{
      req("sourcePath", &R::sourcePath),         req("sourceKey", &R::sourceKey),
      req("destDir", &R::destDir),               req("destDirKey", &R::destDirKey),
      req("targetPath", &R::targetPath),         req("targetSize", &R::targetSize),
      req("targetMtimeSec", &R::targetMtimeSec), opt("targetMtimeNsec", &R::targetMtimeNsec),
      opt("targetVolId", &R::targetVolId),       opt("targetFileIdx", &R::targetFileIdx),
      dflt("aliases", &R::aliases)};
};
template <> struct Record<CopyHistory> {
  static constexpr std::string_view name = "CopyHistory";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{req("records", &CopyHistory::records)};
};
}  // namespace json

namespace {

using Json = nlohmann::ordered_json;

Json opt_num(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

struct Times {
  int64_t seconds = 0;
  std::optional<uint32_t> nanos;  // none before 1970
};
Times split_mtime(const struct stat& st) {
  // A time before 1970 becomes second 0 without nanoseconds, both when recorded and when verified,
  // so the two still compare equal.
  if (st.st_mtim.tv_sec < 0) return {};
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// The identity reads of this store, behind the "file_volume_id" fault point.
IoResult<VolumeFileId> identity_of(const fs::path& p) {
  if (int err = seams::fault("file_volume_id")) return std::unexpected(os_error(err));
  return file_volume_id(p);
}

// `failed` separates a read error from an identity that was read; callers may dereference the
// result only when it is false.
std::optional<VolumeFileId> read_identity(const fs::path& p, bool* failed) {
  auto id = identity_of(p);
  *failed = !id.has_value();
  if (!id) return std::nullopt;
  return *id;
}

// An identity of two zeros counts as unknown: it is not recorded, and comparisons with it are
// skipped.
bool all_zero(const VolumeFileId& id) { return id.volume_serial == 0 && id.file_index == 0; }

std::string key_of_text(const std::string& display) { return path_key(fs::path(display)); }

// A record answers for its own source and for its aliases, but only within its destination folder.
bool matches(const CopyRecord& r, const std::string& source_key, const std::string& dir_key) {
  if (r.destDirKey != dir_key) return false;
  if (r.sourceKey == source_key) return true;
  return std::find(r.aliases.begin(), r.aliases.end(), source_key) != r.aliases.end();
}

}  // namespace

std::string copy_history_to_file_text(const CopyHistory& history) {
  Json records = Json::array();
  for (const auto& r : history.records) {
    // The ordered JSON type keeps insertion order, so these assignments fix the order of the keys
    // in the file.
    Json j = Json::object();
    j["sourcePath"] = r.sourcePath;
    j["sourceKey"] = r.sourceKey;
    j["destDir"] = r.destDir;
    j["destDirKey"] = r.destDirKey;
    j["targetPath"] = r.targetPath;
    j["targetSize"] = r.targetSize;
    j["targetMtimeSec"] = r.targetMtimeSec;
    // An absent number is written as null; the key itself stays in the file.
    j["targetMtimeNsec"] = r.targetMtimeNsec ? Json(*r.targetMtimeNsec) : Json(nullptr);
    j["targetVolId"] = opt_num(r.targetVolId);
    j["targetFileIdx"] = opt_num(r.targetFileIdx);
    j["aliases"] = r.aliases;
    records.push_back(std::move(j));
  }
  Json doc = Json::object();
  doc["records"] = std::move(records);
  // Texts come from path_to_string_lossy and path keys, so they are valid UTF-8.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CopyHistory> copy_history_from_file_text(std::string_view text) {
  auto h = json::decode_strict<CopyHistory>(text);
  if (!h) return std::nullopt;
  // An identity is both numbers or none.
  for (const auto& r : h->records)
    if (r.targetVolId.has_value() != r.targetFileIdx.has_value()) return std::nullopt;
  return std::move(*h);
}

CopyHistory load_copy_history(const fs::path& data_root, std::string* problem) {
  fs::path path = copy_history_path(data_root);
  auto text = read_file_bytes(path);
  // A missing file is the normal first start: an empty history, with no warning and no problem
  // text.
  if (!text && is_not_found(text.error())) return {};
  std::optional<CopyHistory> h;
  // A file that was read but does not parse leaves `h` empty and so joins the unreadable case
  // below; `text` still tells the two apart for the message.
  if (text) h = copy_history_from_file_text(*text);
  if (h) return std::move(*h);
  // Kept aside now, so no later save can write over what the file held.
  auto aside = keep_invalid_file_aside(path, [](std::string_view t) { return copy_history_from_file_text(t).has_value(); });
  std::string said = fmt::format(
      "The copy history {} could not be read ({}); it starts empty, so photos copied before are not shown as "
      "copied. {}",
      path_to_string_lossy(path), text ? std::string("not a copy history") : text.error().to_string(),
      aside ? fmt::format("The file was kept as {}.", path_to_string_lossy(*aside))
            : std::string("The file was left where it is."));
  log_warning(said);
  if (problem) *problem = std::move(said);
  return {};
}

IoResult<void> save_copy_history(const CopyHistory& history, const fs::path& data_root) {
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  std::string text = copy_history_to_file_text(history);
  fs::path target = copy_history_path(data_root);
  // A file that reads as a history stays for the save to replace; one that does not is moved aside
  // first.
  keep_invalid_file_aside(target, [](std::string_view t) { return copy_history_from_file_text(t).has_value(); });
  return save_document(target, "copy-history", text);
}

IoResult<void> update_copy_history(CopyHistory& history, const fs::path& data_root,
                                   const std::function<bool(CopyHistory&)>& change) {
  // Held until the function returns, so reading, changing and saving form one step for everyone
  // who takes this lock.
  auto lock = lock_file_exclusive(data_root / "copy-history.lock");
  if (!lock) {
    // Without the lock the change still reaches the history in memory, but nothing is written and
    // the caller gets the lock's error.
    change(history);
    return std::unexpected(std::move(lock).error());
  }
  fs::path path = copy_history_path(data_root);
  auto text = read_file_bytes(path);
  std::optional<CopyHistory> stored;
  if (!text && is_not_found(text.error())) stored.emplace();
  else if (text) stored = copy_history_from_file_text(*text);
  // The stored records win over those in memory, which keeps what another process has saved. A
  // missing file counts as empty: with three records in memory and no file, a change that adds one
  // leaves one. Memory is the base only when the file cannot be read or parsed.
  CopyHistory next = stored ? std::move(*stored) : history;
  bool changed = change(next);
  // Memory takes the new state before the save, so it holds the change even when the save fails.
  // When `change` returns false it still picks up the stored records.
  history = std::move(next);
  if (!changed) return {};
  return save_copy_history(history, data_root);
}

fs::path resolve_path(const fs::path& path) {
  // `realpath` needs an existing path; otherwise the path comes back as given. The buffer it
  // allocates must be freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  fs::path out(resolved);
  std::free(resolved);
  return strip_verbatim_prefix(out);
}

IoResult<void> record_copy(CopyHistory& history, const fs::path& source, const fs::path& dest_dir, const fs::path& copy,
                           const std::vector<fs::path>& aliases) {
  fs::path dir = resolve_path(dest_dir);
  fs::path target = resolve_path(copy);
  std::string source_key = path_key(source);
  if (source_key == path_key(target)) return {};  // a file is no copy of itself
  struct stat st{};
  // Fails before the history is touched, so an earlier record of this copy survives the error.
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(last_os_error());
  CopyRecord r;
  r.sourcePath = path_to_string_lossy(source);
  r.sourceKey = source_key;
  r.destDir = path_to_string_lossy(dir);
  r.destDirKey = path_key(dir);
  r.targetPath = path_to_string_lossy(target);
  r.targetSize = static_cast<uint64_t>(st.st_size);
  Times t = split_mtime(st);
  r.targetMtimeSec = t.seconds;
  r.targetMtimeNsec = t.nanos;
  // A failed or unknown identity does not stop the recording; verification then relies on size and
  // time, and on comparing the two files as they are now.
  if (auto id = identity_of(target); id && !all_zero(*id)) {
    r.targetVolId = id->volume_serial;
    r.targetFileIdx = id->file_index;
  }
  for (const auto& a : aliases) r.aliases.push_back(path_key(a));
  // Keeps one record per source and destination folder: copying the same photo there again
  // replaces the old entry. Aliases play no part in this test.
  std::erase_if(history.records,
                [&](const CopyRecord& x) { return x.sourceKey == r.sourceKey && x.destDirKey == r.destDirKey; });
  history.records.push_back(std::move(r));
  return {};
}

std::optional<CopyRecord> find_copy_record(const CopyHistory& history, const fs::path& source, const fs::path& dest_dir) {
  std::string source_key = path_key(source), dir_key = path_key(resolve_path(dest_dir));
  for (const auto& r : history.records)
    if (matches(r, source_key, dir_key)) return r;
  return std::nullopt;
}

void remove_copy_record(CopyHistory& history, const fs::path& source, const fs::path& dest_dir) {
  std::string source_key = path_key(source), dir_key = path_key(resolve_path(dest_dir));
  std::erase_if(history.records, [&](const CopyRecord& r) { return matches(r, source_key, dir_key); });
}

// Returns the path that may be removed, or the text of the refusal. The checks run from path, type
// and size to time and then identity, and the first that fails decides.
std::expected<fs::path, std::string> verify_tracked_copy(const CopyRecord& record) {
  auto refuse = [](const char* text) { return std::unexpected(std::string(text)); };
  constexpr const char* kSameFile = "Refusing to undo copy: target and original refer to the same file on disk.";
  fs::path target(record.targetPath), source(record.sourcePath);
  if (key_of_text(record.targetPath) == key_of_text(record.sourcePath))
    return refuse("Refusing to undo copy: target points to the original file.");
  struct stat st{};
  // `lstat` looks at the entry itself, so a symbolic link now standing in the copy's place is
  // refused as not a regular file.
  if (::lstat(target.c_str(), &st) != 0) return refuse("Tracked copy no longer exists in the destination folder.");
  if (!S_ISREG(st.st_mode)) return refuse("Tracked copy is no longer a regular file, so Z will not remove it.");
  if (static_cast<uint64_t>(st.st_size) != record.targetSize)
    return refuse("The copied file was modified externally, so Z will not remove it.");
  Times t = split_mtime(st);
  uint32_t nanos = t.nanos.value_or(0);
  bool time_ok;
  // FAT keeps modification times in steps of two seconds, so a small difference is no sign of a
  // change. With 100 recorded, 98 to 102 pass and 103 is refused.
  if (is_fat_family_volume(target)) {
    // The wider type keeps the subtraction from overflowing, whatever number the history file
    // held.
    __int128 d = static_cast<__int128>(t.seconds) - record.targetMtimeSec;
    time_ok = d >= -2 && d <= 2;
  } else {
    // Elsewhere the seconds must be equal, and the nanoseconds too if the record has them.
    time_ok = t.seconds == record.targetMtimeSec && (!record.targetMtimeNsec || *record.targetMtimeNsec == nanos);
  }
  if (!time_ok) return refuse("The copied file timestamp changed externally, so Z will not remove it.");
  struct stat sst{};
  bool source_gone = ::stat(source.c_str(), &sst) != 0;
  // With a recorded identity, the copy's present identity must be readable and, unless it is
  // unknown, equal to the recorded one. This catches another file of the same size and time.
  if (record.targetVolId && record.targetFileIdx) {
    bool failed = false;
    auto tid = read_identity(target, &failed);
    if (failed) return refuse("Could not verify the copied file identity, so Z will not remove it.");
    if (!all_zero(*tid) && (tid->volume_serial != *record.targetVolId || tid->file_index != *record.targetFileIdx))
      return refuse("Another file replaced the tracked copy, so Z will not remove it.");
    if (source_gone) return target;
    auto sid = read_identity(source, &failed);
    if (failed) return refuse("Could not verify original file identity, so Z will not remove it.");
    // Two different paths can name one file, as hard links do; equal identities show that the copy
    // and the original are the same file.
    if (!all_zero(*tid) && !all_zero(*sid) && *tid == *sid) return refuse(kSameFile);
    return target;
  }
  if (source_gone) return target;
  // Without a recorded identity, a failed read is no reason to refuse; only two known and equal
  // identities are.
  bool tf = false, sf = false;
  auto tid = read_identity(target, &tf);
  auto sid = read_identity(source, &sf);
  if (!tf && !sf && !all_zero(*tid) && !all_zero(*sid) && *tid == *sid) return refuse(kSameFile);
  return target;
}

std::unordered_set<std::string> copied_sources_in(const CopyHistory& history, const fs::path& dest_dir) {
  std::unordered_set<std::string> out;
  std::string dir_key = path_key(resolve_path(dest_dir));
  for (const auto& r : history.records) {
    if (r.destDirKey != dir_key) continue;
    struct stat st{};
    // A record whose copy is gone or is not a regular file is passed over but stays in the
    // history, so its photo counts again if the copy returns.
    if (::stat(r.targetPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.insert(r.sourceKey);
    out.insert(r.aliases.begin(), r.aliases.end());
  }
  return out;
}

void forget_deleted_copies(CopyHistory& history, const std::vector<fs::path>& deleted) {
  if (deleted.empty()) return;
  std::unordered_set<std::string> keys;
  for (const auto& p : deleted) keys.insert(path_key(p));
  std::erase_if(history.records, [&](const CopyRecord& r) {
    // Losing either end is enough: the record goes when its source or its copy is among the
    // deleted paths.
    return keys.contains(r.sourceKey) || keys.contains(key_of_text(r.targetPath));
  });
}

void remap_copy_history(CopyHistory& history, const PathMoves& moves) {
  if (moves.empty()) return;
  std::unordered_map<std::string, fs::path> map;
  // Each path is looked up once, so moves do not chain: given a to b and b to c, a record at a
  // ends at b.
  for (const auto& [from, to] : moves) map[path_key(from)] = to;  // the later move wins
  for (auto& r : history.records) {
    if (auto it = map.find(r.sourceKey); it != map.end()) {
      r.sourcePath = path_to_string_lossy(it->second);
      r.sourceKey = path_key(it->second);
    }
    if (auto it = map.find(key_of_text(r.targetPath)); it != map.end()) {
      r.targetPath = path_to_string_lossy(it->second);
      // The destination folder follows the moved copy; otherwise lookups by folder would still
      // find the record under the old one.
      if (it->second.has_parent_path()) {
        r.destDir = path_to_string_lossy(it->second.parent_path());
        r.destDirKey = path_key(it->second.parent_path());
      }
    }
    for (auto& a : r.aliases)
      if (auto it = map.find(a); it != map.end()) a = path_key(it->second);
  }
}

namespace {

// A renamed folder's old path, split into components, and the folder that takes its place.
struct Prefix {
  std::vector<std::string> old_components;
  fs::path new_folder;
};

// The resolved spelling of a renamed folder: the nearest existing ancestor
// resolved, with the names walked past appended again.
std::optional<fs::path> resolved_variant(const fs::path& old_folder) {
  // Needed because recorded destinations are resolved, while the renamed folder may no longer
  // exist to be resolved. If /link leads to /data and /link/old is gone, the walk stops at /link,
  // resolves it and gives /data/old.
  std::vector<fs::path> walked;
  fs::path p = old_folder;
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      char* resolved = ::realpath(p.c_str(), nullptr);
      if (!resolved) return std::nullopt;
      fs::path out = strip_verbatim_prefix(fs::path(resolved));
      std::free(resolved);
      // The names were collected from the deepest upwards, so they are appended in reverse.
      for (auto it = walked.rbegin(); it != walked.rend(); ++it) out /= *it;
      return out;
    }
    // Stops at a root, an empty name or a dot component, where no plain name is left to carry
    // over.
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || !p.has_parent_path() || p.parent_path() == p)
      return std::nullopt;
    walked.push_back(name);
    p = p.parent_path();
  }
}

std::string rebase_path(const std::string& display, const std::vector<Prefix>& prefixes) {
  auto comps = storage_detail::path_components(fs::path(display));
  const Prefix* p = storage_detail::first_matching_prefix(prefixes, comps);
  if (!p) return display;
  fs::path np = p->new_folder;
  // Appends what lies below the matched folder: with /p/a renamed to /p/b, /p/a/x/1.jpg becomes
  // /p/b/x/1.jpg.
  for (size_t i = p->old_components.size(); i < comps.size(); ++i) np /= comps[i];
  return path_to_string_lossy(np);
}

}  // namespace

void rebase_copy_history(CopyHistory& history, const PathMoves& folder_renames) {
  if (folder_renames.empty()) return;
  std::vector<Prefix> prefixes;
  for (const auto& [from, to] : folder_renames) {
    auto comps = storage_detail::path_components(from);
    prefixes.push_back({comps, to});
    if (auto variant = resolved_variant(from)) {
      auto vc = storage_detail::path_components(*variant);
      // Both spellings lead to the same new folder; the resolved one is added only when it
      // differs.
      if (vc != comps) prefixes.push_back({std::move(vc), to});
    }
  }
  // The longest old folder comes first because the first match decides, so a renamed subfolder
  // takes precedence over its renamed parent. Folders of equal depth keep the caller's order.
  std::stable_sort(prefixes.begin(), prefixes.end(), [](const Prefix& a, const Prefix& b) {
    return a.old_components.size() > b.old_components.size();
  });
  for (auto& r : history.records) {
    r.sourcePath = rebase_path(r.sourcePath, prefixes);
    r.destDir = rebase_path(r.destDir, prefixes);
    r.targetPath = rebase_path(r.targetPath, prefixes);
    // Keys are derived from the rewritten texts, so these lines must follow the three above.
    r.sourceKey = key_of_text(r.sourcePath);
    r.destDirKey = key_of_text(r.destDir);
    // Aliases are stored only as keys, so the key itself is rebased as a path and then turned into
    // a key again.
    for (auto& a : r.aliases) a = path_key(fs::path(rebase_path(a, prefixes)));
  }
}

}  // namespace zs
