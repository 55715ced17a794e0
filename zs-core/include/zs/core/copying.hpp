#pragma once
// Copies that never overwrite and never leave a partial file: the bytes go to a
// temporary file in the destination folder, the source is checked not to have
// changed, and a no-replace rename gives the copy its final name.
#include <cstdint>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// Owns a temporary file's path; deletes it on destruction unless released.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  TempFileGuard(TempFileGuard&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFileGuard& operator=(TempFileGuard&& o) noexcept;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  const fs::path& path() const { return path_; }
  // After a successful rename nothing is left to delete.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Deletes the guarded file now, ignoring errors.
void remove_temp_file(TempFileGuard guard);

// The process id in one of this program's temporary copy names, the names with a
// process id: ".korvid-{pid}-{n}.partial" (the verified copy and the copy into a
// folder) and ".korvid-export-{pid}-{n}.partial" (an export); nullopt for any other name.
std::optional<long> temp_copy_writer(std::string_view name);
// Deletes the temporary copies in `folder` (not below it) whose writing process no
// longer runs: what a killed copy, import, transfer or export left. Only regular
// files of those exact names; a name of this process or of a live one stays. The
// number deleted.
size_t remove_stale_temp_copies(const fs::path& folder);
// remove_stale_temp_copies once per folder of one operation.
class StaleTempSweep {
 public:
  void folder(const fs::path& folder);

 private:
  std::set<fs::path> done_;
};

IoResult<void> copy_file_verified(const fs::path& source, const fs::path& target);
// Rename that fails when `final_path` exists (move_file_no_replace).
IoResult<void> commit_temp_file(const fs::path& temp, const fs::path& final_path);

IoResult<bool> files_identical(const fs::path& a, const fs::path& b);
// True for two names of one file (no content read) or files of equal content.
IoResult<bool> same_file_or_identical(const fs::path& a, const fs::path& b);
// Content bytes read by files_identical in this process (both sides).
uint64_t comparison_bytes_read();

struct CopyIntoFolderOutcome {
  bool already_there = false;  // false: copied to `path`
  fs::path path;
};
// Copies a photo into a folder as "name", "stem (1).ext", ...; an identical
// file already there is reported instead of a second copy.
IoResult<CopyIntoFolderOutcome> copy_photo_into_folder(const fs::path& photo, const fs::path& folder);

// Pastes as "name", "stem_2.ext", ... "stem_10000.ext"; returns the new path.
IoResult<fs::path> paste_file_safely(const fs::path& source, const fs::path& folder);
fs::path candidate_paste_path(const fs::path& folder, const fs::path& source, uint32_t attempt);

}  // namespace zs
