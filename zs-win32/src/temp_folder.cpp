/*
 * Finds or creates a per-user folder for temporary files, below XDG_RUNTIME_DIR when that is an
 * absolute path, else below /tmp. A folder that already exists is accepted only if it is a real
 * directory owned by the current user.
 */
#include "zs/win32/temp_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zs {

namespace {

IoResult<fs::path> ensure_private_folder(const fs::path& folder) {
  // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // mkdir honours the umask; the folder must not be wider than 0700 either way.
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_os_error());
    return folder;
  }
  int err = errno;
  if (err != EEXIST) return std::unexpected(os_error(err));
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the directory test even when it points
  // to a folder.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(io_error(IoErrorKind::permission_denied,
                                    "private temporary folder is not a folder: " + folder.string()));
  if (st.st_uid != ::getuid())
    return std::unexpected(io_error(IoErrorKind::permission_denied,
                                    "private temporary folder is owned by another user: " + folder.string()));
  return folder;
}

}  // namespace

IoResult<fs::path> private_temp_folder_in(const std::optional<fs::path>& runtime_dir,
                                          const fs::path& temp_base) {
  if (runtime_dir && runtime_dir->is_absolute()) return ensure_private_folder(*runtime_dir / "ZelnorSelect");
  // The user id keeps the names of different users apart in a shared base.
  return ensure_private_folder(temp_base / ("ZelnorSelect-" + std::to_string(::getuid())));
}

IoResult<fs::path> private_temp_folder() {
  std::optional<fs::path> runtime;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') runtime = fs::path(r);
  return private_temp_folder_in(runtime, "/tmp");
}

}  // namespace zs
