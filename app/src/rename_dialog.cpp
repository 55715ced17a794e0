// Context of the batch-rename dialog and the similar-frame search.
#include "zs/app/rename_dialog.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "zs/core/path_key.hpp"
#include "zs/core/rename_timing.hpp"
#include "zs/imaging/metadata.hpp"
#include "zsimg_internal.hpp"

namespace zs {

namespace {

constexpr char kSimilarNote[] = "Visual estimate \u2014 verify manually before applying clock offset.";

#if ZS_TEST_SEAMS
// Counts frames that the thumbnail cache could not supply, so tests can tell cache hits from file
// decodes.
std::atomic<uint64_t> g_frame_file_decodes{0};
#endif

// Uses the capture time if there is one, else the modification time in milliseconds. Seconds too
// large to multiply by 1000 saturate towards their own sign.
int64_t group_time_ms(const RenamePhotoInput& in) {
  if (in.captureEpochMs) return *in.captureEpochMs;
  int64_t ms;
  if (__builtin_mul_overflow(in.mtimeSecs, int64_t{1000}, &ms))
    return in.mtimeSecs < 0 ? INT64_MIN : INT64_MAX;
  return ms;
}

}  // namespace

// Gathers photos by camera id, then settles labels, order and colours in that sequence, since each
// step depends on the one before.
std::vector<RenameCameraGroup> rename_camera_groups(const std::vector<RenameContextItem>& items) {
  std::vector<RenameCameraGroup> groups;
  std::unordered_map<std::string, size_t> by_id;
  for (const auto& item : items) {
    const RenamePhotoInput& in = item.input;
    // Stores an index, not a pointer, because the vector may reallocate as it grows. The index is
    // valid only because a new group is pushed in this same pass.
    auto [it, added] = by_id.try_emplace(in.cameraId, groups.size());
    int64_t t = group_time_ms(in);
    if (added) {
      RenameCameraGroup g;
      g.cameraId = in.cameraId;
      g.cameraLabel = in.cameraLabel;
      g.firstEpochMs = t;
      g.lastEpochMs = t;
      g.offsetTime = in.offsetTime;
      groups.push_back(std::move(g));
    }
    RenameCameraGroup& g = groups[it->second];
    ++g.photoCount;
    g.firstEpochMs = std::min(g.firstEpochMs, t);
    g.lastEpochMs = std::max(g.lastEpochMs, t);
    if (!in.captureEpochMs) ++g.missingTimeCount;
    // The first photo of the group that has an offset supplies it.
    if (!g.offsetTime) g.offsetTime = in.offsetTime;
  }

  std::unordered_map<std::string, size_t> label_uses;
  // Counted before any label changes, so every group sharing a label gets a suffix, not just the
  // later ones.
  for (const auto& g : groups) ++label_uses[g.cameraLabel];
  for (auto& g : groups) {
    if (label_uses[g.cameraLabel] < 2) continue;
    // An id ending in "#123" adds "#123" to the label; an id without '#' is marked as having no
    // serial.
    size_t hash = g.cameraId.find('#');
    g.cameraLabel += hash == std::string::npos ? " \u00b7 no serial" : " \u00b7 #" + g.cameraId.substr(hash + 1);
  }

  // Cameras with the most photos come first; full ties keep the order in which they were first
  // seen.
  std::stable_sort(groups.begin(), groups.end(), [](const RenameCameraGroup& a, const RenameCameraGroup& b) {
    if (a.photoCount != b.photoCount) return a.photoCount > b.photoCount;
    return a.cameraLabel < b.cameraLabel;  // byte order of the UTF-8 text
  });
  // Assigned after sorting so that colours follow the displayed order.
  for (size_t i = 0; i < groups.size(); ++i) groups[i].colorIndex = i;
  return groups;
}

// Returns seconds, so 1500 ms becomes 1.5. Modification times are used only if no photo has a
// capture time; the two kinds are never mixed.
std::vector<double> rename_axis_times(const std::vector<RenameContextItem>& items) {
  std::vector<double> times;
  for (const auto& item : items)
    if (item.input.captureEpochMs) times.push_back(double(*item.input.captureEpochMs) / 1000);
  if (!times.empty()) return times;
  for (const auto& item : items) times.push_back(double(item.input.mtimeSecs));
  return times;
}

BatchRenameContext build_batch_rename_context(const std::vector<std::pair<uint64_t, fs::path>>& photos,
                                              bool has_undo) {
  BatchRenameContext ctx;
  ctx.hasUndo = has_undo;
  ctx.items.resize(photos.size());
  // The vector is sized beforehand and each task writes only its own slot, so no lock is needed
  // and items keep the order of the photos.
  tbb::parallel_for(size_t{0}, photos.size(), [&](size_t i) {
    ctx.items[i] = rename_context_item_for_photo(photos[i].first, photos[i].second);
  });
  ctx.cameras = rename_camera_groups(ctx.items);
  ctx.timeAxis = build_time_axis(rename_axis_times(ctx.items));
  return ctx;
}

// Tries the cached thumbnail first and falls back to the file if the cache is null, has no entry
// or holds bytes that do not decode.
ImagingResult<SimilarityFeatures> frame_features(ImageCache* cache, const fs::path& path) {
  if (cache) {
    if (auto bytes = read_cached_thumbnail(*cache, path)) {
      if (auto f = similarity_features_from_bytes(*bytes)) return f;
    }
  }
#if ZS_TEST_SEAMS
  g_frame_file_decodes.fetch_add(1, std::memory_order_relaxed);
#endif
  return similarity_features_for_path(path);
}

// Only a reference that cannot be decoded is an error. An undecodable candidate is passed to the
// search as having no features, and finding no match gives an empty optional.
std::expected<std::optional<SimilarFrameMatch>, std::string> find_similar_frame(
    ImageCache* cache, const fs::path& reference, const std::vector<std::pair<uint64_t, fs::path>>& candidates) {
  if (candidates.empty()) return std::nullopt;
  auto ref = frame_features(cache, reference);
  if (!ref) return std::unexpected("Could not decode reference preview: " + ref.error().to_string());
  auto hit = similar_frame_search(*ref, candidates.size(), [&](size_t i) -> std::optional<SimilarityFeatures> {
    auto f = frame_features(cache, candidates[i].second);
    if (!f) return std::nullopt;
    return *f;
  });
  if (!hit) return std::nullopt;
  // The hit carries an index into the candidates, which is mapped back to the photo's id and path
  // here.
  const auto& [id, path] = candidates[hit->index];
  return SimilarFrameMatch{id, path_to_string_lossy(path), hit->distance, kSimilarNote};
}

#if ZS_TEST_SEAMS
uint64_t frame_file_decodes() { return g_frame_file_decodes.load(); }
#endif

}  // namespace zs
