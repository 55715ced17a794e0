// load_photo_details: the panel record of one photo, computed outside the
// cache lock and kept in a process-wide LRU keyed by the file's identity.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <list>
#include <mutex>
#include <unordered_map>

#include "zs/core/embedded.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/raw_decode.hpp"
#include "zs/imaging/wic.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

// Builds the details record of a photo and remembers it. load_photo_details makes a key from the
// path, size and modification time, asks the cache, and on a miss runs compute_photo_details
// without holding the cache lock. That function opens the photo once, reads the metadata, then
// lets raw_details or other_details fill in size, colour profile and histogram before the labels
// and camera fields are set. A step that fails leaves its fields as they were, so a partly filled
// record is still returned and cached.
constexpr std::string_view kSrgbDescription = "sRGB IEC61966-2.1";
// Reads of a RAW file beyond its head kept for the later readers of one request.
constexpr uint64_t kHeldReadBytes = 1u << 20;

#if ZS_TEST_SEAMS
std::atomic<uint64_t> g_decodes{0};
// Relaxed order is enough, as the counter publishes no other data.
inline void count_decode() { g_decodes.fetch_add(1, std::memory_order_relaxed); }
#else
inline void count_decode() {}
#endif

// True when the metadata's named colour space asks for a conversion to sRGB.
TargetColorSpace named_space(const PhotoMetadata& meta) {
  return color_space_from_profile_name(meta.color_space ? std::optional<std::string_view>(*meta.color_space)
                                                        : std::nullopt);
}

// The span borrows the vector's bytes, so the profile must outlive every use of the result. An
// absent profile stays absent.
std::optional<std::span<const uint8_t>> span_of(const std::optional<std::vector<uint8_t>>& p) {
  if (!p) return std::nullopt;
  return std::span<const uint8_t>(*p);
}

// Without a profile, or with one that yields no description, the colour space name taken from the
// metadata stays in place.
void set_profile_text(PhotoDetails& d, const std::optional<std::vector<uint8_t>>& profile) {
  if (!profile) return;
  if (auto text = icc_profile_description(*profile)) d.colorProfile = std::move(*text);
}

// The bit depth byte of a PNG's IHDR (its first 25 bytes), when valid.
std::optional<uint32_t> png_header_bit_depth(const PhotoSource& photo) {
  uint8_t b[25];
  if (photo.size < sizeof b || !photo_reader(photo)(0, b)) return std::nullopt;
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(sig, sig + 8, b)) return std::nullopt;
  // The chunk type follows the 8 signature bytes and a 4-byte length. Width and height fill bytes
  // 16 to 23, which puts the bit depth at 24.
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  const uint8_t d = b[24];
  if (d == 1 || d == 2 || d == 4 || d == 8 || d == 16) return d;
  return std::nullopt;
}

// Upright size from the system layer; 0 × 0 counts as a failure.
std::optional<std::pair<uint32_t, uint32_t>> wic_size(const fs::path& path, PhotoSource* photo) {
  auto r = photo ? wic_oriented_dimensions(*photo) : wic_oriented_dimensions(path);
  if (!r || r->first == 0 || r->second == 0) return std::nullopt;
  return *r;
}

// Tries the full decode when asked, then the embedded preview, then the system layer, and
// histogramSource records whether the first one was used. bit_depth is set only by a successful
// full decode; otherwise the caller falls back on the metadata.
void raw_details(PhotoDetails& d, const fs::path& path, PhotoSource* photo, bool full_raw, const PhotoMetadata& meta,
                 std::optional<uint32_t>& bit_depth) {
  if (full_raw) {
    count_decode();
    if (auto full = full_raw_decode_rgb8(path)) {
      d.histogramSource = "Full RAW";
      d.colorProfile = std::string(kSrgbDescription);
      d.histogram = rgb8_histogram(full->image);
      d.width = full->image.width;
      d.height = full->image.height;
      bit_depth = full->source_bit_depth;
      return;
    }
    d.histogramSource = "Embedded preview (RAW fallback)";
  } else {
    d.histogramSource = "Embedded preview";
  }

  std::optional<EmbeddedPreview> preview;
  auto found = photo ? extract_embedded_preview(*photo, PreviewMode::full) : extract_embedded_preview(path, PreviewMode::full);
  if (found && *found) preview = std::move(**found);
  // With no preview, the size and the histogram both come from the system layer. The histogram is
  // attempted only once a size is known.
  if (!preview) {
    if (auto size = wic_size(path, photo)) {
      d.width = size->first;
      d.height = size->second;
      count_decode();
      if (auto img = wic_decode_rgb8_srgb(path, kHistogramLongEdge)) d.histogram = rgb8_histogram(*img);
    }
    return;
  }

  auto profile = jpeg_icc_profile(preview->jpeg);
  set_profile_text(d, profile);
  const uint32_t o = photo ? effective_export_orientation(*photo, *preview) : effective_export_orientation(path, *preview);
  count_decode();
  auto decoded = decode_jpeg_rgb8(preview->jpeg);
  if (!decoded) {
    d.width = preview->width;
    d.height = preview->height;
    // Orientations 5 to 8 include a quarter turn, so a preview stored as 6000 x 4000 is reported
    // as 4000 x 6000.
    if (o >= 5 && o <= 8) std::swap(d.width, d.height);
    return;
  }
  // The colours are converted pixel by pixel and the histogram counts the upright
  // picture's reduction without an upright copy, so the preview is never turned.
  Rgb8Image img = std::move(*decoded);
  const TargetColorSpace named = named_space(meta);
  // With no profile and sRGB as the named space, source and target are the same and the pass over
  // the pixels is skipped.
  if (profile || named != TargetColorSpace::srgb)
    icc_transform_rgb8(img.pixels, span_of(profile), named, TargetColorSpace::srgb);
  // The pixels are still in stored order, so the orientation goes along with them; the size is
  // swapped separately below.
  d.histogram = rgb8_histogram(img, o);
  d.width = img.width;
  d.height = img.height;
  if (o >= 5 && o <= 8) std::swap(d.width, d.height);
}

// Profile, size and histogram are found independently, so a photo whose pixels cannot be decoded
// can still show its dimensions and profile.
void other_details(PhotoDetails& d, const fs::path& path, PhotoSource* photo, const std::optional<std::string>& ext,
                   const PhotoMetadata& meta) {
  d.histogramSource = "Photo";
  auto profile = photo ? read_embedded_icc_profile(*photo) : read_embedded_icc_profile(path);
  // The system layer is asked only when the first reader finds no profile.
  if (!profile) profile = photo ? wic_embedded_icc_profile(*photo) : wic_embedded_icc_profile(path);
  set_profile_text(d, profile);

  const std::string lower = ext ? text::ascii_lower(*ext) : std::string();
  if (auto size = wic_size(path, photo)) {
    d.width = size->first;
    d.height = size->second;
  } else if (auto format = image_format_from_extension(lower)) {
    if (auto dims = read_image_dimensions(path, *format)) {
      d.width = dims->first;
      d.height = dims->second;
      // wic_size already answers upright, but this fallback reads the stored size and has to apply
      // the orientation itself.
      const uint32_t o = photo ? read_file_orientation(*photo) : read_file_orientation(path);
      if (o >= 5 && o <= 8) std::swap(d.width, d.height);
    }
  }

  const TargetColorSpace named = named_space(meta);
  const std::string e = ext.value_or("");
  bool done = false;
  // Formats marked rgba are decoded with alpha first, because rgba8_histogram leaves out pixels
  // whose alpha is 0. If that decode fails, done stays false and the RGB decode below is tried.
  if (const FormatRow* f = format_of_extension(text::ascii_lower(e)); f && f->rgba) {
    count_decode();
    if (auto r = photo ? decode_raster_rgba8(*photo, kHistogramLongEdge) : decode_raster_rgba8(path, kHistogramLongEdge)) {
      // A profile delivered with the decoded pixels wins over the one read from the file earlier.
      const auto& use = r->icc_profile ? r->icc_profile : profile;
      if (use || named != TargetColorSpace::srgb)
        icc_transform_rgba8(r->image.pixels, span_of(use), named, TargetColorSpace::srgb);
      d.histogram = rgba8_histogram(r->image);
      done = true;
    }
  }
  if (!done) {
    count_decode();
    if (auto r = photo ? decode_raster_rgb8(*photo, kHistogramLongEdge) : decode_raster_rgb8(path, kHistogramLongEdge)) {
      const auto& use = r->icc_profile ? r->icc_profile : profile;
      if (use || named != TargetColorSpace::srgb)
        icc_transform_rgb8(r->image.pixels, span_of(use), named, TargetColorSpace::srgb);
      d.histogram = rgb8_histogram(r->image);
    }
  }
}

}  // namespace

// Takes the text after the last dot in upper case: "a.tar.gz" gives "GZ". A name whose only dot
// comes first, such as ".nef", has no extension, while "a." has an empty one, which is not the
// same as none. ".." needs its own test because its last dot is at position 1.
std::optional<std::string> details_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::ascii_upper(name.substr(dot + 1));
}

PhotoDetails compute_photo_details(const fs::path& path, bool full_raw) {
  PhotoDetails d;
  d.fileName = path_to_string_lossy(path.filename());
  const auto ext = details_extension(d.fileName);
  const bool raw = is_raw_file(path);
  // One open photo serves every read, each byte read once: a JPEG is decoded from its
  // whole bytes anyway, so they are read first. Of a RAW file only what the answer
  // needs: the header and first directories, then the ranges the readers ask for
  // (directories, the previews), each kept for the readers after it.
  std::optional<PhotoSource> photo;
  // If the open fails, photo stays empty and the helpers get a null pointer, which makes them read
  // through the path instead.
  if (auto p = open_photo_source(path)) photo = std::move(*p);
  if (photo && !raw) (void)read_whole_photo(*photo, kCappedReadLimit);
  if (photo && raw) {
    photo->held.budget = kHeldReadBytes;
    (void)read_photo_head(*photo, kPhotoDirectoryBytes);
  }
  const PhotoMetadata meta = photo ? read_photo_metadata(*photo) : read_photo_metadata(path);
  // Set before the helpers run, since a profile description found by them replaces it.
  d.colorProfile = meta.color_space;
  if (auto m = file_meta_of(path)) d.fileSize = m->size;

  if (raw) {
    std::optional<uint32_t> full_depth;
    raw_details(d, path, photo ? &*photo : nullptr, full_raw, meta, full_depth);
    d.formatLabel = ext.value_or("") + " RAW";
    // The depth of a full decode wins. Otherwise the metadata counts only above 8 bits: 14 is
    // shown, 8 leaves the field unset.
    if (full_depth)
      d.bitDepth = full_depth;
    else if (meta.bits_per_sample && *meta.bits_per_sample > 8)
      d.bitDepth = meta.bits_per_sample;
  } else {
    other_details(d, path, photo ? &*photo : nullptr, ext, meta);
    const std::string e = ext.value_or("");
    const FormatRow* f = format_of_extension(text::ascii_lower(e));
    // A PNG takes its depth from its own header, then from the metadata, and never from the format
    // table. Other formats prefer the metadata and use the table last.
    if (f && f->builtin == ImageFormat::png) {
      if (photo) d.bitDepth = png_header_bit_depth(*photo);
      if (!d.bitDepth) d.bitDepth = meta.bits_per_sample;
    } else if (meta.bits_per_sample) {
      d.bitDepth = meta.bits_per_sample;
    } else if (f && f->bit_depth != 0) {
      d.bitDepth = f->bit_depth;
    }
    if (!ext)
      d.formatLabel = "IMAGE";
    else if (f && !f->label.empty())
      d.formatLabel = std::string(f->label);
    else
      d.formatLabel = e;
  }

  // Rounded to one decimal: 4032 x 3024 is 12.19 million pixels and gives 12.2. An unknown size
  // leaves the field untouched.
  if (d.width != 0 && d.height != 0)
    d.megapixels = std::round(double(d.width) * double(d.height) / 1'000'000.0 * 10.0) / 10.0;
  d.camera = camera_display_name(meta.make ? std::optional<std::string_view>(*meta.make) : std::nullopt,
                                 meta.model ? std::optional<std::string_view>(*meta.model) : std::nullopt);
  d.cameraMake = meta.make;
  d.cameraSerial = meta.body_serial;
  d.lens = meta.lens_model;
  d.shutterSpeed = meta.exposure_time;
  d.aperture = meta.f_number;
  d.iso = meta.iso;
  d.focalLength = meta.focal_length;
  d.exposureBias = meta.exposure_bias;
  d.captureDate = meta.capture_time_text;
  d.captureEpochMs = meta.capture_ms;
  return d;
}

// An edited file gets a different size or time and so a new key; its old record is no longer found
// and ages out of the cache. full_raw is part of the key because the two modes give different
// records for the same file.
PhotoDetailsKey photo_details_key(const fs::path& path, bool full_raw) {
  PhotoDetailsKey k;
  k.path_key = path_key(path);
  k.full_raw = full_raw;
  if (auto m = file_meta_of(path)) {
    k.size = m->size;
    // A time before the epoch leaves both fields at their defaults, so a negative value never
    // reaches the unsigned cast.
    if (m->mtime_sec >= 0 && m->mtime_nsec >= 0) {
      k.seconds = m->mtime_sec;
      k.nanos = uint32_t(m->mtime_nsec);
    }
  }
  return k;
}

namespace {

struct KeyHash {
  size_t operator()(const PhotoDetailsKey& k) const noexcept {
    size_t h = std::hash<std::string>{}(k.path_key);
    // Each step depends on the hash so far, so the same values in another order generally give
    // another result. A field that takes part in key equality may be left out here, but one that
    // does not must never be added, or equal keys could hash differently.
    auto mix = [&](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(k.size);
    mix(uint64_t(k.seconds));
    mix(k.nanos);
    mix(k.full_raw);
    return h;
  }
};

// Most recently used at the front.
class DetailsCache {
 public:
  // Returns a copy made under the lock, so a later eviction or overwrite cannot touch what the
  // caller holds.
  std::optional<PhotoDetails> find(const PhotoDetailsKey& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // splice relinks the node without moving it, so the iterator stored in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void insert(const PhotoDetailsKey& key, const PhotoDetails& record) {
    std::lock_guard lock(mutex_);
    // Two threads can miss on the same key and both compute it. The later one overwrites the
    // record here; a second list node would have no index entry of its own.
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = record;
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (order_.size() >= kPhotoDetailsCacheCapacity) {
      // The index entry goes first, because its key is read from the node that pop_back destroys.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, record);
    index_.emplace(key, order_.begin());
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  // Guards order_ and index_ together; they must hold the same keys whenever it is released.
  std::mutex mutex_;
  std::list<std::pair<PhotoDetailsKey, PhotoDetails>> order_;
  // Points into order_, which works because list iterators survive insertions and the removal of
  // other nodes.
  std::unordered_map<PhotoDetailsKey, std::list<std::pair<PhotoDetailsKey, PhotoDetails>>::iterator, KeyHash>
      index_;
};

DetailsCache& details_cache() {
  // Built on first use, and the language makes that initialisation safe between threads.
  static DetailsCache cache;
  return cache;
}

}  // namespace

PhotoDetails load_photo_details(const fs::path& path, bool full_raw) {
  // The key is taken before the file is read. If the file changes during the computation, the
  // record is filed under the old identity and the next call misses.
  const PhotoDetailsKey key = photo_details_key(path, full_raw);
  // Moves out of the local copy that find returned, not out of the cache entry.
  if (auto hit = details_cache().find(key)) return std::move(*hit);
  PhotoDetails record = compute_photo_details(path, full_raw);
  details_cache().insert(key, record);
  return record;
}

#if ZS_TEST_SEAMS
uint64_t photo_details_decode_count() { return g_decodes.load(); }
void photo_details_cache_clear() { details_cache().clear(); }
size_t photo_details_cache_size() { return details_cache().size(); }
#endif

}  // namespace zs
