#include "zs/gallery/gallery_jpegs.hpp"

#include <tbb/parallel_for.h>

#include <map>

#include "zs/core/photo_types.hpp"
#include "zs/imaging/gallery_prep.hpp"

namespace zs {

std::expected<std::vector<std::string>, std::string> label_gallery_jpegs(
    const std::vector<std::optional<std::filesystem::path>>& paths, const std::set<std::string>& published) {
  // Nothing past the first unknown photo is read: the answer is that failure
  // unless a JPEG before it cannot be read.
  size_t known = 0;
  while (known < paths.size() && paths[known]) ++known;

  // Each JPEG once, however often it was chosen.
  std::map<std::filesystem::path, size_t> slot_of;
  std::vector<const std::filesystem::path*> jpegs;
  std::vector<size_t> slot(known, SIZE_MAX);
  for (size_t i = 0; i < known; ++i) {
    if (!is_jpeg_file(*paths[i])) continue;
    auto [it, added] = slot_of.emplace(*paths[i], jpegs.size());
    if (added) jpegs.push_back(&it->first);
    slot[i] = it->second;
  }
  std::vector<IoResult<FileDigest>> digests(jpegs.size(), std::unexpected(IoError{}));
  tbb::parallel_for(size_t{0}, jpegs.size(), [&](size_t k) { digests[k] = sha256_file(*jpegs[k]); }, tbb::simple_partitioner());

  std::vector<std::string> labels;
  labels.reserve(paths.size());
  std::set<std::string> seen;  // the digests labelled "New JPEG" so far
  for (size_t i = 0; i < known; ++i) {
    if (slot[i] == SIZE_MAX) {
      labels.emplace_back(is_raw_file(*paths[i]) ? kRawToJpegLabel : kCheckDuringPreparationLabel);
      continue;
    }
    const auto& d = digests[slot[i]];
    if (!d) return std::unexpected(d.error().to_string());
    if (published.contains(d->sha256)) {
      labels.emplace_back(kAlreadyInGalleryLabel);
    } else if (!seen.insert(d->sha256).second) {
      labels.emplace_back(kRepeatedInSelectionLabel);
    } else {
      labels.emplace_back(kNewJpegLabel);
    }
  }
  if (known < paths.size()) return std::unexpected(std::string(kUnknownPhotoText));
  return labels;
}

}  // namespace zs
