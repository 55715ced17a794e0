#pragma once
// The still-image formats: one row per format, and every decision that depends on the
// format (which decoder goes first, what a photo's details say, where its metadata
// lives, how it is served) reads its row. Standard library only.
//
// Adding a still format:
//   1. its codec: a built-in codec under src/codecs/ (an ImageFormat value and its case
//      in image_library.cpp's decode) or a system decoder in src/wic/ (a SystemCodec
//      value and its case in wic.cpp's read_frame);
//   2. one row below: extensions (the photo ones first, as zs-core's photo_types.cpp
//      lists them, then the others), the content sniff, the roads and the details;
//   3. one line in zs-imaging/CMakeLists.txt for the codec's source.
// formats_test.cpp holds the rows against photo_types.cpp.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace zs {

// The built-in codecs (image_library.cpp).
enum class ImageFormat { jpeg, png, gif, webp, tiff, bmp };

// The system decoder layer's codecs (wic.cpp); jxr decodes in the decoder helper.
enum class SystemCodec { none, tiff, heif, jxl, jxr, ico, jpeg, general };

// Which decoder a raster decode tries first.
enum class Road {
  builtin_first,  // the built-in codec, then the system decoder
  jpeg,           // the JPEG road (scaled while decoding), then the system decoder
  system_first,   // the system decoder, then the built-in codec
};

// How the dimensions are probed without decoding.
enum class Probe { none, jpeg_markers, tiff_directory, header };

// Where the EXIF block and the ICC profile live.
enum class Metadata { none, jpeg_segments, tiff_directories, png_chunks, riff_chunks, bmff_items };

// When the tagged orientation is applied to what the system decoder gives.
enum class Upright {
  as_tagged,        // always
  unless_swapped,   // not when the decoder already gave the probed sides swapped
  unless_portrait,  // not when the decoder already gave a portrait frame
};

struct FormatRow {
  std::string_view name;
  std::array<std::string_view, 5> extensions;  // lower case, the photo ones first
  uint8_t photo_extensions;                    // how many of them name photos
  bool (*sniff)(std::span<const uint8_t> head);  // on the first bytes (64 are enough)
  std::optional<ImageFormat> builtin;
  SystemCodec system;  // none: the system decoder refuses the extension
  Road road;
  bool rgba;  // decoded with alpha (histograms, exports)
  bool wide;  // 16-bit exports go through the system decoder first
  std::string_view mime;   // when served as it is; empty: decoded and sent as a JPEG
  std::string_view label;  // the details label; empty: the extension in upper case
  uint8_t bit_depth;       // the details bit depth when the metadata gives none (0: none)
  Probe probe;
  Metadata metadata;
  Upright upright;
};

namespace format_sniff {

inline bool starts(std::span<const uint8_t> h, const char* sig, size_t n, size_t at = 0) {
  return h.size() >= at + n && std::memcmp(h.data() + at, sig, n) == 0;
}
inline bool jpeg(std::span<const uint8_t> h) { return starts(h, "\xFF\xD8\xFF", 3); }
inline bool png(std::span<const uint8_t> h) { return starts(h, "\x89PNG\r\n\x1A\n", 8); }
inline bool gif(std::span<const uint8_t> h) { return starts(h, "GIF87a", 6) || starts(h, "GIF89a", 6); }
inline bool webp(std::span<const uint8_t> h) { return h.size() >= 12 && starts(h, "RIFF", 4) && starts(h, "WEBP", 4, 8); }
inline bool tiff(std::span<const uint8_t> h) {
  return starts(h, "II*\0", 4) || starts(h, "MM\0*", 4) || starts(h, "II+\0", 4) || starts(h, "MM\0+", 4);
}
inline bool bmp(std::span<const uint8_t> h) { return starts(h, "BM", 2); }
inline bool jxr(std::span<const uint8_t> h) { return starts(h, "II\xBC", 3); }
inline bool jxl(std::span<const uint8_t> h) {
  return starts(h, "\xFF\x0A", 2) || starts(h, "\0\0\0\x0C" "JXL \x0D\x0A\x87\x0A", 12);
}
// A 256-byte ISO-BMFF ftyp box starts the same way.
inline bool ico(std::span<const uint8_t> h) {
  return starts(h, "\0\0\1\0", 4) && h.size() >= 6 && (h[4] | h[5]) != 0 && !starts(h, "ftyp", 4, 4);
}
// An ISO-BMFF file whose major brand, or a compatible brand within the first box, is
// one of `brands`.
template <size_t N>
bool bmff_brand(std::span<const uint8_t> h, const char* const (&brands)[N]) {
  if (!starts(h, "ftyp", 4, 4) || h.size() < 12) return false;
  auto listed = [&](size_t at) {
    for (const char* b : brands)
      if (std::memcmp(h.data() + at, b, 4) == 0) return true;
    return false;
  };
  if (listed(8)) return true;
  const uint32_t box = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
  for (size_t o = 16; o + 4 <= std::min<size_t>(box, h.size()); o += 4)
    if (listed(o)) return true;
  return false;
}
inline constexpr const char* kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                              "mif1", "msf1", "avif", "avis", "mif2"};
inline bool heif(std::span<const uint8_t> h) { return bmff_brand(h, kHeifBrands); }

}  // namespace format_sniff

// One row per format; content sniffs never match two rows.
inline constexpr FormatRow kFormats[] = {
    {"jpeg", {"jpg", "jpeg", "jpe", "jfif", "jif"}, 3, format_sniff::jpeg, ImageFormat::jpeg, SystemCodec::jpeg,
     Road::jpeg, false, false, "image/jpeg", "JPG", 8, Probe::jpeg_markers, Metadata::jpeg_segments,
     Upright::unless_swapped},
    {"png", {"png"}, 1, format_sniff::png, ImageFormat::png, SystemCodec::general, Road::builtin_first, true, false,
     "image/png", "", 0, Probe::header, Metadata::png_chunks, Upright::as_tagged},
    {"gif", {"gif"}, 1, format_sniff::gif, ImageFormat::gif, SystemCodec::general, Road::builtin_first, true, false,
     "image/gif", "", 8, Probe::header, Metadata::none, Upright::as_tagged},
    {"webp", {"webp"}, 1, format_sniff::webp, ImageFormat::webp, SystemCodec::general, Road::builtin_first, true,
     false, "image/webp", "", 8, Probe::header, Metadata::riff_chunks, Upright::as_tagged},
    {"tiff", {"tif", "tiff"}, 2, format_sniff::tiff, ImageFormat::tiff, SystemCodec::tiff, Road::system_first, true,
     true, "", "", 0, Probe::tiff_directory, Metadata::tiff_directories, Upright::unless_swapped},
    {"bmp", {"bmp", "dib"}, 1, format_sniff::bmp, ImageFormat::bmp, SystemCodec::general, Road::builtin_first, false,
     false, "image/bmp", "", 8, Probe::header, Metadata::none, Upright::as_tagged},
    {"heif", {"heic", "heif", "avif", "hif"}, 3, format_sniff::heif, std::nullopt, SystemCodec::heif,
     Road::system_first, true, true, "", "", 0, Probe::none, Metadata::bmff_items, Upright::unless_portrait},
    {"jxl", {"jxl"}, 1, format_sniff::jxl, std::nullopt, SystemCodec::jxl, Road::system_first, false, true, "", "", 0,
     Probe::none, Metadata::none, Upright::unless_portrait},
    {"jxr", {"jxr", "wdp", "hdp"}, 0, format_sniff::jxr, std::nullopt, SystemCodec::jxr, Road::system_first, false,
     true, "", "", 0, Probe::none, Metadata::none, Upright::as_tagged},
    {"ico", {"ico"}, 0, format_sniff::ico, std::nullopt, SystemCodec::ico, Road::system_first, true, false, "", "", 0,
     Probe::none, Metadata::none, Upright::as_tagged},
    {"dds", {"dds"}, 0, nullptr, std::nullopt, SystemCodec::none, Road::system_first, false, false, "", "", 0,
     Probe::none, Metadata::none, Upright::as_tagged},
    {"psd", {"psd"}, 0, nullptr, std::nullopt, SystemCodec::none, Road::builtin_first, false, false, "", "", 0,
     Probe::none, Metadata::none, Upright::as_tagged},
};

// The row of a lower-case extension (without the dot), or none.
inline const FormatRow* format_of_extension(std::string_view lower_ext) {
  if (lower_ext.empty()) return nullptr;
  for (const FormatRow& f : kFormats)
    for (std::string_view e : f.extensions)
      if (!e.empty() && e == lower_ext) return &f;
  return nullptr;
}

// The row whose sniff matches the file's first bytes, or none.
inline const FormatRow* format_of_content(std::span<const uint8_t> head) {
  for (const FormatRow& f : kFormats)
    if (f.sniff && f.sniff(head)) return &f;
  return nullptr;
}

}  // namespace zs
