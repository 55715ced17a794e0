#pragma once
// The program's private per-user temporary folder, used where no data root exists.
#include <filesystem>
#include <optional>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// `<runtime_dir>/ZelnorSelect` when a runtime folder is given, else
// `<temp_base>/ZelnorSelect-<uid>`. A missing folder is created with mode 0700;
// an existing one is accepted only when lstat shows a folder (not a link)
// owned by the calling user.
IoResult<fs::path> private_temp_folder_in(const std::optional<fs::path>& runtime_dir,
                                          const fs::path& temp_base);

// The same with $XDG_RUNTIME_DIR (when absolute) and /tmp.
IoResult<fs::path> private_temp_folder();

}  // namespace zs
