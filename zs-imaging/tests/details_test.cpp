// Photo details: labels and depths, histograms, metadata texts, the LRU cache;
// similar-frame features: exact values, the squeeze, orientation roads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>
#include <nlohmann/json.hpp>

#include "builders.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/similarity.hpp"

namespace zs {
namespace {

using test::Bytes;
using test::Tiff;

// A PNG of any size, colour type 2 (RGB) or 6 (RGBA), depth 8 or 16, from a pixel function.
template <class F>
Bytes make_png(uint32_t w, uint32_t h, uint8_t color_type, uint8_t depth, F pixel) {
  // Any colour type other than 6 is written with three channels, so the fourth value of `pixel` is
  // then ignored.
  const uint32_t ch = color_type == 6 ? 4 : 3;
  const uint32_t bps = depth / 8;
  Bytes raw;
  raw.reserve(size_t(h) * (1 + size_t(w) * ch * bps));
  for (uint32_t y = 0; y < h; ++y) {
    // Each row of raw PNG data starts with a filter byte; 0 means the samples follow unfiltered.
    // The reserve above counts it as the 1 in each row.
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) {
      // The function returns 8-bit values. At depth 16 the loops below write each one twice, so 9
      // becomes 0x0909, which reads the same in either byte order.
      std::array<uint8_t, 4> p = pixel(x, y);
      for (uint32_t c = 0; c < ch; ++c)
        for (uint32_t k = 0; k < bps; ++k) raw.push_back(p[c]);
    }
  }
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  test::be32(ihdr, w);
  test::be32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  test::append(out, test::png_chunk("IHDR", ihdr));
  test::append(out, test::png_chunk("IDAT", test::zlib(raw, 1)));
  test::append(out, test::png_chunk("IEND", {}));
  return out;
}

Bytes uniform_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  return make_png(w, h, 2, 8, [&](uint32_t, uint32_t) { return std::array<uint8_t, 4>{r, g, b, 255}; });
}

// Only a header: the size is known, the pixels do not decode.
Bytes png_header_only(uint32_t w, uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  test::be32(ihdr, w);
  test::be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  test::append(out, test::png_chunk("IHDR", ihdr));
  test::append(out, test::png_chunk("IEND", {}));
  return out;
}

// `px` must hold w * h * 3 bytes without row padding, which is what the pitch of 0 tells the
// library. Full chroma resolution and quality 95 keep flat areas and edges close to the input.
Bytes rgb_jpeg(uint32_t w, uint32_t h, const std::vector<uint8_t>& px) {
  tjhandle t = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  if (tjCompress2(t, px.data(), int(w), 0, int(h), TJPF_RGB, &buf, &len, TJSAMP_444, 95, 0) != 0)
    throw std::runtime_error("jpeg encode");
  // The library allocated `buf`, so the bytes are copied out before tjFree gives them back.
  Bytes out(buf, buf + len);
  tjFree(buf);
  tjDestroy(t);
  return out;
}

Rgb8Image solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  Rgb8Image img{w, h, {}};
  for (size_t i = 0; i < size_t(w) * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
  return img;
}

// Does not look at `bin` itself; the callers check that count separately.
bool all_zero_except(const std::vector<uint32_t>& v, size_t bin) {
  for (size_t i = 0; i < v.size(); ++i)
    if (i != bin && v[i] != 0) return false;
  return true;
}

// ---- labels, depths, sizes --------------------------------------------------

TEST(PhotoDetails, MissingFileKeepsOnlyNameLabelAndSource) {
  // A file that cannot be opened is not an error here: the record comes back with what the name
  // alone tells, and the rest stays zero or empty.
  PhotoDetails d = compute_photo_details("/nonexistent-dir/missing.jpg", false);
  EXPECT_EQ(d.fileName, "missing.jpg");
  EXPECT_EQ(d.formatLabel, "JPG");
  EXPECT_EQ(d.histogramSource, "Photo");
  EXPECT_EQ(d.fileSize, 0u);
  EXPECT_EQ(d.width, 0u);
  EXPECT_EQ(d.height, 0u);
  EXPECT_EQ(d.megapixels, 0.0);
  // The depth of 8 follows from the extension, since there are no bytes to read it from.
  EXPECT_EQ(d.bitDepth, std::optional<uint32_t>(8));
  EXPECT_FALSE(d.histogram);
  EXPECT_FALSE(d.colorProfile);
}

TEST(PhotoDetails, ExtensionRule) {
  struct Case {
    const char* name;
    std::optional<std::string> ext;
  } cases[] = {{"a.jpg", "JPG"}, {"a.b.Cr3", "CR3"}, {"name.", ""}, {"noext", std::nullopt},
               {".hidden", std::nullopt}, {"..", std::nullopt}, {".", std::nullopt}, {"..x", "X"},
               {"", std::nullopt}, {"é.tiff", "TIFF"}};
  // An empty extension and none at all are different answers: "name." gives "", while "noext" and
  // ".hidden" give nullopt. The label test below depends on this. In "..x" the second dot does not
  // open the name, so X counts.
  for (const auto& c : cases) EXPECT_EQ(details_extension(c.name), c.ext) << c.name;
}

TEST(PhotoDetails, LabelsDepthsAndMegapixels) {
  test::TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    std::string label;
    std::optional<uint32_t> depth;
    uint32_t width, height;
    double megapixels;
  };
  const Bytes png8 = uniform_png(4, 2, 1, 2, 3);
  const Bytes png16 = make_png(3, 2, 2, 16, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{9, 9, 9, 9}; });
  // Size comes from the content, label and depth need the extension: the same PNG named "noext"
  // has its 4x2 but no depth and the label IMAGE, and as "name." an empty label. For .png the
  // depth is read from the file (16 or 8), while .webp says 8 even for rubbish and an unreadable
  // .tif says nothing. Megapixels keep one decimal: 4032 * 3024 = 12,192,768 gives 12.2, and 16x8
  // rounds to 0.0.
  std::vector<Case> cases = {
      {"x.CR3", Bytes(64, 0), "CR3 RAW", std::nullopt, 0, 0, 0.0},
      {"y.jpeg", test::tiny_jpeg(16, 8), "JPG", 8, 16, 8, 0.0},
      {"y.JPE", test::tiny_jpeg(16, 8), "JPG", 8, 16, 8, 0.0},
      {"z.png", png16, "PNG", 16, 3, 2, 0.0},
      {"z8.png", png8, "PNG", 8, 4, 2, 0.0},
      {"noext", png8, "IMAGE", std::nullopt, 4, 2, 0.0},
      {"name.", png8, "", std::nullopt, 4, 2, 0.0},
      {"w.webp", Bytes(10, 1), "WEBP", 8, 0, 0, 0.0},
      {"t.tif", Bytes(10, 1), "TIF", std::nullopt, 0, 0, 0.0},
      {"m12.png", png_header_only(4032, 3024), "PNG", 8, 4032, 3024, 12.2},
      {"m24.png", png_header_only(6000, 4000), "PNG", 8, 6000, 4000, 24.0},
      {"m05.png", png_header_only(1000, 250), "PNG", 8, 1000, 250, 0.3},  // 0.25 rounds away from zero
  };
  for (const auto& c : cases) {
    PhotoDetails d = compute_photo_details(dir.write(c.name, c.bytes), false);
    EXPECT_EQ(d.formatLabel, c.label) << c.name;
    EXPECT_EQ(d.bitDepth, c.depth) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    EXPECT_EQ(d.megapixels, c.megapixels) << c.name;
    // The byte count is reported even for entries whose content cannot be decoded.
    EXPECT_EQ(d.fileSize, c.bytes.size()) << c.name;
  }
}

// ---- histograms -------------------------------------------------------------

TEST(PhotoDetails, UniformLargePngIsCountedAt384) {
  test::TempDir dir;
  PhotoDetails d = compute_photo_details(dir.write("u.png", uniform_png(4032, 3024, 90, 128, 200)), false);
  ASSERT_TRUE(d.histogram);
  const Histogram& h = *d.histogram;
  ASSERT_EQ(h.r.size(), 256u);
  // The long side goes from 4032 to 384 and the other to 3024 * 384 / 4032 = 288, so 384 * 288 =
  // 110,592 pixels are counted.
  EXPECT_EQ(h.r[90], 110'592u);
  EXPECT_EQ(h.g[128], 110'592u);
  EXPECT_EQ(h.b[200], 110'592u);
  EXPECT_EQ(h.peak, 110'592u);
  // Reducing a flat picture must give back exactly the same value. A rounding slip in the
  // resampler would put counts into a neighbouring bin.
  EXPECT_TRUE(all_zero_except(h.r, 90));
  EXPECT_TRUE(all_zero_except(h.g, 128));
  EXPECT_TRUE(all_zero_except(h.b, 200));
  EXPECT_EQ(d.width, 4032u);
  EXPECT_EQ(d.megapixels, 12.2);
}

TEST(PhotoDetails, TransparentAndBlackPngs) {
  test::TempDir dir;
  auto clear = make_png(200, 100, 6, 8, [](uint32_t x, uint32_t) {
    return std::array<uint8_t, 4>{uint8_t(x), 50, 60, 0};
  });
  PhotoDetails d = compute_photo_details(dir.write("clear.png", clear), false);
  ASSERT_TRUE(d.histogram);
  for (const auto* ch : {&d.histogram->r, &d.histogram->g, &d.histogram->b})
    EXPECT_EQ(std::count(ch->begin(), ch->end(), 0u), 256);
  EXPECT_EQ(d.histogram->peak, 1u);

  d = compute_photo_details(dir.write("black.png", uniform_png(300, 200, 0, 0, 0)), false);
  ASSERT_TRUE(d.histogram);
  // 300x200 is within 384, so all 60,000 pixels are counted unreduced. They sit in bin 0, which
  // sets the peak because the inner bins are empty.
  EXPECT_EQ(d.histogram->r[0], 60'000u);
  EXPECT_EQ(d.histogram->peak, 60'000u);
}

TEST(Histogram, PeakAndReduction) {
  // Peak looks at bins 1..254 first, then 0 and 255; never 0.
  struct Case {
    std::vector<std::pair<size_t, uint32_t>> r, g;
    uint32_t peak;
  } cases[] = {{{{0, 1000}, {7, 1}}, {}, 1},
               {{{0, 1000}}, {{255, 1001}}, 1001},
               {{}, {}, 1},
               {{{254, 5}, {255, 9}}, {{1, 6}}, 6}};
  // In the first row a single count in bin 7 beats 1000 in bin 0. In the second the inner bins are
  // empty, so the larger end bin of the channels wins, 1001. In the last, green's 6 in bin 1 beats
  // red's 5 in bin 254, and the 9 in bin 255 is ignored.
  for (const auto& c : cases) {
    std::vector<uint32_t> r(256, 0), g(256, 0), b(256, 0);
    for (auto [i, v] : c.r) r[i] = v;
    for (auto [i, v] : c.g) g[i] = v;
    EXPECT_EQ(build_photo_histogram(r, g, b).peak, c.peak);
  }
  // 384 on the long side is counted as it is; 385 is reduced, each side rounded.
  struct Size {
    uint32_t w, h, pixels;
  } sizes[] = {{384, 10, 3840}, {10, 384, 3840}, {385, 10, 384 * 10}, {770, 10, 384 * 5},
               {2000, 1, 384}, {1, 4000, 384}};
  // For 385x10 the short side is 10 * 384 / 385 = 9.97, so 10; for 770x10 it is 4.99, so 5. For
  // 2000x1 it would round to 0 and is kept at 1, otherwise nothing would be counted.
  for (const auto& s : sizes) {
    Histogram h = rgb8_histogram(solid(s.w, s.h, 10, 20, 30));
    EXPECT_EQ(h.r[10], s.pixels) << s.w << "x" << s.h;
    EXPECT_EQ(h.b[30], s.pixels) << s.w << "x" << s.h;
  }
  // Only pixels with alpha count.
  Rgba8Image rgba{3, 1, {1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 255}};
  // An alpha of 1 counts as much as 255, and the colour goes into its bin as stored, without being
  // scaled by the alpha.
  Histogram h = rgba8_histogram(rgba);
  EXPECT_EQ(h.r[1], 0u);
  EXPECT_EQ(h.r[4], 1u);
  EXPECT_EQ(h.r[7], 1u);
}

// The histogram of a turned picture counts exactly what the histogram of its upright
// copy counts: reduced (both directions, thin strips) and as it is (384 or less).
TEST(Histogram, TurnedCountsEqualTheUprightCopy) {
  struct Size {
    uint32_t w, h;
  } sizes[] = {{1620, 1080}, {501, 386}, {385, 7}, {1, 900}, {300, 200}};
  // A fixed seed makes the noise the same in each run, so a failure can be repeated.
  uint32_t seed = 3;
  for (const auto& s : sizes) {
    Rgb8Image img{s.w, s.h, std::vector<uint8_t>(size_t(s.w) * s.h * 3)};
    // The 32-bit product wraps, which is well defined for unsigned values. The top byte is used
    // because the low bits of such a generator repeat quickly.
    for (auto& v : img.pixels) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    for (uint32_t o = 1; o <= 8; ++o) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " o" << o);
      // One side turns the pixels first and then counts, the other counts the stored pixels with
      // the orientation passed along. The bins must match exactly, so the second road has to
      // reduce to the same size and round in the same places as the first.
      const Histogram want = rgb8_histogram(apply_orientation_rgb8(img, o));
      const Histogram got = rgb8_histogram(img, o);
      EXPECT_EQ(got.r, want.r);
      EXPECT_EQ(got.g, want.g);
      EXPECT_EQ(got.b, want.b);
      EXPECT_EQ(got.peak, want.peak);
    }
  }
}

TEST(Histogram, TriangleReductionOfAnEdge) {
  // Left half 0, right half 255, 800 wide: the reduced image keeps both levels
  // and blends only next to the edge.
  Rgb8Image img{800, 4, {}};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 800; ++x) {
      uint8_t v = x < 400 ? 0 : 255;
      img.pixels.insert(img.pixels.end(), {v, v, v});
    }
  // The edge at column 400 falls at 400 * 384 / 800 = 192, between output columns 191 and 192.
  // About two source columns go into one output column, so the triangle filter mixes levels only
  // right beside it.
  Rgb8Image small = resize_rgb8_triangle(img, 384, 2);
  ASSERT_EQ(small.pixels.size(), 384u * 2 * 3);
  EXPECT_EQ(small.pixels[0], 0);
  EXPECT_EQ(small.pixels[3 * 383], 255);
  int mixed = 0;
  // Looks at the red samples of the first row. No mixed column would mean that pixels were picked
  // and not filtered; more than three would mean the filter reaches too far.
  for (uint32_t x = 0; x < 384; ++x) mixed += small.pixels[3 * x] != 0 && small.pixels[3 * x] != 255;
  EXPECT_GE(mixed, 1);
  EXPECT_LE(mixed, 3);
}

// ---- metadata ----------------------------------------------------------------

TEST(PhotoDetails, ExposureTextsFromExif) {
  Tiff t;
  t.ifd0 = {t.ascii(271, "NIKON CORPORATION"), t.ascii(272, "NIKON Z 6")};
  // The fractions test the formatting: 28/10 becomes f/2.8, 4997/100 = 49.97 is shown as 50 mm,
  // and -4/3 as -1.3 EV.
  t.exif = {t.rat(33434, {{1, 250}}), t.rat(33437, {{28, 10}}), t.shrt(34855, 400),
            t.ascii(36867, "2024:05:17 10:11:12"), t.srat(37380, -4, 3), t.rat(37386, {{4997, 100}})};
  test::TempDir dir;
  auto path = dir.write("n.jpg", test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(t.build())}));
  PhotoDetails d = compute_photo_details(path, false);
  EXPECT_EQ(d.camera, "NIKON Z 6");
  EXPECT_EQ(d.cameraMake, "NIKON CORPORATION");
  EXPECT_EQ(d.shutterSpeed, "1/250 s");
  EXPECT_EQ(d.aperture, "f/2.8");
  EXPECT_EQ(d.iso, "400");
  EXPECT_EQ(d.focalLength, "50 mm");
  EXPECT_EQ(d.exposureBias, "-1.3 EV");
  EXPECT_EQ(d.captureDate, "2024-05-17 · 10:11:12");
  // The Exif text has no time zone and is taken as UTC, so the number does not depend on the zone
  // of the machine running the test.
  EXPECT_EQ(d.captureEpochMs, 1715940672000);
  EXPECT_EQ(d.bitDepth, 8u);

  // exiftool reads the same tags from the fixture.
  std::string cmd = "exiftool -j -n -Make -Model -ExposureTime -FNumber -ISO -FocalLength "
                    "-ExposureCompensation -DateTimeOriginal '" + path.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Without the tool the shell exits with an error and the test is marked skipped. The checks
  // above have already run by then.
  if (pclose(p) != 0 || out.empty()) GTEST_SKIP() << "exiftool not available";
  // exiftool's JSON is an array with one object for each file, hence at(0). The -n option makes it
  // print plain numbers where it would otherwise print text such as 1/250.
  auto j = nlohmann::json::parse(out).at(0);
  EXPECT_EQ(j["Make"], "NIKON CORPORATION");
  EXPECT_EQ(j["Model"], "NIKON Z 6");
  EXPECT_DOUBLE_EQ(j["ExposureTime"].get<double>(), 0.004);
  EXPECT_DOUBLE_EQ(j["FNumber"].get<double>(), 2.8);
  EXPECT_EQ(j["ISO"], 400);
  EXPECT_DOUBLE_EQ(j["FocalLength"].get<double>(), 49.97);
  // A third has no exact decimal form, so the printed number is compared with a tolerance.
  EXPECT_NEAR(j["ExposureCompensation"].get<double>(), -4.0 / 3.0, 1e-3);
  EXPECT_EQ(j["DateTimeOriginal"], "2024:05:17 10:11:12");
}

// ---- cache --------------------------------------------------------------------

#if ZS_TEST_SEAMS
uint64_t decodes_for(const std::filesystem::path& p, bool full_raw, PhotoDetails* out = nullptr) {
  // The counter belongs to the whole process, so the difference is the work of this load only
  // while no other thread loads. Zero means the cache answered. The tests ask for zero or more
  // than zero, not for an exact number of decodes.
  uint64_t before = photo_details_decode_count();
  PhotoDetails d = load_photo_details(p, full_raw);
  if (out) *out = d;
  return photo_details_decode_count() - before;
}

void set_mtime(const std::filesystem::path& p, int64_t sec, long nsec) {
  // The first entry is the access time, the second the modification time; both get the same value.
  timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

TEST(PhotoDetailsCache, HitsFlagsAndRewrites) {
  // The cache outlives a test, so it is emptied first; otherwise the sizes checked below would
  // include entries of other tests.
  photo_details_cache_clear();
  test::TempDir dir;
  auto p = dir.write("c.png", uniform_png(8, 8, 1, 2, 3));
  set_mtime(p, 1'700'000'000, 100);
  PhotoDetails first, again;
  EXPECT_GT(decodes_for(p, false, &first), 0u);
  EXPECT_EQ(decodes_for(p, false, &again), 0u);
  EXPECT_EQ(nlohmann::json(again.histogram->r).dump(), nlohmann::json(first.histogram->r).dump());
  EXPECT_EQ(photo_details_cache_size(), 1u);
  // The other flag is another entry; both stay.
  EXPECT_GT(decodes_for(p, true), 0u);
  EXPECT_EQ(photo_details_cache_size(), 2u);
  EXPECT_EQ(decodes_for(p, true), 0u);
  EXPECT_EQ(decodes_for(p, false), 0u);
  // Same size, new picture, a modification time that differs only in nanoseconds.
  dir.write("c.png", uniform_png(8, 8, 200, 2, 3));
  // Must come after the write, which sets the modification time to now. From 100 to 200 ns in the
  // same second is then the only difference between the two keys.
  set_mtime(p, 1'700'000'000, 200);
  PhotoDetails changed;
  EXPECT_GT(decodes_for(p, false, &changed), 0u);
  ASSERT_TRUE(changed.histogram);
  // All 8 * 8 = 64 pixels have the new red, so this is the new picture and not the cached one.
  EXPECT_EQ(changed.histogram->r[200], 64u);
  // The entry of the old picture is not removed; it stays under its old key until it is evicted.
  EXPECT_EQ(photo_details_cache_size(), 3u);
  // A time before 1970 keys as zero.
  set_mtime(p, -5, 0);
  EXPECT_EQ(photo_details_key(p, false).seconds, 0);
  EXPECT_EQ(photo_details_key(p, false).nanos, 0u);
}

TEST(PhotoDetailsCache, EvictsLeastRecentlyUsed) {
  photo_details_cache_clear();
  test::TempDir dir;
  // The files do not exist, yet their details are cached by path like any others, so the cache can
  // be filled without writing 512 pictures.
  auto key = [&](int i) { return dir.path / ("missing-" + std::to_string(i) + ".jpg"); };
  for (int i = 0; i < 512; ++i) load_photo_details(key(i), false);
  EXPECT_EQ(photo_details_cache_size(), 512u);
  // This check is a hit and so moves key 0 to the recent end. Key 1 is now the oldest and must be
  // the one that makes room for key 512.
  EXPECT_EQ(decodes_for(key(0), false), 0u);  // touched: now the most recent
  load_photo_details(key(512), false);        // the 513th key
  EXPECT_EQ(photo_details_cache_size(), 512u);
  EXPECT_EQ(decodes_for(key(0), false), 0u);
  EXPECT_EQ(decodes_for(key(2), false), 0u);
  // This check comes last because a miss loads the entry again and pushes out another. Asked
  // before key 2, it would have evicted key 2 and made that check fail.
  EXPECT_GT(decodes_for(key(1), false), 0u);  // the least recently used went
  photo_details_cache_clear();
}

TEST(PhotoDetailsCache, ConcurrentRequestsKeepOneEntryPerKey) {
  photo_details_cache_clear();
  test::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 4; ++i) files.push_back(dir.write("p" + std::to_string(i) + ".png", uniform_png(16, 16, uint8_t(i), 0, 0)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 20; ++n) {
        // In one thread the file number and the flag advance together, so a thread with even `t`
        // asks for files 0 and 2 with true and 1 and 3 with false. Threads with odd `t` supply the
        // other four pairs.
        const auto& f = files[size_t(n + t) % files.size()];
        PhotoDetails d = load_photo_details(f, n % 2 == 0);
        EXPECT_TRUE(d.histogram);
      }
    });
  for (auto& th : threads) th.join();
  // 4 files with 2 flags make 8 keys. Threads that miss on the same key at the same time must
  // still leave one entry for it.
  EXPECT_EQ(photo_details_cache_size(), 8u);
  photo_details_cache_clear();
}
#endif

// ---- similar-frame features ---------------------------------------------------

TEST(SimilarityFeatures, UniformPictures) {
  struct Case {
    uint8_t v;
    size_t bin;
  } cases[] = {{128, 8}, {255, 15}, {0, 0}};
  // The first 192 values are 8 x 8 blocks with the mean of three channels each, from 0 to 1. The
  // other 48 are three histograms of 16 bins, each bin 16 levels wide: 128 / 16 = 8 and 255 / 16 =
  // 15. The second size goes through the resize, which must not change a flat colour.
  for (const auto& c : cases) {
    for (uint32_t w : {32u, 100u}) {
      auto f = compute_similarity_features(solid(w, w == 32 ? 32 : 50, c.v, c.v, c.v));
      ASSERT_TRUE(f);
      for (size_t i = 0; i < 192; ++i) ASSERT_NEAR((*f)[i], float(c.v) / 255.0f, 1e-6) << i;
      for (size_t i = 192; i < 240; ++i) {
        // Each channel's histogram starts 16 entries after the one before, so the remainder is the
        // bin, whichever the channel.
        const bool hot = (i - 192) % 16 == c.bin;
        ASSERT_NEAR((*f)[i], hot ? 1.0f : 0.0f, 1e-6) << int(c.v) << " entry " << i;
      }
    }
  }
  auto f = compute_similarity_features(solid(32, 32, 128, 128, 128));
  // Fixed positions for grey 128: 128 / 255 = 0.50196, and bin 8 of the three histograms lies at
  // 192 + 8, 208 + 8 and 224 + 8.
  EXPECT_NEAR((*f)[0], 0.5019608f, 1e-6);
  EXPECT_NEAR((*f)[200], 1.0f, 1e-6);
  EXPECT_NEAR((*f)[216], 1.0f, 1e-6);
  EXPECT_NEAR((*f)[232], 1.0f, 1e-6);
}

#if ZS_TEST_SEAMS
TEST(SimilarityFeatures, ThirtyTwoSquareIsNotResampled) {
  uint64_t before = similarity_resize_count();
  Rgb8Image img{32, 32, {}};
  // Red climbs by one for each pixel and wraps at 256, so any resampling or shift would change the
  // mean of a block.
  for (int i = 0; i < 32 * 32; ++i) img.pixels.insert(img.pixels.end(), {uint8_t(i), uint8_t(i >> 2), 7});
  auto f = compute_similarity_features(img);
  ASSERT_TRUE(f);
  EXPECT_EQ(similarity_resize_count(), before);
  // Block 0 is pixels (0..3, 0..3): red values 0..3, 32..35, 64..67, 96..99.
  float mean = 0;
  // 0.0625 is 1/16, the weight of one pixel in a 4 x 4 block. The red values average 49.5, so the
  // result is about 0.194.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) mean += float(uint8_t(y * 32 + x)) / 255.0f * 0.0625f;
  EXPECT_NEAR((*f)[0], mean, 1e-6);
  // One missing row is enough to need the resize, so the counter has to move by exactly one.
  ASSERT_TRUE(compute_similarity_features(solid(32, 31, 1, 1, 1)));
  EXPECT_EQ(similarity_resize_count(), before + 1);
}
#endif

TEST(SimilarityFeatures, WidePictureIsSqueezed) {
  Rgb8Image img{64, 16, {}};
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      img.pixels.insert(img.pixels.end(), x < 32 ? std::initializer_list<uint8_t>{255, 0, 0}
                                                 : std::initializer_list<uint8_t>{0, 0, 255});
  // 64x16 is forced to 32x32: the width is halved and the height doubled, with no crop or border,
  // so the colour edge stays in the middle of every row.
  auto f = compute_similarity_features(img);
  ASSERT_TRUE(f);
  for (int row = 0; row < 8; ++row) {
    // The edge lies between block columns 3 and 4. Both are left out because the filter may mix
    // red and blue there.
    for (int col : {0, 1, 2}) {
      // Block (row, col) starts at 3 * (row * 8 + col): red first, blue two places on. The
      // tolerance is one 8-bit step.
      EXPECT_NEAR((*f)[3 * (row * 8 + col)], 1.0f, 1.0 / 255) << row << "," << col;
      EXPECT_NEAR((*f)[3 * (row * 8 + col) + 2], 0.0f, 1.0 / 255) << row << "," << col;
    }
    for (int col : {5, 6, 7}) {
      EXPECT_NEAR((*f)[3 * (row * 8 + col)], 0.0f, 1.0 / 255) << row << "," << col;
      EXPECT_NEAR((*f)[3 * (row * 8 + col) + 2], 1.0f, 1.0 / 255) << row << "," << col;
    }
  }
}

TEST(SimilarityFeatures, OrientationOnlyOnThePathRoad) {
  // 64 × 32, left half black, right half white, stored with Orientation 6.
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t v = x < 32 ? 0 : 255;
      px.insert(px.end(), {v, v, v});
    }
  Tiff t;
  t.ifd0 = {t.shrt(274, 6)};
  Bytes jpeg = test::jpeg_with(rgb_jpeg(64, 32, px), {test::exif_app1(t.build())});
  test::TempDir dir;
  auto path = dir.write("o6.jpg", jpeg);
  // Orientation 6 turns the picture clockwise, so its black left half becomes the top. Both upper
  // corners must be dark and the lower right one light.
  auto upright = similarity_features_for_path(path);
  ASSERT_TRUE(upright) << upright.error().to_string();
  // The same bytes without a path are taken as stored: dark on the left, light on the right.
  auto stored = similarity_features_from_bytes(jpeg);
  ASSERT_TRUE(stored) << stored.error().to_string();
  // Index of the first channel in the first and the last block of the top row. The 0.05 allowed
  // below leaves room for JPEG loss.
  const size_t tl = 0, tr = 3 * 7;
  EXPECT_NEAR((*upright)[tl], 0.0f, 0.05);
  EXPECT_NEAR((*upright)[tr], 0.0f, 0.05);
  EXPECT_NEAR((*upright)[3 * 63], 1.0f, 0.05);  // bottom right
  EXPECT_NEAR((*stored)[tl], 0.0f, 0.05);
  EXPECT_NEAR((*stored)[tr], 1.0f, 0.05);
}

TEST(SimilarityFeatures, BytesRoads) {
  // PNG bytes through the built-in codecs: alpha dropped, not composited.
  auto rgba = make_png(40, 40, 6, 8, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{0, 128, 0, 0}; });
  auto f = similarity_features_from_bytes(rgba);
  ASSERT_TRUE(f) << f.error().to_string();
  // Alpha is 0 throughout, so blending with any background would hide the green. The stored 128
  // must come through unchanged.
  EXPECT_NEAR((*f)[1], 128.0f / 255.0f, 1e-6);
  EXPECT_NEAR((*f)[192], 1.0f, 1e-6);
  // Rubbish and a broken JPEG are Decode errors.
  Bytes junk(100, 0x42);
  auto bad = similarity_features_from_bytes(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ImagingErrorKind::Decode);
  Bytes cut = test::tiny_jpeg();
  // Keeps the start of the JPEG, so the data still looks like one but breaks off before it can be
  // decoded.
  cut.resize(20);
  ASSERT_FALSE(similarity_features_from_bytes(cut));
  ASSERT_FALSE(similarity_features_from_bytes(Bytes{0xFF}));
  // An empty or short image cannot be resized.
  for (Rgb8Image img : {Rgb8Image{}, Rgb8Image{64, 64, std::vector<uint8_t>(100, 0)}}) {
    auto r = compute_similarity_features(img);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImagingErrorKind::Resize);
  }
  // A missing file is an error of the decoder.
  EXPECT_FALSE(similarity_features_for_path("/nonexistent-dir/x.png"));
}

}  // namespace
}  // namespace zs
