#pragma once
// What the Lightroom exchange folder says about files the program may touch.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zs {

namespace fs = std::filesystem;

using PathKeyFn = std::function<std::string(std::string_view)>;

// True when a transfer request in `<lightroom_root>/Transfers` with no result
// file yet lists `photo` in its `photos[].path`; paths are compared by `key`
// (the platform path key). Every problem (no folder, an unreadable or invalid
// request) reads as false.
bool photo_in_unsent_transfer(const fs::path& lightroom_root, const fs::path& photo, const PathKeyFn& key);

}  // namespace zs
