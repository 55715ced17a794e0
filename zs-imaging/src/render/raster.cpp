// Which decoder goes first for which file, and the fallbacks.
#include "zs/imaging/raster.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "zs/core/photo_source.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/wic.hpp"

namespace zs {

namespace {

// The format's road; the built-in codec first for an extension no row knows.
Road road_of(const std::filesystem::path& path) {
  const FormatRow* f = format_of_extension(lowercase_extension(path));
  return f ? f->road : Road::builtin_first;
}

// Without a limit nothing exceeds it, and a longer side equal to the limit passes. A true result
// therefore means that limit holds a value, which the callers below rely on when they dereference
// it.
bool limit_exceeded(uint32_t w, uint32_t h, std::optional<uint32_t> limit) {
  return limit && std::max(w, h) > *limit;
}

ImagingResult<Rgb8Image> fit_rgb8(Rgb8Image img, std::optional<uint32_t> limit) {
  if (!limit_exceeded(img.width, img.height, limit)) return img;
  auto [w, h] = fit_long_edge(img.width, img.height, *limit);
  return resize_rgb8(std::move(img), w, h);
}

ImagingResult<Rgba8Image> fit_rgba8(Rgba8Image img, std::optional<uint32_t> limit) {
  if (!limit_exceeded(img.width, img.height, limit)) return img;
  auto [w, h] = fit_long_edge(img.width, img.height, *limit);
  return resize_rgba8(std::move(img), w, h);
}

ImagingResult<DecodedRaster> wic_road_rgb8(PhotoSource& photo, std::optional<uint32_t> limit, bool profile_fallback) {
  auto r = wic_decode_rgb8(photo, limit);
  if (!r) return std::unexpected(r.error());
  DecodedRaster d{std::move(r->image), std::move(r->icc_profile), "wic"};
  // The decoder's own profile wins; the file's structure is searched only when it gave none and
  // the caller asked for that.
  if (!d.icc_profile && profile_fallback) d.icc_profile = read_embedded_icc_profile(photo);
  return d;
}

ImagingResult<DecodedRasterRgba> wic_road_rgba8(PhotoSource& photo, std::optional<uint32_t> limit) {
  auto r = wic_decode_rgba8(photo, limit);
  if (!r) return std::unexpected(r.error());
  // Whether the source had alpha must travel beside the pixels, since an RGBA buffer has a fourth
  // channel either way.
  DecodedRasterRgba d{std::move(r->image), std::move(r->icc_profile), r->had_alpha, "wic"};
  if (!d.icc_profile) d.icc_profile = read_embedded_icc_profile(photo);
  return d;
}

ImagingResult<DecodedRaster> builtin_road_rgb8(PhotoSource& photo, std::optional<uint32_t> limit) {
  auto img = decode_builtin_rgb8(photo);
  if (!img) return std::unexpected(img.error());
  auto fitted = fit_rgb8(std::move(*img), limit);
  if (!fitted) return std::unexpected(fitted.error());
  // The profile is handed on, not applied: the pixels stay in the file's own color space until a
  // caller such as decode_raster_for_display converts them.
  return DecodedRaster{std::move(*fitted), read_embedded_icc_profile(photo), "builtin"};
}

// mgr must stay the first member: libjpeg hands back a pointer to it, and error_exit casts that
// pointer to the whole struct to reach jump.
struct JpegJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

}  // namespace

std::optional<Rgb8Image> decode_jpeg_dct_scaled(std::span<const uint8_t> bytes, uint32_t min_w, uint32_t min_h) {
  jpeg_decompress_struct cinfo{};
  JpegJump err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // The default handler ends the process. This one jumps back to the setjmp below, so a broken
  // stream becomes an empty result.
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegJump*>(c->err)->jump, 1); };
  err.mgr.emit_message = [](j_common_ptr, int) {};
  // Declared before setjmp so that a jump does not skip its destructor; the return after the jump
  // destroys it as usual.
  Rgb8Image img;
  // Set before the first libjpeg call that can fail. As cinfo starts zeroed, destroying it is
  // valid even if its creation did not finish.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  unsigned scale = 8;
  // Finds the smallest m/8 scale whose sides, rounded up, still cover the wanted size. For 6000 x
  // 4000 and a minimum of 1000 x 667, m = 1 gives 750 x 500, too small, and m = 2 gives 1500 x
  // 1000, so scale is 2.
  for (unsigned m = 1; m < 8; ++m) {
    uint64_t sw = (uint64_t(cinfo.image_width) * m + 7) / 8, sh = (uint64_t(cinfo.image_height) * m + 7) / 8;
    if (sw >= min_w && sh >= min_h) {
      scale = m;
      break;
    }
  }
  // A scale of 8 would save nothing, and progressive, four-component or very large streams are
  // declined as well. An empty result tells the caller to use the full decoder; it does not mean
  // that the file is broken.
  if (scale == 8 || cinfo.progressive_mode || cinfo.num_components == 4 || cinfo.image_width > 16384 ||
      cinfo.image_height > 16384) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  cinfo.scale_num = scale;
  cinfo.scale_denom = 8;
  // Has to follow jpeg_read_header, which resets the output settings to defaults taken from the
  // stream.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The scaled size is read only after jpeg_start_decompress, which settles it.
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.pixels.resize(size_t(img.width) * img.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.pixels.data() + size_t(cinfo.output_scanline) * img.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return img;
}

namespace {

// Every decoder reads the whole file: it is read once, first, and each decoder and
// structure reader of the request takes it from memory. A file over the cap is left
// to the roads' own reads (and their errors).
void hold_whole_photo(PhotoSource& photo) {
  if (!is_raw_file(photo.path)) (void)read_whole_photo(photo, kCappedReadLimit);
}

// Opens the photo for a path road; the open error as the decoders give it.
template <class F>
auto with_photo(const std::filesystem::path& path, F&& f) -> decltype(f(std::declval<PhotoSource&>())) {
  auto photo = open_photo_source(path);
  if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
  // The photo lives only for this call, so what f returns must not refer to its bytes.
  return f(*photo);
}

}  // namespace

ImagingResult<DynamicImage> decode_builtin_oriented(const std::filesystem::path& path) {
  return with_photo(path, [](PhotoSource& p) { return decode_builtin_oriented(p); });
}

ImagingResult<DynamicImage> decode_builtin_oriented(PhotoSource& photo) {
  struct stat st{};
  if (::fstat(photo.file.fd(), &st) != 0) return std::unexpected(ImagingError::from_io(last_os_error()));
  // Tested before the read below, which sets no cap of its own: a pipe or device might never come
  // to an end.
  if (!S_ISREG(st.st_mode)) return std::unexpected(ImagingError::from_io(io_error(IoErrorKind::other, "not a regular file")));
  if (auto r = read_whole_photo(photo, UINT64_MAX); !r) return std::unexpected(ImagingError::decode(r.error().to_string()));
  auto img = decode_image_bytes(photo.head);
  if (!img) return std::unexpected(ImagingError::decode(img.error()));
  uint32_t o = read_file_orientation(photo);
  // A missing or invalid orientation counts as upright.
  if (o < 1 || o > 8) o = 1;
  return apply_exif_orientation(std::move(*img), o);
}

ImagingResult<Rgb8Image> decode_builtin_rgb8(const std::filesystem::path& path) {
  return with_photo(path, [](PhotoSource& p) { return decode_builtin_rgb8(p); });
}

ImagingResult<Rgb8Image> decode_builtin_rgb8(PhotoSource& photo) {
  auto img = decode_builtin_oriented(photo);
  if (!img) return std::unexpected(img.error());
  // Only pictures with alpha take the longer way through RGBA, where transparent parts turn white
  // instead of showing whatever color lies under them.
  if (!img->has_alpha()) return to_rgb8(*img);
  Rgba8Image rgba = to_rgba8(*img);
  std::vector<uint8_t> rgb = composite_rgba_on_white(rgba.pixels);
  if (rgb.size() < uint64_t(rgba.width) * rgba.height * 3)
    return std::unexpected(ImagingError::decode("alpha composite size mismatch"));
  return Rgb8Image{rgba.width, rgba.height, std::move(rgb)};
}

ImagingResult<DecodedRaster> decode_raster_rgb8(const std::filesystem::path& path, std::optional<uint32_t> limit) {
  return with_photo(path, [&](PhotoSource& p) { return decode_raster_rgb8(p, limit); });
}

ImagingResult<DecodedRaster> decode_raster_rgb8(PhotoSource& photo, std::optional<uint32_t> limit) {
  hold_whole_photo(photo);
  switch (road_of(photo.path)) {
    case Road::system_first: {
      auto r = wic_road_rgb8(photo, limit, true);
      // A stopped decoder is final, and the built-in codec is not tried. After any other failure
      // it is, and its error then replaces this one.
      if (r || is_decoder_stopped(r.error())) return r;
      return builtin_road_rgb8(photo, limit);
    }
    case Road::jpeg: {
      if (read_whole_photo(photo, kCappedReadLimit)) {
        const std::span<const uint8_t> bytes = photo.head;
        auto hdr = scan_jpeg_header(bytes);
        // Four components, or an Adobe marker with transform 2 (YCCK), mean CMYK-type data, which
        // goes to the system decoder. An unreadable header does not count as CMYK, so the JPEG
        // decoder still gets its try.
        bool cmyk = hdr && (hdr->components == 4 || (hdr->adobe_app14 && hdr->adobe_transform == 2));
        if (!cmyk) {
          auto profile = jpeg_icc_profile(bytes);
          ImagingResult<Rgb8Image> img = std::unexpected(ImagingError::decode(""));
          // Compares the sides as stored, before the picture is turned; turning only swaps them,
          // so the longer one stays the same.
          if (hdr && limit && limit_exceeded(hdr->width, hdr->height, limit)) {
            // Shrink while decoding; the Lanczos-3 pass below still gives the fitted size.
            auto [fw, fh] = fit_long_edge(hdr->width, hdr->height, *limit);
            if (auto small = decode_jpeg_dct_scaled(bytes, fw, fh)) img = std::move(*small);
          }
          // Runs when no shrinking was wanted or the scaled decode declined. If this fails too,
          // its error is dropped and the system road below gives the answer.
          if (!img) img = decode_jpeg_rgb8(bytes);
          if (img) {
            uint32_t o = hdr ? hdr->orientation : 1;
            if (o < 1 || o > 8) o = 1;
            // Turned before fitting, so the limit applies to the upright picture and the returned
            // sides are the ones shown.
            Rgb8Image up = apply_orientation_rgb8(std::move(*img), o);
            auto fitted = fit_rgb8(std::move(up), limit);
            if (!fitted) return std::unexpected(fitted.error());
            return DecodedRaster{std::move(*fitted), std::move(profile), "jpeg"};
          }
        }
      }
      return wic_road_rgb8(photo, limit, false);
    }
    case Road::builtin_first: {
      if (auto r = builtin_road_rgb8(photo, limit)) return r;
      return wic_road_rgb8(photo, limit, true);
    }
  }
  // Each road returns inside the switch, so this is reached only by a value outside the enum.
  return std::unexpected(ImagingError::decode("unreachable"));
}

ImagingResult<Rgb8Image> decode_raster_for_display(const std::filesystem::path& path, std::optional<uint32_t> limit) {
  auto r = decode_raster_rgb8(path, limit);
  if (!r) return std::unexpected(r.error());
  if (r->icc_profile)
    icc_transform_rgb8(r->image.pixels, std::span<const uint8_t>(*r->icc_profile), TargetColorSpace::srgb,
                       TargetColorSpace::srgb);
  return std::move(r->image);
}

ImagingResult<DecodedRasterRgba> decode_raster_rgba8(const std::filesystem::path& path, std::optional<uint32_t> limit) {
  return with_photo(path, [&](PhotoSource& p) { return decode_raster_rgba8(p, limit); });
}

ImagingResult<DecodedRasterRgba> decode_raster_rgba8(PhotoSource& photo, std::optional<uint32_t> limit) {
  hold_whole_photo(photo);
  // The system layer first for its formats: a stopped decoder helper is that
  // file's answer, and a file it failed on is not handed to it a second time.
  std::optional<ImagingResult<DecodedRasterRgba>> system;
  if (road_of(photo.path) == Road::system_first) {
    system = wic_road_rgba8(photo, limit);
    // Success and a stopped decoder both end here; any other failure stays in system for the end
    // of the function.
    if (*system || is_decoder_stopped(system->error())) return std::move(*system);
  }
  auto img = decode_builtin_oriented(photo);
  if (img) {
    // Read before the conversion, which gives every picture a fourth channel.
    bool alpha = img->has_alpha();
    auto fitted = fit_rgba8(to_rgba8(*img), limit);
    if (!fitted) return std::unexpected(fitted.error());
    return DecodedRasterRgba{std::move(*fitted), read_embedded_icc_profile(photo), alpha, "builtin"};
  }
  // Both decoders have failed by now, and the system layer's first error is the one returned.
  if (system) return std::move(*system);
  // Other roads, JPEG included, try the built-in codec first here and reach the system layer only
  // after it fails.
  return wic_road_rgba8(photo, limit);
}

}  // namespace zs
