#pragma once
// Full RAW decoding through libzs_raw.so, loaded once from the executable's own
// folder, with the system decoder layer as fallback.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/imaging/image.hpp"
#include "zs/imaging/wic.hpp"

namespace zs {

inline constexpr std::string_view kRawLibraryFile = "libzs_raw.so";
inline constexpr std::string_view kRawLibraryDecoder = "libzs_raw.so";  // FullRawDecode::decoder
inline constexpr std::string_view kWicDecoder = "wic";

// One library call, copied into program memory.
struct RawDecodeOutput {
  std::optional<uint32_t> source_bits;  // only 1..32
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;  // as the library reported it
  std::vector<uint8_t> pixels;  // RGB, 16-bit samples as little-endian pairs
};

// An upright sRGB image from a full decode, the sensor depth and who made it.
struct FullRawDecode {
  Rgb8Image image;
  std::optional<uint32_t> source_bit_depth;  // none after the fallback
  std::string decoder;                       // "libzs_raw.so" or "wic"
};

struct FullRawDecode16 {
  Rgb16Image image;
  std::optional<uint32_t> source_bit_depth;
  std::string decoder;
};

// Binds the library on first use (once per process, never retried); the error is a text.
std::expected<RawDecodeOutput, std::string> call_raw_dll_decode(const std::filesystem::path& path,
                                                                uint32_t requested_bits);
ImagingResult<FullRawDecode> full_raw_decode_rgb8(const std::filesystem::path& path);
ImagingResult<FullRawDecode16> full_raw_decode_rgb16(const std::filesystem::path& path);
// The system layer's 8-bit decode converted to sRGB, returned without its profile.
ImagingResult<Rgb8Image> wic_decode_rgb8_srgb(const std::filesystem::path& path, std::optional<uint32_t> long_edge);
// Quality-94 JPEG of the 8-bit full decode with the own sRGB profile, orientation 1.
ImagingResult<EncodedPhoto> raw_to_jpeg_bytes(const std::filesystem::path& path);

// High byte of each little-endian pair; low byte first as u16. An odd last byte is ignored.
std::vector<uint8_t> raw_samples_u16_to_u8(std::span<const uint8_t> bytes);
std::vector<uint16_t> raw_samples_to_u16(std::span<const uint8_t> bytes);

// How many times this process tried to bind the library (0 or 1), for tools and tests.
uint32_t raw_dll_bind_attempts();

}  // namespace zs
