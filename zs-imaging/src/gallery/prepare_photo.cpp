// One photo's master and preview for a gallery upload or a print order.
#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/digest.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/gallery_photo.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"

namespace zs {

namespace fs = std::filesystem;

namespace {

// Decodes started since the program began, including those that fail. The count is only reported
// through prepare_decode_count and orders nothing, so relaxed access is enough.
std::atomic<uint64_t> g_decodes{0};

ImagingError io_from_ec(const std::error_code& ec) { return ImagingError::from_io(os_error(ec.value())); }

// Decoded pixels in sRGB: from the decoder's profile, else from what the file says.
ImagingResult<Rgb8Image> decode_srgb(const fs::path& path, std::optional<uint32_t> long_edge) {
  g_decodes.fetch_add(1, std::memory_order_relaxed);
  auto d = decode_raster_rgb8(path, long_edge);
  if (!d) return std::unexpected(d.error());
  if (d->icc_profile)
    icc_transform_rgb8(d->image.pixels, std::span<const uint8_t>(*d->icc_profile), TargetColorSpace::srgb,
                       TargetColorSpace::srgb);
  else
    convert_file_pixels_to_srgb(path, d->image);
  // The image is a member of the decoder's result, so it needs an explicit move to avoid copying
  // the pixels.
  return std::move(d->image);
}

// Seconds since 1970, from the first usable source: the capture time in UTC, then the capture time
// in milliseconds, then the file's modification time. Zero and negative times count as unknown.
std::optional<int64_t> capture_time(const fs::path& source, const struct stat& st) {
  PhotoMetadata meta = read_photo_metadata(source);
  if (meta.capture_utc_secs && *meta.capture_utc_secs > 0) return meta.capture_utc_secs;
  // Anything up to 999 ms would divide down to 0 seconds, which counts as unknown; 1500 ms gives
  // 1.
  if (meta.capture_ms && *meta.capture_ms > 999) return *meta.capture_ms / 1000;
  if (st.st_mtim.tv_sec >= 1) return static_cast<int64_t>(st.st_mtim.tv_sec);
  return std::nullopt;
}

// An existing file that serves as the master unchanged, with the name and type to report for it
// and the error text to use if its size cannot be found.
struct KeptMaster {
  fs::path path;
  std::string name;
  std::string_view mime;
  const char* no_size_text;
};

}  // namespace

uint64_t prepare_decode_count() { return g_decodes.load(std::memory_order_relaxed); }

// Chooses between keeping an existing file as the master and encoding a new JPEG, then hashes the
// master and, if asked, writes a WebP preview. After the choice either kept or decoded is set, and
// the rest relies on that. Any failure returns at once, and a master already written stays in the
// work folder.
ImagingResult<PreparedPhoto> prepare_gallery_photo(const fs::path& source, std::string_view output_stem,
                                                   const fs::path& work_folder, SiblingJpegCache* cache,
                                                   bool with_preview, uint8_t jpeg_quality) {
  const fs::path masters = work_folder / "masters";
  const fs::path previews = work_folder / "previews";
  std::error_code ec;
  fs::create_directories(masters, ec);
  if (ec) return std::unexpected(io_from_ec(ec));
  if (with_preview) {
    fs::create_directories(previews, ec);
    if (ec) return std::unexpected(io_from_ec(ec));
  }
  struct stat st;
  // lstat reports on the path itself, so a symbolic link is recognised as one and refused below
  // instead of being followed.
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(ImagingError::from_io(last_os_error()));
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return std::unexpected(ImagingError::decode("source photo must be a regular file (symlinks are rejected)"));
  // Taken before any decoding and later put on a newly written master.
  const struct timespec modified = st.st_mtim;

  PreparedPhoto out;
  out.source_path = source;
  std::string file_name = path_to_string_lossy(source.filename());
  // A source path without a file name falls back to the output stem, so the display name and the
  // stem are usable in both cases.
  out.display_filename = file_name.empty() ? std::string(output_stem) + ".jpg" : file_name;
  const std::string stem = file_name.empty() ? std::string(output_stem) : file_stem_text(file_name);
  out.captured_at = capture_time(source, st);

  PhotoCredits credits = read_photo_credits(source);
  const std::vector<uint8_t> icc = build_icc_profile(TargetColorSpace::srgb);
  const std::string ext = lowercase_extension(source);

  std::optional<KeptMaster> kept;
  std::optional<Rgb8Image> decoded;       // a new master's pixels, also the preview's
  std::optional<fs::path> preview_from;   // a kept master's preview is decoded at 2,500
  if (ext == "jpg" || ext == "jpeg") {
    kept = KeptMaster{source, out.display_filename, "image/jpeg", "could not determine JPEG dimensions"};
  } else if (ext == "tif" || ext == "tiff") {
    kept = KeptMaster{source, out.display_filename, "image/tiff", "could not determine TIFF dimensions"};
  } else if (is_raw_file(source)) {
    // A JPEG beside the raw file is preferred, which spares the full raw decode. The cache is
    // optional and saves listing the folder again for each raw file in it.
    auto sibling = cache ? find_sibling_jpeg_cached(*cache, source) : find_sibling_jpeg(source);
    if (sibling) {
      std::string name = path_to_string_lossy(sibling->filename());
      kept = KeptMaster{*sibling, name.empty() ? stem + ".jpg" : name, "image/jpeg",
                        "could not determine sibling JPEG dimensions"};
      // The sibling's credits reach the preview; the master is not changed.
      if (!credits.complete()) {
        PhotoCredits more = read_photo_credits(*sibling);
        if (!credits.artist) credits.artist = more.artist;
        if (!credits.copyright) credits.copyright = more.copyright;
      }
    } else {
      // The raw decode does not pass through decode_srgb, so it is counted here.
      g_decodes.fetch_add(1, std::memory_order_relaxed);
      auto raw = full_raw_decode_rgb8(source);
      if (!raw) return std::unexpected(raw.error());
      decoded = std::move(raw->image);
    }
  } else if (ext == "png" && !with_preview) {
    kept = KeptMaster{source, out.display_filename, "image/png", "could not determine PNG dimensions"};
  } else {
    // No long edge is given, because these pixels become the master at full size.
    auto full = decode_srgb(source, std::nullopt);
    if (!full) return std::unexpected(full.error());
    decoded = std::move(*full);
  }

  const auto exif = build_credits_exif(credits.artist, credits.copyright);
  std::optional<ByteSpan> exif_span;
  // The span only points into exif, which must therefore live until both the master and the
  // preview have been written.
  if (exif) exif_span = ByteSpan(*exif);

  if (kept) {
    out.master_path = kept->path;
    out.master_filename = kept->name;
    out.mime_type = kept->mime;
    if (with_preview) {
      // These pixels serve the preview, so they are decoded with the preview's size limit. After
      // this, decoded is filled for both kinds of master whenever a preview is wanted.
      auto img = decode_srgb(kept->path, kPreviewLongEdge);
      if (!img) return std::unexpected(img.error());
      decoded = std::move(*img);
    }
    // The size is first read from the master file itself, because decoded may hold a reduced image
    // or nothing.
    if (auto dims = probe_image_dimensions(kept->path)) {
      std::tie(out.width_px, out.height_px) = *dims;
    } else if (decoded) {
      out.width_px = decoded->width;
      out.height_px = decoded->height;
    } else {
      return std::unexpected(ImagingError::decode(kept->no_size_text));
    }
  } else {
    out.mime_type = "image/jpeg";
    out.master_filename = stem + ".jpg";
    // decoded is set here: each branch that leaves kept empty has either filled it or returned an
    // error.
    out.width_px = decoded->width;
    out.height_px = decoded->height;
    auto jpeg = encode_jpeg_rgb8(*decoded, jpeg_quality);
    if (!jpeg) return std::unexpected(jpeg.error());
    std::vector<uint8_t> bytes = embed_jpeg_exif_icc(*jpeg, ByteSpan(icc), exif_span);
    // The file on disk is named after output_stem, while master_filename keeps the source's stem.
    // The two can differ.
    out.master_path = masters / (std::string(output_stem) + ".jpg");
    if (auto w = write_prepared_file(out.master_path, bytes); !w) return std::unexpected(w.error());
    // Only a new master is stamped with the source's time; a kept file is not touched.
    copy_modified_time(out.master_path, modified);
  }
  // Reads the master back from disk, so kept and newly written files get their hash and size the
  // same way. This has to follow the write.
  auto digest = sha256_file(out.master_path);
  if (!digest) return std::unexpected(ImagingError::from_io(digest.error()));
  out.master_sha256 = std::move(digest->sha256);
  out.master_byte_size = digest->size;
  if (!with_preview) return out;

  // Takes the pixels out of decoded, so the master must be encoded and its dimensions recorded
  // before this point.
  Rgb8Image image = std::move(*decoded);
  // A new master's pixels are still full size here, while a kept master's were decoded with this
  // limit. If the size already fits, no resampling takes place. With a limit of 2,500, an image of
  // 5000 x 3000 would become 2500 x 1500.
  auto [fw, fh] = fit_long_edge(image.width, image.height, kPreviewLongEdge);
  if (fw != image.width || fh != image.height) {
    auto resized = resize_rgb8(std::move(image), fw, fh);
    if (!resized) return std::unexpected(resized.error());
    image = std::move(*resized);
  }
  auto webp = encode_webp(image, kPreviewWebpQuality, false);
  if (!webp) return std::unexpected(webp.error());
  std::vector<uint8_t> bytes = embed_webp_icc_exif(*webp, fw, fh, ByteSpan(icc), exif_span);
  // Hashed after the profile and credits are embedded, so the hash and size match the bytes
  // written to disk and the preview need not be read back.
  out.preview_sha256 = sha256_hex_bytes(bytes);
  out.preview_byte_size = bytes.size();
  out.preview_filename = std::string(output_stem) + ".webp";
  out.preview_path = previews / out.preview_filename;
  if (auto w = write_prepared_file(out.preview_path, bytes); !w) return std::unexpected(w.error());
  out.preview_width_px = fw;
  out.preview_height_px = fh;
  return out;
}

}  // namespace zs
