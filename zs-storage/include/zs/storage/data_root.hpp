#pragma once
// Where the program keeps its local state, and the fixed names inside it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zs {

namespace fs = std::filesystem;

inline constexpr const char* kWorkRootVariable = "QUILLMAR_GALLERY_WORK_ROOT";
inline constexpr const char* kDataRootFolderName = "ZelnorSelect";
inline constexpr const char* kNoDataRootMessage = "HOME environment variable is unset";

// The trimmed work root when it is valid UTF-8, absolute and not blank; else
// $XDG_DATA_HOME/ZelnorSelect when that is absolute; else
// $HOME/.local/share/ZelnorSelect; else the error kNoDataRootMessage.
// Pure: reads the environment only, touches nothing on disk.
std::expected<fs::path, std::string> app_data_root();

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; none without either.
std::optional<fs::path> user_data_home();

fs::path marks_db_path(const fs::path& root);
fs::path gallery_connections_dir(const fs::path& root);
fs::path folder_cache_fallback_dir(const fs::path& root);
fs::path rename_journal_path(const fs::path& root);
fs::path originals_move_journal_path(const fs::path& root);
fs::path settings_file_path(const fs::path& root);
fs::path copy_history_path(const fs::path& root);

}  // namespace zs
