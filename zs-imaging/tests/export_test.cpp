// The export's rules, writer and per-photo pipeline. Sources are built with
// libpng and libtiff; outputs are read back with libpng, libtiff, libjpeg-turbo
// and libwebp, and their structure with exiftool, tiffdump and webpinfo.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "builders.hpp"
#include "test_util.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/export.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
// comparison.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The destination is a placeholder, since export_one_photo is handed its output folder directly.
// Tests change just the fields they are about.
ExportRequest request(ExportFormat format) {
  ExportRequest r;
  r.destination = ExportDestCustom{"/unused"};
  r.format = format;
  r.quality = 92;
  r.tiffCompression = TiffCompressionMode::none;
  r.colorSpace = TargetColorSpace::srgb;
  r.resizeMode = ResizeMode::original;
  return r;
}

// A PNG of 8 or 16-bit RGB/RGBA samples, no profile.
template <class S>
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, int channels, const std::vector<S>& samples) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep d, size_t n) {
        // libpng hands back the pointer registered with the callback, here the output vector, and
        // each chunk of data is appended to it.
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  // The bit depth follows from the sample type: uint8_t gives 8 and uint16_t gives 16. The samples
  // must match it, with w * h * channels of them.
  int bits = sizeof(S) * 8;
  png_set_IHDR(png, info, w, h, bits, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples with the high byte first, while the vector holds them in the
  // little-endian order of the host. Without the swap 1 would be stored as 256. libpng wants this
  // set after the header is written and before the first row.
  if (bits == 16) png_set_swap(png);
  for (uint32_t y = 0; y < h; ++y)
    png_write_row(png, reinterpret_cast<png_bytep>(const_cast<S*>(samples.data() + size_t(y) * w * channels)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> solid_rgba(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < w * h; ++i) v.insert(v.end(), px.begin(), px.end());
  return v;
}

struct PngRead {
  int color_type = -1, bits = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rows;  // as stored (16-bit big-endian)
};

// No libpng transformation is set, so the rows, the colour type and the depth come back exactly as
// the file has them. An expansion here would hide whether the exporter wrote RGB or RGBA.
PngRead read_png(const std::vector<uint8_t>& bytes) {
  PngRead r;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The buffer and the read position travel together through libpng's single user pointer, and the
  // callback moves the position on by each request.
  struct Src { const std::vector<uint8_t>* b; size_t pos; } src{&bytes, 0};
  png_set_read_fn(png, &src, [](png_structp p, png_bytep d, size_t n) {
    auto* s = static_cast<Src*>(png_get_io_ptr(p));
    std::memcpy(d, s->b->data() + s->pos, n);
    s->pos += n;
  });
  png_read_info(png, info);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.color_type = png_get_color_type(png, info);
  r.bits = png_get_bit_depth(png, info);
  // The row length is asked of libpng because it depends on channels and depth: 2 pixels take 6
  // bytes as 8-bit RGB and 16 bytes as 16-bit RGBA.
  size_t row = png_get_rowbytes(png, info);
  r.rows.resize(row * r.height);
  for (uint32_t y = 0; y < r.height; ++y) png_read_row(png, r.rows.data() + row * y, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return r;
}

// The whole image is decoded for one pixel. Pitch 0 means tightly packed rows, so in a
// 16-pixel-wide image pixel (2, 2) starts at (2 * 16 + 2) * 3 = 102.
std::array<int, 3> jpeg_pixel(const std::vector<uint8_t>& jpeg, uint32_t x, uint32_t y) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
  std::vector<uint8_t> px(size_t(w) * h * 3);
  tjDecompress2(tj, jpeg.data(), jpeg.size(), px.data(), w, 0, h, TJPF_RGB, 0);
  tjDestroy(tj);
  const uint8_t* p = px.data() + (size_t(y) * w + x) * 3;
  return {p[0], p[1], p[2]};
}

// The fields start at zero and stay so when the file cannot be opened, which makes the comparisons
// fail without a crash.
struct TiffRead {
  uint16_t bits = 0, spp = 0, compression = 0, predictor = 0, extra_count = 0, extra0 = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> samples16;  // 16-bit images
};

TiffRead read_tiff(const fs::path& p) {
  TiffRead r;
  TIFF* t = TIFFOpen(p.c_str(), "r");
  if (!t) return r;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r.compression);
  // libtiff knows this tag just for codecs that use a predictor. For an uncompressed file the call
  // sets nothing and the field stays 0, which the 16-bit test expects.
  TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &r.predictor);
  uint16_t* extra = nullptr;
  // The array belongs to the TIFF handle, so its first value is copied out before the file is
  // closed.
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &r.extra_count, &extra) && r.extra_count) r.extra0 = extra[0];
  if (r.bits == 16) {
    // The scanline size is in bytes. Half of it is the number of 16-bit samples in a row, with the
    // channels interleaved.
    tmsize_t line = TIFFScanlineSize(t);
    r.samples16.resize(size_t(line / 2) * r.height);
    for (uint32_t y = 0; y < r.height; ++y) TIFFReadScanline(t, r.samples16.data() + size_t(line / 2) * y, y);
  }
  TIFFClose(t);
  return r;
}

nlohmann::json exiftool(const fs::path& p) {
  auto out = test::run("exiftool -j -n -G1 -a '" + p.string() + "' 2>/dev/null");
  // Parsing does not throw. Failed or empty output ends up as an empty object, so lookups take
  // their default value instead of stopping the test program.
  auto j = nlohmann::json::parse(out, nullptr, false);
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json::object();
}

class ExportTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. Both variables are removed before the reload, so an
  // injected fault or fixed nonce does not carry over to the next test.
  void TearDown() override {
    ::unsetenv("ZS_FAULTS");
    ::unsetenv("ZS_TEST_SET");
    seams::reload();
  }
  TempDir dir;
};

// ---- rules ----

TEST(ExportRules, SequencePrefix) {
  std::string e180, e181(181, 'a');
  // Each character takes two bytes, so this prefix is 360 bytes long and still accepted: the limit
  // of 180 counts characters. The 181 plain letters are half as long in bytes and are refused.
  for (int i = 0; i < 180; ++i) e180 += "\xC3\xA9";
  // An empty want means the prefix is accepted. With several faults the first one found is
  // reported: ".." is named for its leading dot, not for the double dot, and "a|b?c" for the bar.
  // A control character of two bytes, as in "x\xC2\x85y", is quoted whole, not cut in the middle.
  struct Case { std::string prefix; std::optional<std::string> want; } cases[] = {
      {"", std::nullopt},
      {"Wedding_", std::nullopt},
      {"..", "Sequence prefix cannot start with a dot ('.')."},
      {"a..b", "Sequence prefix cannot contain '..'."},
      {"a:b", "Sequence prefix contains an illegal filename character: ':'."},
      {"a\tb", "Sequence prefix contains an illegal filename character: '\t'."},
      {"x\xC2\x85y", "Sequence prefix contains an illegal filename character: '\xC2\x85'."},
      {"a|b?c", "Sequence prefix contains an illegal filename character: '|'."},
      {e180, std::nullopt},
      {e181, "Sequence prefix is too long (maximum 180 characters)."},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_sequence_prefix(c.prefix), c.want) << c.prefix;
}

TEST(ExportRules, TargetSize) {
  // The limit is 200,000,000 pixels inclusive: 20000 x 10000 passes, while 14143 x 14143 is
  // 200,024,449 and fails although it is printed as 200.0. The largest 32-bit sides need a 64-bit
  // product. A zero on either side is reported as 0x0, whatever the other side is.
  struct Case { ExportFormat f; uint32_t w, h; std::optional<std::string> want; } cases[] = {
      {ExportFormat::jpg, 14142, 14142, std::nullopt},
      {ExportFormat::jpg, 20000, 10000, std::nullopt},
      {ExportFormat::tiff16, 14143, 14143,
       "image encode error: Target size 14143x14143 (200.0 MP) exceeds the 200 MP maximum export limit."},
      {ExportFormat::png, 4294967295u, 4294967295u,
       "image encode error: Target size 4294967295x4294967295 (18446744065119.6 MP) exceeds the 200 MP maximum export "
       "limit."},
      {ExportFormat::webp, 16384, 100,
       "image encode error: Target size 16384x100 exceeds WebP maximum of 16383 px per side."},
      {ExportFormat::webp, 16383, 100, std::nullopt},
      {ExportFormat::jpg, 16384, 100, std::nullopt},
      {ExportFormat::jpg, 0, 100, "image encode error: cannot export 0x0 image"},
      {ExportFormat::webp, 100, 0, "image encode error: cannot export 0x0 image"},
  };
  for (const auto& c : cases) {
    auto r = check_export_target_size(c.f, c.w, c.h);
    std::optional<std::string> got;
    if (!r) got = r.error().to_string();
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h;
  }
}

TEST(ExportRules, OutputFolders) {
  // A blank folder name falls back to "output", while other names lose their outer blanks, as the
  // next line shows.
  EXPECT_EQ(export_output_folder(ExportDestPerPhotoSubdir{"  "}, "/s/Shoot/a.cr2"), "/s/Shoot/output");
  EXPECT_EQ(export_output_folder(ExportDestPerPhotoSubdir{" Web "}, "/s/Shoot/a.cr2"), "/s/Shoot/Web");
  EXPECT_EQ(export_output_folder(ExportDestPerPhotoSubdir{"Web"}, "a.cr2"), "./Web");
  // The shoot's folder is used and the photo's own path plays no part. The trailing dot of the
  // name is kept.
  EXPECT_EQ(export_output_folder(ExportDestShootExport{"/s/Shoot", "Export."}, "/x/a.jpg"), "/s/Shoot/Export.");
  EXPECT_EQ(export_output_folder(ExportDestCustom{"/out/here"}, "/x/a.jpg"), "/out/here");

  // The name is checked after trimming but quoted as given, as " .. " shows. The name with a zero
  // byte needs explicit lengths, 3 and 54, because a plain literal would end at the zero. A custom
  // destination is a path, not a single name, so "../anything/goes" is accepted.
  struct Case { ExportDestMode d; std::optional<std::string> want; } cases[] = {
      {ExportDestShootExport{"/s", "Export."}, std::nullopt},
      {ExportDestShootExport{"/s", " Social"}, std::nullopt},
      {ExportDestShootExport{"/s", "../x"}, "Export folder name must be a single folder name: '../x'"},
      {ExportDestShootExport{"/s", "a/b"}, "Export folder name must be a single folder name: 'a/b'"},
      {ExportDestShootExport{"/s", "/etc"}, "Export folder name must be a single folder name: '/etc'"},
      {ExportDestShootExport{"/s", "."}, "Export folder name must be a single folder name: '.'"},
      {ExportDestShootExport{"/s", ""}, "Export folder name must be a single folder name: ''"},
      {ExportDestShootExport{"/s", std::string("a\0b", 3)},
       std::string("Export folder name must be a single folder name: 'a\0b'", 54)},
      {ExportDestPerPhotoSubdir{"../x"}, "Export folder name must be a single folder name: '../x'"},
      {ExportDestPerPhotoSubdir{" .. "}, "Export folder name must be a single folder name: ' .. '"},
      {ExportDestPerPhotoSubdir{"  "}, std::nullopt},
      {ExportDestCustom{"../anything/goes"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_export_destination(c.d), c.want);
}

TEST(ExportRules, OutputSize) {
  // Both target sides are filled in whatever the mode, so a case can show that the unused one is
  // ignored, like the 9999 in the first row.
  auto with = [](ResizeMode m, uint32_t tw, uint32_t th, bool enlarge) {
    ExportRequest r = request(ExportFormat::jpg);
    r.resizeMode = m;
    r.targetWidth = tw;
    r.targetHeight = th;
    r.allowEnlarging = enlarge;
    return r;
  };
  using P = std::pair<uint32_t, uint32_t>;
  // The other side is scaled and rounded: 4000 * 2048 / 6000 = 1365.3 becomes 1365, and 2000 *
  // 1000 / 3000 = 666.7 becomes 667. Without allowEnlarging a smaller photo keeps its size; with
  // it, 800 * 2.048 = 1638.4 becomes 1638. No side drops below 1, even for a zero target or a zero
  // source.
  struct Case { ExportRequest r; uint32_t w, h; P want; } cases[] = {
      {with(ResizeMode::longEdge, 2048, 9999, false), 6000, 4000, {2048, 1365}},
      {with(ResizeMode::longEdge, 2048, 0, false), 4000, 6000, {1365, 2048}},
      {with(ResizeMode::fitBox, 1000, 1000, false), 3000, 2000, {1000, 667}},
      {with(ResizeMode::height, 0, 500, false), 3000, 2000, {750, 500}},
      {with(ResizeMode::longEdge, 2048, 0, false), 1000, 800, {1000, 800}},
      {with(ResizeMode::longEdge, 2048, 0, true), 1000, 800, {2048, 1638}},
      {with(ResizeMode::width, 0, 0, false), 4000, 3000, {1, 1}},
      {with(ResizeMode::width, 3, 0, false), 6, 3, {3, 2}},  // 1.5 rounds away from zero
      {with(ResizeMode::original, 10, 10, true), 0, 7, {1, 7}},
      {with(ResizeMode::longEdge, 4294967295u, 0, true), 1, 1, {4294967295u, 4294967295u}},
  };
  for (const auto& c : cases) EXPECT_EQ(export_output_size(c.r, c.w, c.h), c.want) << c.w << "x" << c.h;
}

// ---- writer ----

TEST_F(ExportTest, WriterPicksTheFirstFreeNameAndNeverReplaces) {
  std::vector<uint8_t> bytes = {1, 2, 3};
  // The plain name and the first numbered one are taken, so the writer has to move on to "(2)".
  // The one-byte contents show afterwards whether an existing file was replaced.
  dir.write("IMG_1234.jpg", {9});
  dir.write("IMG_1234 (1).jpg", {8});
  auto p = write_export_file_atomically(dir.path, "IMG_1234", "jpg", bytes);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->filename(), "IMG_1234 (2).jpg");
  EXPECT_EQ(read_all(*p), bytes);
  EXPECT_EQ(read_all(dir.path / "IMG_1234.jpg"), std::vector<uint8_t>{9});

  // A missing folder is created with its parents.
  auto deep = write_export_file_atomically(dir.path / "a" / "b", "x", "png", bytes);
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, dir.path / "a" / "b" / "x.png");
}

TEST_F(ExportTest, WriterGivesUpAfterTenThousandNamesAndLeavesNoTemporaryFile) {
  dir.write("x.jpg", {0});
  // Together with x.jpg this takes 10,000 names, from the plain one up to "(9999)", which is where
  // the writer must give up.
  for (int n = 1; n <= 9999; ++n) dir.write("x (" + std::to_string(n) + ").jpg", {0});
  auto p = write_export_file_atomically(dir.path, "x", "jpg", std::vector<uint8_t>{1});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_string(), "image encode error: too many filename collisions in export folder");
  // A refused write must not leave its temporary file either, so the folder is searched for the
  // prefix those files carry.
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".korvid-export-"), std::string::npos) << e.path();
}

TEST_F(ExportTest, WriterKeepsConcurrentWritesApart) {
  constexpr int kThreads = 8, kWrites = 100;
  std::vector<std::thread> threads;
  // Each thread gets its own slot, and the outer vectors are sized before the threads start, so no
  // lock is needed here.
  std::vector<std::vector<std::string>> hashes(kThreads);
  std::vector<std::vector<fs::path>> paths(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Length, fill byte and first byte together make each write's content unique: thread 3,
        // write 5 gives 1005 bytes of 3 with a leading 5. A file mixed from two writers or
        // overwritten by another cannot match its hash.
        std::vector<uint8_t> b(1000 + i, uint8_t(t));
        b[0] = uint8_t(i);
        auto p = write_export_file_atomically(dir.path, "same", "jpg", b);
        // A failed write is skipped here, and the count of paths per thread exposes it after the
        // join. The assertions wait until then because leaving the test with unjoined threads
        // would end the program.
        if (!p) continue;
        paths[t].push_back(*p);
        hashes[t].push_back(test::sha256_hex(b));
      }
    });
  for (auto& th : threads) th.join();
  std::set<fs::path> distinct;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(paths[t].size(), size_t(kWrites));
    for (int i = 0; i < kWrites; ++i) {
      distinct.insert(paths[t][i]);
      EXPECT_EQ(test::sha256_hex(read_all(paths[t][i])), hashes[t][i]);
    }
  }
  EXPECT_EQ(distinct.size(), size_t(kThreads * kWrites));
  // Exactly 800 entries in the folder also means that no temporary file was left beside the 800
  // results.
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator())),
            size_t(kThreads * kWrites));
}

TEST_F(ExportTest, WriterNeverTruncatesAFileAtItsTemporaryName) {
  ::setenv("ZS_TEST_SET", "export_fixed_nonce=7", 1);
  seams::reload();
  // With the nonce fixed at 7 the writer's first temporary name is known in advance, so a file can
  // be put there beforehand. The writer must find another way to finish and leave these bytes
  // alone.
  auto squatter = dir.write(export_temp_name(7), {4, 5, 6});
  auto p = write_export_file_atomically(dir.path, "a", "jpg", std::vector<uint8_t>{1, 2});
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(read_all(*p), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(read_all(squatter), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(ExportTest, WriterReportsAFlushFailure) {
  ::setenv("ZS_FAULTS", "fsync=EIO", 1);
  seams::reload();
  auto p = write_export_file_atomically(dir.path, "a", "jpg", std::vector<uint8_t>{1});
  ASSERT_FALSE(p);
  // An injected flush error has to surface as a failed write. Reporting success would claim that
  // data is on disk when the system said otherwise.
  EXPECT_EQ(p.error().kind, ImagingErrorKind::Io);
  EXPECT_EQ(p.error().to_string().rfind("I/O error: ", 0), 0u) << p.error().to_string();
  // The final name must not appear when the flush fails, so a reader never finds a file whose data
  // may be incomplete.
  EXPECT_FALSE(fs::exists(dir.path / "a.jpg"));
}

TEST_F(ExportTest, WriterReportsAFolderThatCannotBeCreated) {
  // A regular file stands where a parent folder is needed, so creating "file/sub" is bound to fail
  // whatever the permissions are.
  dir.write("file", {0});
  auto p = write_export_file_atomically(dir.path / "file" / "sub", "a", "jpg", std::vector<uint8_t>{1});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, ImagingErrorKind::Io);
}

// ---- 16-bit resize ----

TEST(ExportResize, SixteenBitResizersKeepFlatAreasAndWeighColourByAlpha) {
  Rgb16Image flat{8, 8, std::vector<uint16_t>(8 * 8 * 3, 40000)};
  // Uneven factors, 8 to 3 and 8 to 5, make the filter weights differ from pixel to pixel. A flat
  // area must still come out as exactly 40000, which shows that the weights add up to one.
  auto r = resize_rgb16(flat, 3, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples, std::vector<uint16_t>(3 * 5 * 3, 40000));
  // Transparent red beside opaque blue: the colour of the result is blue only.
  Rgba16Image half{2, 1, {65535, 0, 0, 0, 0, 0, 65535, 65535}};
  auto h = resize_rgba16(half, 1, 1);
  ASSERT_TRUE(h);
  // A plain average would leave about 32768 of red here. Weighted by alpha, the transparent pixel
  // adds no colour, and blue stays at full strength.
  EXPECT_EQ(h->samples[0], 0);
  EXPECT_EQ(h->samples[2], 65535);
  // Alpha itself is averaged without weighting: (0 + 65535) / 2 = 32767.5, with a small allowance
  // for rounding.
  EXPECT_NEAR(h->samples[3], 32768, 2);
  auto same = resize_rgba16(half, 2, 1);
  ASSERT_TRUE(same);
  // An unchanged size must return the samples untouched, including the red hidden under zero alpha
  // that a weighted pass would lose.
  EXPECT_EQ(same->samples, half.samples);
  // A 4 x 4 RGB image needs 48 samples and this one has 5, so the call must report an error before
  // it reads past the end.
  auto bad = resize_rgb16(Rgb16Image{4, 4, std::vector<uint16_t>(5)}, 2, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ImagingErrorKind::Resize);
}

// ---- pipeline ----

TEST_F(ExportTest, AlphaIsKeptOnlyWhereTheFormatCarriesItAndSomePixelIsTranslucent) {
  // 16 x 16, the first 8 x 8 block fully transparent.
  auto translucent = solid_rgba(16, 16, {200, 10, 10, 255});
  // The corner covers exactly one 8 x 8 block of a JPEG, so the brightness of the transparent area
  // is coded apart from the red around it.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) translucent[size_t(y * 16 + x) * 4 + 3] = 0;
  auto src = dir.write("t.png", make_png<uint8_t>(16, 16, 4, translucent));
  auto opaque = dir.write("o.png", make_png<uint8_t>(4, 4, 4, solid_rgba(4, 4, {10, 200, 10, 255})));
  auto out = dir.path / "out";

  auto jpg = export_one_photo(src, out, "t", request(ExportFormat::jpg));
  ASSERT_TRUE(jpg) << jpg.error().to_string();
  // JPEG has no alpha, so transparent areas are expected as white. Pixel (2, 2) lies in the
  // transparent corner, and (12, 12) below lies in the opaque red part.
  auto white = jpeg_pixel(read_all(*jpg), 2, 2);
  for (int c : white) EXPECT_NEAR(c, 255, 1);
  auto red = jpeg_pixel(read_all(*jpg), 12, 12);
  EXPECT_NEAR(red[0], 200, 3);
  EXPECT_NEAR(red[1], 10, 3);

  // The opaque source is RGBA as well. Its alpha must be dropped, so the output depends on the
  // pixels and not on the source's channel count.
  struct Case { ExportFormat f; fs::path src; bool alpha; } cases[] = {
      {ExportFormat::png, src, true},   {ExportFormat::tiff8, src, true},    {ExportFormat::webp, src, true},
      {ExportFormat::png, opaque, false}, {ExportFormat::tiff8, opaque, false}, {ExportFormat::webp, opaque, false},
  };
  for (const auto& c : cases) {
    auto p = export_one_photo(c.src, out, c.src.stem().string(), request(c.f));
    ASSERT_TRUE(p) << p.error().to_string();
    auto bytes = read_all(*p);
    if (c.f == ExportFormat::png) {
      // In PNG, colour type 6 is RGB with alpha and 2 is plain RGB.
      EXPECT_EQ(read_png(bytes).color_type, c.alpha ? 6 : 2);
    } else if (c.f == ExportFormat::tiff8) {
      auto t = read_tiff(*p);
      EXPECT_EQ(t.spp, c.alpha ? 4 : 3);
      EXPECT_EQ(t.bits, 8);
      // Unassociated alpha tells readers that the colours are not multiplied by it. The wrong
      // marker would change how translucent edges look.
      if (c.alpha) EXPECT_EQ(t.extra0, EXTRASAMPLE_UNASSALPHA);
    } else {
      auto info = test::run("webpinfo '" + p->string() + "'");
      // The extended header is expected for opaque images too, because a WebP file needs it to
      // carry a colour profile.
      EXPECT_NE(info.find("Chunk VP8X"), std::string::npos);
      EXPECT_NE(info.find(c.alpha ? "Alpha: 1" : "Alpha: 0"), std::string::npos) << info;
      WebPBitstreamFeatures feat;
      ASSERT_EQ(WebPGetFeatures(bytes.data(), bytes.size(), &feat), VP8_STATUS_OK);
      EXPECT_EQ(feat.has_alpha != 0, c.alpha);
    }
  }
}

TEST_F(ExportTest, OutputsEmbedTheOwnProfileAndConvertColours) {
  auto red = dir.write("red.png", make_png<uint8_t>(2, 2, 3, std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));
  auto green = dir.write("green.png", make_png<uint8_t>(2, 2, 3, std::vector<uint8_t>(12, 0)));
  {
    std::vector<uint8_t> g;
    for (int i = 0; i < 4; ++i) g.insert(g.end(), {0, 255, 0});
    green = dir.write("green.png", make_png<uint8_t>(2, 2, 3, g));
  }
  // The numbers are the same visible colour expressed in the target space. Pure sRGB red is less
  // saturated than the red of Display P3, hence 234, 51, 35, while in sRGB itself it stays 255, 0,
  // 0.
  struct Case { fs::path src; TargetColorSpace space; std::array<int, 3> want; const char* name; } cases[] = {
      {red, TargetColorSpace::displayP3, {234, 51, 35}, "Display P3"},
      {green, TargetColorSpace::adobeRgb, {144, 255, 60}, "Adobe RGB (1998)"},
      {red, TargetColorSpace::srgb, {255, 0, 0}, "sRGB IEC61966-2.1"},
      {red, TargetColorSpace::proPhotoRgb, {179, 70, 26}, "ProPhoto RGB"},
  };
  for (const auto& c : cases) {
    ExportRequest r = request(ExportFormat::png);
    r.colorSpace = c.space;
    auto p = export_one_photo(c.src, dir.path / "out", "c", r);
    ASSERT_TRUE(p) << p.error().to_string();
    auto png = read_png(read_all(*p));
    // The image is one flat colour, so the first three bytes, the first pixel's red, green and
    // blue, stand for the whole picture.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(png.rows[k], c.want[k], 1) << c.name;
    auto info = exiftool(*p);
    EXPECT_EQ(info.value("PNG:ProfileName", ""), c.name);
    // The embedded profile is exactly the own profile of the space.
    auto icc = test::run("exiftool -b -ICC_Profile '" + p->string() + "'");
    auto own = build_icc_profile(c.space);
    // The profile is compared byte for byte, since a matching name alone would not show that the
    // colour data is right.
    EXPECT_EQ(icc, std::string(own.begin(), own.end())) << c.name;
    EXPECT_FALSE(info.contains("IFD0:Orientation")) << "no EXIF without copyExifGps";
  }
}

TEST_F(ExportTest, SixteenBitTiffKeepsSamplesAndWidensEightBitSources) {
  // The values lie at and next to the ends of the range and between 8-bit steps. A detour through
  // 8 bits would show: 12345 would come back as 48 * 257 = 12336.
  std::vector<uint16_t> deep = {0, 1, 2, 65535, 12345, 54321, 300, 30000, 65534, 7, 8, 9};
  auto png16 = dir.write("deep.png", make_png<uint16_t>(2, 2, 3, deep));
  auto png8 = dir.write("eight.png", make_png<uint8_t>(3, 1, 3, std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
  std::vector<uint16_t> opaque16(2 * 2 * 4, 65535), trans16(2 * 2 * 4, 65535);
  // Index 7 is the alpha of the second pixel. One step below full is enough to count as
  // translucent, though rounded to 8 bits it would be 255 and look opaque.
  trans16[7] = 65534;
  auto rgba_opaque = dir.write("ro.png", make_png<uint16_t>(2, 2, 4, opaque16));
  auto rgba_trans = dir.write("rt.png", make_png<uint16_t>(2, 2, 4, trans16));

  // An 8-bit sample is widened by 257, so 128 becomes 32896 and 255 reaches exactly 65535. A shift
  // by 8 would stop at 65280 and turn white into a light grey.
  struct Case { fs::path src; TiffCompressionMode mode; uint16_t compression, spp; std::vector<uint16_t> want; } cases[] = {
      {png16, TiffCompressionMode::none, 1, 3, deep},
      {png16, TiffCompressionMode::lzw, 5, 3, deep},
      {png16, TiffCompressionMode::zip, 8, 3, deep},
      {png8, TiffCompressionMode::none, 1, 3, {0, 0, 0, 32896, 32896, 32896, 65535, 65535, 65535}},
      {rgba_opaque, TiffCompressionMode::none, 1, 3, std::vector<uint16_t>(12, 65535)},
      {rgba_trans, TiffCompressionMode::lzw, 5, 4, trans16},
  };
  for (const auto& c : cases) {
    ExportRequest r = request(ExportFormat::tiff16);
    r.tiffCompression = c.mode;
    auto p = export_one_photo(c.src, dir.path / "out", "t", r);
    ASSERT_TRUE(p) << p.error().to_string();
    auto t = read_tiff(*p);
    EXPECT_EQ(t.bits, 16);
    EXPECT_EQ(t.spp, c.spp);
    EXPECT_EQ(t.compression, c.compression);
    // Uncompressed files carry no Predictor tag, which means 1.
    EXPECT_EQ(t.predictor, c.compression == 1 ? 0 : 1);
    // The samples are compared exactly, without a tolerance, because with equal source and target
    // space nothing may alter them.
    EXPECT_EQ(t.samples16, c.want) << c.src;
    if (c.spp == 4) EXPECT_EQ(t.extra0, EXTRASAMPLE_UNASSALPHA);
    auto head = read_all(*p);
    // "II" marks a little-endian TIFF.
    EXPECT_EQ(std::string(head.begin(), head.begin() + 2), "II");
    auto dump = test::run("tiffdump '" + p->string() + "'");
    // SampleFormat has one value per channel, so the expected count follows the samples per pixel.
    // The value 1 means unsigned integers.
    EXPECT_NE(dump.find(c.spp == 4 ? "SampleFormat (339) SHORT (3) 4<1 1 1 1>" : "SampleFormat (339) SHORT (3) 3<1 1 1>"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("34675"), std::string::npos);
  }
}

TEST_F(ExportTest, QualityIsClampedToTheEncoderRange) {
  auto src = dir.write("q.png", make_png<uint8_t>(16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 90)));
  Rgb8Image plain{16, 16, std::vector<uint8_t>(16 * 16 * 3, 90)};
  // Quality 0 must act like 1 and 150 like 100, while 92 passes unchanged.
  struct Case { uint8_t quality, as; } cases[] = {{0, 1}, {150, 100}, {92, 92}};
  for (const auto& c : cases) {
    ExportRequest r = request(ExportFormat::jpg);
    r.quality = c.quality;
    auto p = export_one_photo(src, dir.path / "out", "q", r);
    ASSERT_TRUE(p);
    // The reference is encoded directly from the same pixels at the quality that the clamped
    // request should have used.
    auto ref = encode_jpeg_rgb8(plain, c.as);
    ASSERT_TRUE(ref);
    // Returns the first quantization table segment, found by its marker FF DB after the two-byte
    // start marker. The stored length counts its own two bytes but not the marker, hence the end
    // at i + 2 + len. Without such a segment the result is empty.
    auto dqt = [](const std::vector<uint8_t>& j) {
      for (size_t i = 2; i + 4 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDB) {
          size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
          return std::vector<uint8_t>(j.begin() + long(i), j.begin() + long(i + 2 + len));
        }
      return std::vector<uint8_t>{};
    };
    // These tables depend on the quality setting, so comparing them leaves out metadata and the
    // embedded profile, in which the two files may differ.
    EXPECT_EQ(dqt(read_all(*p)), dqt(*ref)) << int(c.quality);
  }
}

TEST_F(ExportTest, RefusedSourcesWriteNothing) {
  auto jpg = dir.write("a.jpg", test::tiny_jpeg(8, 8));
  fs::create_directory(dir.path / "folder.jpg");
  // The link points to a valid JPEG and is refused all the same, so the check looks at the link
  // itself and does not follow it.
  fs::create_symlink(jpg, dir.path / "link.jpg");
  auto out = dir.path / "out";
  struct Case { fs::path src; ExportFormat f; std::string want; } cases[] = {
      {dir.path / "folder.jpg", ExportFormat::jpg, "image decode error: source photo is not a regular file"},
      {dir.path / "link.jpg", ExportFormat::png, "image decode error: source photo is not a regular file"},
      {dir.path / "missing.jpg", ExportFormat::jpg, "I/O error: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto p = export_one_photo(c.src, out, "x", request(c.f));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), c.want);
  }
  // Not even the output folder may exist, so a source has to be refused before anything is created
  // for it.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zs
