#pragma once
// Which files are photos, RAW files and JPEGs; natural file-name order.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zs {

namespace fs = std::filesystem;

// ASCII-lowered extension of the last component, or none.
std::optional<std::string> photo_extension(const fs::path& path);
bool is_raw_file(const fs::path& path);
bool is_photo_file(const fs::path& path);
bool is_jpeg_file(const fs::path& path);
bool is_jpeg_extension(std::string_view lower_ext);
// The extensions (lower case) of the photos that are not RAW files.
std::span<const std::string_view> other_photo_extensions();

// Natural order: <0, 0, >0.
int compare_file_names(std::string_view a, std::string_view b);
// Stable sort key helper: the display text of the file name (empty when none).
std::string file_name_text(const fs::path& path);
std::string file_name_text_of(std::string_view path_bytes);

}  // namespace zs
