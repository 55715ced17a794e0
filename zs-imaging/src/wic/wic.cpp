// The system decoder layer: codec by content, colour contexts, Little CMS
// transform of grey/CMYK/non-RGB sources into the own sRGB profile, scaling
// (area averaging or widened cubic), conversion to the target and the
// orientation still to apply.
#include "zs/imaging/wic.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include <lcms2.h>
#include <fmt/format.h>

#include "decoder_helper.hpp"
#include "wic_frame.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/formats.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs/win32/log.hpp"

namespace zs {

using wic::Failure;
using wic::Frame;

namespace {

// The system codec of the file's content; none for content no row knows, and for the
// extensions the layer refuses (and RAW files: no system RAW codec here).
SystemCodec codec_of(const std::filesystem::path& path, std::span<const uint8_t> head) {
  // Comes before the content test because RAW formats are often TIFF containers, which a look at
  // the first bytes would take for TIFF.
  if (is_raw_file(path)) return SystemCodec::none;
  // An extension can refuse a file here but does not choose its codec: an unknown extension, or
  // one belonging to another format, still goes by content.
  if (const FormatRow* f = format_of_extension(lowercase_extension(path)); f && f->system == SystemCodec::none)
    return SystemCodec::none;
  const FormatRow* f = format_of_content(head);
  return f ? f->system : SystemCodec::none;
}

// Holds the photo's descriptor and a pointer to the photo, so the PhotoSource must outlive the
// reads made through it.
struct Opened {
  wic::Source src;
  SystemCodec codec = SystemCodec::none;
};

// Picks the codec of an open photo; Io when it is no regular file.
std::optional<ImagingError> open_file(PhotoSource& photo, Opened& o) {
  struct stat st{};
  if (::fstat(photo.file.fd(), &st) != 0) return ImagingError::from_io(last_os_error());
  if (!S_ISREG(st.st_mode)) return ImagingError::from_io(io_error(IoErrorKind::other, "not a regular file"));
  o.src.fd = photo.file.fd();
  o.src.photo = &photo;
  o.src.path = photo.path;
  o.src.size = uint64_t(st.st_size);
  // When the part already read is the whole file, the codecs get it as bytes in memory.
  if (photo.head.size() == o.src.size) o.src.bytes = photo.head;
  o.src.head.resize(size_t(std::min<uint64_t>(o.src.size, 64)));
  // A failed read empties the head, so that the content test does not run on a zero-filled buffer.
  if (!photo_reader(photo)(0, o.src.head)) o.src.head.clear();
  o.codec = codec_of(photo.path, o.src.head);
  return std::nullopt;
}

// Serves both passes of a decode: the header alone with pixels off, then the samples.
wic::FrameResult read_frame(const Opened& o, const wic::Request& req) {
  switch (o.codec) {
    case SystemCodec::tiff: return wic::read_tiff(o.src, req);
    case SystemCodec::heif: return wic::read_heif(o.src, req);
    case SystemCodec::jxl: return wic::read_jxl(o.src, req);
    case SystemCodec::jxr: return wic::read_jxr(o.src, req);
    case SystemCodec::ico: return wic::read_ico(o.src, req);
    case SystemCodec::jpeg: return wic::read_jpeg(o.src, req);
    case SystemCodec::general: return wic::read_general(o.src, req);
    case SystemCodec::none: break;
  }
  return std::unexpected(Failure{Failure::decoder, wic::kComponentNotFound, "no codec"});
}

// The failure in words; its result code and the codec's message go to the log.
ImagingError failure_text(const Failure& f, std::string_view decoder_prefix) {
  log_note(fmt::format("system decoder: {} (0x{:08X}) {}", wic::platform_text(f.code), f.code, f.detail));
  // Tested first because is_decoder_stopped recognises this failure by its exact text. The
  // caller's prefix is used for the decoder stage alone.
  if (f.stage == Failure::stopped) return ImagingError::decode(std::string(wic::kDecoderStoppedText));
  if (f.no_picture) return ImagingError::decode("the file holds no picture, only its metadata");
  if (f.stage == Failure::decoder) return ImagingError::decode(std::string(decoder_prefix) + wic::platform_text(f.code));
  return ImagingError::decode("System decoder could not read the pixels: " + wic::platform_text(f.code));
}

// 128 bytes is the size of an ICC header and the upper bound is 32 MiB. A profile outside that
// range counts as absent, which lets the EXIF colour space decide.
std::optional<std::vector<uint8_t>> usable_profile(const Frame& f) {
  if (f.profile && f.profile->size() >= 128 && f.profile->size() <= 33'554'432) return f.profile;
  return std::nullopt;
}

// Profile bytes and whether they came from a profile context.
std::pair<std::optional<std::vector<uint8_t>>, bool> frame_color_profile(const Frame& f) {
  // The flag is false for profiles built from the EXIF colour space. They describe samples that
  // are already RGB, and wic_decode starts no transform for them.
  if (auto p = usable_profile(f)) return {std::move(p), true};
  if (f.exif_color_space == 1) return {build_icc_profile(TargetColorSpace::srgb), false};
  if (f.exif_color_space == 2) return {build_icc_profile(TargetColorSpace::adobeRgb), false};
  return {std::nullopt, false};
}

// Describes one packed source pixel to Little CMS. 8-bit RGB with alpha is 3 channels, 1 extra and
// 1 byte a sample, so 4 bytes a pixel. The flavour bit tells it that CMYK values are stored
// inverted, so the transform path needs no inversion of its own.
uint32_t lcms_format(const Frame& f) {
  uint32_t bytes = f.bits / 8;
  uint32_t extra = f.alpha ? 1 : 0;
  if (f.colors == 1) return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(extra) | BYTES_SH(bytes);
  if (f.colors == 4)
    return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(extra) | BYTES_SH(bytes) | FLAVOR_SH(f.cmyk_inverted ? 1 : 0);
  return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(extra) | BYTES_SH(bytes);
}

// Turns source rows into 16-bit RGB or RGBA working rows, through Little CMS when
// a transform into sRGB was made.
struct RowConverter {
  // The frame is held by reference and must outlive the converter. The transform belongs to the
  // converter and is deleted with it.
  const Frame& f;
  uint32_t c = 3;  // working channels
  cmsHTRANSFORM transform = nullptr;
  size_t in_row = 0;

  RowConverter(const Frame& frame, bool keep_alpha) : f(frame) {
    // Four channels are used when the frame has alpha and the caller wants it, so later code can
    // read c == 4 as "alpha is present".
    c = f.alpha && keep_alpha ? 4 : 3;
    // Source rows are packed without padding: row y starts at in_row * y.
    in_row = size_t(f.width) * f.channels() * (f.bits / 8);
  }
  ~RowConverter() { if (transform) cmsDeleteTransform(transform); }

  // Little CMS from the source profile into 16-bit sRGB; false when any step fails.
  bool make_transform(std::span<const uint8_t> profile) {
    auto src = parse_icc_profile_limited(profile);
    if (!src) return false;
    CmsProfile dst = cms_profile_for_space(TargetColorSpace::srgb);
    if (!dst.handle()) return false;
    // Little CMS returns null when the profile's colour space does not fit the pixel layout, for
    // example an RGB profile on a grey frame; row then converts by hand. Without
    // cmsFLAGS_COPY_ALPHA it would leave the alpha of the output row unwritten.
    transform = cmsCreateTransformTHR(nullptr, src->handle(), lcms_format(f), dst.handle(),
                                      c == 4 ? TYPE_RGBA_16 : TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                      c == 4 ? cmsFLAGS_COPY_ALPHA : 0);
    return transform != nullptr;
  }

  // Scratch space for frames that deliver rows on demand, kept between calls to save an allocation
  // for each row. Since row writes to it although const, such a converter serves one thread at a
  // time.
  mutable std::vector<uint8_t> streamed;

  bool row(uint32_t y, uint16_t* o) const {
    const uint8_t* in = nullptr;
    // A frame either streams its rows or holds them all in data. Streaming is where a failure can
    // arise; it returns false and ends the decode.
    if (f.read_row) {
      streamed.resize(in_row);
      if (!f.read_row(y, streamed.data())) return false;
      in = streamed.data();
    } else {
      in = f.data.data() + in_row * y;
    }
    if (transform) {
      cmsDoTransform(transform, in, o, f.width);
      return true;
    }
    const uint32_t ch = f.channels();
    // 8-bit samples are multiplied by 257, which maps 0 to 0 and 255 to exactly 65535. 16-bit
    // samples are copied out with memcpy because the byte buffer need not be aligned for them.
    auto sample = [&](size_t i) -> uint32_t {
      if (f.bits == 16) {
        uint16_t v;
        std::memcpy(&v, in + i * 2, 2);
        return v;
      }
      return uint32_t(in[i]) * 257u;
    };
    for (uint32_t x = 0; x < f.width; ++x, o += c) {
      size_t b = size_t(x) * ch;
      if (f.colors == 1) {
        o[0] = o[1] = o[2] = uint16_t(sample(b));
      } else if (f.colors == 4) {
        uint32_t cc = sample(b), m = sample(b + 1), yy = sample(b + 2), k = sample(b + 3);
        // Values that count ink are turned over so that 65535 means no ink. Each colour is then
        // multiplied by the black channel with rounding: 32768 and 32768 give 16384, a quarter of
        // full light.
        if (!f.cmyk_inverted) { cc = 65535 - cc; m = 65535 - m; yy = 65535 - yy; k = 65535 - k; }
        // Each value is now the light its ink lets through.
        o[0] = uint16_t((uint64_t(cc) * k + 32767) / 65535);
        o[1] = uint16_t((uint64_t(m) * k + 32767) / 65535);
        o[2] = uint16_t((uint64_t(yy) * k + 32767) / 65535);
      } else {
        o[0] = uint16_t(sample(b));
        o[1] = uint16_t(sample(b + 1));
        o[2] = uint16_t(sample(b + 2));
      }
      // Alpha follows the colour samples, so it sits at index 1 for grey, 3 for RGB and 4 for
      // CMYK.
      if (c == 4) o[3] = uint16_t(sample(b + f.colors));
    }
    return true;
  }
};

// Separable resampling on one axis with a kernel of radius `support` (in source pixels).
struct Taps {
  // Output i is the weighted sum of count[i] source samples from start[i] on, with its weights
  // beginning at offset[i] in weights.
  std::vector<uint32_t> start;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[i] per output, back to back
  std::vector<size_t> offset;
};

Taps make_taps(uint32_t in, uint32_t out, bool area) {
  Taps t;
  double scale = double(in) / double(out);
  t.start.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  for (uint32_t i = 0; i < out; ++i) {
    std::vector<float> ws;
    uint32_t first = 0;
    if (area) {
      // Fant: the source span covered by the output pixel, weighted by overlap.
      double a = i * scale, b = (i + 1) * scale;
      // Going from 5 samples to 2, each output covers 2.5. The first takes overlaps 1, 1 and 0.5,
      // normalised to 0.4, 0.4 and 0.2; the second begins at sample 2 with 0.2, 0.4 and 0.4.
      uint32_t s0 = uint32_t(std::floor(a)), s1 = std::min<uint32_t>(in, uint32_t(std::ceil(b)));
      first = s0;
      for (uint32_t s = s0; s < s1; ++s) ws.push_back(float(std::min(b, double(s + 1)) - std::max(a, double(s))));
    } else {
      // When shrinking, the kernel is widened by the scale so that it also filters out detail too
      // fine for the output. When enlarging it keeps its natural radius of 2.
      double fs = std::max(1.0, scale);
      // Pixel centres lie at half positions. From 4 samples to 2, output 0 is centred at 0.5 * 2 -
      // 0.5 = 0.5, midway between samples 0 and 1.
      double centre = (i + 0.5) * scale - 0.5;
      double radius = 2.0 * fs;
      int64_t s0 = int64_t(std::ceil(centre - radius)), s1 = int64_t(std::floor(centre + radius));
      // Samples beyond the edges are left out, and the normalisation below makes up for their
      // missing weight.
      s0 = std::max<int64_t>(s0, 0);
      s1 = std::min<int64_t>(s1, int64_t(in) - 1);
      first = uint32_t(s0);
      for (int64_t s = s0; s <= s1; ++s) {
        double x = std::fabs((double(s) - centre) / fs);
        // With this value the curve is the Catmull-Rom cubic. It is negative for distances between
        // 1 and 2, about -0.06 at 1.5, so results can overshoot the sample range and are clamped
        // in scale_rows.
        const double a = -0.5;
        double k = x < 1 ? (a + 2) * x * x * x - (a + 3) * x * x + 1
                         : x < 2 ? a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a : 0.0;
        ws.push_back(float(k));
      }
    }
    double sum = 0;
    for (float v : ws) sum += v;
    // Dividing by the sum keeps flat areas at their level. A sum of zero falls back to the single
    // sample at first.
    if (sum == 0) { ws.assign(1, 1.0f); }
    else for (float& v : ws) v = float(v / sum);
    t.start[i] = first;
    t.count[i] = uint32_t(ws.size());
    t.offset[i] = t.weights.size();
    t.weights.insert(t.weights.end(), ws.begin(), ws.end());
  }
  return t;
}

// Streams source rows through the horizontal pass into a small window of rows
// for the vertical pass, so no full-size working buffer is held.
bool scale_rows(const RowConverter& conv, uint32_t w, uint32_t h, uint32_t tw, uint32_t th, bool area,
                const std::function<void(uint32_t, const uint16_t*)>& emit) {
  // Source rows are converted in rising order and no row twice, which suits frames that decode as
  // they stream. This works because the start positions in ty do not go down as y grows.
  Taps tx = make_taps(w, tw, area), ty = make_taps(h, th, area);
  const uint32_t c = conv.c;
  std::vector<uint16_t> src(size_t(w) * c);
  std::map<uint32_t, std::vector<float>> window;  // horizontally scaled source rows
  uint32_t next_src = 0;
  std::vector<float> acc(size_t(tw) * c);
  std::vector<uint16_t> out(size_t(tw) * c);
  for (uint32_t y = 0; y < th; ++y) {
    // Rows above the new span are dropped and rows shared with the last output are kept. Scaling 5
    // rows to 2, output 0 uses rows 0 to 2 and output 1 uses 2 to 4, so row 2 stays while 3 and 4
    // are read.
    uint32_t first = ty.start[y], last = first + ty.count[y];  // [first, last)
    while (!window.empty() && window.begin()->first < first) window.erase(window.begin());
    if (next_src < first) next_src = first;
    for (; next_src < last; ++next_src) {
      if (!conv.row(next_src, src.data())) return false;
      std::vector<float> hrow(size_t(tw) * c);
      for (uint32_t x = 0; x < tw; ++x) {
        const float* wt = tx.weights.data() + tx.offset[x];
        float a4[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < tx.count[x]; ++k) {
          const uint16_t* p = src.data() + size_t(tx.start[x] + k) * c;
          for (uint32_t ch = 0; ch < c; ++ch) a4[ch] += wt[k] * p[ch];
        }
        // Kept as float without clamping, so overshoot from the horizontal pass is not cut before
        // the vertical pass has weighed it.
        for (uint32_t ch = 0; ch < c; ++ch) hrow[x * c + ch] = a4[ch];
      }
      window.emplace(next_src, std::move(hrow));
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = ty.weights.data() + ty.offset[y];
    for (uint32_t k = 0; k < ty.count[y]; ++k) {
      const std::vector<float>& row = window.at(first + k);
      float wk = wt[k];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * row[i];
    }
    // Adding 0.5 before the cut to an integer rounds to nearest. The clamp has to come before the
    // cast, since a float outside the range of uint16_t has no defined conversion.
    for (size_t i = 0; i < acc.size(); ++i) out[i] = uint16_t(std::clamp(acc[i] + 0.5f, 0.0f, 65535.0f));
    emit(y, out.data());
  }
  return true;
}

// Rounds to nearest and undoes the multiplication by 257 exactly: 32896, made from 128, gives
// (32896 * 255 + 32767) / 65535 = 128. The largest input stays well within 32 bits.
inline uint8_t to8(uint16_t v) { return uint8_t((uint32_t(v) * 255u + 32767u) / 65535u); }

}  // namespace

uint32_t wic_target_bytes_per_pixel(WicTarget t) {
  switch (t) {
    case WicTarget::rgb24: return 3;
    case WicTarget::rgba32: return 4;
    case WicTarget::rgb48: return 6;
    case WicTarget::rgba64: return 8;
  }
  return 3;
}

bool wic_format_has_alpha(std::string_view f) {
  static const std::string_view set[] = {"32bppBGRA", "32bppPBGRA", "64bppRGBA", "64bppPRGBA", "128bppRGBAFloat",
                                         "128bppPRGBAFloat", "40bppCMYKAlpha", "80bppCMYKAlpha", "32bppRGBA",
                                         "32bppPRGBA", "64bppBGRA", "64bppPBGRA"};
  return std::find(std::begin(set), std::end(set), f) != std::end(set);
}

// The CMYK names with alpha stand in both lists, so one format can be grey or CMYK and have alpha
// too.
bool wic_format_is_gray_or_cmyk(std::string_view f) {
  static const std::string_view set[] = {"8bppGray", "16bppGray", "32bppGrayFloat", "32bppCMYK",
                                         "64bppCMYK", "40bppCMYKAlpha", "80bppCMYKAlpha"};
  return std::find(std::begin(set), std::end(set), f) != std::end(set);
}

// Compares the text that failure_text sets, so the wording must go on coming from the shared
// constant in both places.
bool is_decoder_stopped(const ImagingError& error) {
  return error.kind == ImagingErrorKind::Decode && error.text == wic::kDecoderStoppedText;
}

// Judges by the extension without opening the file, whereas the decode itself goes by content; a
// renamed file can therefore take another way than this answer says.
bool decodes_in_helper(const std::filesystem::path& path) {
  const FormatRow* f = format_of_extension(lowercase_extension(path));
  return f && f->system == SystemCodec::jxr;
}

ImagingResult<WicDecodeOutput> wic_decode(const std::filesystem::path& path, std::optional<uint32_t> long_edge,
                                          WicTarget target, uint32_t bpp) {
  auto photo = open_photo_source(path);
  if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
  return wic_decode(*photo, long_edge, target, bpp);
}

ImagingResult<WicDecodeOutput> wic_decode(PhotoSource& photo, std::optional<uint32_t> long_edge, WicTarget target,
                                          uint32_t bpp) {
  Opened o;
  if (auto e = open_file(photo, o)) return std::unexpected(*e);
  if (o.codec == SystemCodec::none) return std::unexpected(failure_text({Failure::decoder, wic::kComponentNotFound, {}}, "System decoder failed: "));
  // Header first: the size decides the scale a codec may shrink to while decoding.
  auto head = read_frame(o, wic::Request{false, std::nullopt});
  if (!head) return std::unexpected(failure_text(head.error(), "System decoder failed: "));
  const uint32_t w = head->width, h = head->height;
  if (w == 0 || h == 0) return std::unexpected(ImagingError::decode("System decoder reported a 0x0 image"));
  // The declared size decides before any codec allocates for the pixels.
  if (auto msg = check_decode_limit(
          w, h, std::max<uint64_t>(uint64_t(head->channels()) * (head->bits > 8 ? 2 : 1), head->decode_bytes_per_pixel)))
    return std::unexpected(ImagingError::decode(*msg));
  auto [tw, th] = long_edge ? fit_long_edge(w, h, *long_edge) : std::pair<uint32_t, uint32_t>{w, h};
  wic::Request req;
  // Left empty when no scaling is needed, so the codec is asked for the full size.
  if (tw != w || th != h) req.min_size = std::pair{tw, th};
  auto frame = read_frame(o, req);
  if (!frame) return std::unexpected(failure_text(frame.error(), "System decoder failed: "));
  Frame& f = *frame;

  WicDecodeOutput out;
  out.codec = f.codec;
  // Needs both the format name and the frame's flag; either one alone does not count as alpha.
  out.had_alpha = wic_format_has_alpha(f.format) && f.alpha;
  const bool gray_or_cmyk = wic_format_is_gray_or_cmyk(f.format) || f.colors != 3;
  auto [profile, context] = frame_color_profile(f);
  // Grey and CMYK sources need a profile for a proper conversion, so the file itself is searched
  // when the frame brought none. RGB sources without a profile go on without one.
  if (gray_or_cmyk && !profile) {
    if (auto p = read_embedded_icc_profile(photo)) {
      profile = std::move(p);
      context = true;
    }
  }
  // rgb24 has no room for alpha but still asks for it when the source has some, because emit needs
  // it to blend onto the grey background. rgb48 does not, so its alpha is dropped.
  const bool want_alpha = target == WicTarget::rgba32 || target == WicTarget::rgba64 ||
                          (out.had_alpha && target == WicTarget::rgb24);
  RowConverter conv(f, want_alpha);
  // Bytes 16 to 19 of an ICC header name the profile's colour space. RGB samples with an RGB
  // profile skip the transform: they keep their values and the profile goes out with them. After a
  // transform the samples are sRGB, so the profile is replaced to match.
  if (context && profile &&
      (gray_or_cmyk || (profile->size() >= 20 && std::memcmp(profile->data() + 16, "RGB ", 4) != 0))) {
    if (conv.make_transform(*profile)) profile = build_icc_profile(TargetColorSpace::srgb);
  }
  out.icc_profile = std::move(profile);

  // Computed in 64 bits so that the test below sees an overflow. bpp must agree with target, since
  // emit advances by the target's own pixel size while rows are placed by this stride.
  uint64_t stride = uint64_t(tw) * bpp;
  if (stride > UINT32_MAX) return std::unexpected(ImagingError::decode("image stride overflow"));
  out.pixels.assign(stride * th, 0);
  const uint32_t wc = conv.c;
  auto emit = [&](uint32_t y, const uint16_t* s) {
    uint8_t* d = out.pixels.data() + stride * y;
    switch (target) {
      case WicTarget::rgb24:
        for (uint32_t i = 0; i < tw; ++i, s += wc, d += 3) {
          uint32_t r = to8(s[0]), g = to8(s[1]), b = to8(s[2]);
          if (wc == 4) {
            uint32_t a = to8(s[3]);
            // Blends onto a grey of 30. A red of 200 at alpha 128 becomes (200 * 128 + 127 * 30 +
            // 127) / 255 = 115.
            if (a == 0) r = g = b = 30;
            else if (a != 255) {
              r = (r * a + (255 - a) * 30 + 127) / 255;
              g = (g * a + (255 - a) * 30 + 127) / 255;
              b = (b * a + (255 - a) * 30 + 127) / 255;
            }
          }
          d[0] = uint8_t(r); d[1] = uint8_t(g); d[2] = uint8_t(b);
        }
        break;
      case WicTarget::rgba32:
        for (uint32_t i = 0; i < tw; ++i, s += wc, d += 4) {
          d[0] = to8(s[0]); d[1] = to8(s[1]); d[2] = to8(s[2]);
          d[3] = wc == 4 ? to8(s[3]) : 255;
        }
        break;
      case WicTarget::rgb48:
      case WicTarget::rgba64: {
        // Samples are written low byte first regardless of the host, and missing alpha is filled
        // in as opaque 65535.
        uint32_t oc = target == WicTarget::rgb48 ? 3 : 4;
        for (uint32_t i = 0; i < tw; ++i, s += wc) {
          for (uint32_t c = 0; c < oc; ++c) {
            uint16_t v = c < 3 ? s[c] : (wc == 4 ? s[3] : 65535);
            *d++ = uint8_t(v & 0xFF);
            *d++ = uint8_t(v >> 8);
          }
        }
        break;
      }
    }
  };
  bool read_ok = true;
  // Compares the frame's own size and not the header's, because a codec may already have shrunk
  // the picture while decoding. Targets with both sides up to 800 use area averaging, larger ones
  // the cubic.
  if (f.width != tw || f.height != th) {
    read_ok = scale_rows(conv, f.width, f.height, tw, th, tw < 801 && th < 801, emit);
  } else {
    std::vector<uint16_t> row(size_t(tw) * wc);
    for (uint32_t y = 0; y < th && read_ok; ++y) {
      read_ok = conv.row(y, row.data());
      if (read_ok) emit(y, row.data());
    }
  }
  if (!read_ok) return std::unexpected(failure_text({Failure::pixels, wic::kBadImage, "row read"}, ""));
  out.width = tw;
  out.height = th;
  // The pixels are handed out unturned, with the orientation beside them. The header's size is
  // passed on, not the scaled one, because the check compares it exactly with the file's probed
  // size.
  out.orientation = wic_orientation_to_apply(photo, w, h);
  return out;
}

namespace {

template <class Img>
ImagingResult<Img> typed_8(WicDecodeOutput& out, uint32_t ch, const char* mismatch) {
  // The pixel buffer is moved out of `out`, while its profile and alpha flag stay for the caller
  // to take afterwards.
  if (out.pixels.size() < uint64_t(out.width) * out.height * ch) return std::unexpected(ImagingError::decode(mismatch));
  DynamicImage d;
  d.width = out.width;
  d.height = out.height;
  d.channels = uint8_t(ch);
  d.sample = SampleType::u8;
  d.data = std::move(out.pixels);
  // Orientations 5 to 8 swap the sides, so the image's size is read back from the turned picture
  // and not from out.
  if (out.orientation >= 2 && out.orientation <= 8) d = apply_exif_orientation(std::move(d), out.orientation);
  Img img;
  img.width = d.width;
  img.height = d.height;
  img.pixels = std::move(d.data);
  return img;
}

template <class Img>
ImagingResult<Img> typed_16(WicDecodeOutput& out, uint32_t ch, const char* mismatch) {
  // The buffer is counted in 16-bit samples here. They are joined from byte pairs into host order
  // before the turn.
  if (out.pixels.size() / 2 < uint64_t(out.width) * out.height * ch) return std::unexpected(ImagingError::decode(mismatch));
  std::vector<uint16_t> samples = ch == 3 ? collect_rgb16_samples(out.pixels) : collect_rgba16_samples(out.pixels);
  DynamicImage d;
  d.width = out.width;
  d.height = out.height;
  d.channels = uint8_t(ch);
  d.sample = SampleType::u16;
  d.data.resize(samples.size() * 2);
  std::memcpy(d.data.data(), samples.data(), d.data.size());
  if (out.orientation >= 2 && out.orientation <= 8) d = apply_exif_orientation(std::move(d), out.orientation);
  Img img;
  img.width = d.width;
  img.height = d.height;
  img.samples.resize(d.data.size() / 2);
  std::memcpy(img.samples.data(), d.data.data(), d.data.size());
  return img;
}

}  // namespace

ImagingResult<WicRgb8> wic_decode_rgb8(const std::filesystem::path& path, std::optional<uint32_t> long_edge) {
  auto photo = open_photo_source(path);
  if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
  return wic_decode_rgb8(*photo, long_edge);
}

ImagingResult<WicRgb8> wic_decode_rgb8(PhotoSource& photo, std::optional<uint32_t> long_edge) {
  auto out = wic_decode(photo, long_edge, WicTarget::rgb24, 3);
  if (!out) return std::unexpected(out.error());
  auto img = typed_8<Rgb8Image>(*out, 3, "WIC RGB24 buffer mismatch");
  if (!img) return std::unexpected(img.error());
  return WicRgb8{std::move(*img), std::move(out->icc_profile)};
}

ImagingResult<WicRgba8> wic_decode_rgba8(const std::filesystem::path& path, std::optional<uint32_t> long_edge) {
  auto photo = open_photo_source(path);
  if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
  return wic_decode_rgba8(*photo, long_edge);
}

ImagingResult<WicRgba8> wic_decode_rgba8(PhotoSource& photo, std::optional<uint32_t> long_edge) {
  auto out = wic_decode(photo, long_edge, WicTarget::rgba32, 4);
  if (!out) return std::unexpected(out.error());
  auto img = typed_8<Rgba8Image>(*out, 4, "WIC RGBA32 buffer mismatch");
  if (!img) return std::unexpected(img.error());
  return WicRgba8{std::move(*img), std::move(out->icc_profile), out->had_alpha};
}

// Transparent pixels keep their stored colour here, unlike in the 8-bit RGB version, because rgb48
// blends nothing onto a background.
ImagingResult<WicRgb16> wic_decode_rgb16(const std::filesystem::path& path, std::optional<uint32_t> long_edge) {
  auto out = wic_decode(path, long_edge, WicTarget::rgb48, 6);
  if (!out) return std::unexpected(out.error());
  auto img = typed_16<Rgb16Image>(*out, 3, "WIC RGB48 buffer mismatch");
  if (!img) return std::unexpected(img.error());
  return WicRgb16{std::move(*img), std::move(out->icc_profile)};
}

ImagingResult<WicRgba16> wic_decode_rgba16(const std::filesystem::path& path, std::optional<uint32_t> long_edge) {
  auto out = wic_decode(path, long_edge, WicTarget::rgba64, 8);
  if (!out) return std::unexpected(out.error());
  auto img = typed_16<Rgba16Image>(*out, 4, "WIC RGBA64 buffer mismatch");
  if (!img) return std::unexpected(img.error());
  return WicRgba16{std::move(*img), std::move(out->icc_profile), out->had_alpha};
}

ImagingResult<std::pair<uint32_t, uint32_t>> wic_oriented_dimensions(const std::filesystem::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return std::unexpected(ImagingError::from_io(photo.error()));
  return wic_oriented_dimensions(*photo);
}

ImagingResult<std::pair<uint32_t, uint32_t>> wic_oriented_dimensions(PhotoSource& photo) {
  Opened o;
  if (auto e = open_file(photo, o)) return std::unexpected(*e);
  if (o.codec == SystemCodec::none) return std::unexpected(ImagingError::decode(wic::platform_text(wic::kComponentNotFound)));
  auto head = read_frame(o, wic::Request{false, std::nullopt});
  if (!head) return std::unexpected(ImagingError::decode(wic::platform_text(head.error().code)));
  uint32_t w = head->width, h = head->height;
  uint32_t orient = wic_orientation_to_apply(photo, w, h);
  // A 6000 x 4000 header with orientation 6 is reported as 4000 x 6000. The orientation comes from
  // the same function wic_decode uses, so this agrees with the turned full-size image.
  if (orient >= 5 && orient <= 8) return std::pair{h, w};
  return std::pair{w, h};
}

std::optional<std::vector<uint8_t>> wic_embedded_icc_profile(const std::filesystem::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return std::nullopt;
  return wic_embedded_icc_profile(*photo);
}

std::optional<std::vector<uint8_t>> wic_embedded_icc_profile(PhotoSource& photo) {
  Opened o;
  if (open_file(photo, o) || o.codec == SystemCodec::none) return std::nullopt;
  auto head = read_frame(o, wic::Request{false, std::nullopt});
  if (!head) return std::nullopt;
  // This may also be a profile built from the EXIF colour space and not one stored in the file.
  return frame_color_profile(*head).first;
}

bool bmff_has_rotation_box(PhotoSource& photo) {
  static constexpr const char* kSearched[] = {"meta", "iprp", "ipco"};
  static constexpr uint64_t kSearchedBytes = 16u << 20;
  const bmff::BoxIndex& idx = photo_boxes(photo);
  container::FileWindowSource<FileReadAt> src(photo_reader(photo), 0, photo.size, 0);
  for (const bmff::Box& b : idx.boxes) {
    // Skips boxes that are nested too deep, cut off, empty or outside the item property
    // containers.
    if (b.depth >= 7 || !idx.whole(b) || !idx.enclosed_by(b, kSearched) || b.payload_size() == 0) continue;
    // Climbs to the outermost box, whose end must lie within the first 16 MiB for the match to
    // count.
    const bmff::Box* top = &b;
    while (top->parent >= 0) top = &idx.boxes[size_t(top->parent)];
    if (top->end > kSearchedBytes) continue;
    if (b.is("imir")) return true;
    if (b.is("irot")) {
      const uint8_t* angle = src.view(b.payload, 1);
      // The low two bits hold the turn in steps of 90 degrees. Zero means no turn, so such a box
      // does not count, while a mirror box counts by its presence.
      if (angle && (*angle & 3) != 0) return true;
    }
  }
  return false;
}

uint32_t wic_orientation_to_apply(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  auto photo = open_photo_source(path);
  if (!photo) return 1;
  return wic_orientation_to_apply(*photo, w, h);
}

uint32_t wic_orientation_to_apply(PhotoSource& photo, uint32_t w, uint32_t h) {
  const std::filesystem::path& path = photo.path;
  uint32_t o = read_file_orientation(photo);
  if (o < 2 || o > 8) return 1;
  const FormatRow* f = format_of_extension(lowercase_extension(path));
  // The box's turn is taken as already done by the codec, so applying the EXIF value as well would
  // turn the picture twice.
  if (f && f->metadata == Metadata::bmff_items && bmff_has_rotation_box(photo)) return 1;
  // Mirroring and half turns leave width and height as they are, so the size tests below could not
  // tell whether they were applied.
  if (o <= 4) return o;
  if (f && f->upright == Upright::unless_swapped) {
    auto dims = probe_image_dimensions(photo);
    // A file probed as 6000 x 4000 but decoded as 4000 x 6000 has been turned by its codec. A
    // square picture shows no difference, so its orientation is still applied.
    if (dims && dims->first != dims->second && w == dims->second && h == dims->first) return 1;
    return o;
  }
  // With no probed size to compare, a portrait result counts as already upright: 4000 x 6000 gives
  // 1, while 6000 x 4000 still gets its orientation.
  if (is_raw_file(path) || (f && f->upright == Upright::unless_portrait)) return w < h ? 1 : o;
  return o;
}

}  // namespace zs
