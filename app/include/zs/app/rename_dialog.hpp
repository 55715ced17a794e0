#pragma once
// The batch-rename dialog's native half besides planning and execution: the
// selection's context (items, cameras, time axis), and the similar-frame
// search that helps align camera clocks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/imaging/similarity.hpp"

namespace zs {

namespace fs = std::filesystem;
struct ImageCache;

// The items grouped by camera id, relabelled where labels repeat, largest
// group first (then by label), with colour indexes by position.
std::vector<RenameCameraGroup> rename_camera_groups(const std::vector<RenameContextItem>& items);
// Capture times in seconds of the dated items, or every item's mtime when none is dated.
std::vector<double> rename_axis_times(const std::vector<RenameContextItem>& items);
// One item per (file id, path), read in parallel; nothing but the files is read.
BatchRenameContext build_batch_rename_context(const std::vector<std::pair<uint64_t, fs::path>>& photos,
                                              bool has_undo);

// Features of the cached thumbnail when it is stored and decodes, else of the file.
ImagingResult<SimilarityFeatures> frame_features(ImageCache* cache, const fs::path& path);

// The candidate most like the reference, or none; the error when the
// reference cannot be decoded.
std::expected<std::optional<SimilarFrameMatch>, std::string> find_similar_frame(
    ImageCache* cache, const fs::path& reference, const std::vector<std::pair<uint64_t, fs::path>>& candidates);

#if ZS_TEST_SEAMS
// Test builds: file decodes made by frame_features since the start of the process.
uint64_t frame_file_decodes();
#endif

}  // namespace zs
