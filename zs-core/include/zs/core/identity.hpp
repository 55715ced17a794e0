#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace zs {
// "<volume>-<index>-<size>-<mtime ns since 1970>"; none for folders, links,
// zero identities and times before 1970.
std::optional<std::string> file_identity_key(const std::filesystem::path& path);
}  // namespace zs
