// The 16-bit TIFF export: a decode chain that keeps 16-bit sources at their
// depth and widens 8-bit ones, then resize, colour conversion and encoding.
#include <algorithm>
#include <cstring>
#include <span>

#include "export/export_source.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/export.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"
#include "zs/imaging/wic.hpp"

namespace zs {

namespace {

// The 16-bit counterpart of Working, with the layout given by channels: samples holds width x
// height x channels values. A count of 4 after decoding means that some pixel really is
// translucent.
struct Working16 {
  uint32_t width = 0, height = 0;
  unsigned channels = 3;
  std::vector<uint16_t> samples;
  std::optional<std::vector<uint8_t>> profile;
  TargetColorSpace assumed = TargetColorSpace::srgb;
};

bool wic_first(const fs::path& source) {
  const FormatRow* f = format_of_extension(lowercase_extension(source));
  return f && f->wide;
}

// RGB16 when every alpha is 65535 (the scan stops at the first that is not);
// none when the stripped buffer does not hold the image.
bool settle_alpha16(Working16& w) {
  if (w.channels != 4) return true;
  bool translucent = false;
  for (size_t i = 3; i < w.samples.size(); i += 4)
    if (w.samples[i] != 65535) {
      translucent = true;
      break;
    }
  if (translucent) return true;
  std::vector<uint16_t> rgb(w.samples.size() / 4 * 3);
  for (size_t i = 0, j = 0; i + 3 < w.samples.size(); i += 4, j += 3) {
    rgb[j] = w.samples[i];
    rgb[j + 1] = w.samples[i + 1];
    rgb[j + 2] = w.samples[i + 2];
  }
  // Catches a decoder whose sample count does not fit its stated size, before later stages index
  // by width and height.
  if (rgb.size() != size_t(w.width) * w.height * 3) return false;
  w.samples = std::move(rgb);
  w.channels = 3;
  return true;
}

// Takes an 8-bit image to 16-bit samples, which changes the storage but adds no tonal detail. The
// mismatch text tells the caller's two roads apart in the error.
ImagingResult<Working16> widen(Rgb8Image img, const char* mismatch) {
  Working16 w;
  w.width = img.width;
  w.height = img.height;
  w.samples = to_samples16(from_rgb8(std::move(img)), 3);
  if (w.samples.size() != size_t(w.width) * w.height * 3) return std::unexpected(ImagingError::decode(mismatch));
  return w;
}

// Any failure gives an empty result instead of an error, so decode_source16 can go on to the next
// decoder.
std::optional<Working16> try_wic_rgba16(const fs::path& source) {
  auto r = wic_decode_rgba16(source, std::nullopt);
  if (!r) return std::nullopt;
  Working16 w{r->image.width, r->image.height, 4, std::move(r->image.samples), std::move(r->icc_profile)};
  if (!r->had_alpha) {
    // Without real alpha the fourth channel is set to opaque, so that settle_alpha16 finds no
    // translucent pixel and reduces the image to RGB.
    for (size_t i = 3; i < w.samples.size(); i += 4) w.samples[i] = 65535;
  }
  if (!settle_alpha16(w)) return std::nullopt;
  // Falls back to reading the profile from the file when the decoder returned none.
  if (!w.profile) w.profile = read_embedded_icc_profile(source);
  return w;
}

std::optional<Working16> try_wic_rgb16(const fs::path& source) {
  auto r = wic_decode_rgb16(source, std::nullopt);
  if (!r) return std::nullopt;
  Working16 w{r->image.width, r->image.height, 3, std::move(r->image.samples), std::move(r->icc_profile)};
  if (!w.profile) w.profile = read_embedded_icc_profile(source);
  return w;
}

std::optional<Working16> try_builtin16(const fs::path& source) {
  auto img = decode_builtin_oriented(source);
  if (!img) return std::nullopt;
  Working16 w;
  w.width = img->width;
  w.height = img->height;
  // Alpha is requested only when the image has it; settle_alpha16 then drops it again if every
  // pixel turns out opaque.
  w.channels = img->has_alpha() ? 4 : 3;
  w.samples = to_samples16(*img, w.channels);
  if (!settle_alpha16(w)) return std::nullopt;
  w.profile = read_embedded_icc_profile(source);
  return w;
}

// For RAW files the chosen road is final and its error is returned. Other files try several 16-bit
// decoders and then an 8-bit one, so a 16-bit failure alone does not stop the export.
ImagingResult<Working16> decode_source16(const fs::path& source, const ExportRequest& request) {
  if (is_raw_file(source)) {
    if (request.rawSource == RawExportSource::convertRaw) {
      ExportDecodeCap cap(true);
      auto full = full_raw_decode_rgb16(source);
      if (!full) return std::unexpected(full.error());
      // No profile and the default assumed space: the developed samples are treated as sRGB, as on
      // the 8-bit road.
      return Working16{full->image.width, full->image.height, 3, std::move(full->image.samples), std::nullopt};
    }
    ExportDecodeCap cap(false);
    auto preview = decode_export_preview(source);
    if (!preview) return std::unexpected(preview.error());
    auto w = widen(std::move(preview->image), "embedded JPEG u16 promote mismatch");
    if (!w) return std::unexpected(w.error());
    w->profile = std::move(preview->profile);
    w->assumed = preview->assumed;
    return w;
  }
  std::optional<Working16> found;
  {
    // The inner block ends this cap before the 8-bit fallback creates its own with the other
    // setting.
    ExportDecodeCap cap(true);
    // Formats marked wide try WIC with alpha, WIC without, then the built-in decoder. The rest
    // start with the built-in decoder and use WIC RGB as the second choice.
    if (wic_first(source)) {
      found = try_wic_rgba16(source);
      if (!found) found = try_wic_rgb16(source);
      if (!found) found = try_builtin16(source);
    } else {
      found = try_builtin16(source);
      if (!found) found = try_wic_rgb16(source);
    }
  }
  if (!found) {
    ExportDecodeCap cap(false);
    // The last resort is 8-bit RGB, so any transparency is gone from here on. Its error is the one
    // the user sees, since the earlier failures were dropped.
    auto r = decode_raster_rgb8(source, std::nullopt);
    if (!r) return std::unexpected(r.error());
    auto w = widen(std::move(r->image), "RGB16 promote mismatch");
    if (!w) return std::unexpected(w.error());
    w->profile = std::move(r->icc_profile);
    found = std::move(*w);
  }
  // Done once for whichever decoder won; metadata is read only when no profile was found.
  if (!found->profile) found->assumed = assumed_color_space(source);
  return std::move(*found);
}

}  // namespace

// Decodes, sizes, resizes, converts and encodes, returning the file bytes and leaving the writing
// to the caller. exif is taken by value because its size and colour space are rewritten for the
// output.
ImagingResult<std::vector<uint8_t>> write_tiff_export(const fs::path& source, const ExportRequest& request,
                                                      std::optional<ExportExifFields> exif,
                                                      ExportStageTimes* times) {
  ExportStageTimes local;
  ExportStageTimes& t = times ? *times : local;
  // This clock adds to the caller's totals, so the caller must not also time this call.
  StageClock clock(times != nullptr);
  auto decoded = decode_source16(source, request);
  if (!decoded) return std::unexpected(decoded.error());
  clock.mark(&t.decode);
  Working16& w = *decoded;
  auto [out_w, out_h] = export_output_size(request, w.width, w.height);
  if (auto ok = check_export_target_size(ExportFormat::tiff16, out_w, out_h); !ok)
    return std::unexpected(ok.error());
  if (exif) set_export_exif_output(*exif, out_w, out_h, request.colorSpace);
  std::vector<uint8_t> profile = build_icc_profile(request.colorSpace);
  // Skipped when the size is unchanged, which leaves the samples exactly as decoded.
  if (out_w != w.width || out_h != w.height) {
    if (w.channels == 4) {
      auto r = resize_rgba16(Rgba16Image{w.width, w.height, std::move(w.samples)}, out_w, out_h);
      if (!r) return std::unexpected(r.error());
      w.samples = std::move(r->samples);
    } else {
      auto r = resize_rgb16(Rgb16Image{w.width, w.height, std::move(w.samples)}, out_w, out_h);
      if (!r) return std::unexpected(r.error());
      w.samples = std::move(r->samples);
    }
    // Updated only after a successful resize, because the encoder below takes its dimensions from
    // here.
    w.width = out_w;
    w.height = out_h;
  }
  clock.mark(&t.resize);
  std::optional<std::span<const uint8_t>> embedded;
  // Borrows w.profile, which stays untouched until the conversion is done.
  if (w.profile) embedded = std::span<const uint8_t>(*w.profile);
  if (w.channels == 4) icc_transform_rgba16(w.samples, embedded, w.assumed, request.colorSpace);
  else icc_transform_rgb16(w.samples, embedded, w.assumed, request.colorSpace);
  clock.mark(&t.color);
  // Views the samples as raw bytes in the machine's own byte order, two per sample, without a
  // copy. It must be taken after the resize, which replaces the vector, and w.samples must stay
  // unchanged until encoding ends.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(w.samples.data()), w.samples.size() * 2);
  auto tiff = encode_tiff(bytes, w.width, w.height, w.channels, 16, request.tiffCompression);
  if (!tiff) return std::unexpected(tiff.error());
  auto out = embed_tiff_icc_exif(std::move(*tiff), std::span<const uint8_t>(profile), exif);
  clock.mark(&t.encode);
  return out;
}

}  // namespace zs
