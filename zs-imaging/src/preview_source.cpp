// The full-size embedded preview of a RAW file, for the metadata readers.
#include "zs/core/embedded.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {

std::optional<std::vector<uint8_t>> full_size_preview_jpeg(const fs::path& path) {
  auto r = extract_embedded_preview(path, PreviewMode::full);
  if (!r || !*r) return std::nullopt;  // an error counts as no preview
  return std::move((*r)->jpeg);
}

std::optional<std::vector<uint8_t>> full_size_preview_jpeg(PhotoSource& photo) {
  auto r = extract_embedded_preview(photo, PreviewMode::full);
  if (!r || !*r) return std::nullopt;
  return std::move((*r)->jpeg);
}

}  // namespace zs
