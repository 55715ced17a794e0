#pragma once
// Taking files away: into the Trash (the freedesktop Trash, the program's
// Recycle Bin) or for good.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct TrashFailure {
  size_t moved = 0;     // paths of the list moved before the failing one
  fs::path path;        // the failing path
  std::string message;  // the mover's error text
};

// Moves each path, in order, into the Trash of its own device: the home trash
// for the home's device, else the mount's ".Trash/<uid>" or ".Trash-<uid>";
// the info file is written before the move and removed when the move fails.
// A file with no usable trash on its device is an error, never a copy across
// devices nor a delete. Stops at the first failure. Fault point "trash_move"
// before each move.
std::expected<void, TrashFailure> trash_paths(const std::vector<fs::path>& paths);

// unlink(2) behind the fault point "remove_file".
IoResult<void> remove_file(const fs::path& path);

}  // namespace zs
