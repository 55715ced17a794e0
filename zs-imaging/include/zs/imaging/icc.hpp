#pragma once
// Colour spaces from profiles, embedded-profile extraction and in-place ICC
// transforms. None of these report errors: they answer none or leave pixels alone.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/photo_source.hpp"
#include "zs/imaging/color_space.hpp"

namespace zs {

namespace fs = std::filesystem;

// Profiles accepted by every extractor: 128 bytes to 16 MiB.
inline constexpr size_t kMinIccProfileBytes = 128;
inline constexpr size_t kMaxIccProfileBytes = 16'777'216;
// Parsing limits handed to the colour engine.
inline constexpr size_t kCmsMaxProfileBytes = 10'485'760;
inline constexpr uint64_t kCmsMaxClutSize = 10'000'000;
inline constexpr uint64_t kCmsMaxCurveLength = 40'000;

TargetColorSpace color_space_from_profile_name(std::optional<std::string_view> text);
std::optional<std::string> icc_profile_description(std::span<const uint8_t> profile);
std::optional<std::vector<uint8_t>> jpeg_icc_profile(std::span<const uint8_t> jpeg);
std::optional<std::vector<uint8_t>> read_embedded_icc_profile(const fs::path& path);
std::optional<std::vector<uint8_t>> read_embedded_icc_profile(PhotoSource& photo);
// The first profile-type colr box of an ISO-BMFF photo (in meta, iprp, ipco and the
// track boxes, less than 7 deep), through its box index.
std::optional<std::vector<uint8_t>> find_bmff_icc_profile(PhotoSource& photo);

// A parsed engine profile, owned by its holder (not shared between threads).
class CmsProfile {
 public:
  CmsProfile() = default;
  explicit CmsProfile(void* handle) : handle_(handle) {}
  CmsProfile(CmsProfile&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  CmsProfile& operator=(CmsProfile&& o) noexcept;
  CmsProfile(const CmsProfile&) = delete;
  CmsProfile& operator=(const CmsProfile&) = delete;
  ~CmsProfile();
  void* handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Checks the byte, lookup-table and curve limits on the tag table, then parses.
std::optional<CmsProfile> parse_icc_profile_limited(std::span<const uint8_t> profile);
// True when the profile is within the engine limits (size, CLUT size, curve length).
bool icc_profile_within_limits(std::span<const uint8_t> profile);
// The engine's own built-in profile of a space.
CmsProfile cms_builtin_profile(TargetColorSpace space);
// The program's own profile parsed; the built-in one if the engine refuses it.
CmsProfile cms_profile_for_space(TargetColorSpace space);

void icc_transform_rgb8(std::span<uint8_t> pixels, std::optional<std::span<const uint8_t>> embedded,
                        TargetColorSpace assumed, TargetColorSpace target);
void icc_transform_rgba8(std::span<uint8_t> pixels, std::optional<std::span<const uint8_t>> embedded,
                         TargetColorSpace assumed, TargetColorSpace target);
void icc_transform_rgb16(std::span<uint16_t> pixels, std::optional<std::span<const uint8_t>> embedded,
                         TargetColorSpace assumed, TargetColorSpace target);
void icc_transform_rgba16(std::span<uint16_t> pixels, std::optional<std::span<const uint8_t>> embedded,
                          TargetColorSpace assumed, TargetColorSpace target);

std::vector<uint8_t> composite_rgba_on_white(std::span<const uint8_t> rgba);

}  // namespace zs
