#pragma once
// Loading and saving "settings.json" in the data root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zs/storage/settings_record.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// The file's document form: 18 keys in order, two-space indentation, UTF-8
// kept raw, no final newline. The record is written as given (not normalised).
// Fails only on a text that is not valid UTF-8.
IoResult<std::string> settings_to_file_text(const AppSettings& settings);

// Strict reading of a whole file's text by the file's rules; none when the
// document is invalid. The result is not normalised.
std::optional<AppSettings> settings_from_file_text(std::string_view text);

// Never fails and never writes: defaults for a missing, unreadable or invalid file.
// For an unreadable or invalid one, `problem` (when given) gets the text that
// says so, where, and what was kept.
AppSettings load_settings(const fs::path& data_root, std::string* problem = nullptr);

// Normalises a copy and replaces "settings.json" atomically (".settings-<hex>.tmp").
// An existing file that does not load is first kept as
// "settings.json.invalid-<unix seconds>".
IoResult<void> save_settings_file(const AppSettings& settings, const fs::path& data_root);

}  // namespace zs
