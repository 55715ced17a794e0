#pragma once
// The gallery upload's preparation: every photo of a draft made into its
// master and WebP preview under the draft folder on 1 to 6 threads, with
// pause and cancel between photos and one progress event per photo.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/api_call.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/upload_progress.hpp"
#include "zs/imaging/gallery_photo.hpp"

namespace zs {

// Threads for `photos` photos on this machine (the export rule: one per 4 GiB,
// one per logical processor, at most 6).
unsigned gallery_prep_worker_count(size_t photos);

// The list in request order, each with its client asset id and an upload name
// unique ignoring case; Io when "masters" or "previews" cannot be made,
// Cancelled, or Imaging with the first photo that failed (files already
// written stay in the folder).
std::expected<std::vector<PreparedPhoto>, GalleryError> prepare_gallery_files(
    std::string_view client_draft_id, const std::vector<std::string>& photo_paths,
    const std::filesystem::path& draft_folder, const UploadControl& control, GalleryUploadProgress& progress,
    const GalleryUploadProgressSink& emit);

}  // namespace zs
