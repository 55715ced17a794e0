#pragma once
// Whole-file replacement of the stores' documents through the one atomic writer
// (replace_file_with_bytes): temporary names and invalid files kept aside.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zs/core/atomic_write.hpp"
#include <optional>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// "." + stem + "-" + 32 hex digits + ".tmp" in `dir` (".settings-…", ".copy-history-…").
fs::path random_temp_sibling(const fs::path& dir, std::string_view stem);

// A store document saved over `target` through a fresh temporary sibling
// named from `stem`; on failure no temporary file is left behind.
IoResult<void> save_document(const fs::path& target, std::string_view stem, std::string_view bytes);

// When `target` is a regular file that `is_valid` rejects (or that cannot be
// read), moves it without replacing to "<name>.invalid-<unix seconds>" so a
// following save does not erase it. Best effort; never fails the caller.
// Answers the name the file was moved to, or none when it stayed (valid, absent or not moved).
std::optional<fs::path> keep_invalid_file_aside(const fs::path& target, const std::function<bool(std::string_view)>& is_valid);

}  // namespace zs
