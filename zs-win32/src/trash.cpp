// The Trash over GIO's g_file_trash, which follows the freedesktop Trash
// layout (percent-encoded Path=, DeletionDate=, name collisions, per-mount
// trash folders) so that file managers see the result at once.
#include "zs/win32/trash.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include "zs/win32/seams.hpp"

namespace zs {

namespace {

std::expected<void, std::string> trash_one(const fs::path& path) {
  if (int err = seams::fault("trash_move")) return std::unexpected(os_error(err).to_string());
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string message = error && error->message ? error->message : "the file could not be moved to the Trash";
  if (error) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace

std::expected<void, TrashFailure> trash_paths(const std::vector<fs::path>& paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    auto moved = trash_one(paths[i]);
    if (!moved) return std::unexpected(TrashFailure{i, paths[i], std::move(moved).error()});
  }
  return {};
}

IoResult<void> remove_file(const fs::path& path) {
  if (int err = seams::fault("remove_file")) return std::unexpected(os_error(err));
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace zs
