// probe_jpeg, scan_jpeg_stream, tiff_orientation and the quick search.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_walk.hpp"
#include "preview_test_util.hpp"
#include "zs/core/preview.hpp"

namespace zs::test {
namespace {

// The limit counts bytes from the base, not from the start of the file. A read error fails the
// test here, so an empty result can only mean that the stream was refused.
std::optional<JpegProbe> scan_file(const fs::path& p, uint64_t base, uint64_t limit) {
  auto f = open_read_shared(p);
  EXPECT_TRUE(f.has_value());
  WindowedReader r(*f, base, limit);
  auto probe = scan_jpeg_stream(r);
  EXPECT_FALSE(r.error.has_value());
  return probe;
}

// A refused row leaves the sizes and the orientation at 0, because they are compared only when the
// probe gives a value.
struct ProbeRow {
  const char* name;
  std::function<fx::Bytes()> make;
  bool accepted;
  uint32_t width = 0, height = 0, orientation = 0;
};

// Each number in `o` makes one EXIF block, in the order given; a 0 makes a block without an
// Orientation entry, as the table below uses it.
fx::Bytes jpeg(uint32_t w, uint32_t h, std::vector<uint32_t> o = {}, bool progressive = false,
               uint16_t otype = fx::kShort) {
  fx::JpegParams s;
  s.width = w;
  s.height = h;
  s.exif_orientations = std::move(o);
  s.progressive = progressive;
  s.exif_orientation_type = otype;
  return fx::make_jpeg(s);
}

// Wraps an edit as a maker that builds a fresh 64x48 stream on every call, so one row's damage
// cannot reach another row.
template <class Edit>
std::function<fx::Bytes()> edited(Edit edit) {
  return [edit] {
    fx::Bytes j = jpeg(64, 48);
    edit(j);
    return j;
  };
}

TEST(ProbeJpeg, TableOfStreamsAgreesWithWindowedScan) {
  // The two large sizes sit on either side of a pixel limit: 2000 x 60000 is 120,000,000 and
  // passes, 3047 x 39383 is 120,000,001 and is refused. Of several EXIF blocks the last one counts
  // even when it holds nothing usable: {6, 0} and {6, 9} both give 0 and do not fall back to the
  // 6.
  const std::vector<ProbeRow> rows = {
      {"baseline C0", [] { return jpeg(64, 48); }, true, 64, 48, 0},
      {"extended C1", edited([](fx::Bytes& j) { fx::set_frame_code(j, 0xC1); }), true, 64, 48, 0},
      {"progressive C2", [] { return jpeg(64, 48, {}, true); }, true, 64, 48, 0},
      {"lossless C3", edited([](fx::Bytes& j) { fx::set_frame_code(j, 0xC3); }), false},
      {"arithmetic C9", edited([](fx::Bytes& j) { fx::set_frame_code(j, 0xC9); }), false},
      {"12-bit", edited([](fx::Bytes& j) { fx::set_frame_precision(j, 12); }), false},
      {"2 components", edited([](fx::Bytes& j) { fx::set_frame_components(j, 2); }), false},
      {"no SOS", edited([](fx::Bytes& j) { fx::remove_scans(j); }), false},
      {"junk between segments", edited([](fx::Bytes& j) { fx::insert_junk_between_segments(j); }), false},
      {"second SOI", edited([](fx::Bytes& j) { fx::insert_second_soi(j); }), false},
      {"00 marker", edited([](fx::Bytes& j) { fx::insert_zero_marker(j); }), false},
      {"2000x60000", edited([](fx::Bytes& j) { fx::set_frame_size(j, 2000, 60000); }), true, 2000, 60000, 0},
      {"3047x39383", edited([](fx::Bytes& j) { fx::set_frame_size(j, 3047, 39383); }), false},
      {"height 0", edited([](fx::Bytes& j) { fx::set_frame_size(j, 64, 0); }), false},
      {"EXIF 6", [] { return jpeg(64, 48, {6}); }, true, 64, 48, 6},
      {"two EXIF blocks, last decides", [] { return jpeg(64, 48, {3, 6}); }, true, 64, 48, 6},
      {"last EXIF without Orientation", [] { return jpeg(64, 48, {6, 0}); }, true, 64, 48, 0},
      {"last EXIF Orientation 9", [] { return jpeg(64, 48, {6, 9}); }, true, 64, 48, 0},
      {"EXIF Orientation LONG", [] { return jpeg(64, 48, {6}, false, fx::kLong); }, true, 64, 48, 0},
      {"truncated before EOI", [] { fx::Bytes j = jpeg(64, 48); j.resize(j.size() - 1); return j; }, false},
      {"too short", [] { return fx::Bytes{0xFF, 0xD8}; }, false},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fx::Bytes j = row.make();
    // Trailing bytes after EOI must not matter.
    fx::Bytes padded = j;
    // The tail holds an FF D8 of its own, which a walk that ran past EOI would meet. It begins
    // with 00 so that the row cut before its last byte ends in FF 00, a stuffed byte, and not by
    // chance in a marker.
    padded.insert(padded.end(), {0x00, 0xFF, 0xD8, 0x11});
    auto p = probe_jpeg(padded);
    ASSERT_EQ(p.has_value(), row.accepted);
    if (p) {
      // The end is one past EOI, so it is the size without the padding.
      EXPECT_EQ(p->end, j.size());
      EXPECT_EQ(p->width, row.width);
      EXPECT_EQ(p->height, row.height);
      EXPECT_EQ(p->orientation, row.orientation);
    }
    // The same answer through the windowed reader, with the stream at an odd offset.
    fx::Bytes file(1001 + padded.size(), 0x5A);
    std::copy(padded.begin(), padded.end(), file.begin() + 1001);
    write_file(dir / "s.bin", file);
    auto s = scan_file(dir / "s.bin", 1001, padded.size());
    ASSERT_EQ(s.has_value(), p.has_value());
    if (s) {
      // Positions count from the base, so both ends agree although this stream starts 1001 bytes
      // into its file.
      EXPECT_EQ(s->end, p->end);
      EXPECT_EQ(s->width, p->width);
      EXPECT_EQ(s->height, p->height);
      EXPECT_EQ(s->orientation, p->orientation);
    }
  }
}

// Segments and markers straddling the 65,536-byte stream window.
TEST(ScanJpegStream, MarkersAcrossWindowBoundariesMatchProbe) {
  TempDir dir;
  const fx::Bytes base = jpeg(1616, 1080);  // entropy data spans several windows
  // With a COM segment the next marker starts at pad + 6: two bytes of SOI, four of COM header,
  // then the payload. The pads 65525 to 65529 put it at 65531 to 65535, so the window's end at
  // 65536 falls just after its four header bytes, inside them, or, for 65529, between the FF and
  // the marker code.
  for (uint32_t pad : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 65000u, 65525u, 65526u, 65527u, 65528u, 65529u}) {
    SCOPED_TRACE(pad);
    // SOI has to stay first, so the padding goes in behind it and the rest of the stream follows.
    fx::Bytes j(base.begin(), base.begin() + 2);
    // A COM segment of `pad` payload bytes shifts every later marker.
    uint32_t remaining = pad;
    while (remaining > 0) {
      // A segment's 16-bit length counts its own two bytes, so 65535 - 2 = 65533 is the largest
      // payload. The pads above all fit in one segment.
      uint32_t n = std::min<uint32_t>(remaining, 65533);
      // The length is big-endian: a payload of 100 gives 102, written 00 66.
      j.insert(j.end(), {0xFF, 0xFE, uint8_t((n + 2) >> 8), uint8_t(n + 2)});
      j.insert(j.end(), n, 0xAB);
      remaining -= n;
    }
    j.insert(j.end(), base.begin() + 2, base.end());
    auto p = probe_jpeg(j);
    ASSERT_TRUE(p);
    write_file(dir / "w.bin", j);
    auto s = scan_file(dir / "w.bin", 0, j.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->end, j.size());
    EXPECT_EQ(p->end, j.size());
  }
}

#if ZS_CONTAINER_AVX2
// The bulk marker and start-of-image searches stop where the byte-by-byte rules stop.
TEST(ProbeJpeg, BulkSearchesMatchTheByteRules) {
  // The searches run AVX2 instructions directly, which a processor without them cannot execute.
  if (!jpeg::have_avx2()) GTEST_SKIP() << "no AVX2";
  // The fixed seed makes a failing round come back under the same number.
  std::mt19937 rng(7);
  const uint8_t palette[] = {0xFF, 0xFF, 0x00, 0xD0, 0xD7, 0xD8, 0xD9, 0xC4, 0x12, 0xF8};
  for (int round = 0; round < 20000; ++round) {
    // Up to a few 64-byte steps, with the first hit anywhere in a step or its tail.
    std::vector<uint8_t> b(1 + rng() % (round % 4 == 0 ? 700 : 200));
    const int density = 1 + static_cast<int>(rng() % 40);
    // The plain filler is taken modulo 0xFF and so stays at 0 to 254. Every FF therefore comes
    // from the palette, and `density`, 1 to 40 percent, decides how rare the hits are.
    for (auto& x : b) x = static_cast<int>(rng() % 100) < density ? palette[rng() % 10] : static_cast<uint8_t>(rng() % 0xFF);
    // SIZE_MAX is the searches' answer for no hit. An FF in the last byte has no code after it and
    // does not count as one.
    size_t want = SIZE_MAX;
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (b[i] == 0xFF && jpeg::is_marker_code(b[i + 1])) {
        want = i;
        break;
      }
    ASSERT_EQ(jpeg::find_marker_pair_avx2(b.data(), b.size()), want) << round;
    size_t soi = SIZE_MAX;
    // A start of image needs the FF of the following marker as well, so FF D8 at the very end of
    // the buffer is no hit.
    for (size_t i = 0; i + 2 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) {
        soi = i;
        break;
      }
    ASSERT_EQ(jpeg::find_soi_avx2(b.data(), b.size()), soi) << round;
  }
}
#endif

// An empty result alone does not tell a refused stream from a failed read; the caller has to look
// at the reader's error.
TEST(ScanJpegStream, ReadErrorIsLeftInTheReader) {
  TempDir dir;
  fx::Bytes j = jpeg(64, 48);
  write_file(dir / "short.bin", j);
  auto f = open_read_shared(dir / "short.bin");
  ASSERT_TRUE(f);
  // The limit claims more bytes than the file has: the window read fails.
  WindowedReader r(*f, 0, j.size() + 10);
  EXPECT_FALSE(scan_jpeg_stream(r));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind, IoErrorKind::unexpected_eof);
}

fx::Bytes tiff(bool be, std::vector<fx::IfdEntry> entries) {
  fx::TiffWriter w(be);
  return fx::tiff_block(w, std::move(entries));
}

// Tag 274 is Orientation and 271 is Make. A value counts only as a single SHORT from 1 to 8: the
// 9, the LONG and the pair of values each give none.
TEST(TiffOrientation, FirstShortOrientationOfTheFirstDirectoryDecides) {
  fx::TiffWriter le(false), be(true);
  EXPECT_EQ(tiff_orientation(tiff(false, {le.shorts(274, {6})})), 6u);
  EXPECT_EQ(tiff_orientation(tiff(true, {be.shorts(274, {8})})), 8u);
  EXPECT_EQ(tiff_orientation(tiff(false, {le.shorts(274, {9})})), std::nullopt);
  EXPECT_EQ(tiff_orientation(tiff(false, {le.longs(274, {6})})), std::nullopt);
  EXPECT_EQ(tiff_orientation(tiff(false, {le.shorts(274, {6, 6})})), std::nullopt);
  EXPECT_EQ(tiff_orientation(tiff(false, {le.ascii(271, "x")})), std::nullopt);
  // An entry cut by the buffer's end gives none.
  fx::Bytes cut = tiff(false, {le.ascii(271, "x"), le.shorts(274, {3})});
  // The header takes 8 bytes, the entry count 2 and the first entry 12, so the 6 that remain end
  // halfway through the Orientation entry.
  cut.resize(8 + 2 + 12 + 6);
  EXPECT_EQ(tiff_orientation(cut), std::nullopt);
  // The first buffer ends before the directory offset; the second has an offset of 8, which is
  // just past its 8 bytes.
  EXPECT_EQ(tiff_orientation(fx::Bytes{'I', 'I', 42, 0}), std::nullopt);
  EXPECT_EQ(tiff_orientation(fx::Bytes{'I', 'I', 0x52, 0x4F, 8, 0, 0, 0}), std::nullopt);
}

TEST(FindEmbeddedJpeg, SizeRulesAndTheThirtyTwoProbeLimit) {
  const fx::Bytes small = jpeg(160, 120), fit = jpeg(640, 427), flat = jpeg(640, 100);
  // Puts `smalls` streams that miss the size rule in front of `last`, with zeros at both ends so
  // that nothing starts or stops at the buffer's edge.
  auto buffer = [&](int smalls, const fx::Bytes& last) {
    fx::Bytes b(77, 0);
    for (int i = 0; i < smalls; ++i) b.insert(b.end(), small.begin(), small.end());
    b.insert(b.end(), last.begin(), last.end());
    b.insert(b.end(), 50, 0);
    return b;
  };
  // The 31 small streams use 31 probes, and the fitting one is the 32nd and last that is allowed.
  auto found = find_embedded_jpeg(buffer(31, fit));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->width, 640u);
  EXPECT_EQ(found->jpeg, fit);
  // 32 probes that pass but miss the size rule use up the search.
  EXPECT_FALSE(find_embedded_jpeg(buffer(32, fit)));
  // Carried on over growing prefixes, the search counts each probe once.
  for (size_t step : {size_t{7}, size_t{997}}) {
    for (int smalls : {31, 32}) {
      const fx::Bytes b = buffer(smalls, fit);
      QuickSearchState state;
      bool more = true;
      std::optional<EmbeddedPreview> got;
      // Each turn offers a longer prefix and says whether it is the whole buffer; `state` carries
      // the search on, and the loop runs until `more` is cleared. With a step of 7 most prefixes
      // end inside a stream, so counting an unfinished stream again on each call would use up the
      // 32 probes long before the fitting one.
      for (size_t n = step; more; n += step) {
        const size_t cut = std::min(n, b.size());
        got = find_embedded_jpeg(std::span<const uint8_t>(b).first(cut), cut == b.size(), more, state);
      }
      EXPECT_EQ(got.has_value(), smalls == 31) << step << " " << smalls;
      if (got) {
        EXPECT_EQ(got->jpeg, fit);
      }
    }
  }
  // Short side below 120.
  EXPECT_FALSE(find_embedded_jpeg(buffer(0, flat)));
  // The rule looks at the sides whichever way round they are: 300x320 passes, while 641x400 is one
  // pixel too long.
  const fx::Bytes tall = jpeg(300, 320), wide = jpeg(641, 400);
  EXPECT_TRUE(find_embedded_jpeg(buffer(0, tall)));
  EXPECT_FALSE(find_embedded_jpeg(buffer(0, wide)));
  EXPECT_FALSE(find_embedded_jpeg(fx::Bytes{0xFF, 0xD8}));
}

}  // namespace
}  // namespace zs::test
