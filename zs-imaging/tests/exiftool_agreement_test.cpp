// Generated JPEG and TIFF-RAW files with random tags, types, byte orders and odd
// offsets: the full reader agrees with exiftool.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "builders.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {
namespace {

using test::Bytes;
using test::Tiff;

// The length is drawn between min_len and max_len, both included. The words hold no space and no
// quote, but one may be digits throughout, and exiftool can then print it as a JSON number, which
// the text helper below turns back into a string.
std::string random_word(std::mt19937& rng, size_t min_len, size_t max_len) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-";
  // The index runs from 0 to 62 inclusive because the alphabet has 63 characters (26 + 26 + 10 +
  // the hyphen). A higher bound would pick up the terminating zero.
  std::uniform_int_distribution<size_t> len(min_len, max_len), ch(0, 62);
  std::string s;
  for (size_t i = len(rng); i > 0; --i) s.push_back(alphabet[ch(rng)]);
  return s;
}

// Entries of assorted types the reader must step over.
void add_noise(Tiff& t, std::vector<test::TEntry>& dir, std::mt19937& rng, uint16_t base_tag) {
  std::uniform_int_distribution<int> pick(0, 6);
  for (int i = 0; i < 4; ++i) {
    // The four entries take consecutive tags, so base 0xC700 gives 0xC700 to 0xC703 and no
    // directory gets a duplicate from here.
    uint16_t tag = uint16_t(base_tag + i);
    switch (pick(rng)) {
      case 0: dir.push_back({tag, 8, 3, t.u16s({1, 65535, 7})}); break;                 // SSHORT
      case 1: dir.push_back({tag, 9, 2, t.u32s({0xFFFFFFFF, 5})}); break;                // SLONG
      case 2: dir.push_back({tag, 11, 2, t.u32s({0x3F800000, 0x40000000})}); break;      // FLOAT
      // The value is given as two 32-bit halves, high half first, hence 1.0 in a big-endian file.
      // Its value is never compared, so the other byte order does no harm.
      case 3: dir.push_back({tag, 12, 1, t.u32s({0x3FF00000, 0})}); break;               // DOUBLE (MM order)
      case 4: dir.push_back(t.srat(tag, -7, 3)); break;
      // 37 bytes do not fit the four-byte value field of a TIFF entry, so the data lies elsewhere
      // in the file, and its length is odd.
      case 5: dir.push_back(t.undef(tag, Bytes(37, 0xAB))); break;
      default: dir.push_back(t.byte(tag, {1, 2, 3, 4, 5, 6})); break;
    }
  }
}

TEST(ExiftoolAgreement, RandomFixtures) {
  test::TempDir dir;
  // The seed is fixed, so a failing file can be produced again by running the test again. Adding
  // or moving an rng call changes what follows it.
  std::mt19937 rng(20240517);
  std::vector<std::filesystem::path> files;
  for (int n = 0; n < 40; ++n) {
    bool be = rng() & 1;
    Tiff t(be);
    t.odd_offsets = rng() & 1;
    // True three times out of four, so tags are mostly present but their absence is exercised too.
    auto coin = [&] { return (rng() % 4) != 0; };
    std::vector<test::TEntry> ifd0, exif;
    if (coin()) ifd0.push_back(t.ascii(271, random_word(rng, 2, 12)));
    if (coin()) ifd0.push_back(t.ascii(272, random_word(rng, 1, 20)));
    if (coin()) ifd0.push_back({258, 3, 3, t.u16s({uint32_t(8 + (rng() % 9)), 8, 8})});
    if (coin()) ifd0.push_back(t.ascii(306, "2020:01:02 03:04:05"));
    add_noise(t, ifd0, rng, 0xC700);
    if (coin()) exif.push_back(t.ascii(42033, random_word(rng, 4, 10)));
    if (coin()) exif.push_back(t.ascii(42036, random_word(rng, 3, 30)));
    if (coin()) {
      char d[32];
      // Days stop at 28, which makes each date valid in any month. Years run from 1990 to 2029,
      // and the 19 characters fit the buffer.
      std::snprintf(d, sizeof d, "%04u:%02u:%02u %02u:%02u:%02u", 1990 + unsigned(rng() % 40), 1 + unsigned(rng() % 12),
                    1 + unsigned(rng() % 28), unsigned(rng() % 24), unsigned(rng() % 60), unsigned(rng() % 60));
      exif.push_back(t.ascii(36867, d));
    }
    if (coin()) {
      // The highest value is 50 + 25599 = 25649, which still fits 16 bits, so the same number can
      // be stored as LONG or as SHORT.
      uint32_t iso = 50 + uint32_t(rng() % 25600);
      exif.push_back(rng() & 1 ? t.lng(34855, iso) : t.shrt(34855, iso));
    }
    if (coin()) exif.push_back(t.rat(33434, {{1, 1 + uint32_t(rng() % 8000)}}));
    if (coin()) exif.push_back(t.rat(33437, {{10 + uint32_t(rng() % 210), 10}}));
    if (coin()) exif.push_back(t.rat(37386, {{100 + uint32_t(rng() % 60000), 100}}));
    // One time in three the value is 65535, for which the comparison below expects no colour space
    // name.
    if (coin()) exif.push_back(t.shrt(40961, rng() % 3 == 0 ? 65535 : 1 + uint32_t(rng() % 2)));
    add_noise(t, exif, rng, 0xC800);
    std::shuffle(ifd0.begin(), ifd0.end(), rng);  // exiftool and our reader both take any order
    std::sort(ifd0.begin(), ifd0.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    // Entries can be pushed out of tag order, such as 42033 before 36867, while TIFF asks for
    // ascending tags in a directory.
    std::sort(exif.begin(), exif.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    t.ifd0 = ifd0;
    t.exif = exif;
    Bytes tiff = t.build();
    bool as_jpeg = n % 2 == 0;
    auto p = as_jpeg ? dir.write(fmt::format("f{:02}.jpg", n), test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(tiff)}))
                     : dir.write(fmt::format("f{:02}.nef", n), tiff);
    files.push_back(p);
  }
  // One exiftool run covers the whole set. -G1 puts the group in the key, as in "IFD0:Make", and
  // -n gives plain numbers instead of display text.
  std::string cmd = "exiftool -j -n -G1 -q -q";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  // Exceptions are turned off, so empty or broken output yields a discarded value and the next
  // assertion fails cleanly.
  auto all = nlohmann::json::parse(test::run(cmd + " 2>/dev/null"), nullptr, false);
  ASSERT_TRUE(all.is_array());
  // Results are matched to files by index below, so a missing record would shift the later ones.
  ASSERT_EQ(all.size(), files.size());

  auto text = [](const nlohmann::json& j, const char* key) -> std::optional<std::string> {
    if (!j.contains(key)) return std::nullopt;
    if (j[key].is_string()) return j[key].get<std::string>();
    return j[key].dump();
  };
  auto num = [](const nlohmann::json& j, const char* key) -> std::optional<double> {
    if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
    return j[key].get<double>();
  };
  // The leading number of a display text ("f/2.8" -> 2.8, "1/250 s" -> 0.004).
  auto value_of = [](const std::string& s) {
    if (s.starts_with("f/")) return std::stod(s.substr(2));
    if (s.starts_with("1/")) return 1.0 / std::stod(s.substr(2));
    return std::stod(s);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& j = all[i];
    SCOPED_TRACE(files[i].filename().string());
    PhotoMetadata m = read_photo_metadata(files[i]);
    EXPECT_EQ(m.make, text(j, "IFD0:Make"));
    EXPECT_EQ(m.model, text(j, "IFD0:Model"));
    EXPECT_EQ(m.body_serial, text(j, "ExifIFD:SerialNumber"));
    EXPECT_EQ(m.lens_model, text(j, "ExifIFD:LensModel"));
    auto dto = text(j, "ExifIFD:DateTimeOriginal");
    auto dt = text(j, "IFD0:ModifyDate");
    auto date = dto ? dto : dt;
    ASSERT_EQ(m.capture_time_text.has_value(), date.has_value());
    if (date) {
      // The expected text comes from the reader's own parser, fed with exiftool's string. This
      // compares which date was chosen and its digits, not the parser itself.
      auto parsed = parse_exif_datetime(*date, std::nullopt);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(m.capture_time_text, parsed->text);
    }
    auto iso = num(j, "ExifIFD:ISO");
    // The double is cast to an integer first, so 400.0 is compared as "400".
    EXPECT_EQ(m.iso, iso ? std::optional<std::string>(fmt::format("{}", int64_t(*iso))) : std::nullopt);
    auto et = num(j, "ExifIFD:ExposureTime");
    ASSERT_EQ(m.exposure_time.has_value(), et.has_value());
    if (et) {
      // Short times are displayed as rounded fractions, so they get 1 percent: 0.004 may be off by
      // 0.00004. Longer ones get half a tenth plus a little slack.
      EXPECT_NEAR(value_of(*m.exposure_time), *et, *et < 0.3 ? *et * 0.01 : 0.051) << *m.exposure_time;
    }
    auto fn = num(j, "ExifIFD:FNumber");
    ASSERT_EQ(m.f_number.has_value(), fn.has_value());
    if (fn) {
      EXPECT_NEAR(value_of(*m.f_number), *fn, 0.051);
    }
    auto fl = num(j, "ExifIFD:FocalLength");
    ASSERT_EQ(m.focal_length.has_value(), fl.has_value());
    if (fl) {
      EXPECT_NEAR(value_of(*m.focal_length), *fl, 0.051);
    }
    auto cs = num(j, "ExifIFD:ColorSpace");
    std::optional<std::string> want_cs;
    if (cs && *cs == 1) want_cs = "sRGB";
    if (cs && *cs == 2) want_cs = "Adobe RGB (1998)";
    EXPECT_EQ(m.color_space, want_cs);
    std::optional<uint32_t> bps;
    // Three values come back as text like "12 8 8". stoul stops at the first space, so the first
    // sample's depth is compared.
    if (auto b = text(j, "IFD0:BitsPerSample")) bps = uint32_t(std::stoul(*b));
    EXPECT_EQ(m.bits_per_sample, bps);
  }
}

}  // namespace
}  // namespace zs
