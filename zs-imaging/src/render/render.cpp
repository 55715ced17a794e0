// Thumbnails and fast previews, full-size previews, print images.
#include "zs/imaging/render.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/embedded.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"
#include "zs/imaging/wic.hpp"

namespace zs {

namespace {

std::atomic<PrintFullRawDecodeFn> g_full_raw{nullptr};

bool swaps(uint32_t o) { return o >= 5 && o <= 8; }

// Decodes an embedded preview upright and in sRGB.
ImagingResult<Rgb8Image> decode_preview_upright(const EmbeddedPreview& preview, uint32_t o) {
  auto profile = jpeg_icc_profile(preview.jpeg);
  auto img = decode_jpeg_rgb8(preview.jpeg);
  if (!img) return std::unexpected(img.error());
  Rgb8Image up = (o >= 2 && o <= 8) ? apply_orientation_rgb8(std::move(*img), o) : std::move(*img);
  if (profile)
    icc_transform_rgb8(up.pixels, std::span<const uint8_t>(*profile), TargetColorSpace::srgb, TargetColorSpace::srgb);
  return up;
}

ImagingResult<Rgb8Image> fit_within(Rgb8Image img, uint32_t edge) {
  if (std::max(img.width, img.height) <= edge) return img;
  auto [w, h] = fit_long_edge(img.width, img.height, edge);
  return resize_rgb8(std::move(img), w, h);
}

ImagingResult<EncodedPhoto> png_answer(const Rgb8Image& img) {
  auto png = encode_thumbnail_png(img);
  if (!png) return std::unexpected(png.error());
  return EncodedPhoto{std::move(*png), "image/png", img.width, img.height, 1};
}

ImagingResult<EncodedPhoto> decode_and_reencode(const std::filesystem::path& path) {
  auto img = decode_raster_for_display(path, std::nullopt);
  if (!img) return std::unexpected(img.error());
  auto jpeg = encode_jpeg_rgb8(*img, 92);
  if (!jpeg) return std::unexpected(jpeg.error());
  auto srgb = build_icc_profile(TargetColorSpace::srgb);
  auto bytes = embed_jpeg_exif_icc(*jpeg, ByteSpan(srgb), std::nullopt);
  return EncodedPhoto{std::move(bytes), "image/jpeg", img->width, img->height, 1};
}

// A JPEG stream cut short: no end-of-image marker in its last 4 KiB (entropy data
// never holds FF D9, and camera files end with it, at most followed by padding).
bool jpeg_cut_short(const std::vector<uint8_t>& b) {
  const size_t from = b.size() > 4096 ? b.size() - 4096 : 0;
  for (size_t i = b.size(); i >= from + 2; --i)
    if (b[i - 2] == 0xFF && b[i - 1] == jpeg::kEOI) return false;
  return true;
}

// The capped read of the file-bytes roads: one allocation of the file's size and
// positional reads, the same 256 MiB cap and refusal of non-regular files.
ImagingResult<std::vector<uint8_t>> read_whole_capped(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return std::unexpected(ImagingError::from_io(last_os_error()));
  const int fd = file.fd();
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(ImagingError::from_io(last_os_error()));
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > kCappedReadLimit) return read_file_capped(path);
  std::vector<uint8_t> out(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ImagingError::from_io(last_os_error()));
    if (n == 0) break;
    got += size_t(n);
  }
  if (got < out.size()) {
    out.resize(got);
    return out;
  }
  // The file may have grown since fstat: the general reader settles the cap.
  uint8_t probe;
  if (::pread(fd, &probe, 1, off_t(got)) > 0) return read_file_capped(path);
  return out;
}

void put_minimal_segment(std::vector<uint8_t>& out, uint32_t v) {
  static const uint8_t head[] = {0xFF, jpeg::kAPP1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0,
                                 0x08, 0, 0, 0, 0x01, 0, 0x12, 0x01, 0x03, 0, 0x01, 0, 0, 0};
  out.insert(out.end(), std::begin(head), std::end(head));
  const uint8_t tail[] = {uint8_t(v), 0, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), std::begin(tail), std::end(tail));
}

}  // namespace

ImagingResult<Rgb8Image> print_full_raw_decode(const std::filesystem::path& path);

void set_print_full_raw_decoder(PrintFullRawDecodeFn fn) { g_full_raw.store(fn); }

ImagingResult<Rgb8Image> print_full_raw_decode(const std::filesystem::path& path) {
  if (auto fn = g_full_raw.load()) return fn(path);
  auto full = full_raw_decode_rgb8(path);
  if (!full) return std::unexpected(full.error());
  return std::move(full->image);
}

ImagingResult<std::vector<uint8_t>> encode_thumbnail_png(const Rgb8Image& img) {
  return encode_png(img.pixels, img.width, img.height, 3, PngEncodeOptions{.level = 1, .adaptive_filter = false});
}

ImagingResult<EncodedPhoto> render_thumbnail_or_preview(const std::filesystem::path& path) {
  if (is_raw_file(path)) {
    auto photo = open_photo_source(path);
    if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
    auto found = extract_embedded_preview(*photo, PreviewMode::thumbnail);
    if (!found) return std::unexpected(ImagingError::from_io(found.error()));
    if (!*found) return std::unexpected(ImagingError::no_embedded_preview());
    EmbeddedPreview& p = **found;
    uint32_t o = effective_export_orientation(*photo, p);
    uint32_t longer = std::max(p.width, p.height);
    if (o == 1 && longer <= kThumbnailLongEdge) {
      EncodedPhoto out{std::move(p.jpeg), "image/jpeg", p.width, p.height, 1};
      out.passed_through = true;
      return out;
    }
    std::optional<DecodePermit> permit;
    if (longer > 2048) permit.emplace(acquire_decode_permit());
    auto img = decode_preview_upright(p, o);
    if (!img) return std::unexpected(img.error());
    auto fitted = fit_within(std::move(*img), kThumbnailLongEdge);
    permit.reset();
    if (!fitted) return std::unexpected(fitted.error());
    return png_answer(*fitted);
  }
  std::optional<DecodePermit> permit(acquire_decode_permit());
  auto img = decode_raster_for_display(path, kThumbnailLongEdge);
  permit.reset();
  if (!img) return std::unexpected(img.error());
  return png_answer(*img);
}

ImagingResult<EncodedPhoto> render_rendition(std::span<const uint8_t> encoded, uint32_t orientation, uint32_t edge,
                                             bool cover) {
  if (edge == 0) return std::unexpected(ImagingError::decode("rendition size 0"));
  // Fit: the longer side becomes edge; cover: the shorter one does.
  auto target_long = [&](uint32_t w, uint32_t h) {
    const uint32_t longer = std::max(w, h), shorter = std::min(w, h);
    return cover ? (uint64_t(edge) * longer + shorter - 1) / shorter : uint64_t(edge);
  };
  Rgb8Image img;
  // The picture's own size (as stored), which the target follows even when the
  // decoder already shrank it.
  uint32_t sw = 0, sh = 0;
  if (encoded.size() >= 2 && encoded[0] == 0xFF && encoded[1] == jpeg::kSOI) {
    ImagingResult<Rgb8Image> decoded = std::unexpected(ImagingError::decode(""));
    if (auto hdr = scan_jpeg_header(encoded); hdr && hdr->width && hdr->height) {
      sw = hdr->width;
      sh = hdr->height;
      // Shrunk while decoding where the stream allows, never below the target.
      if (const uint64_t t = target_long(sw, sh); t < std::max(sw, sh)) {
        auto [mw, mh] = fit_long_edge(sw, sh, uint32_t(t));
        if (auto small = decode_jpeg_dct_scaled(encoded, mw, mh)) decoded = std::move(*small);
      }
    }
    if (!decoded) decoded = decode_jpeg_rgb8(encoded);
    if (!decoded) return std::unexpected(decoded.error());
    if (auto profile = jpeg_icc_profile(encoded))
      icc_transform_rgb8(decoded->pixels, std::span<const uint8_t>(*profile), TargetColorSpace::srgb,
                         TargetColorSpace::srgb);
    img = std::move(*decoded);
  } else {
    auto decoded = decode_image_bytes(encoded);
    if (!decoded) return std::unexpected(ImagingError::decode(decoded.error()));
    img = to_rgb8(*decoded);
  }
  if (!sw || !sh) {
    sw = img.width;
    sh = img.height;
  }
  if (orientation >= 2 && orientation <= 8) {
    img = apply_orientation_rgb8(std::move(img), orientation);
    if (swaps(orientation)) std::swap(sw, sh);
  }
  if (img.width == 0 || img.height == 0) return std::unexpected(ImagingError::decode("empty picture"));
  if (const uint64_t t = target_long(sw, sh); t < std::max(sw, sh)) {
    auto [w, h] = fit_long_edge(sw, sh, uint32_t(t));
    w = std::max<uint32_t>(w, 1);
    h = std::max<uint32_t>(h, 1);
    if (img.width != w || img.height != h) {
      auto resized = resize_rgb8(std::move(img), w, h);
      if (!resized) return std::unexpected(resized.error());
      img = std::move(*resized);
    }
  }
  auto jpeg = encode_jpeg_rgb8(img, 90);
  if (!jpeg) return std::unexpected(jpeg.error());
  return EncodedPhoto{std::move(*jpeg), "image/jpeg", img.width, img.height, 1};
}

ImagingResult<EncodedPhoto> serve_original_image(const std::filesystem::path& path) {
  if (is_raw_file(path)) {
    auto photo = open_photo_source(path);
    if (!photo) return std::unexpected(ImagingError::no_embedded_preview());
    auto found = extract_embedded_preview(*photo, PreviewMode::full);
    if (!found || !*found) return std::unexpected(ImagingError::no_embedded_preview());
    EmbeddedPreview& p = **found;
    uint32_t o = effective_export_orientation(*photo, p);
    uint32_t w = swaps(o) ? p.height : p.width, h = swaps(o) ? p.width : p.height;
    return EncodedPhoto{set_jpeg_orientation(std::move(p.jpeg), o), "image/jpeg", w, h, o};
  }
  std::string ext = lowercase_extension(path);
  const FormatRow* row = format_of_extension(ext);
  if (row && row->builtin == ImageFormat::jpeg) {
    auto bytes = read_whole_capped(path);
    if (!bytes) return decode_and_reencode(path);
    auto hdr = scan_jpeg_header(*bytes);
    if (hdr && (hdr->components == 4 || (hdr->adobe_app14 && hdr->adobe_transform == 2))) return decode_and_reencode(path);
    if (hdr && hdr->width > 0 && hdr->height > 0 && jpeg_cut_short(*bytes)) {
      // The browser draws nothing (or black) for a stream that stops early: the
      // decoder's partial output is answered instead, upright, with a note.
      auto partial = decode_and_reencode(path);
      if (partial) partial->cut_short = true;
      return partial;
    }
    // A picture the decoders refuse for its size is refused here too: the web
    // view would allocate what the header declares.
    if (hdr && hdr->width > 0 && hdr->height > 0 && check_decode_limit(hdr->width, hdr->height, 4))
      return decode_and_reencode(path);
    if (hdr && hdr->width > 0 && hdr->height > 0) {
      uint32_t o = hdr->orientation >= 1 && hdr->orientation <= 8 ? hdr->orientation : 1;
      uint32_t w = swaps(o) ? hdr->height : hdr->width, h = swaps(o) ? hdr->width : hdr->height;
      return EncodedPhoto{std::move(*bytes), "image/jpeg", w, h, o};
    }
    // Bytes without a JPEG frame header are never served as a JPEG: they are
    // decoded like any other file, and what no decoder reads is an error.
    return decode_and_reencode(path);
  }
  if (row && !row->mime.empty()) {
    const std::string type(row->mime);
    auto bytes = read_file_capped(path);
    if (!bytes) return decode_and_reencode(path);
    // Served as they are only when the bytes probe as the type they go out as.
    auto fmt = guess_image_format(*bytes);
    if (!fmt || fmt != image_format_from_extension(ext)) return decode_and_reencode(path);
    auto dims = read_image_dimensions(path, *fmt);
    if (!dims || dims->first == 0 || dims->second == 0 || check_decode_limit(dims->first, dims->second, 4))
      return decode_and_reencode(path);
    uint32_t o = read_file_orientation(path);
    if (o == 0) o = 1;
    uint32_t w = swaps(o) ? dims->second : dims->first, h = swaps(o) ? dims->first : dims->second;
    return EncodedPhoto{std::move(*bytes), type, w, h, o};
  }
  // AVIF has no built-in reader, so it is decoded like every other format.
  return decode_and_reencode(path);
}

ImagingResult<EncodedPhoto> serve_screen_preview(const std::filesystem::path& path, uint32_t long_edge) {
  auto full = serve_original_image(path);
  if (!full || long_edge == 0 || std::max(full->width, full->height) <= long_edge) return full;
  std::optional<DecodePermit> permit(acquire_decode_permit());
  auto out = render_rendition(full->bytes, full->orientation, long_edge, false);
  permit.reset();
  if (!out) return out;
  out->cut_short = full->cut_short;
  out->full_width = full->width;
  out->full_height = full->height;
  return out;
}

ImagingResult<Rgb8Image> render_print_image(const std::filesystem::path& path, bool full_raw_decode) {
  ImagingResult<Rgb8Image> img = std::unexpected(ImagingError::decode(""));
  if (is_raw_file(path)) {
    if (full_raw_decode) {
      img = print_full_raw_decode(path);
    } else {
      // One open photo gives the preview and its orientation.
      auto photo = open_photo_source(path);
      std::optional<EmbeddedPreview> preview;
      if (photo)
        if (auto found = extract_embedded_preview(*photo, PreviewMode::full); found && *found)
          preview = std::move(**found);
      if (!preview) {
        img = print_full_raw_decode(path);
      } else {
        uint32_t o = effective_export_orientation(*photo, *preview);
        img = decode_preview_upright(*preview, o);
      }
    }
  } else {
    img = decode_raster_for_display(path, kPrintLongEdge);
  }
  if (!img) return std::unexpected(img.error());
  return fit_within(std::move(*img), kPrintLongEdge);
}

std::vector<uint8_t> set_jpeg_orientation(std::vector<uint8_t> in, uint32_t v) {
  if (in.size() < 2 || in[0] != 0xFF || in[1] != jpeg::kSOI || v < 1 || v > 8) return in;
  auto hdr = scan_jpeg_header(in);
  uint32_t current = hdr ? hdr->orientation : 0;
  if (v == current || (v == 1 && current == 0)) return in;
  // The header up to the first segment that is not one is rebuilt beside the
  // stream, then spliced over the old one in place: the entropy-coded bulk moves
  // by a few bytes inside its own buffer, and is never copied to a new one.
  std::vector<uint8_t> out;
  out.reserve(512);
  out.push_back(0xFF);
  out.push_back(jpeg::kSOI);
  bool written = false;
  // Markers without a length between the segments are copied as they stand.
  size_t copied = 2;
  auto gap = [&](size_t to) { out.insert(out.end(), in.begin() + copied, in.begin() + to); };
  container::SpanSource src{in};
  const jpeg::HeaderEnd end = jpeg::for_each_header_segment(src, [&](const jpeg::Segment& seg) {
    gap(seg.start);
    const size_t pos = seg.start, end = seg.end();
    if (seg.marker == jpeg::kAPP0 && !written) {
      out.insert(out.end(), in.begin() + pos, in.begin() + end);
      put_minimal_segment(out, v);
      written = true;
    } else if (seg.marker == jpeg::kAPP1 && jpeg::is_exif_payload(in.data() + seg.payload, seg.payload_len)) {
      if (!written) put_minimal_segment(out, v);  // the old Exif block is dropped
      written = true;
    } else {
      if (!written) put_minimal_segment(out, v);
      written = true;
      out.insert(out.end(), in.begin() + pos, in.begin() + end);
    }
    copied = end;
    return true;
  });
  gap(end.position);
  if (!written) put_minimal_segment(out, v);
  const size_t old_head = end.position;
  if (out.size() > old_head)
    in.insert(in.begin() + static_cast<std::ptrdiff_t>(old_head), out.size() - old_head, uint8_t{0});
  else
    in.erase(in.begin() + static_cast<std::ptrdiff_t>(out.size()), in.begin() + static_cast<std::ptrdiff_t>(old_head));
  std::copy(out.begin(), out.end(), in.begin());
  return in;
}

}  // namespace zs
