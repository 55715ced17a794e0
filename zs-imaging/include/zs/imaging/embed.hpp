#pragma once
// ICC profile and EXIF block embedding into encoded JPEG, PNG, WebP and TIFF
// without re-encoding. Input of the wrong form comes back unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zs/imaging/exif_export.hpp"

namespace zs {

using ByteSpan = std::span<const uint8_t>;

std::vector<uint8_t> embed_jpeg_exif_icc(ByteSpan jpeg, std::optional<ByteSpan> profile, std::optional<ByteSpan> exif);
std::vector<uint8_t> embed_png_icc_exif(ByteSpan png, std::string_view profile_name, std::optional<ByteSpan> profile,
                                        std::optional<ByteSpan> exif);
std::vector<uint8_t> build_png_chunk(const char (&type)[5], ByteSpan data);
std::vector<uint8_t> embed_webp_icc_exif(ByteSpan webp, uint32_t width, uint32_t height,
                                         std::optional<ByteSpan> profile, std::optional<ByteSpan> exif);
void append_riff_chunk(std::vector<uint8_t>& out, const char (&fourcc)[5], ByteSpan data);
std::vector<uint8_t> embed_tiff_icc_exif(std::vector<uint8_t> tiff, std::optional<ByteSpan> profile,
                                         const std::optional<ExportExifFields>& exif);

}  // namespace zs
