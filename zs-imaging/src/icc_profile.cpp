// ICC.1 version 2.4 matrix/TRC display profiles, written byte for byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "zs/imaging/color_space.hpp"

namespace zs {
namespace {

// Numbers go out high byte first, as ICC requires, whatever the host byte order: 0x0233 is written
// as 02 33.
void put_u16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// The array reference accepts only a literal of four characters plus its terminator, so a
// signature of the wrong length does not compile. The terminator is not written.
void put_sig(std::vector<uint8_t>& b, const char (&sig)[5]) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(sig[i]));
}
void put_zeros(std::vector<uint8_t>& b, size_t n) { b.resize(b.size() + n, 0); }
void put_bytes(std::vector<uint8_t>& b, std::string_view s) {
  for (char c : s) b.push_back(uint8_t(c));
}
// Pads relative to the start of this buffer. That also aligns file offsets, because the tag data
// begins at byte 240, a multiple of 4.
void pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// round(v * 65536), halves away from zero, clamped to the signed 32-bit range.
uint32_t s15fixed16(double v) {
  double r = std::round(v * 65536.0);  // std::round rounds halves away from zero
  // Clamping happens while the value is still a double, since converting an out-of-range double to
  // int32_t is undefined.
  r = std::clamp(r, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
  // Going through int32_t keeps negatives in two's complement: -0.0010494 scales to -68.77, rounds
  // to -69 and is stored as 0xFFFFFFBB.
  return uint32_t(int32_t(r));
}

// Each array holds the X, Y and Z of one primary, in that order.
struct Colorants {
  std::array<double, 3> r, g, b;
};

// Rows are picked by the numeric value of TargetColorSpace, so their order must follow the enum.
// Within a row the three X values add up to about 0.9642 and the three Y values to about 1,
// matching the white point in the wtpt tag.
constexpr Colorants kColorants[4] = {
    {{0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}},
    {{0.6097559, 0.3111242, 0.0194811}, {0.2052401, 0.625656, 0.0608902}, {0.149224, 0.0632197, 0.7448387}},
    {{0.515102, 0.241182, -0.0010494}, {0.291965, 0.692236, 0.0418818}, {0.157153, 0.0665819, 0.784378}},
    {{0.7976749, 0.2880402, 0}, {0.1351917, 0.7118741, 0}, {0.0313534, 0.0000857, 0.82521}},
};

// Takes values already in s15Fixed16, so the white point can be given as exact bits instead of
// passing through rounding. The body is 20 bytes.
std::vector<uint8_t> xyz_tag_raw(uint32_t x, uint32_t y, uint32_t z) {
  std::vector<uint8_t> b;
  put_sig(b, "XYZ ");
  put_u32(b, 0);
  put_u32(b, x);
  put_u32(b, y);
  put_u32(b, z);
  return b;
}
std::vector<uint8_t> xyz_tag(const std::array<double, 3>& v) {
  return xyz_tag_raw(s15fixed16(v[0]), s15fixed16(v[1]), s15fixed16(v[2]));
}

// A count of 1 means the single entry is a gamma; a larger count means a sampled table from device
// value to linear light. The bodies are 14 and 2060 bytes.
std::vector<uint8_t> curve_tag(TargetColorSpace space) {
  std::vector<uint8_t> b;
  put_sig(b, "curv");
  put_u32(b, 0);
  if (space == TargetColorSpace::adobeRgb) {
    put_u32(b, 1);
    put_u16(b, 0x0233);  // gamma 563/256 in u8Fixed8
    return b;
  }
  put_u32(b, 1024);
  for (int j = 0; j < 1024; ++j) {
    // Dividing by 1023, not 1024, puts the last entry exactly at 1.0, so full white encodes as
    // 65535.
    double t = std::min(double(j) / 1023.0, 1.0);
    double v;
    // The two ProPhoto pieces meet without a step: at t = 2^-5 both t / 16 and t^1.8 equal 2^-9.
    // The other branch serves both sRGB and Display P3.
    if (space == TargetColorSpace::proPhotoRgb)
      v = t < 0.03125 ? t * 0.0625 : std::pow(t, 1.8);
    else
      v = t <= 0.04045 ? t / 12.92 : std::pow((t + 0.055) / 1.055, 2.4);
    double e = std::clamp(std::round(v * 65535.0), 0.0, 65535.0);
    put_u16(b, uint16_t(e));
  }
  return b;
}

}  // namespace

std::string_view target_color_space_description(TargetColorSpace space) {
  switch (space) {
    case TargetColorSpace::adobeRgb: return "Adobe RGB (1998)";
    case TargetColorSpace::displayP3: return "Display P3";
    case TargetColorSpace::proPhotoRgb: return "ProPhoto RGB";
    case TargetColorSpace::srgb: break;
  }
  // Reached for srgb and for any value outside the enum.
  return "sRGB IEC61966-2.1";
}

// The count includes the terminating NUL. The Unicode and ScriptCode parts must be present even
// when empty, with the 67-byte field at full width, so a 10-character description gives a 101-byte
// body.
std::vector<uint8_t> write_icc_desc_tag(std::string_view description) {
  std::vector<uint8_t> b;
  put_sig(b, "desc");
  put_u32(b, 0);
  put_u32(b, uint32_t(description.size() + 1));
  put_bytes(b, description);
  b.push_back(0);
  put_u32(b, 0);  // Unicode language code
  put_u32(b, 0);  // Unicode count
  put_u16(b, 0);  // ScriptCode code
  b.push_back(0);  // ScriptCode count
  put_zeros(b, 67);
  return b;
}

// This type has no count field: readers take the length from the tag table, and the text ends with
// a NUL.
std::vector<uint8_t> write_icc_text_tag() {
  static constexpr std::string_view kText = "Zelnor Select ICC Profile";
  std::vector<uint8_t> b;
  put_sig(b, "text");
  put_u32(b, 0);
  put_bytes(b, kText);
  b.push_back(0);
  return b;
}

// The file is a 128-byte header, a 4-byte tag count, nine 12-byte table entries and then the data,
// hence 128 + 4 + 108 = 240 for the first data offset. Adding a tag changes both the 9 and each
// 240.
std::vector<uint8_t> build_icc_profile(TargetColorSpace space) {
  const Colorants& c = kColorants[size_t(space) & 3];
  std::vector<uint8_t> curve = curve_tag(space);
  struct Tag {
    const char* sig;
    std::vector<uint8_t> body;
  };
  Tag tags[6] = {
      {"desc", write_icc_desc_tag(target_color_space_description(space))},
      {"cprt", write_icc_text_tag()},
      {"wtpt", xyz_tag_raw(0x0000F6D6, 0x00010000, 0x0000D32D)},
      {"rXYZ", xyz_tag(c.r)},
      {"gXYZ", xyz_tag(c.g)},
      {"bXYZ", xyz_tag(c.b)},
  };

  std::vector<uint8_t> table, data;
  put_u32(table, 9);
  auto entry = [&](const char* sig, uint32_t offset, uint32_t size) {
    for (int i = 0; i < 4; ++i) table.push_back(uint8_t(sig[i]));
    put_u32(table, offset);
    put_u32(table, size);
  };
  for (const Tag& t : tags) {
    // The offset is read before the body is appended, and the size excludes padding. For Display
    // P3, desc sits at 240 with size 101, is padded to 104, and cprt starts at 344.
    entry(t.sig, uint32_t(240 + data.size()), uint32_t(t.body.size()));
    data.insert(data.end(), t.body.begin(), t.body.end());
    pad4(data);
  }
  uint32_t curve_offset = uint32_t(240 + data.size());
  // All three channels point at one stored curve, which keeps the profile small and the channels
  // identical.
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) entry(sig, curve_offset, uint32_t(curve.size()));
  data.insert(data.end(), curve.begin(), curve.end());
  pad4(data);

  std::vector<uint8_t> out;
  out.reserve(240 + data.size());
  // The total must include the final padding, so it can be written only once data is complete.
  put_u32(out, uint32_t(240 + data.size()));
  put_sig(out, "ZS  ");
  put_u32(out, 0x02400000);
  put_sig(out, "mntr");
  put_sig(out, "RGB ");
  put_sig(out, "XYZ ");
  // A constant creation time makes the output depend on the colour space alone.
  for (uint16_t v : {2026, 1, 1, 0, 0, 0}) put_u16(out, v);
  put_sig(out, "acsp");
  put_sig(out, "MSFT");
  put_zeros(out, 20);  // flags, manufacturer, model, attributes (bytes 44-63)
  put_u32(out, 0);               // rendering intent
  // The illuminant repeats the bits of the wtpt tag.
  put_u32(out, 0x0000F6D6);
  put_u32(out, 0x00010000);
  put_u32(out, 0x0000D32D);
  put_u32(out, 0);               // creator
  // These zeros bring the header to exactly 128 bytes, where the tag table has to start.
  put_zeros(out, 44);  // profile ID and reserved
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace zs
