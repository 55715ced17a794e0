/*
 * Builds small JPEG, PNG, TIFF, WebP and HEIF files around known profile bytes and checks which
 * bytes the ICC reader returns. The helpers wrap a profile the way each container stores it, and
 * the tests write the result to a temporary folder because the reader takes a path. A profile must
 * come back byte for byte or not at all. The second test cuts the same kinds of files short to
 * check that rule on damaged input.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "zs/imaging/icc.hpp"

namespace zs {
namespace {

using test::append;
using test::Bytes;
using test::bytes_of;

// Different seeds give different bytes, so a profile joined in the wrong order or taken from the
// wrong chunk can't pass for the right one.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
  return b;
}

// The chunk header is 14 bytes: the 11 letters, a NUL, the sequence number (counted from 1) and
// the total number of chunks.
Bytes icc_app2(uint8_t seq, uint8_t count, const Bytes& data) {
  Bytes p = bytes_of("ICC_PROFILE");
  p.push_back(0);
  p.push_back(seq);
  p.push_back(count);
  append(p, data);
  return test::segment(0xE2, p);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) append(b, p);
  return b;
}

// A TIFF whose IFD0 holds an ICC entry of the given type; profile bytes at an odd-free offset.
Bytes tiff_with_icc(bool be, uint16_t type, const Bytes& profile) {
  test::Tiff t(be);
  // Tag 34675 holds the ICC profile. TIFF counts elements, not bytes, so for type 4 (LONG, 4 bytes
  // each) the count is a quarter of the size: 3144 bytes give 786.
  t.ifd0 = {t.shrt(256, 1), {34675, type, uint32_t(type == 4 ? profile.size() / 4 : profile.size()), profile}};
  return t.build();
}

Bytes colr(std::string_view kind, const Bytes& profile) {
  Bytes p = bytes_of(kind);
  append(p, profile);
  return test::box("colr", p);
}

// Properties lie nested as meta, iprp, ipco; the colr boxes are passed in as the payload of ipco.
Bytes heif_with_boxes(const Bytes& ipco_payload) {
  Bytes ftyp = bytes_of("heic");
  test::be32(ftyp, 0);
  append(ftyp, "mif1heic");
  Bytes iprp = test::box("iprp", test::box("ipco", ipco_payload));
  return cat({test::box("ftyp", ftyp), test::full_box("meta", 0, iprp), test::box("mdat", Bytes(16, 0))});
}

TEST(IccExtract, EdgeCasesPerContainer) {
  const Bytes a = pattern(1000, 1), b = pattern(900, 77), c = pattern(600, 5);
  const Bytes big = pattern(3144, 9), small = pattern(100, 3), large = pattern(3000, 4);
  const Bytes jpeg = test::tiny_jpeg();
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    std::optional<Bytes> expected;
  };
  // Build "APP2 after SOS": SOI, SOS header, then an APP2 (the walk stops at SOS).
  Bytes after_sos = {0xFF, 0xD8};
  append(after_sos, test::segment(0xDA, Bytes(10, 0)));
  append(after_sos, icc_app2(1, 1, a));
  append(after_sos, Bytes{0xFF, 0xD9});
  // JPEG chunks are joined by sequence number, and equal numbers keep their order in the file. A
  // lone chunk is accepted even if it claims to be one of 3. The two short chunks make 100 + 27 =
  // 127 bytes, one less than the 128-byte header of an ICC profile, so they give nothing. In the
  // WebP case the 100-byte chunk is passed over for the same reason and the later one is used. The
  // .bmp case holds a valid JPEG, which shows that the extension picks the parser.
  const Case cases[] = {
      {"jpeg 2,1", "a.jpg", test::jpeg_with(jpeg, {icc_app2(2, 2, b), icc_app2(1, 2, a)}), cat({a, b})},
      {"jpeg 1,1", "b.jpg", test::jpeg_with(jpeg, {icc_app2(1, 2, b), icc_app2(1, 2, a)}), cat({b, a})},
      {"jpeg lone chunk count 3", "c.jpeg", test::jpeg_with(jpeg, {icc_app2(1, 3, c)}), c},
      {"jpeg 127 bytes", "d.jpg", test::jpeg_with(jpeg, {icc_app2(1, 2, pattern(100, 1)), icc_app2(2, 2, pattern(27, 1))}),
       std::nullopt},
      {"jpeg app2 after sos", "e.jpg", after_sos, std::nullopt},
      {"png iccp before idat", "a.png", test::tiny_png({test::iccp_chunk(a)}), a},
      {"png iccp after idat", "b.png", test::tiny_png({}, {test::iccp_chunk(a)}), std::nullopt},
      {"png method 1", "c.png", test::tiny_png({test::iccp_chunk(a, 1)}), std::nullopt},
      {"tiff MM undefined", "a.tif", tiff_with_icc(true, 7, big), big},
      {"tiff MM long", "b.tiff", tiff_with_icc(true, 4, big), std::nullopt},
      {"tiff II byte", "c.tif", tiff_with_icc(false, 1, big), big},
      {"webp 100 then 3000", "a.webp",
       test::riff({test::riff_chunk("VP8X", Bytes(10, 0)), test::riff_chunk("ICCP", small), test::riff_chunk("ICCP", large),
                   test::riff_chunk("VP8 ", Bytes(11, 0))}),
       large},
      {"heic colr prof", "a.heic", heif_with_boxes(cat({colr("nclx", Bytes(7, 1)), colr("prof", large)})), large},
      {"heic colr other type only", "b.heic", heif_with_boxes(colr("nclx", large)), std::nullopt},
      {"unknown extension", "a.bmp", test::jpeg_with(jpeg, {icc_app2(1, 1, a)}), std::nullopt},
  };
  test::TempDir dir;
  for (const auto& k : cases) {
    auto p = dir.write(k.file, k.bytes);
    auto got = read_embedded_icc_profile(p);
    EXPECT_EQ(got, k.expected) << k.name;
    // JPEG also has a reader for bytes in memory, which must agree with the one for files.
    if (std::string_view(k.file).ends_with("jpg") || std::string_view(k.file).ends_with("jpeg")) {
      EXPECT_EQ(jpeg_icc_profile(k.bytes), k.expected) << k.name << " (memory)";
    }
  }
  EXPECT_EQ(read_embedded_icc_profile(dir.path / "missing.jpg"), std::nullopt);
}

TEST(IccExtract, TruncatedFilesNeverCrash) {
  test::TempDir dir;
  const Bytes a = pattern(1000, 1);
  const std::pair<const char*, Bytes> files[] = {
      {"t.jpg", test::jpeg_with(test::tiny_jpeg(), {icc_app2(1, 1, a)})},
      {"t.png", test::tiny_png({test::iccp_chunk(a)})},
      {"t.tif", tiff_with_icc(false, 7, a)},
      {"t.webp", test::riff({test::riff_chunk("ICCP", a)})},
      {"t.heic", heif_with_boxes(colr("prof", a))},
  };
  for (const auto& [name, bytes] : files) {
    // The whole file must yield its profile first; otherwise the cuts below could pass without
    // testing anything.
    EXPECT_EQ(read_embedded_icc_profile(dir.write(name, bytes)), a) << name;
    // Every cut inside the profile's own bytes loses it; no cut crashes.
    for (size_t n = 0; n < bytes.size(); n += 31) {
      auto got = read_embedded_icc_profile(dir.write(name, Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(n))));
      // A cut behind the profile may still leave it readable, so a result is allowed, but only the
      // complete profile and never a shortened one.
      if (got) {
        EXPECT_EQ(*got, a) << name << " cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace zs
