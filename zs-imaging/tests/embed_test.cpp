// EXIF block writing and ICC/EXIF embedding, read back by exiftool and dwebp.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "builders.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {
namespace {

using test::Bytes;
using test::Tiff;

// Keys come back as group:tag, such as IFD0:Make, and -n keeps values raw instead of formatted, so
// the checks below compare numbers. When the tool fails or prints no JSON array, the result is an
// empty object, and j.value then yields its default. The path sits in single quotes, so it must
// not contain one.
nlohmann::json exiftool(const std::filesystem::path& p) {
  std::string out = test::run("exiftool -j -n -G1 '" + p.string() + "' 2>/dev/null");
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.empty()) return nlohmann::json::object();
  return j[0];
}

// The shift binds tighter than the or, so the second byte becomes the high half. Offsets are not
// range-checked, so callers must stay inside the buffer.
uint16_t le16(const Bytes& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
// The top byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted by
// 24 as a plain int would run into the sign bit.
uint32_t le32(const Bytes& b, size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); }
uint32_t be32(const Bytes& b, size_t o) { return uint32_t(b[o]) << 24 | b[o + 1] << 16 | b[o + 2] << 8 | b[o + 3]; }

// The size adds up as 8 header bytes, 2 for the entry count, 2 entries of 12, 4 for the next-IFD
// offset and 14 for the string with its NUL. The string therefore starts at 38, which is the 0x26
// in the second entry.
TEST(ExifBlock, SoftwareOnlyIsFiftyTwoBytes) {
  ExportExifFields f;
  // Software is the one field set, yet the expected bytes also hold an Orientation entry (0x0112)
  // of 1, so the writer adds that by itself.
  f.software = "Zelnor Select";
  Bytes b = write_exif_block(f);
  const Bytes want = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x01, 0x03, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x31, 0x01, 0x02, 0x00, 0x0E, 0x00,
                      0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'Z',  'e',  'l',  'n',
                      'o',  'r',  ' ',  'S',  'e',  'l',  'e',  'c',  't',  0x00};
  EXPECT_EQ(b, want);
}

TEST(ExifBlock, IfdWriterSortsPadsAndAddsBase) {
  using namespace exif_value;
  // The entries are out of order and hold tag 271 twice, to show that sorting is stable and that
  // duplicates are kept. "ab" with its NUL fits the 4-byte value field, while the longer values
  // need offsets.
  std::vector<ExifEntry> e = {{272, Ascii{"abcd"}}, {271, Ascii{"ab"}}, {271, Ascii{"second"}},
                              {33434, Rational{{1, 250}}}};
  Bytes buf = {1, 2, 3};  // the IFD lands at 3
  // The base of 100 is added to stored offsets but not to the returned position, which is an index
  // into buf. This lets an IFD be built in one buffer and placed later at another position in a
  // file.
  size_t at = write_tiff_ifd(buf, 100, e);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(le16(buf, 3), 4);
  // stable order: 271 "ab" (inline), 271 "second", 272, 33434
  EXPECT_EQ(le16(buf, 5), 271);
  EXPECT_EQ(buf[5 + 8], 'a');
  EXPECT_EQ(le16(buf, 17), 271);
  // Entries start at 5, 17, 29 and 41, each with its value field 8 bytes in. The directory ends at
  // 3 + 2 + 48 + 4 = 57, so the first stored value has offset 157.
  uint32_t second = le32(buf, 17 + 8);
  EXPECT_EQ(second, 100u + 3 + 2 + 48 + 4);
  // "second\0" is 7 bytes: one pad byte, so "abcd\0" starts at an even distance
  uint32_t third = le32(buf, 29 + 8);
  EXPECT_EQ(third, second + 8);
  uint32_t fourth = le32(buf, 41 + 8);
  // "abcd" with its NUL is 5 bytes and gets one pad byte, so the offsets run 157, 165, 171.
  EXPECT_EQ(fourth, third + 6);
}

// Source JPEG -> build_export_exif -> write_exif_block -> embed_jpeg -> exiftool.
nlohmann::json round_trip(const test::TempDir& dir, const Tiff& src, const std::string& name) {
  // The source tags travel in an APP1 of a small JPEG, so the export reads them from a real file
  // on disk.
  auto in = dir.write(name + "-src.jpg", test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(src.build())}));
  auto rec = build_export_exif(in);
  // A refused export gives an empty object. Checks that a key is absent would then pass on their
  // own, so a case needs at least one check for a present value as well.
  if (!rec) return nlohmann::json::object();
  Bytes block = write_exif_block(*rec);
  // The block goes into a fresh tiny JPEG, not into the source, so the tags exiftool reports come
  // from the written block.
  Bytes out = embed_jpeg_exif_icc(test::tiny_jpeg(), std::nullopt, ByteSpan(block));
  return exiftool(dir.write(name + "-out.jpg", out));
}

TEST(ExifBlock, ExportRoundTripThroughExiftool) {
  test::TempDir dir;
  {
    Tiff t;
    t.ifd0 = {t.ascii(271, "Make")};
    // 102400 does not fit the 16-bit ISO tag, so that is capped at 65535 and the full number moves
    // to RecommendedExposureIndex, replacing the 5 the source held there.
    t.exif = {t.lng(34855, 102400), t.lng(34866, 5)};
    auto j = round_trip(dir, t, "iso");
    EXPECT_EQ(j.value("ExifIFD:ISO", 0), 65535);
    EXPECT_EQ(j.value("ExifIFD:RecommendedExposureIndex", 0), 102400);
    EXPECT_EQ(j.value("ExifIFD:ExifVersion", std::string()), "0232");
    EXPECT_EQ(j.value("IFD0:Software", std::string()), "Zelnor Select");
    EXPECT_EQ(j.value("IFD0:Orientation", 0), 1);
  }
  {
    Tiff t;
    t.ifd0 = {t.ascii(271, "Make")};
    // Just the original date is given; the export fills ModifyDate and CreateDate from it.
    t.exif = {t.ascii(36867, "2024:05:17 14:03:22")};
    auto j = round_trip(dir, t, "dates");
    EXPECT_EQ(j.value("IFD0:ModifyDate", std::string()), "2024:05:17 14:03:22");
    EXPECT_EQ(j.value("ExifIFD:DateTimeOriginal", std::string()), "2024:05:17 14:03:22");
    EXPECT_EQ(j.value("ExifIFD:CreateDate", std::string()), "2024:05:17 14:03:22");
  }
  {
    Tiff t;
    t.ifd0 = {t.ascii(271, "Make")};
    // The references are lower case, one with a trailing space, and must come out as N and W. The
    // altitude has no reference, so the export has to supply 0.
    t.gps = {t.ascii(1, "n "), t.rat(2, {{10, 1}, {20, 1}, {30, 1}}), t.ascii(3, "w"),
             t.rat(4, {{1, 1}, {2, 1}, {3, 1}}), t.rat(6, {{120, 1}})};
    auto j = round_trip(dir, t, "gps");
    EXPECT_EQ(j.value("GPS:GPSLatitudeRef", std::string()), "N");
    EXPECT_EQ(j.value("GPS:GPSLongitudeRef", std::string()), "W");
    // The default is -1 because 0 is the expected value; a missing key must not pass for it.
    EXPECT_EQ(j.value("GPS:GPSAltitudeRef", -1), 0);
    EXPECT_EQ(j.value("GPS:GPSAltitude", 0.0), 120.0);
    EXPECT_EQ(j.value("GPS:GPSVersionID", std::string()), "2 3 0 0");
  }
  {
    Tiff t;
    t.ifd0 = {t.ascii(271, "Make")};
    // "X" is no latitude reference, so the latitude goes with it, while "East" is reduced to E and
    // the longitude survives. Each coordinate is judged on its own.
    t.gps = {t.ascii(1, "X"), t.rat(2, {{10, 1}, {20, 1}, {30, 1}}), t.ascii(3, "East"),
             t.rat(4, {{1, 1}, {2, 1}, {3, 1}}), t.shrt(5, 1)};
    auto j = round_trip(dir, t, "badref");
    EXPECT_FALSE(j.contains("GPS:GPSLatitudeRef"));
    EXPECT_FALSE(j.contains("GPS:GPSLatitude"));
    EXPECT_EQ(j.value("GPS:GPSLongitudeRef", std::string()), "E");
    EXPECT_TRUE(j.contains("GPS:GPSLongitude"));
    EXPECT_FALSE(j.contains("GPS:GPSAltitudeRef"));  // a reference without altitude writes neither
  }
}

TEST(ExifBlock, CollectRules) {
  Tiff t;
  t.ifd0 = {t.ascii(271, "  Canon \0"), t.ascii(305, "Camera fw")};
  // The SHORT is masked to 4464 and is kept as it stands. The LONG of 70000 under 37385 keeps its
  // full value and is dropped for exceeding 16 bits, not wrapped to 4464.
  t.exif = {t.ascii(37521, "77"), t.rat(33434, {{1, 0}}), t.shrt(41989, 70000 & 0xFFFF), t.lng(37385, 70000),
            t.srat(37380, -2, 3)};
  t.gps = {t.rat(2, {{1, 1}, {2, 1}}), t.ascii(1, "S")};
  auto x = parse_tiff_exif(t.build());
  // This has to be an ASSERT, since x is dereferenced right after it.
  ASSERT_TRUE(x);
  ExportExifFields f = collect_export_exif_fields(*x);
  EXPECT_EQ(f.make, "Canon");
  EXPECT_EQ(f.software, "Zelnor Select");             // never the source's
  EXPECT_FALSE(f.sub_sec_time_original);              // only with DateTimeOriginal
  EXPECT_FALSE(f.exposure_time);                      // zero denominator
  EXPECT_EQ(f.focal_length_in_35mm_film, 70000 & 0xFFFF);
  EXPECT_FALSE(f.flash);                              // LONG above 65535
  EXPECT_EQ(f.exposure_bias_value, (ExifSRational{-2, 3}));
  EXPECT_FALSE(f.gps_latitude);                       // two values only
  // Only the export's size and colour space: still an Exif IFD with ExifVersion.
  ExportExifFields g;
  g.software = "Zelnor Select";
  g.pixel_x_dimension = 640;
  g.pixel_y_dimension = 427;
  g.color_space = 1;
  auto lists = collect_exif_ifd_entries(g);
  // Width, height and colour space make three entries, and ExifVersion is the fourth. It comes
  // last although its tag is the lowest: this list is in collection order, and write_tiff_ifd does
  // the sorting.
  ASSERT_EQ(lists.exif.size(), 4u);
  EXPECT_EQ(lists.exif.back().tag, 36864);
}

Bytes test_profile(size_t n) {
  // The built profile is padded with 0x11 up to n bytes, so the start stays a real profile. An n
  // below the built length would cut it instead.
  Bytes p = build_icc_profile(TargetColorSpace::srgb);
  p.resize(n, 0x11);
  return p;
}

// APP2 segments of a JPEG: (length field, seq, count, data size).
std::vector<std::array<size_t, 4>> app2_segments(const Bytes& j) {
  std::vector<std::array<size_t, 4>> out;
  // The walk begins after the two SOI bytes and stops at SOS (0xDA), since the scan data behind it
  // is not divided into length-prefixed segments.
  size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] != 0xDA) {
    size_t len = size_t(j[pos + 2] << 8 | j[pos + 3]);
    // The length field counts itself (2), the 12-byte ICC signature and the sequence and count
    // bytes (2), so 16 comes off: 3016 leaves 3000 bytes of profile. The signature is not checked,
    // so any APP2 is listed as a profile part.
    if (j[pos + 1] == 0xE2) out.push_back({len, j[pos + 4 + 12], j[pos + 4 + 13], len - 16});
    pos += 2 + len;
  }
  return out;
}

TEST(Embed, JpegSegments) {
  Bytes jpeg = test::tiny_jpeg();
  Bytes p3000 = test_profile(3000);
  Bytes out = embed_jpeg_exif_icc(jpeg, ByteSpan(p3000), std::nullopt);
  auto segs = app2_segments(out);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0], (std::array<size_t, 4>{3016, 1, 1, 3000}));
  EXPECT_EQ(jpeg_icc_profile(out), p3000);
  Bytes big = test_profile(140000);
  out = embed_jpeg_exif_icc(jpeg, ByteSpan(big), std::nullopt);
  segs = app2_segments(out);
  ASSERT_EQ(segs.size(), 3u);
  // A length field holds at most 65535, which leaves 65519 profile bytes per segment. 140000 bytes
  // split into 65519 + 65519 + 8962.
  EXPECT_EQ(segs[0][3], 65519u);
  EXPECT_EQ(segs[1][3], 65519u);
  EXPECT_EQ(segs[2][3], 8962u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segs[i][1], i + 1);
    EXPECT_EQ(segs[i][2], 3u);
  }
  EXPECT_EQ(jpeg_icc_profile(out), big);

  // APP0 right after SOI stays first; an APP1 there comes after the new segments.
  Bytes app0 = test::jpeg_with(jpeg, {test::segment(0xE0, Bytes(14, 0))});  // FF D8 FF E0 00 10
  out = embed_jpeg_exif_icc(app0, ByteSpan(p3000), std::nullopt);
  // SOI, the marker, the length field and 14 data bytes make 20, so the first inserted segment
  // must start at index 20.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), Bytes(app0.begin(), app0.begin() + 20));
  EXPECT_EQ(out[20], 0xFF);
  EXPECT_EQ(out[21], 0xE2);
  Bytes app1 = test::jpeg_with(jpeg, {test::segment(0xE1, Bytes(10, 7))});
  ExportExifFields f;
  f.software = "Zelnor Select";
  Bytes block = write_exif_block(f);
  out = embed_jpeg_exif_icc(app1, ByteSpan(p3000), ByteSpan(block));
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xE1);  // the new EXIF APP1
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 12), (Bytes{'E', 'x', 'i', 'f', 0, 0}));
  // SOI (2), the EXIF marker (2), its length field and "Exif\0\0" (8) around the block, then the
  // APP2 marker (2) and its 3016 bytes. With the 52-byte block this gives 3082.
  size_t after = 2 + 2 + block.size() + 8 + 2 + 3016;
  EXPECT_EQ(out[after], 0xFF);
  EXPECT_EQ(out[after + 1], 0xE1);  // the old APP1 follows the new segments
  // Not a JPEG, or an over-large block.
  EXPECT_EQ(embed_jpeg_exif_icc(Bytes{1, 2, 3}, ByteSpan(p3000), std::nullopt), (Bytes{1, 2, 3}));
  // With 8 bytes of length field and Exif prefix this makes 65536, one more than the length field
  // can hold, so the JPEG comes back unchanged.
  Bytes huge(65528, 0);
  EXPECT_EQ(embed_jpeg_exif_icc(jpeg, std::nullopt, ByteSpan(huge)), jpeg);
  // A profile beyond 255 segments is left out rather than cut short.
  Bytes too_big(255 * 65519 + 1, 0x22);
  EXPECT_EQ(embed_jpeg_exif_icc(jpeg, ByteSpan(too_big), std::nullopt), jpeg);
  // The segment count is a single byte, so 255 full segments, 16707345 bytes in all, are the exact
  // upper limit; the case above is one byte over.
  Bytes fits(255 * 65519, 0x22);
  EXPECT_EQ(app2_segments(embed_jpeg_exif_icc(jpeg, ByteSpan(fits), std::nullopt)).size(), 255u);
}

TEST(Embed, JpegReadBackByExiftool) {
  test::TempDir dir;
  Bytes prof = build_icc_profile(TargetColorSpace::displayP3);
  ExportExifFields f;
  f.software = "Zelnor Select";
  f.make = "Zelnor";
  Bytes block = write_exif_block(f);
  auto p = dir.write("e.jpg", embed_jpeg_exif_icc(test::tiny_jpeg(), ByteSpan(prof), ByteSpan(block)));
  auto j = exiftool(p);
  // With -n the version is the raw 16-bit number, where 0x240 stands for 2.4.
  EXPECT_EQ(j.value("ICC-header:ProfileVersion", 0), 0x240);
  EXPECT_EQ(j.value("ICC_Profile:ProfileDescription", std::string()), "Display P3");
  EXPECT_EQ(j.value("IFD0:Make", std::string()), "Zelnor");
}

// Every chunk of a PNG: (type, CRC valid).
std::vector<std::pair<std::string, bool>> png_chunks(const Bytes& b) {
  std::vector<std::pair<std::string, bool>> out;
  // Chunks start after the 8-byte signature. Each has 12 bytes besides its data: length, type and
  // CRC.
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    uint32_t len = be32(b, pos);
    std::string type(b.begin() + ptrdiff_t(pos + 4), b.begin() + ptrdiff_t(pos + 8));
    // A PNG CRC covers the type and the data but not the length field, hence the start at pos + 4
    // and the extra 4 bytes.
    uLong crc = crc32(0, b.data() + pos + 4, uInt(4 + len));
    out.push_back({type, crc == be32(b, pos + 8 + len)});
    pos += 12 + len;
  }
  return out;
}

TEST(Embed, PngChunksAfterIhdr) {
  test::TempDir dir;
  Bytes prof = build_icc_profile(TargetColorSpace::adobeRgb);
  ExportExifFields f;
  f.software = "Zelnor Select";
  f.model = "Model P";
  Bytes block = write_exif_block(f);
  Bytes png = test::tiny_png();
  Bytes out = embed_png_icc_exif(png, target_color_space_description(TargetColorSpace::adobeRgb), ByteSpan(prof),
                                 ByteSpan(block));
  auto chunks = png_chunks(out);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks[0].first, "IHDR");
  EXPECT_EQ(chunks[1].first, "iCCP");
  EXPECT_EQ(chunks[2].first, "eXIf");
  for (const auto& [type, ok] : chunks) EXPECT_TRUE(ok) << type;
  // Profile name, method 0, zlib level 6.
  EXPECT_EQ(std::string(out.begin() + 33 + 8, out.begin() + 33 + 8 + 16), "Adobe RGB (1998)");
  EXPECT_EQ(out[33 + 8 + 16], 0);
  EXPECT_EQ(out[33 + 8 + 17], 0);
  Bytes z = test::zlib(prof, 6);
  // Comparing the compressed bytes, not just the unpacked profile, pins the compression level too.
  EXPECT_EQ(Bytes(out.begin() + 33 + 8 + 18, out.begin() + 33 + 8 + 18 + ptrdiff_t(z.size())), z);
  auto p = dir.write("e.png", out);
  EXPECT_EQ(read_embedded_icc_profile(p), prof);
  auto j = exiftool(p);
  EXPECT_EQ(j.value("ICC_Profile:ProfileDescription", std::string()), "Adobe RGB (1998)");
  EXPECT_EQ(j.value("IFD0:Model", std::string()), "Model P");
  // Too short, or not a PNG: unchanged.
  Bytes short_png(png.begin(), png.begin() + 32);
  EXPECT_EQ(embed_png_icc_exif(short_png, "x", ByteSpan(prof), std::nullopt), short_png);
}

// The first chunk follows the 12-byte RIFF header, and its flags sit after the 8-byte chunk
// header, at 20. 0xFF marks a file without VP8X and equals none of the values expected below.
uint8_t vp8x_flags(const Bytes& b) { return std::string(b.begin() + 12, b.begin() + 16) == "VP8X" ? b[20] : 0xFF; }

TEST(Embed, WebpExtendedFormat) {
  test::TempDir dir;
  Bytes prof = build_icc_profile(TargetColorSpace::srgb);
  ExportExifFields f;
  f.software = "Zelnor Select";
  f.make = "Zelnor";
  Bytes block = write_exif_block(f);
  Bytes lossy = test::webp_lossy(8, 8);
  // An old XMP chunk is dropped on the way.
  Bytes with_xmp = lossy;
  {
    Bytes x = test::riff_chunk("XMP ", test::bytes_of("<x/>"));
    with_xmp.insert(with_xmp.end(), x.begin(), x.end());
    // The RIFF size leaves out the first 8 bytes and is little-endian. It must be patched after
    // the append, or the added chunk would lie outside the declared size.
    uint32_t size = uint32_t(with_xmp.size() - 8);
    for (int i = 0; i < 4; ++i) with_xmp[4 + i] = uint8_t(size >> (8 * i));
  }
  Bytes out = embed_webp_icc_exif(with_xmp, 8, 8, ByteSpan(prof), ByteSpan(block));
  // 0x20 is the ICC flag and 0x08 the EXIF flag; the XMP flag 0x04 must be clear because that
  // chunk is gone.
  EXPECT_EQ(vp8x_flags(out), 0x28);
  EXPECT_EQ(le32(out, 4), out.size() - 8);
  EXPECT_EQ(std::search(out.begin(), out.end(), "XMP ", "XMP " + 4), out.end());
  auto p = dir.write("lossy.webp", out);
  // The shell echoes the exit status, so "0\n" means that dwebp decoded the whole file.
  EXPECT_EQ(test::run("dwebp -quiet '" + p.string() + "' -o /dev/null >/dev/null 2>&1; echo $?"), "0\n");
  auto j = exiftool(p);
  EXPECT_EQ(j.value("ICC_Profile:ProfileDescription", std::string()), "sRGB IEC61966-2.1");
  EXPECT_EQ(j.value("IFD0:Make", std::string()), "Zelnor");
  EXPECT_EQ(read_embedded_icc_profile(p), prof);

  Bytes lossless = test::webp_lossless_alpha(8, 8);
  out = embed_webp_icc_exif(lossless, 8, 8, ByteSpan(prof), ByteSpan(block));
  // As above plus 0x10 for alpha, which has to be carried over from the lossless image.
  EXPECT_EQ(vp8x_flags(out), 0x38);
  p = dir.write("alpha.webp", out);
  EXPECT_EQ(test::run("dwebp -quiet '" + p.string() + "' -o /dev/null >/dev/null 2>&1; echo $?"), "0\n");

  // A 1x1 canvas is stored as 0,0.
  out = embed_webp_icc_exif(test::webp_lossy(1, 1), 1, 1, ByteSpan(prof), std::nullopt);
  EXPECT_EQ(vp8x_flags(out), 0x20);
  // Width and height are stored minus one in 3 bytes each, after the flags and 3 reserved bytes,
  // so both read as zero here.
  EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 30), Bytes(6, 0));
  // Nothing to embed, or a chunk running past the end: unchanged.
  EXPECT_EQ(embed_webp_icc_exif(lossy, 8, 8, std::nullopt, std::nullopt), lossy);
  Bytes cut(lossy.begin(), lossy.end() - 3);
  EXPECT_EQ(embed_webp_icc_exif(cut, 8, 8, ByteSpan(prof), std::nullopt), cut);
}

// A little RGB TIFF (2x2, one strip) with an optional old ICC entry.
Bytes tiny_tiff(bool be, const Bytes* old_icc) {
  Tiff t(be);
  // Two by two pixels with 3 samples each give 12 bytes, matching the 279 entry.
  Bytes pixels(12, 200);
  t.ifd0 = {t.shrt(256, 2), t.shrt(257, 2), {258, 3, 3, t.u16s({8, 8, 8})}, t.shrt(259, 1), t.shrt(262, 2),
            t.lng(273, 0), t.shrt(277, 3), t.shrt(278, 2), t.lng(279, 12), t.ascii(305, "Old software")};
  // Tag 34675 is higher than the others, so adding it last keeps the entries sorted and leaves
  // StripOffsets in sixth place for the patch below.
  if (old_icc) t.ifd0.push_back(t.undef(34675, *old_icc));
  Bytes b = t.build();
  // The strip goes behind the built TIFF, so its offset is known only now; the 273 entry was
  // written as 0. Its value field lies at 8 + 2 + 60 + 8 = 78.
  uint32_t strip = uint32_t(b.size());
  b.insert(b.end(), pixels.begin(), pixels.end());
  // patch StripOffsets (6th entry)
  size_t at = 8 + 2 + 12 * 5 + 8;
  if (be) {
    b[at] = uint8_t(strip >> 24); b[at + 1] = uint8_t(strip >> 16); b[at + 2] = uint8_t(strip >> 8); b[at + 3] = uint8_t(strip);
  } else {
    b[at] = uint8_t(strip); b[at + 1] = uint8_t(strip >> 8); b[at + 2] = uint8_t(strip >> 16); b[at + 3] = uint8_t(strip >> 24);
  }
  return b;
}

TEST(Embed, TiffNewPrimaryDirectory) {
  test::TempDir dir;
  // The old and new profiles differ, so reading one back shows which of them survived.
  Bytes old_icc = build_icc_profile(TargetColorSpace::adobeRgb);
  Bytes prof = build_icc_profile(TargetColorSpace::proPhotoRgb);
  ExportExifFields f;
  f.software = "Zelnor Select";
  f.make = "Zelnor";
  f.exposure_time = ExifRational{1, 125};
  f.gps_latitude_ref = "N";
  f.gps_latitude = ExifRational3{{{1, 1}, {2, 1}, {3, 1}}};
  Bytes in = tiny_tiff(false, &old_icc);
  Bytes out = embed_tiff_icc_exif(in, ByteSpan(prof), f);
  // The header's offset at byte 4 is followed, not assumed to be 8, because the embedding may put
  // the primary directory elsewhere.
  uint32_t ifd = le32(out, 4);
  uint16_t n = le16(out, ifd);
  int icc_entries = 0;
  uint16_t last = 0;
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t tag = le16(out, ifd + 2 + 12 * i);
    // Equal neighbours pass this check, so the profile entries are counted separately to catch an
    // old one left beside the new.
    EXPECT_GE(tag, last);
    last = tag;
    if (tag == 34675) ++icc_entries;
    EXPECT_NE(tag, 274);  // no Orientation is added
  }
  EXPECT_EQ(icc_entries, 1);
  auto p = dir.write("e.tif", out);
  EXPECT_EQ(read_embedded_icc_profile(p), prof);
  auto j = exiftool(p);
  EXPECT_EQ(j.value("ICC_Profile:ProfileDescription", std::string()), "ProPhoto RGB");
  EXPECT_EQ(j.value("ExifIFD:ExifVersion", std::string()), "0232");
  EXPECT_EQ(j.value("IFD0:Software", std::string()), "Zelnor Select");
  EXPECT_EQ(j.value("IFD0:Make", std::string()), "Zelnor");
  EXPECT_EQ(j.value("GPS:GPSLatitudeRef", std::string()), "N");
  // The image's own entries must survive the change of directory.
  EXPECT_EQ(j.value("IFD0:ImageWidth", 0), 2);
  // Without a profile, the old one goes and none comes.
  out = embed_tiff_icc_exif(in, std::nullopt, f);
  p = dir.write("none.tif", out);
  EXPECT_EQ(read_embedded_icc_profile(p), std::nullopt);
  // Big-endian TIFF: byte-identical.
  Bytes be = tiny_tiff(true, &old_icc);
  // Big-endian input is passed through even though a profile and fields are given.
  EXPECT_EQ(embed_tiff_icc_exif(be, ByteSpan(prof), f), be);
}

}  // namespace
}  // namespace zs
