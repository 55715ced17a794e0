// The full-size embedded preview of a RAW file, for the metadata readers.
#include "zs/imaging/metadata.hpp"

namespace zs {

std::optional<std::vector<uint8_t>> full_size_preview_jpeg(const fs::path& path) {
  (void)path;
  return std::nullopt;
}

}  // namespace zs
