// The per-photo export pipeline: source check, metadata, decode, alpha, size,
// resize, colour conversion, encoding with the own profile, write.
#include <sys/stat.h>

#include <algorithm>
#include <span>

#include "export/export_source.hpp"
#include "zs/core/embedded.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/export.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"

namespace zs {

namespace {

// The image as it moves through the 8-bit stages, each of which changes it in place. Once
// settle_alpha has succeeded, alpha tells the layout: four bytes per pixel when true, three when
// false. Before that, pixels may be RGBA even with alpha false. The assumed space is filled from
// metadata when there is no embedded profile.
struct Working {
  uint32_t width = 0, height = 0;
  bool alpha = false;
  std::vector<uint8_t> pixels;  // RGB or RGBA
  std::optional<std::vector<uint8_t>> profile;
  TargetColorSpace assumed = TargetColorSpace::srgb;
};

bool rgba_road(const fs::path& source) {
  const FormatRow* f = format_of_extension(lowercase_extension(source));
  // An extension missing from the format table has no row and takes the plain RGB road.
  return f && f->rgba;
}

// Picks the decoder by source kind: RAW files are either developed or represented by their
// embedded preview, and other files go through the raster decoders. Sizes are copied out before
// the pixels are moved.
ImagingResult<Working> decode_source(const fs::path& source, const ExportRequest& request) {
  Working w;
  if (is_raw_file(source)) {
    if (request.rawSource == RawExportSource::convertRaw) {
      auto full = full_raw_decode_rgb8(source);
      if (!full) return std::unexpected(full.error());
      w.width = full->image.width;
      w.height = full->image.height;
      w.pixels = std::move(full->image.pixels);
      // A developed RAW leaves with no profile and the default assumed space, so later stages
      // treat its pixels as sRGB.
      return w;
    }
    auto preview = decode_export_preview(source);
    if (!preview) return std::unexpected(preview.error());
    w.width = preview->image.width;
    w.height = preview->image.height;
    w.pixels = std::move(preview->image.pixels);
    w.profile = std::move(preview->profile);
    w.assumed = preview->assumed;
    return w;
  }
  if (rgba_road(source)) {
    // A failure here is not final: control falls through to the RGB decoder below, and if that
    // fails too, its error is the one reported.
    if (auto r = decode_raster_rgba8(source, std::nullopt)) {
      w.width = r->image.width;
      w.height = r->image.height;
      // When had_alpha is false the buffer still has four bytes per pixel; settle_alpha recognises
      // that by its length and strips it.
      w.alpha = r->had_alpha;
      w.pixels = std::move(r->image.pixels);
      w.profile = std::move(r->icc_profile);
      if (!w.profile) w.assumed = assumed_color_space(source);
      return w;
    }
  }
  auto r = decode_raster_rgb8(source, std::nullopt);
  if (!r) return std::unexpected(r.error());
  w.width = r->image.width;
  w.height = r->image.height;
  w.pixels = std::move(r->image.pixels);
  w.profile = std::move(r->icc_profile);
  if (!w.profile) w.assumed = assumed_color_space(source);
  return w;
}

bool any_translucent(std::span<const uint8_t> rgba) {
  // Alpha is the fourth byte of each pixel, hence the start at 3. An empty buffer counts as
  // opaque.
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return true;
  return false;
}

// Drops every fourth byte without blending, so it suits pixels whose alpha carries no information.
// Eight bytes in give six out.
std::vector<uint8_t> strip_alpha(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

// The span borrows the vector's memory, so the profile must not be reset or replaced while the
// span is in use.
std::optional<std::span<const uint8_t>> profile_span(const std::optional<std::vector<uint8_t>>& p) {
  if (!p) return std::nullopt;
  return std::span<const uint8_t>(*p);
}

// Alpha kept only for formats that carry it and when some pixel is translucent;
// jpg composites onto white after converting to the target space.
ImagingResult<void> settle_alpha(Working& w, const ExportRequest& request) {
  if (!w.alpha) {
    // Without alpha the length tells the layout: a 100x50 image has 20,000 bytes as RGBA and
    // 15,000 as RGB. The size_t cast keeps the product from wrapping in 32 bits.
    if (w.pixels.size() == size_t(w.width) * w.height * 4) {
      w.pixels = strip_alpha(w.pixels);
      if (w.pixels.size() != size_t(w.width) * w.height * 3)
        return std::unexpected(ImagingError::decode("RGBA->RGB strip mismatch"));
    }
    return {};
  }
  if (!any_translucent(w.pixels)) {
    w.alpha = false;
    w.pixels = strip_alpha(w.pixels);
    if (w.pixels.size() != size_t(w.width) * w.height * 3)
      return std::unexpected(ImagingError::decode("RGBA->RGB strip mismatch"));
    return {};
  }
  if (request.format != ExportFormat::jpg) return {};
  icc_transform_rgba8(w.pixels, profile_span(w.profile), w.assumed, request.colorSpace);
  w.pixels = composite_rgba_on_white(w.pixels);
  if (w.pixels.size() != size_t(w.width) * w.height * 3)
    return std::unexpected(ImagingError::decode("white composite buffer mismatch"));
  w.alpha = false;
  // The pixels are now in the target space, so the source profile must go; otherwise
  // convert_working would apply it a second time. Setting the assumed space to the target makes
  // that later step a conversion from a space to itself.
  w.profile.reset();
  w.assumed = request.colorSpace;
  return {};
}

// The pixel buffer is moved into the resizer, so after an error w holds no usable image and the
// export has to stop. The new size is stored only after success, keeping size and pixels in step.
ImagingResult<void> resize_working(Working& w, uint32_t out_w, uint32_t out_h) {
  if (w.alpha) {
    auto r = resize_rgba8(Rgba8Image{w.width, w.height, std::move(w.pixels)}, out_w, out_h);
    if (!r) return std::unexpected(r.error());
    w.pixels = std::move(r->pixels);
  } else {
    auto r = resize_rgb8(Rgb8Image{w.width, w.height, std::move(w.pixels)}, out_w, out_h);
    if (!r) return std::unexpected(r.error());
    w.pixels = std::move(r->pixels);
  }
  w.width = out_w;
  w.height = out_h;
  return {};
}

// Converts in place. The branch must match the buffer layout, which holds because settle_alpha ran
// earlier and resizing keeps the channel count.
void convert_working(Working& w, TargetColorSpace target) {
  if (w.alpha) icc_transform_rgba8(w.pixels, profile_span(w.profile), w.assumed, target);
  else icc_transform_rgb8(w.pixels, profile_span(w.profile), w.assumed, target);
}

std::string_view png_profile_name(TargetColorSpace space) { return target_color_space_description(space); }

// Encodes the pixels first and then inserts the profile and EXIF into the finished file bytes. The
// profile must describe the space the pixels were converted to, as nothing here compares them.
ImagingResult<std::vector<uint8_t>> encode_output(const Working& w, const ExportRequest& request,
                                                  std::span<const uint8_t> profile,
                                                  const std::optional<std::vector<uint8_t>>& exif_block,
                                                  const std::optional<ExportExifFields>& exif) {
  std::optional<ByteSpan> exif_span;
  if (exif_block) exif_span = ByteSpan(*exif_block);
  // A quality of 0 becomes 1, and values above 100 become 100.
  uint8_t q = std::clamp<uint8_t>(request.quality, 1, 100);
  switch (request.format) {
    case ExportFormat::jpg: {
      // Three channels can be taken for granted: settle_alpha has flattened any translucent image
      // bound for jpg.
      auto jpeg = encode_jpeg_rgb8(Rgb8Image{w.width, w.height, w.pixels}, q);
      if (!jpeg) return std::unexpected(jpeg.error());
      return embed_jpeg_exif_icc(*jpeg, profile, exif_span);
    }
    case ExportFormat::png: {
      auto png = encode_png(w.pixels, w.width, w.height, w.alpha ? 4 : 3, PngEncodeOptions{});
      if (!png) return std::unexpected(png.error());
      return embed_png_icc_exif(*png, png_profile_name(request.colorSpace), profile, exif_span);
    }
    case ExportFormat::tiff8:
    case ExportFormat::tiff16: {
      // Samples are written at 8 bits whichever TIFF case is chosen; export_one_photo sends tiff16
      // requests to write_tiff_export before they could get here.
      auto tiff = encode_tiff(w.pixels, w.width, w.height, w.alpha ? 4 : 3, 8, request.tiffCompression);
      if (!tiff) return std::unexpected(tiff.error());
      // TIFF receives the separate EXIF fields, while the other formats receive the serialised
      // block.
      return embed_tiff_icc_exif(std::move(*tiff), profile, exif);
    }
    case ExportFormat::webp: {
      auto webp = w.alpha ? encode_webp_for_export(Rgba8Image{w.width, w.height, w.pixels}, float(q),
                                                   request.webpLossless)
                          : encode_webp(Rgb8Image{w.width, w.height, w.pixels}, float(q), request.webpLossless);
      if (!webp) return std::unexpected(webp.error());
      return embed_webp_icc_exif(*webp, w.width, w.height, profile, exif_span);
    }
  }
  return std::unexpected(ImagingError::encode("unknown export format"));
}

}  // namespace

ImagingResult<ExportPreview> decode_export_preview(const fs::path& source) {
  auto found = extract_embedded_preview(source, PreviewMode::full);
  // Two outcomes are kept apart: failing to read the file is an I/O error, while a readable file
  // without a preview gets its own error.
  if (!found) return std::unexpected(ImagingError::from_io(found.error()));
  if (!*found) return std::unexpected(ImagingError::no_embedded_preview());
  const EmbeddedPreview& preview = **found;
  auto img = decode_jpeg_rgb8(preview.jpeg);
  if (!img) return std::unexpected(img.error());
  ExportPreview out;
  // The orientation is worked out from both the RAW file and the preview, and the pixels are
  // turned here, so width and height read by callers are already the upright ones.
  out.image = apply_orientation_rgb8(std::move(*img), effective_export_orientation(source, preview));
  out.profile = jpeg_icc_profile(preview.jpeg);
  if (!out.profile) out.assumed = assumed_color_space(source);
  return out;
}

TargetColorSpace assumed_color_space(const fs::path& source) {
  auto meta = read_photo_metadata(source);
  // A missing colour space name is passed on as an empty optional, leaving the default to
  // color_space_from_profile_name.
  return color_space_from_profile_name(meta.color_space ? std::optional<std::string_view>(*meta.color_space)
                                                        : std::nullopt);
}

// Overwrites the size and colour space carried over from the source, which no longer describe the
// exported image. It needs the final output size, so call it after export_output_size.
void set_export_exif_output(ExportExifFields& fields, uint32_t width, uint32_t height, TargetColorSpace space) {
  fields.pixel_x_dimension = width;
  fields.pixel_y_dimension = height;
  fields.color_space = space == TargetColorSpace::srgb ? 1 : 65535;
}

ImagingResult<void> check_export_source(const fs::path& source) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link is seen as a link and refused below even when
  // it points to a regular photo.
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(ImagingError::from_io(last_os_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ImagingError::decode("source photo is not a regular file"));
  return {};
}

// Runs all stages for one photo and returns the path written. The output folder is created in the
// last step, so a failed decode, resize or encode leaves nothing on disk. When times is null, the
// clock is off and the marks do nothing.
ImagingResult<fs::path> export_one_photo(const fs::path& source, const fs::path& folder, std::string_view stem,
                                         const ExportRequest& request, ExportStageTimes* times) {
  ExportStageTimes local;
  ExportStageTimes& t = times ? *times : local;
  StageClock clock(times != nullptr);
  if (auto ok = check_export_source(source); !ok) return std::unexpected(ok.error());
  std::optional<ExportExifFields> exif;
  if (request.copyExifGps) exif = build_export_exif(source);
  std::vector<uint8_t> bytes;
  if (request.format == ExportFormat::tiff16) {
    // Books the source check and EXIF reading under decode before write_tiff_export starts its own
    // clock on the same totals.
    clock.mark(&t.decode);
    auto tiff = write_tiff_export(source, request, std::move(exif), times);
    if (!tiff) return std::unexpected(tiff.error());
    bytes = std::move(*tiff);
    // Restarted because write_tiff_export has already booked its stages; without this the next
    // mark would count all of them again as writing.
    clock = StageClock(times != nullptr);
  } else {
    ExportDecodeCap cap(false);
    auto decoded = decode_source(source, request);
    if (!decoded) return std::unexpected(decoded.error());
    Working& w = *decoded;
    if (auto ok = settle_alpha(w, request); !ok) return std::unexpected(ok.error());
    clock.mark(&t.decode);
    auto [out_w, out_h] = export_output_size(request, w.width, w.height);
    // Checked before resizing, so an oversized target fails without its buffer being allocated.
    if (auto ok = check_export_target_size(request.format, out_w, out_h); !ok) return std::unexpected(ok.error());
    std::optional<std::vector<uint8_t>> exif_block;
    if (exif) {
      set_export_exif_output(*exif, out_w, out_h, request.colorSpace);
      exif_block = write_exif_block(*exif);
    }
    std::vector<uint8_t> profile = build_icc_profile(request.colorSpace);
    if (auto ok = resize_working(w, out_w, out_h); !ok) return std::unexpected(ok.error());
    clock.mark(&t.resize);
    // Runs after resizing, so the conversion handles the output's pixel count rather than the
    // source's.
    convert_working(w, request.colorSpace);
    clock.mark(&t.color);
    auto encoded = encode_output(w, request, profile, exif_block, exif);
    if (!encoded) return std::unexpected(encoded.error());
    bytes = std::move(*encoded);
    clock.mark(&t.encode);
  }
  auto written = write_export_file_atomically(folder, stem, export_extension(request.format), bytes);
  // Marked whether or not the write succeeded, so time spent on a failed write is counted as well.
  clock.mark(&t.write);
  return written;
}

}  // namespace zs
