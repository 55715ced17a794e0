// System decoder layer, raster roads and renderers, on generated files.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "builders.hpp"
#include "zs/fixtures/fixtures.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/render.hpp"
#include "zs/imaging/wic.hpp"
#include "zs/win32/seams.hpp"

// libheif's x265 encoder, used here only to write HEIC fixtures, keeps a few
// allocations until exit; the leak checker of sanitizer builds ignores them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace zs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/zs-render-XXXXXX";
    // mkdtemp creates the folder and replaces the X characters in place, which is why the template
    // is a writable array and not a string literal.
    dir = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  fs::path operator/(const std::string& n) const { return dir / n; }
};

// The stream is flushed and closed when the function returns, so callers can decode, truncate or
// link the file straight away.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes read_bytes(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  // The extra parentheses around the first iterator stop the compiler from reading this as a
  // function declaration. A file that cannot be opened gives an empty vector.
  return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

// The constructor lets tests write a spec as one braced list. spp counts the alpha sample too, so
// RGB with alpha is 4 samples with alpha set to true, and CMYK is 4 with alpha left false.
struct TiffSpec {
  uint32_t w = 0, h = 0;
  uint16_t spp = 3, bps = 8, photometric = PHOTOMETRIC_RGB;
  bool alpha = false;
  std::optional<Bytes> icc;
  bool deflate = false;
  TiffSpec(uint32_t w_, uint32_t h_, uint16_t spp_, uint16_t bps_, uint16_t photo, bool alpha_ = false,
           std::optional<Bytes> icc_ = std::nullopt, bool deflate_ = false)
      : w(w_), h(h_), spp(spp_), bps(bps_), photometric(photo), alpha(alpha_), icc(std::move(icc_)), deflate(deflate_) {}
};

// Rows come from `row(y, buffer)`; samples native-endian.
void write_tiff(const fs::path& p, const TiffSpec& s, const std::function<void(uint32_t, uint8_t*)>& row) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  // ASSERT_TRUE returns from this helper alone, which must therefore return void; the calling test
  // carries on and fails later when it reads the file.
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  // A separated image leaves the inks open, so the ink set is named as CMYK.
  if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (s.deflate) TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (s.alpha) {
    // Unassociated alpha means the colour samples are not multiplied by alpha. A pixel of 255,
    // 255, 255, 0 is then legal, and its white can come back intact from a decode that keeps
    // alpha.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // TIFFSetField is variadic and reads the profile length as a 32-bit value, so the size_t has to
  // be narrowed explicitly.
  if (s.icc) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(s.icc->size()), s.icc->data());
  // One row, with whole bytes per sample: 6000 RGB pixels of 8 bits take 18000 bytes, 2 RGB pixels
  // of 16 bits take 12. Depths below 8 would give a size of zero.
  std::vector<uint8_t> buf(size_t(s.w) * s.spp * (s.bps / 8));
  for (uint32_t y = 0; y < s.h; ++y) {
    // The same buffer serves all rows. It starts as zeros, but bytes the callback leaves alone
    // keep their value from the row before.
    row(y, buf.data());
    TIFFWriteScanline(t, buf.data(), y, 0);
  }
  TIFFClose(t);
}

// px is called once per pixel and must set three bytes. Chroma is stored at half resolution in
// both directions (4:2:0) and the coding is lossy, so tests compare decoded colours with a margin
// or against another decode of the same bytes.
Bytes jpeg_rgb(uint32_t w, uint32_t h, const std::function<void(uint32_t, uint32_t, uint8_t*)>& px, int q = 90) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) px(x, y, &rgb[(size_t(y) * w + x) * 3]);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  // A null out pointer and zero length make TurboJPEG allocate the buffer, which has to go back
  // through tjFree. The pitch of 0 means tightly packed rows.
  tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &out, &len, TJSAMP_420, q, 0);
  Bytes b(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return b;
}

Bytes jpeg_cmyk(uint32_t w, uint32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler is attached before jpeg_create_compress because that call already reports
  // through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &mem, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // jpeg_set_defaults picks the file's colour space from in_color_space, so the input description
  // must be complete first. The quality is set afterwards, since the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The picture is one flat colour in four components. The tests look at which decoder
      // answers, at sizes and at component counts, not at the colour itself.
      row[x * 4] = 200; row[x * 4 + 1] = 50; row[x * 4 + 2] = 20; row[x * 4 + 3] = 10;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // mem and len hold their final values only after jpeg_finish_compress, so the copy must come
  // later. jpeg_mem_dest allocates with malloc, hence the plain free.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(mem, mem + len);
  std::free(mem);
  return b;
}

// Builds a bare TIFF block without the "Exif" identifier that precedes it in a JPEG segment.
// Orientation (274) goes into IFD0 and ColorSpace (0xA001) into the Exif directory; an empty
// optional leaves its tag out, so a test can supply one without the other.
Bytes exif_block(std::optional<uint32_t> orientation, std::optional<uint32_t> color_space) {
  test::Tiff t;
  if (orientation) t.ifd0.push_back(t.shrt(274, *orientation));
  if (color_space) t.exif.push_back(t.shrt(0xA001, *color_space));
  return t.build();
}

Bytes with_exif(const Bytes& jpeg, const Bytes& exif) { return embed_jpeg_exif_icc(jpeg, std::nullopt, ByteSpan(exif)); }

// Takes raw rows without filter bytes, with 16-bit samples high byte first as PNG stores them.
// rows_be must hold h rows of equal length.
Bytes png_encode(uint32_t w, uint32_t h, int color_type, int depth, const std::vector<uint8_t>& rows_be) {
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng takes a plain C function pointer, so the lambda captures nothing and reaches the output
  // vector through the I/O pointer registered beside it.
  png_set_write_fn(p, &out, [](png_structp pp, png_bytep d, size_t n) {
    auto* v = static_cast<Bytes*>(png_get_io_ptr(pp));
    v->insert(v->end(), d, d + n);
  }, nullptr);
  png_set_IHDR(p, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  // The row length follows from the data: 16 bytes with h = 1 is one row of two 16-bit RGBA
  // pixels. Height must not be zero.
  size_t row = rows_be.size() / h;
  for (uint32_t y = 0; y < h; ++y) png_write_row(p, const_cast<png_bytep>(rows_be.data() + row * y));
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// HEIC through libheif's encoder; `orientation` 1 writes no irot/imir.
bool write_heic(const fs::path& path, uint32_t w, uint32_t h, heif_orientation orientation, std::optional<Bytes> exif,
                heif_compression_format format = heif_compression_HEVC) {
  Bytes rgb(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = rgb.data() + (size_t(y) * w + x) * 3;
      // Within the sizes used here the ramps do not wrap: x up to 63 gives at most 252.
      px[0] = uint8_t(x * 4); px[1] = uint8_t(y * 4); px[2] = 128;
    }
  // The result is returned and not asserted, so a test can require HEVC output and still go on
  // without AV1.
  return zs::fixtures::write_heif_image(path, w, h, rgb, uint32_t(orientation), exif, format == heif_compression_AV1);
}

// Little CMS's own serialisation, through a file.
Bytes saved(cmsHPROFILE p) {
  // Takes ownership of p and closes it, so callers must not use the handle again. mkstemp reserves
  // a unique name; its descriptor is closed because Little CMS opens the file by name.
  char tmpl[] = "/tmp/zs-icc-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ::close(fd);
  cmsSaveProfileToFile(p, tmpl);
  cmsCloseProfile(p);
  Bytes b = read_bytes(tmpl);
  ::unlink(tmpl);
  return b;
}

// A CMYK input profile: AToB0 maps CMYK through the naive ink model to Lab.
Bytes cmyk_profile() {
  // Starts from an empty profile and fills in the header and tags by hand. Only the device-to-Lab
  // direction is written, so the result serves as a source profile and not as a destination.
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The naive ink model ends in sRGB values, and this transform takes them on to Lab. It must live
  // until the table below has been sampled.
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
  // Five grid points per ink make 5 x 5 x 5 x 5 = 625 nodes with three Lab outputs each. The null
  // table is filled by the sampler.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  struct Ctx { cmsHTRANSFORM t; } ctx{to_lab};
  // Called once for each grid node with inks scaled to 0..65535. Full cyan alone gives k = 1 and
  // RGB (0, 1, 1); full black gives k = 0 and RGB (0, 0, 0) whatever the other inks are.
  cmsStageSampleCLut16bit(clut, [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
    auto* c = static_cast<Ctx*>(cargo);
    double k = 1.0 - in[3] / 65535.0;
    double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k, (1.0 - in[2] / 65535.0) * k};
    cmsCIELab labv;
    cmsDoTransform(c->t, rgb, &labv, 1);
    cmsFloat2LabEncoded(out, &labv);
    return TRUE;
  }, &ctx, 0);
  cmsPipelineInsertStage(pipe, cmsAT_END, clut);
  // Null curves are identity curves, so these two stages change no values. They give the pipeline
  // the curves, table, curves layout of a lookup-table tag, with four channels in and three out.
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // cmsWriteTag stores its own copy of the pipeline, so it can be freed before the profile is
  // saved.
  cmsPipelineFree(pipe);
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  // saved closes p, which is why this function closes the other two handles but not that one.
  return saved(p);
}

Bytes gray_profile() {
  // Gamma 1.0 makes grey values linear light. Converting them to sRGB brightens midtones clearly,
  // so a decoder that ignored the profile would be noticed.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(p);
}

// Converts samples through Little CMS itself, as the reference.
std::vector<uint8_t> lcms_to_srgb(const Bytes& profile, uint32_t in_fmt, const void* samples, size_t n) {
  cmsHPROFILE src = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  // The destination is the project's own sRGB profile, the same one the decoder reports for
  // converted pictures, so a difference in the results comes from the conversion and not from
  // another definition of sRGB.
  auto own = build_icc_profile(TargetColorSpace::srgb);
  cmsHPROFILE dst = cmsOpenProfileFromMem(own.data(), cmsUInt32Number(own.size()));
  cmsHTRANSFORM t = cmsCreateTransform(src, in_fmt, dst, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  // n counts pixels, not bytes: two CMYK pixels read 8 bytes and write 6.
  std::vector<uint8_t> out(n * 3);
  cmsDoTransform(t, samples, out.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(src);
  cmsCloseProfile(dst);
  return out;
}

// Turns the result into text so that one comparison covers both outcomes: a decode that
// unexpectedly succeeds shows up as "ok" in the failure message.
std::string decode_error(const fs::path& p, WicTarget t = WicTarget::rgb24) {
  auto r = wic_decode(p, std::nullopt, t, wic_target_bytes_per_pixel(t));
  return r ? std::string("ok") : r.error().to_string();
}

// Shared by the inputs for which no decoder is found: a DDS, a DNG and patterned junk.
const std::string kNotFound = "image decode error: System decoder failed: The component cannot be found.";

// ---- alpha and scaling ----

TEST(Wic, AlphaFlattenAndKeep) {
  TempDir d;
  auto p = d / "a.tif";
  write_tiff(p, {2, 1, 4, 8, PHOTOMETRIC_RGB, true}, [](uint32_t, uint8_t* r) {
    // Two white pixels, the first fully transparent and the second about half opaque, so both the
    // background and the blend become visible.
    const uint8_t px[8] = {255, 255, 255, 0, 255, 255, 255, 128};
    std::memcpy(r, px, 8);
  });
  auto rgb = wic_decode(p, std::nullopt, WicTarget::rgb24, 3);
  ASSERT_TRUE(rgb) << rgb.error().to_string();
  // The background is grey 30. Alpha 0 shows it unchanged; alpha 128 gives (255 x 128 + 30 x 127)
  // / 255 = 142.9, rounded to 143.
  EXPECT_EQ(rgb->pixels, (Bytes{30, 30, 30, 143, 143, 143}));
  EXPECT_TRUE(rgb->had_alpha);
  auto rgba = wic_decode_rgba8(p, std::nullopt);
  ASSERT_TRUE(rgba);
  EXPECT_TRUE(rgba->had_alpha);
  // Asking for RGBA skips the blend, so the white under the transparent pixel survives.
  EXPECT_EQ(rgba->image.pixels, (Bytes{255, 255, 255, 0, 255, 255, 255, 128}));
  // Through the raster road the layer answers first for .tif, so the grey background stays.
  auto road = decode_raster_rgb8(p, std::nullopt);
  ASSERT_TRUE(road);
  EXPECT_EQ(road->image.pixels, (Bytes{30, 30, 30, 143, 143, 143}));
}

// The limit bounds the longer side and the other side follows: for 2048, 4000 x 2048 / 6000 =
// 1365.3, giving 1365. A limit of 8000 exceeds the picture, which keeps its 6000 x 4000.
TEST(Wic, ScalingTable) {
  TempDir d;
  auto p = d / "big.tif";
  write_tiff(p, {6000, 4000, 3, 8, PHOTOMETRIC_RGB}, [](uint32_t y, uint8_t* r) {
    // Red and green wrap every 256 pixels, so their scaled values are hard to predict. Blue is
    // constant and can be checked exactly after resampling.
    for (uint32_t x = 0; x < 6000; ++x) { r[x * 3] = uint8_t(x); r[x * 3 + 1] = uint8_t(y); r[x * 3 + 2] = 77; }
  });
  struct Case { uint32_t limit, w, h; } cases[] = {{384, 384, 256}, {2048, 2048, 1365}, {8000, 6000, 4000}};
  for (auto c : cases) {
    auto r = wic_decode_rgb8(p, c.limit);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->image.width, c.w) << c.limit;
    EXPECT_EQ(r->image.height, c.h) << c.limit;
    EXPECT_EQ(r->image.pixels[2], 77) << c.limit;  // a constant channel stays constant
  }
}

TEST(Wic, SixteenBitTargetsLittleEndian) {
  TempDir d;
  auto p = d / "s16.tif";
  write_tiff(p, {2, 1, 3, 16, PHOTOMETRIC_RGB}, [](uint32_t, uint8_t* r) {
    const uint16_t px[6] = {0x1234, 0xABCD, 0, 65535, 1, 2};
    std::memcpy(r, px, 12);
  });
  auto raw = wic_decode(p, std::nullopt, WicTarget::rgb48, 6);
  ASSERT_TRUE(raw);
  // 0x1234 must arrive as 34 12, low byte first, in the raw 16-bit target.
  EXPECT_EQ(raw->pixels[0], 0x34);
  EXPECT_EQ(raw->pixels[1], 0x12);
  auto r = wic_decode_rgba16(p, std::nullopt);
  ASSERT_TRUE(r);
  // The RGBA form inserts a full alpha of 65535 after each three samples, yet had_alpha stays
  // false because the file has no alpha. The odd values 0x1234, 1 and 2 would be lost if samples
  // passed through 8 bits.
  EXPECT_EQ(r->image.samples, (std::vector<uint16_t>{0x1234, 0xABCD, 0, 65535, 65535, 1, 2, 65535}));
  EXPECT_FALSE(r->had_alpha);
}

// ---- colour ----

TEST(Wic, ColourContexts) {
  TempDir d;
  // CMYK with an embedded CMYK profile: converted, own sRGB profile reported.
  Bytes cmyk = cmyk_profile();
  // The first pixel mixes all four inks; the second has none and stands for paper white.
  const uint8_t cmyk_px[8] = {200, 40, 10, 5, 0, 0, 0, 0};
  write_tiff(d / "cmyk.tif", {2, 1, 4, 8, PHOTOMETRIC_SEPARATED, false, cmyk},
             [&](uint32_t, uint8_t* r) { std::memcpy(r, cmyk_px, 8); });
  auto c = wic_decode_rgb8(d / "cmyk.tif", std::nullopt);
  ASSERT_TRUE(c) << c.error().to_string();
  auto want = lcms_to_srgb(cmyk, TYPE_CMYK_8, cmyk_px, 2);
  // A margin of 3 levels allows for rounding differences between the two conversion paths.
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(int(c->image.pixels[i]), int(want[i]), 3) << i;
  // Once the pixels are converted, the CMYK profile no longer describes them, so the sRGB profile
  // has to be reported in its place.
  EXPECT_EQ(c->icc_profile, build_icc_profile(TargetColorSpace::srgb));

  // Grey whose profile is only in tag 34675: converted through it (gamma 1.0 lightens mid grey).
  Bytes gray = gray_profile();
  write_tiff(d / "g.tif", {1, 1, 1, 8, PHOTOMETRIC_MINISBLACK, false, gray}, [](uint32_t, uint8_t* r) { r[0] = 100; });
  auto g = wic_decode_rgb8(d / "g.tif", std::nullopt);
  ASSERT_TRUE(g);
  const uint8_t gv = 100;
  auto gw = lcms_to_srgb(gray, TYPE_GRAY_8, &gv, 1);
  EXPECT_NEAR(int(g->image.pixels[0]), int(gw[0]), 3);
  // Linear 100/255 is 0.392, which sRGB encodes as about 0.66, or 168. The bound of 140 therefore
  // fails if the grey is passed through as 100.
  EXPECT_GT(g->image.pixels[0], 140);
  EXPECT_EQ(g->icc_profile, build_icc_profile(TargetColorSpace::srgb));

  // EXIF ColorSpace 2 only: own Adobe RGB profile, pixels as without it.
  Bytes plain = jpeg_rgb(16, 16, [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = uint8_t(x * 16); p[1] = uint8_t(y * 16); p[2] = 90; });
  write_bytes(d / "plain.jpg", plain);
  // Both files hold the same compressed picture and differ in the EXIF block alone, so equal
  // pixels show that the tag selects a profile without causing a conversion.
  write_bytes(d / "adobe.jpg", with_exif(plain, exif_block(std::nullopt, 2)));
  auto a = wic_decode_rgb8(d / "adobe.jpg", std::nullopt);
  auto b = wic_decode_rgb8(d / "plain.jpg", std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->icc_profile, build_icc_profile(TargetColorSpace::adobeRgb));
  // With neither a profile nor a ColorSpace tag nothing is reported; sRGB is not filled in as a
  // default.
  EXPECT_FALSE(b->icc_profile);
  EXPECT_EQ(a->image.pixels, b->image.pixels);

  // RGB with an RGB profile: that profile and untouched pixels.
  Bytes p3 = build_icc_profile(TargetColorSpace::displayP3);
  write_tiff(d / "rgb.tif", {1, 1, 3, 8, PHOTOMETRIC_RGB, false, p3}, [](uint32_t, uint8_t* r) { r[0] = 234; r[1] = 51; r[2] = 35; });
  auto r = wic_decode_rgb8(d / "rgb.tif", std::nullopt);
  ASSERT_TRUE(r);
  // RGB sources are handed on with their own profile, leaving conversion to the caller. This is
  // the opposite of the CMYK and grey cases above.
  EXPECT_EQ(r->icc_profile, p3);
  EXPECT_EQ(r->image.pixels, (Bytes{234, 51, 35}));
  EXPECT_EQ(wic_embedded_icc_profile(d / "rgb.tif"), p3);
}

// ---- orientation ----

TEST(Wic, HeifRotationBoxAndPortraitRule) {
  TempDir d;
  // The three files carry the same EXIF orientation 6 and differ in rotation box and shape, so the
  // expected results below come from those two properties.
  Bytes exif6 = exif_block(6, std::nullopt);
  ASSERT_TRUE(write_heic(d / "irot.heic", 64, 48, heif_orientation_rotate_270_cw, exif6));
  ASSERT_TRUE(write_heic(d / "land.heic", 64, 48, heif_orientation_normal, exif6));
  ASSERT_TRUE(write_heic(d / "port.heic", 48, 64, heif_orientation_normal, exif6));
  // Makes sure the EXIF value can be read at all; otherwise an answer of 1 for the other files
  // would prove nothing.
  ASSERT_EQ(read_file_orientation(d / "land.heic"), 6u);
  auto irot = wic_decode(d / "irot.heic", std::nullopt, WicTarget::rgb24, 3);
  ASSERT_TRUE(irot) << irot.error().to_string();
  // The rotation box has already been applied, turning 64x48 into 48x64, so EXIF 6 must not turn
  // the picture a second time.
  EXPECT_EQ(irot->orientation, 1u);
  EXPECT_EQ(irot->width, 48u);  // libheif turned it once
  // There is no rotation box here, but the picture is already taller than wide. Orientation 6
  // would produce a portrait, so it counts as done.
  EXPECT_EQ(wic_decode(d / "port.heic", std::nullopt, WicTarget::rgb24, 3)->orientation, 1u);
  // A landscape picture with orientation 6 is still unturned. wic_decode reports 6 for its caller
  // to apply, while wic_decode_rgb8 below applies it itself and returns width 48.
  EXPECT_EQ(wic_decode(d / "land.heic", std::nullopt, WicTarget::rgb24, 3)->orientation, 6u);
  auto up = wic_decode_rgb8(d / "land.heic", std::nullopt);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->image.width, 48u);
  EXPECT_EQ(*wic_oriented_dimensions(d / "land.heic"), (std::pair<uint32_t, uint32_t>{48, 64}));
}

// The numbers passed in are the decoded width and height, which are compared with the sides stored
// in the file. Swapped sides mean that a quarter turn has already happened.
TEST(Wic, OrientationToApplyForJpeg) {
  TempDir d;
  auto px = [](uint32_t, uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = 128; };
  write_bytes(d / "wide6.jpg", with_exif(jpeg_rgb(60, 40, px), exif_block(6, std::nullopt)));
  write_bytes(d / "sq6.jpg", with_exif(jpeg_rgb(50, 50, px), exif_block(6, std::nullopt)));
  write_bytes(d / "wide3.jpg", with_exif(jpeg_rgb(60, 40, px), exif_block(3, std::nullopt)));
  EXPECT_EQ(wic_orientation_to_apply(d / "wide6.jpg", 40, 60), 1u);  // already turned by the codec
  EXPECT_EQ(wic_orientation_to_apply(d / "wide6.jpg", 60, 40), 6u);
  // A square picture looks the same either way, so the orientation in the file is kept.
  EXPECT_EQ(wic_orientation_to_apply(d / "sq6.jpg", 50, 50), 6u);
  // Orientation 3 is a half turn and does not swap sides, so the decoded shape says nothing about
  // it and 3 is returned for both shapes.
  EXPECT_EQ(wic_orientation_to_apply(d / "wide3.jpg", 40, 60), 3u);
  EXPECT_EQ(wic_orientation_to_apply(d / "wide3.jpg", 60, 40), 3u);
  // A file that does not exist counts as upright and gives no error.
  EXPECT_EQ(wic_orientation_to_apply(d / "none.jpg", 60, 40), 1u);
}

// ---- errors ----

TEST(Wic, ErrorTexts) {
  TempDir d;
  write_bytes(d / "x.dds", Bytes{'D', 'D', 'S', ' ', 0, 0, 0, 0});
  // A DNG whose IFD0 is a readable TIFF must still not decode as its thumbnail.
  write_tiff(d / "x.dng", {4, 4, 3, 8, PHOTOMETRIC_RGB}, [](uint32_t, uint8_t* r) { std::memset(r, 9, 12); });
  Bytes junk(4096);
  // Gives a repeatable pattern beginning 7, 138, 13, which does not start like a known picture
  // format.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
  write_bytes(d / "junk.bin", junk);
  for (const char* n : {"x.dds", "x.dng", "junk.bin"}) EXPECT_EQ(decode_error(d / n), kNotFound) << n;

  // BMP header of 0x0: the decoder fails, the dimensions are reported as they stand.
  Bytes bmp(54, 0);
  // A 14-byte file header and a 40-byte info header make 54, used both as file size and as pixel
  // offset. One plane and 24 bits are set, while the width at byte 18 and the height at byte 22
  // stay zero.
  bmp[0] = 'B'; bmp[1] = 'M'; bmp[2] = 54; bmp[10] = 54; bmp[14] = 40; bmp[26] = 1; bmp[28] = 24;
  write_bytes(d / "zero.bmp", bmp);
  EXPECT_EQ(decode_error(d / "zero.bmp"), "image decode error: System decoder reported a 0x0 image");
  // Reading dimensions succeeds where decoding fails, so callers of this function have to be ready
  // for zero sides.
  auto dims = wic_oriented_dimensions(d / "zero.bmp");
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (std::pair<uint32_t, uint32_t>{0, 0}));

  // The profile lookup answers a missing file with an empty result, whereas the decode reports it
  // as an I/O error and not as a decoding error.
  EXPECT_FALSE(wic_embedded_icc_profile(d / "missing.tif"));
  auto missing = wic_decode_rgb8(d / "missing.tif", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ImagingErrorKind::Io);
  // rfind with position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(missing.error().to_string().rfind("I/O error: ", 0), 0u);

  // A truncated TIFF: the header is refused.
  Bytes tiff = read_bytes(d / "x.dng");
  // Ten bytes keep the 8-byte TIFF header, but the directory it points to lies beyond the end.
  tiff.resize(10);
  write_bytes(d / "short.tif", tiff);
  EXPECT_EQ(decode_error(d / "short.tif"),
            "image decode error: System decoder failed: The image header is unrecognized.");

  // A JPEG of its EXIF block only (cameras' metadata samples): said as such.
  const Bytes exif_only = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x12, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0,
                           8, 0, 0, 0, 0, 0, 0xFF, 0xD9};
  write_bytes(d / "exif-only.jpg", exif_only);
  EXPECT_EQ(decode_error(d / "exif-only.jpg"), "image decode error: the file holds no picture, only its metadata");

  // Strips cut short: the header reads, the pixels do not.
  write_tiff(d / "cut.tif", {256, 256, 3, 8, PHOTOMETRIC_RGB}, [](uint32_t y, uint8_t* r) { std::memset(r, int(y), 768); });
  Bytes cut = read_bytes(d / "cut.tif");
  // libtiff writes the directory last; keep it and zero the middle of the strips.
  std::fill(cut.begin() + 8, cut.begin() + 8 + 1000, 0);
  write_bytes(d / "cut.tif", cut);
  ASSERT_EQ(::truncate((d / "cut.tif").c_str(), 20000), 0);
  auto cut_r = wic_decode(d / "cut.tif", 100, WicTarget::rgb24, 3);
  if (!cut_r) {
    EXPECT_EQ(cut_r.error().to_string().rfind("image decode error: System decoder ", 0), 0u) << cut_r.error().to_string();
  }
}

TEST(Wic, IcoFirstEntry) {
  TempDir d;
  // 2x2 32-bit DIB entry.
  Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0};
  Bytes dib(40, 0);
  // The height field is 4 for a picture 2 pixels high because an icon's bitmap counts the colour
  // rows and the mask rows together.
  dib[0] = 40; dib[4] = 2; dib[8] = 4; dib[12] = 1; dib[14] = 32;
  Bytes pixels = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128, 0, 0, 0, 0};  // BGRA, bottom row first
  // Mask rows hold one bit per pixel and are padded to 4 bytes, so two rows take 8.
  Bytes mask(8, 0);
  // The entry is 40 + 16 + 8 = 64 bytes long. It starts at 22, after the 6-byte icon header and
  // one 16-byte directory entry.
  uint32_t size = uint32_t(dib.size() + pixels.size() + mask.size()), off = 22;
  for (int i = 0; i < 4; ++i) ico.push_back(uint8_t(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) ico.push_back(uint8_t(off >> (8 * i)));
  ico.insert(ico.end(), dib.begin(), dib.end());
  ico.insert(ico.end(), pixels.begin(), pixels.end());
  ico.insert(ico.end(), mask.begin(), mask.end());
  write_bytes(d / "i.ico", ico);
  auto r = wic_decode_rgba8(d / "i.ico", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->had_alpha);
  // Rows are flipped and blue and red swapped: the second stored row begins with 255, 0, 0, 128 in
  // BGRA and comes out first as 0, 0, 255, 128.
  EXPECT_EQ(r->image.pixels, (Bytes{0, 0, 255, 128, 0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255}));
}

// Lossless 8-bit RGB JPEG XL with the given orientation in its header.
Bytes jxl_rgb(uint32_t w, uint32_t h, const Bytes& rgb, JxlOrientation orientation) {
  return zs::fixtures::jxl_image(w, h, rgb, uint32_t(orientation));
}

TEST(Wic, JpegXlOrientationAppliedOnce) {
  TempDir d;
  // 3x2: red, green, blue / white, black, grey; orientation 6 (turn clockwise).
  Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
  write_bytes(d / "o6.jxl", jxl_rgb(3, 2, rgb, JXL_ORIENT_ROTATE_90_CW));
  auto r = wic_decode(d / "o6.jxl", std::nullopt, WicTarget::rgb24, 3);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->codec, "jxl");
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 3u);
  // The pixels have already been turned, so 1 is reported. Returning the header's 6 as well would
  // make a caller turn them twice.
  EXPECT_EQ(r->orientation, 1u);
  // Turned clockwise: the first row is white, red.
  EXPECT_EQ(Bytes(r->pixels.begin(), r->pixels.begin() + 6), (Bytes{255, 255, 255, 255, 0, 0}));
  // Dimensions read without a decode must agree with the turned picture, not with the stored 3x2.
  EXPECT_EQ(*wic_oriented_dimensions(d / "o6.jxl"), (std::pair<uint32_t, uint32_t>{2, 3}));
  auto road = decode_raster_rgb8(d / "o6.jxl", std::nullopt);
  ASSERT_TRUE(road);
  EXPECT_EQ(road->image.width, 2u);
  EXPECT_TRUE(road->icc_profile);  // the codec's profile of its sRGB encoding
}

// ---- roads ----

TEST(Raster, Roads) {
  TempDir d;
  // Values wrap every 256 pixels; this test checks the sizes of these pictures, not their colours.
  auto grad = [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = 60; };
  write_bytes(d / "big6.jpg", with_exif(jpeg_rgb(4000, 3000, grad), exif_block(6, std::nullopt)));
  auto r = decode_raster_rgb8(d / "big6.jpg", 640);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->decoder, "jpeg");
  // Orientation 6 makes 4000x3000 upright at 3000x4000. The limit of 640 then applies to the
  // height, and 3000 x 640 / 4000 gives 480.
  EXPECT_EQ(r->image.width, 480u);
  EXPECT_EQ(r->image.height, 640u);

  write_bytes(d / "cmyk.jpg", jpeg_cmyk(32, 16));
  auto c = decode_raster_rgb8(d / "cmyk.jpg", std::nullopt);
  ASSERT_TRUE(c) << c.error().to_string();
  // A CMYK JPEG does not stay on the "jpeg" road; the system decoder layer answers for it.
  EXPECT_EQ(c->decoder, "wic");
  EXPECT_EQ(c->image.width, 32u);

  // 300 MiB: the capped read refuses it, the layer reads its small JPEG.
  Bytes small = jpeg_rgb(40, 30, grad);
  write_bytes(d / "huge.jpg", small);
  // truncate lengthens the file with zeros after the JPEG's end marker, so the size on disk is
  // large while the picture remains 40x30.
  ASSERT_EQ(::truncate((d / "huge.jpg").c_str(), 300ll << 20), 0);
  auto h = decode_raster_rgb8(d / "huge.jpg", std::nullopt);
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->decoder, "wic");
  EXPECT_EQ(h->image.width, 40u);

  // 16-bit PNG with alpha: over white on the RGB road, alpha kept on the RGBA road.
  std::vector<uint8_t> rows = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0,  0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
  // Each pixel takes 8 bytes: the first is red with alpha 0, the second green with full alpha.
  write_bytes(d / "a16.png", png_encode(2, 1, PNG_COLOR_TYPE_RGBA, 16, rows));
  auto p = decode_raster_rgb8(d / "a16.png", std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->decoder, "builtin");
  // The transparent red pixel becomes white here. The system decoder layer uses grey 30 instead,
  // so the background depends on the road taken.
  EXPECT_EQ(p->image.pixels, (Bytes{255, 255, 255, 0, 255, 0}));
  auto pa = decode_raster_rgba8(d / "a16.png", std::nullopt);
  ASSERT_TRUE(pa);
  EXPECT_TRUE(pa->had_alpha);
  // The colour under alpha 0 is kept: the first pixel is still red, though invisible.
  EXPECT_EQ(pa->image.pixels, (Bytes{255, 0, 0, 0, 0, 255, 0, 255}));

  // Display P3 PNG: converted for display, untouched with its profile otherwise.
  Bytes p3 = build_icc_profile(TargetColorSpace::displayP3);
  Bytes png = png_encode(1, 1, PNG_COLOR_TYPE_RGB, 8, {234, 51, 35});
  write_bytes(d / "p3.png", embed_png_icc_exif(png, "Display P3", ByteSpan(p3), std::nullopt));
  auto disp = decode_raster_for_display(d / "p3.png", std::nullopt);
  ASSERT_TRUE(disp);
  // In Display P3, 234, 51, 35 is pure sRGB red, so conversion for display lands on 255, 0, 0 give
  // or take one rounding step.
  EXPECT_NEAR(int(disp->pixels[0]), 255, 1);
  EXPECT_NEAR(int(disp->pixels[1]), 0, 1);
  EXPECT_NEAR(int(disp->pixels[2]), 0, 1);
  auto raw = decode_raster_rgb8(d / "p3.png", std::nullopt);
  ASSERT_TRUE(raw && raw->icc_profile);
  EXPECT_EQ(raw->image.pixels, (Bytes{234, 51, 35}));
  EXPECT_EQ(icc_profile_description(*raw->icc_profile), "Display P3");

  // Garbage named .heic: the built-in text for RGB, the layer's for RGBA.
  write_bytes(d / "x.heic", Bytes(2000, 0x5A));
  auto g = decode_raster_rgb8(d / "x.heic", std::nullopt);
  ASSERT_FALSE(g);
  // The two roads must word the failure differently: the RGB one may not mention WIC, and the RGBA
  // one begins with the system decoder's text.
  EXPECT_EQ(g.error().to_string().find("WIC"), std::string::npos) << g.error().to_string();
  auto ga = decode_raster_rgba8(d / "x.heic", std::nullopt);
  ASSERT_FALSE(ga);
  EXPECT_EQ(ga.error().to_string().rfind("image decode error: System decoder failed: ", 0), 0u);

  // A limit above the size changes nothing.
  auto same = decode_raster_rgb8(d / "p3.png", 5000);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->image.width, 1u);
}

// ---- thumbnails ----

std::vector<std::pair<std::string, Bytes>> png_chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> out;
  // Skips the 8-byte PNG signature. The input must be well formed, since each length is used as it
  // stands to cut out the data.
  size_t pos = 8;
  while (pos + 8 <= png.size()) {
    uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    out.emplace_back(std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                     Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len));
    // 12 covers the 4-byte length, the 4-byte type and the 4-byte checksum around the data.
    pos += 12 + len;
  }
  return out;
}

fixtures::Manifest write_nef(const fs::path& p, std::vector<fixtures::PreviewParams> previews, uint32_t orientation) {
  // Writes a synthetic NEF with the given embedded previews. The returned manifest records where
  // each one lies, so a test can compare served bytes with the file.
  fixtures::RawRecipe r;
  r.layout = "nef";
  r.previews = std::move(previews);
  r.container_orientation = orientation;
  return fixtures::write_raw(r, p);
}

TEST(Render, Thumbnails) {
  TempDir d;
  auto m = write_nef(d / "a.nef", {{640, 427, {1}}}, 1);
  const auto* s = m.find(640, 427);
  ASSERT_TRUE(s);
  Bytes file = read_bytes(d / "a.nef");
  // Cuts the preview out of the file by its recorded offset and length. The comparison below then
  // shows that a suitable upright preview is served byte for byte, without re-encoding.
  Bytes preview(file.begin() + s->offset, file.begin() + s->offset + s->length);
  auto t = render_thumbnail_or_preview(d / "a.nef");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->content_type, "image/jpeg");
  EXPECT_EQ(t->width, 640u);
  EXPECT_EQ(t->height, 427u);
  EXPECT_EQ(t->orientation, 1u);
  EXPECT_EQ(t->bytes, preview);

  write_nef(d / "b.nef", {{640, 427, {}}}, 8);
  auto b = render_thumbnail_or_preview(d / "b.nef");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->content_type, "image/png");
  // Orientation 8 is a quarter turn, so 640x427 becomes 427x640. The pixels are turned for this,
  // which is why the answer is a new PNG with orientation 1.
  EXPECT_EQ(b->width, 427u);
  EXPECT_EQ(b->height, 640u);
  EXPECT_EQ(b->orientation, 1u);
  auto chunks = png_chunks(b->bytes);
  std::vector<std::string> names;
  Bytes idat;
  for (auto& [n, data] : chunks) {
    // Neighbouring chunks with the same name are listed once, because an encoder may split the
    // picture over several IDAT chunks. Their data is joined, as together they form one zlib
    // stream.
    if (names.empty() || names.back() != n) names.push_back(n);
    if (n == "IDAT") idat.insert(idat.end(), data.begin(), data.end());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // IHDR starts with 4 bytes each of width and height, so depth is byte 8 and colour type byte 9.
  EXPECT_EQ(chunks[0].second[8], 8);  // depth
  EXPECT_EQ(chunks[0].second[9], 2);  // RGB
  // Each row is 427 x 3 = 1281 bytes plus one filter byte, 1282 in all; 640 rows make 820480.
  // Unpacking must fill exactly that, which also rules out extra chunks of picture data.
  Bytes raw(size_t(427 * 3 + 1) * 640);
  uLongf n = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &n, idat.data(), uLong(idat.size())), Z_OK);
  ASSERT_EQ(n, raw.size());
  for (size_t y = 0; y < 640; ++y) ASSERT_EQ(raw[y * (427 * 3 + 1)], 1) << y;  // Sub

  write_bytes(d / "big.jpg", jpeg_rgb(6000, 4000, [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = 1; }));
  auto j = render_thumbnail_or_preview(d / "big.jpg");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->content_type, "image/png");
  EXPECT_EQ(j->width, 640u);
  // 4000 x 640 / 6000 is 426.7, rounded up to 427.
  EXPECT_EQ(j->height, 427u);

  EXPECT_EQ(render_thumbnail_or_preview(d / "gone.nef").error().kind, ImagingErrorKind::Io);
  // Checked after successes and a failure alike: a permit kept by one of these calls would still
  // be counted here.
  EXPECT_EQ(decode_permits_held(), 0u);
}

// Renditions of encoded thumbnails: fit or cover inside edge × edge, never
// scaled up, upright, always a JPEG.
TEST(Render, Renditions) {
  // Left half red, right half blue.
  Rgb8Image half{640, 427, Bytes(size_t(640) * 427 * 3)};
  // Only red and blue are written; green keeps the zero from the buffer's initialisation.
  for (size_t i = 0; i < size_t(640) * 427; ++i) {
    bool left = i % 640 < 320;
    half.pixels[i * 3] = left ? 255 : 0;
    half.pixels[i * 3 + 2] = left ? 0 : 255;
  }
  auto png = encode_thumbnail_png(half);
  ASSERT_TRUE(png);
  // The same picture as JPEG, so that both input formats meet the same expectations.
  Bytes jpeg = jpeg_rgb(640, 427, [](uint32_t x, uint32_t, uint8_t* p) { p[0] = x < 320 ? 255 : 0; p[1] = 0; p[2] = x < 320 ? 0 : 255; });
  struct Case {
    // Points into png or jpeg above, which have to outlive the table.
    const Bytes* input;
    uint32_t orientation, edge;
    bool cover;
    uint32_t w, h;
  } cases[] = {
      {&*png, 1, 180, false, 180, 120}, {&jpeg, 1, 180, false, 180, 120}, {&*png, 1, 176, true, 264, 176},
      {&jpeg, 1, 427, true, 640, 427},  {&jpeg, 1, 900, false, 640, 427}, {&*png, 6, 180, false, 120, 180},
      {&jpeg, 8, 100, true, 100, 150},
  };
  for (const auto& c : cases) {
    // Fit scales the longer side to the edge: 427 x 180 / 640 gives 120. Cover scales the shorter
    // one: 640 x 176 / 427 gives 264, and the excess is not cropped. An edge of 900 leaves 640x427
    // as it is. For orientations 6 and 8 the sides are swapped first.
    auto r = render_rendition(*c.input, c.orientation, c.edge, c.cover);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->content_type, "image/jpeg");
    EXPECT_EQ(r->orientation, 1u);
    EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.w, c.h)) << c.edge << (c.cover ? " cover" : " fit");
    auto back = decode_jpeg_rgb8(r->bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(std::pair(back->width, back->height), std::pair(c.w, c.h));
    // Where the red half went: left upright, top after orientation 6, bottom after 8.
    auto at = [&](uint32_t x, uint32_t y) { return back->pixels[(size_t(y) * back->width + x) * 3]; };
    uint32_t w = back->width, h = back->height;
    // The samples lie an eighth of the way in from an edge, far from the red and blue boundary. at
    // reads the red channel alone, near 255 in one half and near 0 in the other, so the limits
    // leave room for JPEG loss.
    if (c.orientation == 1) EXPECT_GT(at(w / 8, h / 2), 200) << "red left";
    if (c.orientation == 6) EXPECT_GT(at(w / 2, h / 8), 200) << "red on top";
    if (c.orientation == 8) EXPECT_GT(at(w / 2, h - 1 - h / 8), 200) << "red at the bottom";
    if (c.orientation == 1) EXPECT_LT(at(w - 1 - w / 8, h / 2), 60);
  }
  // Start and end markers with no picture between them must give an error, as must an edge of
  // zero.
  Bytes junk = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_FALSE(render_rendition(junk, 1, 100, false));
  EXPECT_FALSE(render_rendition(*png, 1, 0, false));
}

#if ZS_TEST_SEAMS
TEST(Render, ThumbnailPermits) {
  TempDir d;
  ::setenv("ZS_TEST_SET", "phys_mem=8589934592", 1);
  // The setting takes effect on reload, so this has to happen before the threads start. The value
  // stands for 8 GiB of memory.
  seams::reload();
  // Encoded once and written eight times, since encoding 24 million pixels is the slow part.
  Bytes big = jpeg_rgb(6000, 4000, [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = uint8_t(x ^ y); p[1] = 3; p[2] = 9; }, 80);
  for (int i = 0; i < 8; ++i) write_bytes(d / ("p" + std::to_string(i) + ".jpg"), big);
  // Clears the peak left by earlier work, so the reading after the joins belongs to these threads.
  reset_decode_permits_high_water();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(render_thumbnail_or_preview(d / ("p" + std::to_string(i) + ".jpg"))); });
  for (auto& t : threads) t.join();
  // Eight threads compete, and no more than four may hold a permit at once under this memory size.
  // The lower bound shows that permits were taken at all; without it an idle counter would pass.
  EXPECT_LE(decode_permits_high_water(), 4u);
  EXPECT_GE(decode_permits_high_water(), 1u);

  // RAW previews of at most 2048 px take none.
  write_nef(d / "r.nef", {{2048, 1365, {}}}, 8);
  reset_decode_permits_high_water();
  ASSERT_TRUE(render_thumbnail_or_preview(d / "r.nef"));
  EXPECT_EQ(decode_permits_high_water(), 0u);
  ::unsetenv("ZS_TEST_SET");
  // Reloading after the variable is removed puts the normal settings back for later tests in the
  // process.
  seams::reload();
}
#endif

// ---- full size ----

size_t exif_segments(const Bytes& j) {
  // Starts behind the 2-byte start marker and walks the segments up to the scan marker 0xDA, after
  // which compressed data has no segment lengths to follow.
  size_t n = 0, pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] != 0xDA) {
    size_t len = size_t(j[pos + 2]) << 8 | j[pos + 3];
    // XMP uses the same 0xE1 marker, so the identifier decides. The length counts its own 2 bytes,
    // hence at least 8 to hold the 6 identifier bytes.
    if (j[pos + 1] == 0xE1 && len >= 8 && std::memcmp(&j[pos + 4], "Exif\0\0", 6) == 0) ++n;
    pos += 2 + len;
  }
  return n;
}

TEST(Render, SetJpegOrientation) {
  Bytes base = jpeg_rgb(8, 8, [](uint32_t, uint32_t, uint8_t* p) { p[0] = p[1] = p[2] = 7; });
  // tjCompress writes SOI + APP0 (JFIF) first.
  ASSERT_EQ(base[3], 0xE0);
  // The segment length leaves out the marker: 2 bytes of start marker, 2 of APP0 marker and a
  // length of 16 end at 20.
  size_t app0_end = 4 + (size_t(base[4]) << 8 | base[5]);
  Bytes exif = exif_block(1, std::nullopt);
  // The length is the TIFF block plus 8: 2 for the length field itself and 6 for the identifier.
  Bytes exif_seg = {0xFF, 0xE1, uint8_t((exif.size() + 8) >> 8), uint8_t(exif.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
  exif_seg.insert(exif_seg.end(), exif.begin(), exif.end());
  std::string xmp_text = "http://ns.adobe.com/xap/1.0/";
  // The length adds the identifier, its closing zero, the 2 length bytes and the 5 bytes of
  // payload.
  Bytes xmp_seg = {0xFF, 0xE1, 0, uint8_t(xmp_text.size() + 1 + 2 + 5)};
  xmp_seg.insert(xmp_seg.end(), xmp_text.begin(), xmp_text.end());
  xmp_seg.push_back(0);
  for (char ch : std::string("<x/>!")) xmp_seg.push_back(uint8_t(ch));
  // Order in the input: start marker and APP0, the old EXIF, XMP, then the rest. The XMP segment
  // shares its marker with EXIF and must come through untouched.
  Bytes in(base.begin(), base.begin() + app0_end);
  in.insert(in.end(), exif_seg.begin(), exif_seg.end());
  in.insert(in.end(), xmp_seg.begin(), xmp_seg.end());
  in.insert(in.end(), base.begin() + app0_end, base.end());

  Bytes out = set_jpeg_orientation(in, 3);
  // The old EXIF segment is replaced as a whole by one of fixed size, so other tags in it do not
  // survive.
  ASSERT_EQ(out.size(), in.size() - exif_seg.size() + 36);
  Bytes want(base.begin(), base.begin() + app0_end);
  // 0x22 is 34: 2 length bytes, 6 of identifier and 26 of little-endian TIFF. Those 26 are an
  // 8-byte header, a count of 1, a 12-byte entry for tag 0x0112 and a zero link to a next
  // directory. With the marker that makes 36.
  const uint8_t seg[36] = {0xFF, 0xE1, 0, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                           1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), seg, seg + 36);
  want.insert(want.end(), xmp_seg.begin(), xmp_seg.end());
  want.insert(want.end(), base.begin() + app0_end, base.end());
  EXPECT_EQ(out, want);
  EXPECT_EQ(scan_jpeg_header(out)->orientation, 3);

  EXPECT_EQ(set_jpeg_orientation(base, 1), base);  // 1 without any orientation
  EXPECT_EQ(set_jpeg_orientation(in, 1), in);      // already 1
  // Data that does not start like a JPEG is returned unchanged.
  EXPECT_EQ(set_jpeg_orientation(Bytes{1, 2, 3}, 6), (Bytes{1, 2, 3}));
  // Without APP0 the segment goes right after SOI; a truncated tail is copied through.
  Bytes bare = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 1, 2, 0xFF};
  Bytes b = set_jpeg_orientation(bare, 6);
  ASSERT_EQ(b.size(), bare.size() + 36);
  EXPECT_EQ(b[3], 0xE1);
  // The new segment starts at 2, and the orientation value sits 28 bytes into it.
  EXPECT_EQ(b[28 + 2], 6);
  // 2 + 36 = 38 is where the original data resumes, down to the lone 0xFF at its end.
  EXPECT_EQ(Bytes(b.begin() + 38, b.end()), Bytes(bare.begin() + 2, bare.end()));
}

TEST(Render, FullSize) {
  TempDir d;
  write_nef(d / "r.nef", {{640, 427, {}}, {6000, 4000, {}}}, 6);
  auto r = serve_original_image(d / "r.nef");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->content_type, "image/jpeg");
  // The larger preview is chosen. Width and height are given as seen upright, while the JPEG
  // itself remains 6000x4000 and carries orientation 6 for the viewer to apply.
  EXPECT_EQ(r->width, 4000u);
  EXPECT_EQ(r->height, 6000u);
  EXPECT_EQ(r->orientation, 6u);
  // Exactly one EXIF segment: the orientation must not be added next to an existing one, or
  // readers could disagree on which counts.
  EXPECT_EQ(exif_segments(r->bytes), 1u);
  EXPECT_EQ(scan_jpeg_header(r->bytes)->orientation, 6);

  write_bytes(d / "c.jpg", jpeg_cmyk(24, 16));
  auto c = serve_original_image(d / "c.jpg");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->content_type, "image/jpeg");
  EXPECT_EQ(c->orientation, 1u);
  // The CMYK source is not passed through; it leaves as a three-component JPEG tagged with the
  // sRGB profile.
  EXPECT_EQ(scan_jpeg_header(c->bytes)->components, 3);
  EXPECT_EQ(jpeg_icc_profile(c->bytes), build_icc_profile(TargetColorSpace::srgb));

  Bytes png = png_encode(3, 2, PNG_COLOR_TYPE_RGB, 8, Bytes(18, 40));
  write_bytes(d / "p.png", png);
  auto p = serve_original_image(d / "p.png");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->content_type, "image/png");
  EXPECT_EQ(p->bytes, png);
  EXPECT_EQ(p->width, 3u);

  ASSERT_TRUE(write_heic(d / "h.heic", 64, 48, heif_orientation_normal, std::nullopt));
  // The extension says PNG but the content is HEIC, so serving the bytes by name would give them
  // the wrong type.
  fs::copy_file(d / "h.heic", d / "h.png");
  write_tiff(d / "t.tif", {5, 4, 3, 8, PHOTOMETRIC_RGB}, [](uint32_t, uint8_t* r) { std::memset(r, 99, 15); });
  std::vector<std::string> decoded = {"h.png", "t.tif"};
  // AVIF joins the list only if the encoder could write one, so a build without AV1 encoding still
  // passes.
  if (write_heic(d / "a.avif", 64, 48, heif_orientation_normal, std::nullopt, heif_compression_AV1)) decoded.push_back("a.avif");
  for (const auto& n : decoded) {
    auto e = serve_original_image(d / n);
    ASSERT_TRUE(e) << n << ": " << e.error().to_string();
    EXPECT_EQ(e->content_type, "image/jpeg") << n;
    EXPECT_EQ(e->orientation, 1u) << n;
    EXPECT_EQ(jpeg_icc_profile(e->bytes), build_icc_profile(TargetColorSpace::srgb)) << n;
  }

  // Bytes are served as they are only when they probe as the type they go out
  // as: a JPEG without a frame header, a text file behind a ".jpg" link and
  // text named ".png" are decoded (and, unreadable, answered an error); a PNG
  // named ".gif" goes out decoded, never as "image/gif".
  write_bytes(d / "n.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  write_bytes(d / "notes.txt", Bytes(300, 'a'));
  fs::create_symlink(d / "notes.txt", d / "x.jpg");
  fs::copy_file(d / "notes.txt", d / "t.png");
  for (const char* name : {"n.jpg", "x.jpg", "t.png"}) {
    auto e = serve_original_image(d / name);
    EXPECT_FALSE(e) << name << " served as " << e->content_type;
  }
  write_bytes(d / "p.gif", png);
  auto g = serve_original_image(d / "p.gif");
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(g->content_type, "image/jpeg");
  // Had the PNG been passed through under either type, these bytes would be equal.
  EXPECT_NE(g->bytes, png);

  // A JPEG cut short: the decoder's partial output, re-encoded at full size, noted.
  Bytes whole = jpeg_rgb(320, 240, [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = 90; });
  write_bytes(d / "whole.jpg", whole);
  auto kept = serve_original_image(d / "whole.jpg");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->cut_short);
  // An intact JPEG is served byte for byte, which gives the cut file below its counterpart.
  EXPECT_EQ(kept->bytes, whole);
  // Half of the file still holds the headers and the first part of the scan, so the size is known
  // but the lower rows are not.
  write_bytes(d / "cut.jpg", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
  auto cut = serve_original_image(d / "cut.jpg");
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_TRUE(cut->cut_short);
  EXPECT_EQ(cut->content_type, "image/jpeg");
  EXPECT_EQ(cut->width, 320u);
  EXPECT_EQ(cut->height, 240u);
  // The re-encoded file itself declares the full width, not just the fields of the answer.
  EXPECT_EQ(scan_jpeg_header(cut->bytes)->width, 320);
}

// ---- print ----

TEST(Render, Print) {
  TempDir d;
  // Deflate keeps the file small although the picture has 200 million pixels. y / 40 stays below
  // 250, so the vertical ramp fits in a byte.
  write_tiff(d / "huge.tif", {20000, 10000, 1, 8, PHOTOMETRIC_MINISBLACK, false, std::nullopt, true},
             [](uint32_t y, uint8_t* r) { std::memset(r, uint8_t(y / 40), 20000); });
  auto h = render_print_image(d / "huge.tif", false);
  ASSERT_TRUE(h) << h.error().to_string();
  // Both sides shrink by the same factor: 20000 to 12000 is 0.6, and 10000 x 0.6 is 6000. The
  // 9000x6000 picture below keeps its size.
  EXPECT_EQ(h->width, 12000u);
  EXPECT_EQ(h->height, 6000u);

  write_tiff(d / "mid.tif", {9000, 6000, 1, 8, PHOTOMETRIC_MINISBLACK, false, std::nullopt, true},
             [](uint32_t, uint8_t* r) { std::memset(r, 50, 9000); });
  auto m = render_print_image(d / "mid.tif", false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 9000u);
  EXPECT_EQ(m->height, 6000u);

  write_nef(d / "r.nef", {{640, 427, {}}, {1800, 1200, {}}}, 6);
  auto r = render_print_image(d / "r.nef", false);
  ASSERT_TRUE(r) << r.error().to_string();
  // The 1800x1200 preview is used and not the smaller one, and orientation 6 swaps its sides.
  EXPECT_EQ(r->width, 1200u);
  EXPECT_EQ(r->height, 1800u);
}

}  // namespace
}  // namespace zs
