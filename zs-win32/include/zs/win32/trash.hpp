#pragma once
// Taking files away: into the Trash (the freedesktop Trash, the program's
// Recycle Bin) or for good.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct TrashFailure {
  std::vector<fs::path> moved;  // the paths of the list that went, in list order
  fs::path path;                // the first failing path of the list
  std::string message;          // the mover's error text
};

// Lists this long or longer are moved by kTrashLanes threads at once.
inline constexpr size_t kTrashLanesFrom = 64;
inline constexpr size_t kTrashLanes = 4;

// Moves each path into the Trash of its own device: the home trash for the
// home's device, else the mount's ".Trash/<uid>" or ".Trash-<uid>"; the info
// file is written before the move and removed when the move fails. A file
// with no usable trash on its device is an error, never a copy across devices
// nor a delete. Paths are taken in list order and none is taken after the
// first failure: a short list stops right there, in a long one the paths that
// other lanes had already taken still go (`moved` says which went). Fault
// point "trash_move" before each move.
std::expected<void, TrashFailure> trash_paths(const std::vector<fs::path>& paths);

// unlink(2) behind the fault point "remove_file".
IoResult<void> remove_file(const fs::path& path);

}  // namespace zs
