#pragma once
// The four RGB working spaces and the program's own ICC v2.4 profiles of them.
#include <cstdint>
#include <string_view>
#include <vector>

namespace zs {

enum class TargetColorSpace : uint8_t { srgb = 0, adobeRgb = 1, displayP3 = 2, proPhotoRgb = 3 };

// "sRGB IEC61966-2.1", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB".
std::string_view target_color_space_description(TargetColorSpace space);

// The complete profile: header, nine tags, one shared tone curve. Same bytes on every call.
std::vector<uint8_t> build_icc_profile(TargetColorSpace space);
// The `desc` (textDescriptionType) body for a description.
std::vector<uint8_t> write_icc_desc_tag(std::string_view description);
// The `cprt` (textType) body.
std::vector<uint8_t> write_icc_text_tag();

}  // namespace zs
