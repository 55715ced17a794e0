// Photo details and search fields of the information commands.
#include <tbb/parallel_for.h>

#include "zs/app/app_state.hpp"
#include "zs/app/catalog.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

// The id is resolved on each call, and an unknown one fails before any file is read.
Decoded<PhotoDetails> get_photo_details_body(AppState& state, uint64_t file_id, bool full_raw) {
  auto path = file_path_for_id(*state.file_ids, file_id);
  if (!path) return std::unexpected(std::string("Unknown photo file ID"));
  return load_photo_details(*path, full_raw);
}

std::vector<SearchFieldEntry> read_search_fields_body(AppState& state, const std::vector<uint64_t>& ids) {
  std::vector<std::pair<uint64_t, fs::path>> known;
  // Ids past the batch limit get no entry in this call.
  size_t n = std::min(ids.size(), kSearchFieldBatch);
  for (size_t i = 0; i < n; ++i) {
    // Lookups finish before the parallel part, which then touches only paths and its own output.
    // With ids 7, 9, 4 and 9 unknown, the result holds 7, then 4.
    if (auto p = file_path_for_id(*state.file_ids, ids[i])) known.emplace_back(ids[i], std::move(*p));
  }
  // Sized up front so each task writes its own slot without a lock and the order holds.
  std::vector<SearchFieldEntry> out(known.size());
  tbb::parallel_for(size_t{0}, known.size(), [&](size_t i) {
    PhotoMetadata m = read_photo_metadata(known[i].second);
    out[i] = {known[i].first,
              search_text({m.make, m.model, m.body_serial, m.lens_model, m.focal_length, m.capture_time_text})};
  });
  return out;
}

}  // namespace zs
