// JPEG streams for fixtures: TurboJPEG encodes complete streams; EXIF blocks and
// the invalid variants are byte edits.
#include <turbojpeg.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {
namespace {

// Produces JPEG byte streams with chosen EXIF blocks, and damages them in controlled ways.
// make_jpeg encodes the test pattern, inserts the EXIF blocks after the start marker and caches
// the result by its parameters. The set, remove and insert functions then edit such a stream in
// place; they find their spot by walking the markers with segments. Edits that break the marker
// sequence have to come last, because later edits walk the same markers again.
struct Segment {
  size_t pos;   // of the FF
  uint8_t code;
  size_t end;   // first byte after the segment (after the entropy data for SOS)
};

// Segments of a stream this library wrote (well formed by construction).
std::vector<Segment> segments(const Bytes& j) {
  std::vector<Segment> out;
  // Starts behind the two-byte start marker, so the first entry is the segment that follows it.
  size_t p = 2;
  while (p + 1 < j.size()) {
    if (j[p] != 0xFF) break;
    uint8_t m = j[p + 1];
    if (m == 0xD9) {
      out.push_back({p, m, p + 2});
      break;
    }
    // These markers stand alone and have no length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      out.push_back({p, m, p + 2});
      p += 2;
      continue;
    }
    if (p + 3 >= j.size()) break;
    // The length counts its own two bytes but not the marker. FF E0 00 10 at position 2 gives 16,
    // so the segment ends at 2 + 2 + 16 = 20.
    size_t len = (size_t{j[p + 2]} << 8) | j[p + 3];
    size_t e = p + 2 + len;
    if (m == 0xDA) {
      size_t q = e;
      while (q + 1 < j.size()) {
        // In scan data, FF 00 is an escaped data byte and FF D0 to FF D7 are restart markers; any
        // other FF pair ends the scan.
        if (j[q] == 0xFF && j[q + 1] != 0x00 && !(j[q + 1] >= 0xD0 && j[q + 1] <= 0xD7)) break;
        ++q;
      }
      e = q;
    }
    out.push_back({p, m, e});
    p = e;
  }
  return out;
}

// Finds the frame header, whose codes run from C0 to CF without C4, C8 and CC, which mark other
// segments. The result points into segs, so the caller must keep that vector alive and unchanged.
const Segment& frame(const Bytes& j, std::vector<Segment>& segs) {
  segs = segments(j);
  for (const auto& s : segs)
    if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xC8 && s.code != 0xCC) return s;
  throw std::runtime_error("stream has no frame header");
}

Bytes exif_app1(uint32_t orientation, uint16_t type, const std::string& make, const std::string& model,
                const std::string& date_time) {
  TiffWriter w(false);
  std::vector<IfdEntry> entries;
  if (!make.empty()) entries.push_back(w.ascii(271, make));
  if (!model.empty()) entries.push_back(w.ascii(272, model));
  if (orientation != 0)
    entries.push_back(type == kLong ? w.longs(274, {orientation}) : w.shorts(274, {orientation}));
  if (!date_time.empty()) entries.push_back(w.ascii(306, date_time));
  // Keeps the directory from being empty, so an orientation of 0 still gives an EXIF block, just
  // without that tag.
  if (entries.empty()) entries.push_back(w.ascii(305, "zs-fixtures"));  // Software
  Bytes tiff = tiff_block(w, std::move(entries));
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  // Leaves out the two marker bytes. A 26-byte TIFF block makes seg 36 bytes long and the stored
  // length 34, or 00 22.
  const size_t len = seg.size() - 2;
  seg[2] = static_cast<uint8_t>(len >> 8);
  seg[3] = static_cast<uint8_t>(len);
  return seg;
}

}  // namespace

// Draws four colored quadrants: red and green above, blue and yellow below. The result depends
// only on size and seed, so it can be regenerated for comparison. The quadrants differ, which
// makes a wrong rotation or mirroring visible.
Bytes test_pixels_rgb(uint32_t width, uint32_t height, uint32_t seed) {
  Bytes px(size_t{width} * height * 3);
  // Shifts red by 0 to 47 so that seeds differ in tone: seed 7 gives 259 % 48 = 19.
  const uint8_t tint = static_cast<uint8_t>((seed * 37u) % 48u);
  static const uint8_t quad[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {230, 220, 40}};
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = px.data() + size_t{y} * width * 3;
    const int qy = y < height / 2 ? 0 : 2;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* c = quad[qy + (x < width / 2 ? 0 : 1)];
      const int g = width > 1 ? static_cast<int>(x * 32u / width) : 0;  // gentle gradient
      for (int k = 0; k < 3; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Four bits of the generator become -8 to 7. Yellow can reach 230 + 31 + 19 + 7 = 287 with
        // seed 7, hence the clamp to 255.
        const int noise = static_cast<int>((state >> 59) & 15) - 8;  // camera-like grain
        row[x * 3 + k] = static_cast<uint8_t>(std::clamp(c[k] + g + (k == 0 ? tint : 0) + noise, 0, 255));
      }
    }
  }
  return px;
}

Bytes make_jpeg(const JpegParams& s) {
  static std::mutex mu;
  static std::map<std::string, Bytes> cache;
  // The key must hold each parameter that changes the bytes; one left out would return another
  // recipe's stream.
  std::string key = std::to_string(s.width) + "x" + std::to_string(s.height) + "/" + std::to_string(s.progressive) + "/" +
                    std::to_string(s.quality) + "/" + std::to_string(s.seed) + "/" + std::to_string(s.exif_orientation_type) +
                    "/" + s.make + "/" + s.model + "/" + s.date_time + "/";
  for (uint32_t o : s.exif_orientations) key += std::to_string(o) + ",";
  {
    // The lock is not held while encoding. Two threads may therefore encode the same key, and the
    // later store replaces the earlier one.
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  if (s.width == 0 || s.height == 0 || s.width > 65535 || s.height > 65535)
    throw std::invalid_argument("JPEG size out of range");
  Bytes px = test_pixels_rgb(s.width, s.height, s.seed);
  tjhandle tj = tjInitCompress();
  if (!tj) throw std::runtime_error("tjInitCompress failed");
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const int flags = (s.progressive ? TJFLAG_PROGRESSIVE : 0);
  int rc = tjCompress2(tj, px.data(), static_cast<int>(s.width), 0, static_cast<int>(s.height), TJPF_RGB, &buf, &len,
                       TJSAMP_420, s.quality, flags);
  // Read the message before tjDestroy, which ends the handle it belongs to.
  std::string err = rc != 0 ? tjGetErrorStr2(tj) : "";
  tjDestroy(tj);
  if (rc != 0) {
    tjFree(buf);
    throw std::runtime_error("tjCompress2: " + err);
  }
  Bytes out(buf, buf + len);
  tjFree(buf);
  // EXIF blocks right after SOI, in order; make, model and date go into the first one.
  Bytes app;
  for (size_t i = 0; i < s.exif_orientations.size(); ++i) {
    Bytes a = i == 0 ? exif_app1(s.exif_orientations[i], s.exif_orientation_type, s.make, s.model, s.date_time)
                     : exif_app1(s.exif_orientations[i], s.exif_orientation_type, "", "", "");
    app.insert(app.end(), a.begin(), a.end());
  }
  if (s.exif_orientations.empty() && (!s.make.empty() || !s.model.empty() || !s.date_time.empty()))
    app = exif_app1(0, kShort, s.make, s.model, s.date_time);
  // Offset 2 is just after the start marker, ahead of the segments TurboJPEG wrote.
  out.insert(out.begin() + 2, app.begin(), app.end());
  std::lock_guard lock(mu);
  cache[key] = out;
  return out;
}

// Gives the orientation a reader should report, with 0 for none. The last block decides, and only
// a SHORT from 1 to 8 counts: {1, 6} gives 6, while {6, 9} gives 0.
uint32_t expected_stream_orientation(const JpegParams& s) {
  if (s.exif_orientations.empty()) return 0;
  uint32_t o = s.exif_orientations.back();
  if (s.exif_orientation_type != kShort) return 0;
  return o >= 1 && o <= 8 ? o : 0;
}

// A code outside the frame range hides the header from frame(), so make other frame edits first.
void set_frame_code(Bytes& j, uint8_t code) {
  std::vector<Segment> segs;
  j[frame(j, segs).pos + 1] = code;
}
void set_frame_precision(Bytes& j, uint8_t bits) {
  std::vector<Segment> segs;
  j[frame(j, segs).pos + 4] = bits;
}
void set_frame_components(Bytes& j, uint8_t count) {
  std::vector<Segment> segs;
  j[frame(j, segs).pos + 9] = count;
}
// Height comes before width in the header. Only the low 16 bits are kept, and the scan data stays
// as encoded.
void set_frame_size(Bytes& j, uint32_t width, uint32_t height) {
  std::vector<Segment> segs;
  size_t p = frame(j, segs).pos;
  j[p + 5] = static_cast<uint8_t>(height >> 8);
  j[p + 6] = static_cast<uint8_t>(height);
  j[p + 7] = static_cast<uint8_t>(width >> 8);
  j[p + 8] = static_cast<uint8_t>(width);
}
void remove_scans(Bytes& j) {
  auto segs = segments(j);
  // Goes backwards so that erasing one scan does not shift the positions of those still to be
  // removed. Progressive streams have several.
  for (auto it = segs.rbegin(); it != segs.rend(); ++it)
    if (it->code == 0xDA) j.erase(j.begin() + static_cast<std::ptrdiff_t>(it->pos), j.begin() + static_cast<std::ptrdiff_t>(it->end));
}
// The byte lands after the first segment behind the start marker. segments() stops at it, so later
// edits no longer see what follows.
void insert_junk_between_segments(Bytes& j) {
  auto segs = segments(j);
  j.insert(j.begin() + static_cast<std::ptrdiff_t>(segs.at(0).end), uint8_t{0x00});
}
void insert_second_soi(Bytes& j) {
  auto segs = segments(j);
  const uint8_t soi[2] = {0xFF, 0xD8};
  j.insert(j.begin() + static_cast<std::ptrdiff_t>(segs.at(0).end), soi, soi + 2);
}
void insert_zero_marker(Bytes& j) {
  auto segs = segments(j);
  const uint8_t m[2] = {0xFF, 0x00};
  j.insert(j.begin() + static_cast<std::ptrdiff_t>(segs.at(0).end), m, m + 2);
}

}  // namespace zs::fixtures
