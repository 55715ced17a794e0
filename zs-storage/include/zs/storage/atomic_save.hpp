#pragma once
// Whole-file replacement of the stores' documents: a temporary sibling is
// written, flushed and closed, then moved over the target.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// "." + stem + "-" + 32 hex digits + ".tmp" in `dir` (".settings-…", ".copy-history-…").
fs::path random_temp_sibling(const fs::path& dir, std::string_view stem);

// Writes `bytes` to `temp` (created or truncated), fsyncs and closes it, then
// move_file_replace(temp, target). A failed write, flush or close leaves the
// temporary file; a failed replace deletes it; a failed folder sync after the
// replace comes with `in_place` set.
IoResult<void> write_file_atomic(const fs::path& target, const fs::path& temp, std::string_view bytes);

// A store document saved over `target` through a fresh temporary sibling
// named from `stem`; on failure no temporary file is left behind.
IoResult<void> save_document(const fs::path& target, std::string_view stem, std::string_view bytes);

// When `target` is a regular file that `is_valid` rejects (or that cannot be
// read), moves it without replacing to "<name>.invalid-<unix seconds>" so a
// following save does not erase it. Best effort; never fails the caller.
void keep_invalid_file_aside(const fs::path& target, const std::function<bool(std::string_view)>& is_valid);

// Reads a whole file; errors as I/O errors.
IoResult<std::string> read_whole_file(const fs::path& path);

}  // namespace zs
