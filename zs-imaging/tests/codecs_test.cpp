// JPEG decoding and its fallback, the JPEG and WebP encoders, the general
// image library's codecs and the header-only dimension probe.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <random>

#include "builders.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs {
namespace {

using test::Bytes;

// The generator is seeded explicitly, so equal arguments give equal pixels and a failure can be
// repeated. Noise also makes quality settings show up clearly in the encoded size and bytes.
Rgb8Image random_rgb(uint32_t w, uint32_t h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Rgb8Image im{w, h, Bytes(size_t(w) * h * 3)};
  for (auto& b : im.pixels) b = uint8_t(rng());
  return im;
}

// Calls the writer twice: with a null buffer it only reports the size needed, then it fills a
// buffer of that size. The row stride of 0 means tightly packed rows, so px must hold width times
// height pixels in the layout named by format.
Bytes png_of(uint32_t w, uint32_t h, uint32_t format, const Bytes& px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A CMYK JPEG of one flat colour (stored values as given), with libjpeg's Adobe marker.
Bytes cmyk_jpeg(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // The library allocates and grows this buffer with malloc, and buf and len are final only after
  // jpeg_finish_compress. That is why the copy comes after it and free() is used at the end.
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so it must be set first. For CMYK input they keep four
  // components and switch the Adobe marker on.
  jpeg_set_defaults(&cinfo);
  // Quality 100 reduces the quantisation steps to 1, so a flat colour survives to within a
  // rounding error, which the test's tolerance of 1 relies on.
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {c, m, y, k});
  // The same row is written 16 times; next_scanline advances with each write and ends the loop.
  while (cinfo.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + len);
  free(buf);
  return out;
}

TEST(DecodeJpegRgb8, FallbacksAndErrors) {
  // Wider than the fast decoder's 16384 px: the general library decodes it.
  auto wide = encode_jpeg_rgb8(random_rgb(16400, 8), 90);
  ASSERT_TRUE(wide);
  auto a = decode_jpeg_rgb8(*wide);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->width, 16400u);
  EXPECT_EQ(a->pixels.size(), 16400u * 8 * 3);

  // A PNG handed to the JPEG decoder.
  Bytes px = {10, 20, 30, 40, 50, 60};
  auto png = decode_jpeg_rgb8(png_of(2, 1, PNG_FORMAT_RGB, px));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels, px);

  // Grey PNG comes back replicated.
  auto grey = decode_jpeg_rgb8(png_of(2, 1, PNG_FORMAT_GRAY, {7, 200}));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels, (Bytes{7, 7, 7, 200, 200, 200}));

  // Three ways to fail: no bytes at all, bytes without a known signature, and a JPEG start
  // followed by an empty APP0 segment and then nothing.
  for (const Bytes& junk : {Bytes{}, Bytes{1, 2, 3, 4}, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}}) {
    auto r = decode_jpeg_rgb8(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImagingErrorKind::Decode);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // detail text open.
    EXPECT_EQ(r.error().to_string().rfind("image decode error: ", 0), 0u) << r.error().to_string();
  }
}

TEST(DecodeJpegRgb8, AdobeCmykUsesStoredValues) {
  struct Case {
    uint8_t c, m, y, k;
  };
  for (auto v : {Case{255, 255, 255, 255}, Case{200, 100, 50, 255}, Case{200, 100, 50, 128},
                 Case{0, 80, 255, 10}}) {
    Bytes jpeg = cmyk_jpeg(v.c, v.m, v.y, v.k);
    auto info = scan_jpeg_header(jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, 4);
    EXPECT_TRUE(info->adobe_app14);
    auto r = decode_jpeg_rgb8(jpeg);
    ASSERT_TRUE(r);
    // The stored values already act as light, not ink, so each channel is scaled by K without
    // inversion. For 200, 100, 50 with K 128 the result is 100, 50, 25; all 255 gives white.
    int er = v.c * v.k / 255, eg = v.m * v.k / 255, eb = v.y * v.k / 255;
    for (size_t i = 0; i < r->pixels.size(); i += 3) {
      EXPECT_NEAR(r->pixels[i], er, 1);
      EXPECT_NEAR(r->pixels[i + 1], eg, 1);
      EXPECT_NEAR(r->pixels[i + 2], eb, 1);
    }
  }
}

// Markers of a JPEG stream up to SOS.
std::vector<uint8_t> markers(const Bytes& j) {
  std::vector<uint8_t> m;
  // Skips the two SOI bytes, which have no length field.
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    m.push_back(j[p + 1]);
    // Stops at SOS before stepping on, because compressed data follows it and the walk by segment
    // lengths no longer applies.
    if (j[p + 1] == 0xDA) break;
    // The stored length includes its own two bytes but not the marker, so 2 is added: an APP0 at 2
    // with length 16 leads to position 20.
    p += 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
  }
  return m;
}

TEST(EncodeJpegRgb8, QualityClampAndLayout) {
  Rgb8Image im = random_rgb(40, 24);
  // Qualities outside 1 to 100 must behave like the nearest limit. Comparing whole files works
  // because equal settings give identical bytes.
  auto q0 = encode_jpeg_rgb8(im, 0), q1 = encode_jpeg_rgb8(im, 1);
  auto q100 = encode_jpeg_rgb8(im, 100), q101 = encode_jpeg_rgb8(im, 101),
       q255 = encode_jpeg_rgb8(im, 255);
  ASSERT_TRUE(q0 && q1 && q100 && q101 && q255);
  EXPECT_EQ(*q0, *q1);
  EXPECT_EQ(*q101, *q100);
  EXPECT_EQ(*q255, *q100);
  auto q50 = encode_jpeg_rgb8(im, 50);
  ASSERT_TRUE(q50);
  auto m = markers(*q50);
  // The order is APP0, two quantisation tables, a baseline frame header, four Huffman tables and
  // the scan. An added metadata segment or a progressive frame would change this list.
  EXPECT_EQ(m, (std::vector<uint8_t>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  // No APP1 or APP2; SOF0 with three components sampled 1x1.
  const Bytes& j = *q50;
  size_t sof = 0;
  for (size_t p = 2; p + 1 < j.size(); ++p)
    if (j[p] == 0xFF && j[p + 1] == 0xC0) {
      sof = p;
      break;
    }
  ASSERT_GT(sof, 0u);
  // From the marker, 2 bytes of marker, 2 of length, 1 of precision and 4 of dimensions put the
  // component count at 9. The 3-byte component records start at 10, with the sampling factors
  // second, at 11, 14 and 17.
  EXPECT_EQ(j[sof + 9], 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(j[sof + 11 + 3 * c], 0x11);
  // At quality 50 the luminance table is Annex K's (zig-zag order: 16, 11, 12, 14, 12, 10 ...).
  size_t dqt = 0;
  for (size_t p = 2; p + 1 < j.size(); ++p)
    if (j[p] == 0xFF && j[p + 1] == 0xDB) {
      dqt = p;
      break;
    }
  // The table values start after marker, length and one byte for precision and table id, hence the
  // 5; six values are compared.
  EXPECT_EQ(Bytes(j.begin() + long(dqt) + 5, j.begin() + long(dqt) + 11),
            (Bytes{16, 11, 12, 14, 12, 10}));
  // Round trip.
  auto back = decode_jpeg_rgb8(*q100);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40u);
  EXPECT_EQ(back->height, 24u);
}

TEST(EncodeWebp, RefusalsClampAndLossless) {
  auto e0 = encode_webp(Rgb8Image{0, 10, {}}, 80, false);
  ASSERT_FALSE(e0);
  EXPECT_EQ(e0.error().to_string(), "image encode error: cannot encode empty image");
  // One pixel over the limit must be refused with both dimensions in the message, while 16383
  // below must still encode.
  auto big = encode_webp(Rgb8Image{16384, 100, Bytes(16384u * 100 * 3)}, 80, false);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(),
            "image encode error: WebP dimensions 16384x100 exceed format maximum of 16383 px");
  auto edge = encode_webp(Rgb8Image{16383, 100, Bytes(16383u * 100 * 3, 90)}, 80, false);
  ASSERT_TRUE(edge);
  int w = 0, h = 0;
  EXPECT_TRUE(WebPGetInfo(edge->data(), edge->size(), &w, &h));
  EXPECT_EQ(w, 16383);

  Rgb8Image im = random_rgb(33, 17, 5);
  // Values below 1 and above 100 are clamped. The inequality that follows shows that quality does
  // change the output, so these two equalities are not met merely because it is ignored.
  EXPECT_EQ(*encode_webp(im, 0.3f, false), *encode_webp(im, 1.0f, false));
  EXPECT_EQ(*encode_webp(im, 250.0f, false), *encode_webp(im, 100.0f, false));
  EXPECT_NE(*encode_webp(im, 20.0f, false), *encode_webp(im, 90.0f, false));
  // In lossless mode the quality argument must make no difference to the bytes, and the decode
  // below must return the exact input pixels.
  auto l10 = encode_webp(im, 10, true), l90 = encode_webp(im, 90, true);
  ASSERT_TRUE(l10 && l90);
  EXPECT_EQ(*l10, *l90);
  Bytes out(im.pixels.size());
  ASSERT_TRUE(WebPDecodeRGBInto(l10->data(), l10->size(), out.data(), out.size(), 33 * 3));
  EXPECT_EQ(out, im.pixels);
}

// ---- general image library ----

Bytes gif_of(int w, int h, bool transparent_first) {
  struct Sink {
    Bytes b;
  };
  Sink sink;
  int err = 0;
  // The encoder writes through the callback, which finds the sink in UserData and returns the
  // number of bytes taken. The sink is a local, so the encoder must be closed before this function
  // returns.
  GifFileType* g = EGifOpen(
      &sink,
      [](GifFileType* f, const GifByteType* d, int n) {
        auto* s = static_cast<Sink*>(f->UserData);
        s->b.insert(s->b.end(), d, d + n);
        return n;
      },
      &err);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Selects GIF89a, the version that defines the graphics control extension, and must precede the
  // screen descriptor because that call writes the header.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 2, 0, map);
  // The control extension applies to the image that follows it, so it is written before the image
  // descriptor. Its last field makes palette index 0 transparent.
  if (transparent_first) {
    GraphicsControlBlock gcb{0, false, 0, 0};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    // The indices run diagonally: (0,0) is index 0 and (1,0) is index 1. The layout test relies on
    // both when it checks the transparent and the green pixel.
    for (int x = 0; x < w; ++x) line[size_t(x)] = GifPixelType((x + y) % 4);
    EGifPutLine(g, line.data(), w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return sink.b;
}

Bytes bmp24(uint32_t w, uint32_t h, const Bytes& rgb, bool top_down) {
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and get a stride of 16.
  uint32_t stride = (w * 3 + 3) & ~3u;
  Bytes b = {'B', 'M'};
  test::le32(b, 54 + stride * h);
  test::le32(b, 0);
  test::le32(b, 54);
  test::le32(b, 40);
  test::le32(b, w);
  // A negative height marks rows stored from the top down; a positive one means the bottom row
  // comes first.
  test::le32(b, top_down ? uint32_t(-int32_t(h)) : h);
  test::le16(b, 1);
  test::le16(b, 24);
  // Six zero words complete the 40-byte info header, starting with compression, where 0 means
  // uncompressed.
  for (int i = 0; i < 6; ++i) test::le32(b, 0);
  for (uint32_t r = 0; r < h; ++r) {
    // Picks the source row for file row r: with h 3 and bottom-up storage, r 0 reads row 2. The
    // sample order becomes blue, green, red.
    uint32_t y = top_down ? r : h - 1 - r;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
      b.insert(b.end(), {p[2], p[1], p[0]});
    }
    b.resize(b.size() + (stride - w * 3), 0);
  }
  return b;
}

Bytes tiff_file(const fs::path& path, const char* mode, uint32_t w, uint32_t h, uint16_t spp,
                uint16_t bps, uint16_t orientation, const Bytes& samples) {
  // Mode "w" writes a classic TIFF and "w8" a BigTIFF. The file stays at path after the bytes are
  // returned, which the probe test uses.
  TIFF* t = TIFFOpen(path.c_str(), mode);
  EXPECT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  // Two and four samples mean grey or RGB plus one more channel, which has to be declared as
  // unassociated alpha.
  if (spp == 4 || spp == 2) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Bytes per packed row: 5 pixels of 2 samples at 16 bits give 20. samples must hold h such rows.
  size_t row = size_t(w) * spp * bps / 8;
  for (uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t*>(samples.data() + y * row), y, 0);
  // Closing writes the directory, so the file can be read back only after this.
  TIFFClose(t);
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(ImageLibrary, DecodesEachFormatInItsStoredLayout) {
  test::TempDir d;
  Bytes rgb = random_rgb(5, 3, 9).pixels;
  // PNG RGBA 16-bit keeps its layout.
  Bytes px16(5 * 3 * 8);
  for (size_t i = 0; i < px16.size(); ++i) px16[i] = uint8_t(i * 3);
  auto p16 = decode_image_bytes(png_of(5, 3, PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_LINEAR, px16));
  ASSERT_TRUE(p16) << p16.error();
  EXPECT_EQ(p16->layout_name(), "rgba16");
  auto pga = decode_image_bytes(png_of(5, 3, PNG_FORMAT_GA, Bytes(30, 77)));
  ASSERT_TRUE(pga);
  EXPECT_EQ(pga->layout_name(), "la8");

  // Five pixels leave one padding byte per row, so equality with rgb shows that padding, channel
  // order and row order are all undone. The top-down variant must give the same result.
  auto bmp = decode_image_bytes(bmp24(5, 3, rgb, false));
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(bmp->data, rgb);
  auto bmp_td = decode_image_bytes(bmp24(5, 3, rgb, true));
  ASSERT_TRUE(bmp_td);
  EXPECT_EQ(bmp_td->data, rgb);

  auto gif = decode_image_bytes(gif_of(6, 4, true));
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_EQ(gif->layout_name(), "rgba8");
  EXPECT_EQ(gif->data[3], 0);        // index 0 is transparent
  EXPECT_EQ(gif->data[4 + 1], 255);  // (1,0) is index 1: green
  EXPECT_EQ(gif->data[4 + 3], 255);

  auto webp = decode_image_bytes(test::webp_lossless_alpha(4, 4));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(webp->layout_name(), "rgba8");

  // TIFF: raw strips in stored order although the Orientation tag says 6.
  auto t8 =
      decode_image_bytes(tiff_file(d.path / "a.tif", "w", 5, 3, 3, 8, ORIENTATION_RIGHTTOP, rgb));
  ASSERT_TRUE(t8) << t8.error();
  EXPECT_EQ(t8->width, 5u);
  EXPECT_EQ(t8->data, rgb);
  // Four bytes per pixel: grey and alpha of 16 bits each. Distinct byte values would reveal
  // swapped bytes or channels.
  Bytes g16(5 * 3 * 2 * 2);
  for (size_t i = 0; i < g16.size(); ++i) g16[i] = uint8_t(i);
  auto t16 = decode_image_bytes(tiff_file(d.path / "b.tif", "w8", 5, 3, 2, 16, 1, g16));
  ASSERT_TRUE(t16) << t16.error();
  EXPECT_EQ(t16->layout_name(), "la16");
  EXPECT_EQ(t16->data, g16);

  auto junk = decode_image_bytes(Bytes{'n', 'o', 'p', 'e'});
  EXPECT_FALSE(junk);
}

TEST(ImageLibrary, RefusesOversizedImagesBeforeAllocating) {
  // A PNG header claiming 20000 x 20000 RGBA (1.6 GB) with no pixel data.
  Bytes ihdr;
  test::be32(ihdr, 20000);
  test::be32(ihdr, 20000);
  // Bit depth 8 and colour type 6, which is RGBA, so the claimed size is 20000 * 20000 * 4 =
  // 1,600,000,000 bytes.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  test::append(png, test::png_chunk("IHDR", ihdr));
  test::append(png, test::png_chunk("IDAT", test::zlib(Bytes(64, 0))));
  test::append(png, test::png_chunk("IEND", {}));
  auto r = decode_image_bytes(png);
  ASSERT_FALSE(r);
  // The exact text matters: the pixel data is far too short, so a decoder that got past the size
  // check would fail with a different error.
  EXPECT_EQ(r.error(), "image of 20000x20000 exceeds the 512 MiB decode limit");
  EXPECT_EQ(check_decode_limit(16384, 8192, 4), std::nullopt);  // exactly 512 MiB
  // One more row adds 65536 bytes and must be refused, so the limit itself is still allowed.
  EXPECT_TRUE(check_decode_limit(16384, 8193, 4));
}

TEST(ImageLibrary, DamagedInputsFailCleanly) {
  test::TempDir d;
  Bytes rgb = random_rgb(23, 11, 3).pixels;
  std::vector<std::pair<std::string, Bytes>> samples = {
      {"jpeg", *encode_jpeg_rgb8(random_rgb(23, 11), 80)},
      {"png", png_of(23, 11, PNG_FORMAT_RGBA, random_rgb(23, 44).pixels)},
      {"gif", gif_of(23, 11, true)},
      {"webp", test::webp_lossless_alpha(23, 11)},
      {"tiff", tiff_file(d.path / "t.tif", "w", 23, 11, 3, 8, 1, rgb)},
      {"bmp", bmp24(23, 11, rgb, false)},
  };
  // A fixed seed makes the damage the same in each run, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (const auto& [name, good] : samples) {
    // The undamaged sample has to decode first; otherwise the rounds below would only exercise an
    // early refusal.
    ASSERT_TRUE(decode_image_bytes(good)) << name;
    // Takes roughly a hundred cut points spread over the file, starting with an empty input. The
    // results are ignored, since a shortened file may still decode; the calls only have to return.
    for (size_t cut = 0; cut < good.size(); cut += std::max<size_t>(1, good.size() / 97)) {
      Bytes part(good.begin(), good.begin() + long(cut));
      (void)decode_image_bytes(part);
      (void)decode_jpeg_rgb8(part);
      (void)probe_image_dimensions(d.write("cut." + name, part));
    }
    for (int round = 0; round < 300; ++round) {
      Bytes bad = good;
      // Overwrites one to four random bytes, depending on the round.
      for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] = uint8_t(rng());
      auto r = decode_image_bytes(bad);
      // Damage may leave the file decodable, possibly with other dimensions. Then the buffer must
      // still match the reported size and layout.
      if (r) {
        EXPECT_EQ(r->data.size(), size_t(r->width) * r->height * r->pixel_bytes()) << name;
      }
      (void)decode_jpeg_rgb8(bad);
    }
  }
}

// ---- dimension probe ----

TEST(ProbeImageDimensions, Roads) {
  test::TempDir d;
  Bytes base = *encode_jpeg_rgb8(random_rgb(48, 20), 80);
  // 600 KiB of APP2 before the frame header: past the 512 KiB read, found by the walk.
  std::vector<Bytes> app2;
  // Each payload is 61440 bytes, which fits the 16-bit segment length; ten of them make up the 600
  // KiB.
  for (int i = 0; i < 10; ++i) app2.push_back(test::segment(0xE2, Bytes(61440, uint8_t(i))));
  Bytes late = test::jpeg_with(base, app2);
  auto late_path = d.write("late.jpg", late);
  // Keeps SOI, nine whole segments and 100 bytes of the tenth, 553098 bytes in all. That is past
  // the first read, but the walk reaches the end without meeting a frame header.
  Bytes cut(late.begin(), late.begin() + 2 + 9 * (61440 + 4) + 100);
  Bytes rgb = random_rgb(7, 5).pixels;
  // Only the file on disk matters here, so the returned bytes are dropped.
  tiff_file(d.path / "big.tif", "w8", 9, 4, 3, 8, 1, random_rgb(9, 4).pixels);
  tiff_file(d.path / "classic.tiff", "w", 9, 4, 3, 8, 1, random_rgb(9, 4).pixels);
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<std::pair<uint32_t, uint32_t>> expect;
  };
  // The extension, in either letter case, decides how a file is probed, so valid content under the
  // wrong name gives no result: a PNG named .jpg, or a JPEG named .png or .heic.
  std::vector<Case> cases = {
      {"late.jpg", late, std::pair{48u, 20u}},
      {"plain.jpeg", base, std::pair{48u, 20u}},
      {"cut.jpg", cut, std::nullopt},
      {"png.jpg", png_of(7, 5, PNG_FORMAT_RGB, rgb), std::nullopt},
      {"photo.jpe", base, std::pair{48u, 20u}},
      {"p.PNG", png_of(7, 5, PNG_FORMAT_RGB, rgb), std::pair{7u, 5u}},
      {"g.gif", gif_of(6, 4, false), std::pair{6u, 4u}},
      {"w.webp", test::webp_lossy(12, 10), std::pair{12u, 10u}},
      {"b.bmp", bmp24(5, 3, random_rgb(5, 3).pixels, true), std::pair{5u, 3u}},
      {"jpeg.png", base, std::nullopt},
      {"x.heic", base, std::nullopt},
      {"empty.gif", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = d.write(c.name, c.bytes);
    EXPECT_EQ(probe_image_dimensions(p), c.expect) << c.name;
  }
  // Both TIFF variants hold the same 9x4 size, so the probe has to handle classic and BigTIFF
  // headers alike.
  EXPECT_EQ(probe_image_dimensions(d.path / "big.tif"), (std::pair{9u, 4u}));
  EXPECT_EQ(probe_image_dimensions(d.path / "classic.tiff"), (std::pair{9u, 4u}));
  EXPECT_EQ(probe_image_dimensions(d.path / "missing.jpg"), std::nullopt);
  // A TIFF-named PNG goes on to the general road, which opens it as TIFF and fails.
  EXPECT_EQ(probe_image_dimensions(d.write("png.tif", png_of(7, 5, PNG_FORMAT_RGB, rgb))),
            std::nullopt);
}

}  // namespace
}  // namespace zs
