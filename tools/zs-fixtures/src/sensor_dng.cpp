// DNGs with decodable sensor data: IFD0 holds the 16-bit uncompressed raw image
// (LinearRaw RGB or an RGGB colour filter array) with the colour tags a raw
// developer needs; ColorMatrix1 is that of linear sRGB under D65, so developed
// values equal the painted fractions of the white level. JPEG previews go into SubIFDs.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {
namespace {

// XYZ (D65) to linear sRGB, as DNG's XYZ-to-camera matrix.
constexpr double kXyzToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                  0.0415560, 0.0556434,  -0.2040259, 1.0572252};

// Each value becomes a signed numerator over a fixed 10000000, so the seven decimals of the matrix
// survive exactly: -1.5371385 is stored as -15371385 / 10000000. The numerator has to fit an
// int32_t, which limits values to about 214 either way.
IfdEntry srationals(const TiffWriter& w, uint16_t tag, std::span<const double> v) {
  Bytes raw(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i) {
    // Going through int32_t first keeps the two's complement bits of a negative numerator, which
    // is what an SRATIONAL reader expects.
    w.put32(raw.data() + i * 8, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v[i] * 10000000.0))));
    w.put32(raw.data() + i * 8 + 4, 10000000u);
  }
  return w.bytes(tag, 10, raw);
}

// Unsigned counterpart with six decimals: 0.5 is stored as 500000 / 1000000. The neutral values
// passed in have been checked to lie in (0, 1], so no numerator is negative.
IfdEntry rationals(const TiffWriter& w, uint16_t tag, std::span<const float> v) {
  Bytes raw(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i) {
    w.put32(raw.data() + i * 8, static_cast<uint32_t>(std::lround(double(v[i]) * 1000000.0)));
    w.put32(raw.data() + i * 8 + 4, 1000000u);
  }
  return w.bytes(tag, kRational, raw);
}

// Maps a fraction linearly onto the sensor range, 0 to black and 1 to white: with black 1000 and
// white 5000, 0.5 gives 3000. The noise is a hash of the sample index at, so the same recipe
// yields the same pixels on every run.
uint16_t sample(const SensorParams& s, float frac, uint64_t at) {
  double v = s.black_level + static_cast<double>(frac) * (double(s.white_level) - s.black_level);
  if (s.noise != 0) {
    // Without the + 1, index 0 would stay zero through every multiply and shift and always get the
    // lowest noise value.
    uint64_t z = (at + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    z ^= z >> 29;
    // The remainder runs from 0 to 2 * noise and is then centred: noise 3 gives 0..6, shifted to
    // -3..3. Both sides are cast to signed because an unsigned subtraction would wrap below zero.
    v += static_cast<double>(static_cast<int64_t>(z % (2 * uint64_t{s.noise} + 1)) - static_cast<int64_t>(s.noise));
  }
  // Noise is added after the range was checked, so it can push a value past either end. Clamping
  // stores -2 as 0, where a bare cast would turn it into 65534.
  return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 65535l));
}

// The painted value of channel c at (x, y).
float painted(const SensorParams& s, uint32_t x, uint32_t y, int c) {
  float v = s.background[c];
  // The scan does not stop at the first hit, so where patches overlap the last one listed wins.
  for (const auto& p : s.patches)
    if (x >= p.x && x - p.x < p.width && y >= p.y && y - p.y < p.height) v = c == 0 ? p.r : c == 1 ? p.g : p.b;
  return v;
}

}  // namespace

// Checks the recipe, renders the previews, lays out and fills the whole file in memory, then
// writes it in one go. The returned manifest lists only the JPEG previews as streams; the raw
// strip shows up just in the file size.
Manifest write_sensor_dng(const RawRecipe& r, const fs::path& path) {
  const SensorParams& s = r.sensor_params;
  const bool linear = r.sensor == "linear";
  if (!linear && r.sensor != "rggb") throw std::invalid_argument("sensor: linear or rggb");
  if (r.layout != "dng") throw std::invalid_argument("--sensor needs --layout dng");
  if (s.width < 22 || s.height < 22) throw std::invalid_argument("sensor size must be at least 22x22");
  // The white level must be strictly above black, or the fractions would have no range to map
  // onto, and it must itself fit a 16-bit sample.
  if (s.white_level <= s.black_level || s.white_level > 65535) throw std::invalid_argument("white level must exceed black level");
  // Values above white must fit the 16-bit samples, or the file would hold them clipped.
  auto fits = [&](float frac) { return s.black_level + double(frac) * (double(s.white_level) - s.black_level) <= 65535.0; };
  bool all_fit = fits(s.background[0]) && fits(s.background[1]) && fits(s.background[2]);
  for (const auto& p : s.patches) all_fit = all_fit && fits(p.r) && fits(p.g) && fits(p.b);
  if (!all_fit) throw std::invalid_argument("a painted value lies above 65535: lower the white level");
  for (float n : s.as_shot_neutral)
    if (!(n > 0.0f && n <= 1.0f)) throw std::invalid_argument("as-shot neutral values lie in (0, 1]");
  const TiffWriter w(r.big_endian.value_or(false));
  const uint32_t spp = linear ? 3 : 1;
  const uint64_t raw_len = uint64_t{s.width} * s.height * spp * 2;
  // Offsets in the file are 32 bits wide and the strip comes last, so this limit leaves 256 MiB of
  // that range for the directories and previews in front of it.
  if (raw_len > 0xF0000000ull) throw std::invalid_argument("sensor image too large");

  std::vector<JpegParams> jparams;
  std::vector<Bytes> jpegs;
  for (size_t i = 0; i < r.previews.size(); ++i) {
    JpegParams p;
    p.width = r.previews[i].width;
    p.height = r.previews[i].height;
    // Each preview gets its own seed, derived from its index. The parameters are kept in jparams
    // because the directories and the manifest need the sizes again later.
    p.seed = r.seed + static_cast<uint32_t>(i);
    p.progressive = r.progressive;
    p.exif_orientations = r.previews[i].exif_orientations;
    jparams.push_back(p);
    jpegs.push_back(make_jpeg(p));
  }

  // Directories first (their sizes do not depend on the offsets), then previews, then the raw strip.
  auto build_ifd0 = [&](uint32_t strip, const std::vector<uint32_t>& subs) {
    // Entries may be pushed in any order, since TiffWriter::write sorts them by tag.
    std::vector<IfdEntry> e;
    e.push_back(w.longs(254, {0}));
    e.push_back(w.longs(256, {s.width}));
    e.push_back(w.longs(257, {s.height}));
    e.push_back(w.shorts(258, std::vector<uint32_t>(spp, 16)));
    e.push_back(w.shorts(259, {1}));
    // 34892 is LinearRaw and 32803 is a colour filter array.
    e.push_back(w.shorts(262, {linear ? 34892u : 32803u}));
    e.push_back(w.ascii(271, r.make));
    e.push_back(w.ascii(272, r.model));
    e.push_back(w.longs(273, {strip}));
    // Orientation 0 means the tag is left out altogether; otherwise it is stored as LONG or SHORT,
    // as the recipe asks.
    if (r.container_orientation != 0)
      e.push_back(r.container_orientation_type == kLong ? w.longs(274, {r.container_orientation})
                                                        : w.shorts(274, {r.container_orientation}));
    e.push_back(w.shorts(277, {spp}));
    e.push_back(w.longs(278, {s.height}));
    e.push_back(w.longs(279, {static_cast<uint32_t>(raw_len)}));
    e.push_back(w.shorts(284, {1}));
    e.push_back(w.ascii(306, r.date_time));
    if (!subs.empty()) e.push_back(w.longs(330, subs));
    if (!linear) {
      // A 2x2 repeat with the pattern red, green, green, blue, read row by row. The pixel loop
      // below picks its channel by the same layout, so the two must change together.
      e.push_back(w.shorts(33421, {2, 2}));
      const uint8_t pattern[4] = {0, 1, 1, 2};
      e.push_back(w.bytes(33422, kByte, pattern));
    }
    const uint8_t ver[4] = {1, 4, 0, 0}, back[4] = {1, 1, 0, 0};
    e.push_back(w.bytes(50706, kByte, ver));
    e.push_back(w.bytes(50707, kByte, back));
    e.push_back(w.ascii(50708, r.make + " " + r.model));
    if (!linear) {
      const uint8_t planes[3] = {0, 1, 2};
      e.push_back(w.bytes(50710, kByte, planes));
      e.push_back(w.shorts(50711, {1}));
    }
    e.push_back(w.longs(50714, std::vector<uint32_t>(spp, s.black_level)));
    e.push_back(w.longs(50717, std::vector<uint32_t>(spp, s.white_level)));
    if (s.default_crop) {
      const auto& c = *s.default_crop;
      e.push_back(w.longs(50719, {c[0], c[1]}));
      e.push_back(w.longs(50720, {c[2], c[3]}));
    }
    e.push_back(srationals(w, 50721, kXyzToSrgb));
    e.push_back(rationals(w, 50728, s.as_shot_neutral));
    e.push_back(w.shorts(50778, {21}));  // D65
    return Ifd{std::move(e), 0};
  };
  // The whole JPEG is one strip starting at file offset at. Eleven entries take 2 + 132 + 4 bytes,
  // and the three bit depths add 6 outside the entries, so each preview directory is 144 bytes.
  auto build_preview = [&](size_t i, uint32_t at) {
    std::vector<IfdEntry> e;
    e.push_back(w.longs(254, {1}));
    e.push_back(w.longs(256, {jparams[i].width}));
    e.push_back(w.longs(257, {jparams[i].height}));
    e.push_back(w.shorts(258, {8, 8, 8}));
    e.push_back(w.shorts(259, {7}));
    e.push_back(w.shorts(262, {6}));
    e.push_back(w.longs(273, {at}));
    e.push_back(w.shorts(277, {3}));
    e.push_back(w.longs(278, {jparams[i].height}));
    e.push_back(w.longs(279, {static_cast<uint32_t>(jpegs[i].size())}));
    e.push_back(w.shorts(284, {1}));
    return Ifd{std::move(e), 0};
  };
  // Rounds up to an even offset, as TIFF wants for directories and values: 143 becomes 144, and
  // 144 stays.
  auto even = [](uint64_t v) { return (v + 1) & ~uint64_t{1}; };
  // Pass 1: sizes with placeholder offsets.
  std::vector<uint32_t> zero_subs(jpegs.size(), 0);
  uint64_t pos = 8;
  const uint64_t ifd0_at = pos;
  // The placeholder list has as many items as there are previews, because the size depends on
  // their number. Pass 2 must supply the same number, or the offsets computed here no longer hold.
  pos = even(pos + TiffWriter::size_of(build_ifd0(0, zero_subs)));
  std::vector<uint64_t> pdir_at, jpeg_at;
  for (size_t i = 0; i < jpegs.size(); ++i) {
    pdir_at.push_back(pos);
    pos = even(pos + TiffWriter::size_of(build_preview(i, 0)));
  }
  for (size_t i = 0; i < jpegs.size(); ++i) {
    jpeg_at.push_back(pos);
    pos = even(pos + jpegs[i].size());
  }
  const uint64_t raw_at = pos;
  const uint64_t total = raw_at + raw_len;

  // Zero filling also sets the padding bytes between the parts, which nothing writes later.
  Bytes file(total, 0);
  Bytes h = w.header(static_cast<uint32_t>(ifd0_at));
  std::copy(h.begin(), h.end(), file.begin());
  std::vector<uint32_t> subs;
  for (auto v : pdir_at) subs.push_back(static_cast<uint32_t>(v));
  w.write(file, ifd0_at, build_ifd0(static_cast<uint32_t>(raw_at), subs));
  for (size_t i = 0; i < jpegs.size(); ++i) {
    w.write(file, pdir_at[i], build_preview(i, static_cast<uint32_t>(jpeg_at[i])));
    std::copy(jpegs[i].begin(), jpegs[i].end(), file.begin() + static_cast<long>(jpeg_at[i]));
  }
  uint8_t* out = file.data() + raw_at;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      if (linear) {
        // The noise index counts samples, not pixels, so the three channels of a pixel get
        // separate noise.
        for (int c = 0; c < 3; ++c, out += 2)
          w.put16(out, sample(s, painted(s, x, y, c), (uint64_t{y} * s.width + x) * 3 + c));
      } else {
        // Even rows alternate red and green, odd rows green and blue: (1, 0) and (0, 1) give
        // channel 1, (1, 1) gives channel 2.
        const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
        w.put16(out, sample(s, painted(s, x, y, c), uint64_t{y} * s.width + x));
        out += 2;
      }
    }
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening,
    // writing and flushing.
    if (!f.flush()) throw std::runtime_error("cannot write " + path.string());
  }

  Manifest m;
  m.path = path.string();
  m.file_size = total;
  m.byte_order = w.big_endian() ? "MM" : "II";
  m.container_orientation = r.container_orientation;
  m.container_orientation_type = r.container_orientation == 0 ? "" : (r.container_orientation_type == kLong ? "LONG" : "SHORT");
  for (size_t i = 0; i < jpegs.size(); ++i) {
    StreamInfo si;
    si.name = "preview" + std::to_string(i);
    si.offset = jpeg_at[i];
    si.length = jpegs[i].size();
    si.width = jparams[i].width;
    si.height = jparams[i].height;
    si.orientation = expected_stream_orientation(jparams[i]);
    si.sha256 = sha256_hex(jpegs[i]);
    si.referenced_from = "SubIFD " + std::to_string(i) + " 273/279";
    m.streams.push_back(std::move(si));
  }
  return m;
}

}  // namespace zs::fixtures
