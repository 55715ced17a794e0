#pragma once
// The check of chosen photos against a gallery on the service: which JPEGs it
// already holds byte for byte, which repeat one another, and which files
// preparation will turn into JPEGs or judge itself.
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

inline constexpr std::string_view kAlreadyInGalleryLabel = "Already in gallery";
inline constexpr std::string_view kRepeatedInSelectionLabel = "Repeated in selection";
inline constexpr std::string_view kNewJpegLabel = "New JPEG";
inline constexpr std::string_view kRawToJpegLabel = "RAW \u2192 JPEG";
inline constexpr std::string_view kCheckDuringPreparationLabel = "Check during preparation";
inline constexpr std::string_view kUnknownPhotoText = "Unknown photo. Reopen the folder.";

// One label per photo, in order. `paths` holds none for a file id that is not
// registered. A JPEG (by its extension) is labelled by its SHA-256: in
// `published` (lower-case hex), else repeating an earlier "New JPEG" of this
// call, else new; a RAW file gets "RAW → JPEG", anything else "Check during
// preparation". The JPEGs are hashed on the data-parallel pool; the first
// failure in order (an unknown photo, a JPEG that cannot be read) is the
// answer, and nothing after it is read.
std::expected<std::vector<std::string>, std::string> label_gallery_jpegs(
    const std::vector<std::optional<std::filesystem::path>>& paths, const std::set<std::string>& published);

}  // namespace zs
