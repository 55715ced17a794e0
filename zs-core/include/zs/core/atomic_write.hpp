#pragma once
// The commit step of every whole-file save: write a temporary sibling, flush it,
// close it and move it over the target with replace-existing.
#include <filesystem>
#include <string>
#include <string_view>

#include "zs/win32/io_error.hpp"

namespace zs {

// `temp` is created new (EEXIST when it is there already, so that no save
// truncates another's file). A failed write or flush leaves it behind; a
// failed replace deletes it. A failure of the folder sync after the replace
// has `in_place` set: the target holds the new bytes.
IoResult<void> replace_file_with_bytes(const std::filesystem::path& target,
                                       const std::filesystem::path& temp, std::string_view bytes);

// The first half of that commit: `temp` created new (EEXIST when it is there),
// written, flushed to the disk and closed. A failed write or flush leaves it behind.
IoResult<void> write_new_file_synced(const std::filesystem::path& temp, std::string_view bytes);

// Reads a whole file into memory.
IoResult<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace zs
