// Tiny files that declare huge pictures are refused before any pixel buffer is
// allocated, by the built-in codecs and by the system decoder layer; a JPEG XR
// file with a bad header leaves no descriptor open. The ctest
// "DecodeLimits.UnderAllocationCap" runs these under ASan with
// max_allocation_size_mb, so an allocation above the decode limit fails it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zs/imaging/image_library.hpp"
#include "zs/imaging/raster.hpp"
#include "test_util.hpp"
#include "wic/decoder_helper.hpp"
#include "zs/imaging/wic.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::TempDir;

void png_chunk(Bytes& b, const char* type, const Bytes& data) {
  test::be32(b, uint32_t(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  b.insert(b.end(), typed.begin(), typed.end());
  test::be32(b, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

Bytes png_of(uint32_t w, uint32_t h, uint8_t depth, uint8_t color) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  test::be32(ihdr, w);
  test::be32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  png_chunk(b, "IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  png_chunk(b, "IEND", {});
  return b;
}

Bytes gif_of(uint16_t w, uint16_t h) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  test::le16(b, w);
  test::le16(b, h);
  b.insert(b.end(), {0, 0, 0, 0x2C});
  test::le16(b, 0);
  test::le16(b, 0);
  test::le16(b, w);
  test::le16(b, h);
  b.insert(b.end(), {0, 8, 2, 0x4c, 0x01, 0, 0x3B});
  return b;
}

Bytes bmp_of(uint32_t w, uint32_t h) {
  Bytes b{'B', 'M'};
  test::le32(b, 58);
  test::le32(b, 0);
  test::le32(b, 54);
  test::le32(b, 40);
  test::le32(b, w);
  test::le32(b, h);
  test::le16(b, 1);
  test::le16(b, 24);
  for (int i = 0; i < 6; ++i) test::le32(b, 0);
  test::le32(b, 0);
  return b;
}

Bytes webp_lossless_of(uint32_t w, uint32_t h) {
  Bytes chunk{0x2f};
  test::le32(chunk, (w - 1) | ((h - 1) << 14) | (1u << 28));
  chunk.insert(chunk.end(), 16, 0);
  Bytes b{'R', 'I', 'F', 'F'};
  test::le32(b, uint32_t(4 + 8 + chunk.size()));
  b.insert(b.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  test::le32(b, uint32_t(chunk.size()));
  b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}

// Little-endian TIFF, one grey strip of one byte.
// `bits` other than 8 or 16 go through libtiff's RGBA reader.
Bytes tiff_of(uint32_t w, uint32_t h, uint16_t bits = 8) {
  Bytes b{'I', 'I', 42, 0};
  test::le32(b, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, bits}, {259, 3, 1}, {262, 3, 1},
                 {273, 4, 0}, {277, 3, 1}, {278, 4, h}, {279, 4, 1}};
  test::le16(b, uint16_t(std::size(entries)));
  const uint32_t data_at = 8 + 2 + uint32_t(std::size(entries)) * 12 + 4;
  for (const auto& e : entries) {
    test::le16(b, e.tag);
    test::le16(b, e.type);
    test::le32(b, 1);
    test::le32(b, e.tag == 273 ? data_at : e.value);
  }
  test::le32(b, 0);
  b.push_back(0);
  return b;
}

// ISO box: size, type, then the body (a full box's version and flags are in the body).
Bytes box(const char* type, const Bytes& body) {
  Bytes b;
  test::be32(b, uint32_t(8 + body.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// AVIF with one AV1 item whose image spatial extent is w x h (no coded data).
Bytes avif_of(uint32_t w, uint32_t h) {
  Bytes hdlr{0, 0, 0, 0, 0, 0, 0, 0, 'p', 'i', 'c', 't'};
  hdlr.resize(hdlr.size() + 12, 0);  // reserved; no name
  Bytes infe{2, 0, 0, 0, 0, 1, 0, 0, 'a', 'v', '0', '1'};
  Bytes iinf = cat({{0, 0, 0, 0, 0, 1}, box("infe", infe)});
  // One extent with no offset or length fields: the whole file.
  Bytes iloc{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  Bytes ispe{0, 0, 0, 0};
  test::be32(ispe, w);
  test::be32(ispe, h);
  Bytes ipco = cat({box("av1C", {0x81, 0x00, 0x0c, 0x00}), box("ispe", ispe)});
  Bytes ipma{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0x81, 0x02};
  Bytes meta = cat({{0, 0, 0, 0}, box("hdlr", hdlr), box("pitm", {0, 0, 0, 0, 0, 1}), box("iinf", iinf),
                    box("iloc", iloc), box("iprp", cat({box("ipco", ipco), box("ipma", ipma)}))});
  return cat({box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'}), box("meta", meta)});
}

// Bare JPEG XL codestream: signature, a size header of w x h, default image metadata
// and transform data.
Bytes jxl_of(uint32_t w, uint32_t h) {
  Bytes b{0xff, 0x0a};
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](uint64_t v, int bits) {
    acc |= v << n;
    for (n += bits; n >= 8; n -= 8, acc >>= 8) b.push_back(uint8_t(acc));
  };
  put(0, 1);           // not a small size
  put(3, 2);           // height - 1 in 30 bits
  put(h - 1, 30);
  put(0, 3);           // no aspect ratio: the width follows
  put(3, 2);
  put(w - 1, 30);
  put(1, 1);           // all-default image metadata
  put(1, 1);           // and transform data
  if (n > 0) b.push_back(uint8_t(acc));
  b.resize(b.size() + 16, 0);
  return b;
}

// A 1 x 1 grey JPEG XR file (JxrEncApp -q 1) with both sizes set to 65536 in the
// container's width and height entries and in the codestream's short header.
Bytes jxr_65536() {
  static const char hex[] =
      "4949bc012000000024c3dd6f034efe4bb1853d77768dc9080000000000000000"
      "080001bc0100100000000800000002bc0400010000000000000080bc04000100"
      "00000000010081bc0400010000000000010082bc0b00010000000000c04283bc"
      "0b00010000000000c042c0bc04000100000086000000c1bc0400010000003600"
      "000000000000574d50484f544f001145c001ffffffff00802008000001000000"
      "060012ffff0000010100000000010200000000000000000000010348";
  Bytes b;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return b;
}

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DecodeLimits, TinyFilesDeclaringHugeSizesAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t under = 200;  // the file's size is below this
  } cases[] = {
      {"wide.png", png_of(0x7fffffff, 1, 8, 0)},
      {"square.png", png_of(20000, 20000, 8, 6)},
      {"deep.png", png_of(12000, 12000, 16, 2)},
      {"huge.gif", gif_of(65535, 65535)},
      {"huge.bmp", bmp_of(100000, 100000)},
      {"huge.webp", webp_lossless_of(16384, 16384)},
      {"huge.tif", tiff_of(100000, 100000)},
      // 3 bytes a pixel fit the limit, the RGBA reader's 4 do not
      {"rgba.tif", tiff_of(12000, 12000, 4)},
      {"huge.jxr", jxr_65536()},
      {"huge.avif", avif_of(30000, 30000), 210},
      {"huge.jxl", jxl_of(30000, 30000)},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), c.under);
    auto builtin = decode_image_bytes(c.bytes);
    EXPECT_FALSE(builtin);
    d.write(c.name, c.bytes);
    auto wic = wic_decode_rgb8(d.path / c.name, 256);
    EXPECT_FALSE(wic);
    auto whole = wic_decode_rgb8(d.path / c.name, std::nullopt);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, ImagingErrorKind::Decode) << whole.error().to_string();
  }
  // Refused by the limit itself, with its text.
  auto square = decode_image_bytes(cases[1].bytes);
  ASSERT_FALSE(square);
  EXPECT_EQ(square.error(), "image of 20000x20000 exceeds the 512 MiB decode limit");
  auto tif = wic_decode_rgb8(d.path / "huge.tif", std::nullopt);
  ASSERT_FALSE(tif);
  EXPECT_EQ(tif.error().to_string(), "image decode error: image of 100000x100000 exceeds the 512 MiB decode limit");
  for (const char* name : {"huge.jxr", "huge.avif", "huge.jxl", "rgba.tif"}) {
    SCOPED_TRACE(name);
    auto r = wic_decode_rgb8(d.path / name, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("exceeds the 512 MiB decode limit"), std::string::npos) << r.error().to_string();
  }
}

TEST(DecodeLimits, BadHeaderJpegXrLeavesNoDescriptorOpen) {
  TempDir d;
  Bytes bad{'I', 'I', 0xBC, 0x01};
  for (int i = 0; i < 214; ++i) bad.push_back(uint8_t(i * 37 + 11));
  d.write("bad.jxr", bad);
  ASSERT_FALSE(wic_decode_rgb8(d.path / "bad.jxr", 256));  // warm-up: the library's own one-time state
  const size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    auto r = wic_decode_rgb8(d.path / "bad.jxr", 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImagingErrorKind::Decode);
  }
  // A leak shows as one descriptor per decode; a file another thread holds for a moment is not one.
  EXPECT_LE(open_descriptors(), before + 2);
}

#if ZS_TEST_SEAMS
// A helper that aborts, spins or hangs past its time, reaches for a file the
// filter forbids or breaks its reply gives that file the "stopped" answer (also
// through the decode roads that try a built-in codec after the system layer);
// this process goes on, and the next request gets a fresh helper.
TEST(DecoderHelper, AHelperThatStopsIsAnErrorAndIsReplaced) {
  TempDir d;
  Bytes bad{'I', 'I', 0xBC, 0x01};
  bad.resize(218, 0x5a);
  d.write("bad.jxr", bad);
  auto settle = [](const char* set) {
    if (set) setenv("ZS_TEST_SET", set, 1);
    else unsetenv("ZS_TEST_SET");
    seams::reload();
    wic::reset_decoder_helpers();
  };
  const std::string stopped = "image decode error: The image decoder stopped on this file.";
  for (const char* trial : {"decoder_helper=abort", "decoder_helper=spin,decoder_helper_timeout_ms=400",
                            "decoder_helper=hang,decoder_helper_timeout_ms=400", "decoder_helper=open",
                            "decoder_helper=magic", "decoder_helper=stage", "decoder_helper=huge",
                            "decoder_helper=cut"}) {
    SCOPED_TRACE(trial);
    settle(trial);
    auto r = wic_decode_rgb8(d.path / "bad.jxr", 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), stopped);
    auto raster = decode_raster_rgb8(d.path / "bad.jxr", 256);
    ASSERT_FALSE(raster);
    EXPECT_EQ(raster.error().to_string(), stopped);
    auto rgba = decode_raster_rgba8(d.path / "bad.jxr", 256);
    ASSERT_FALSE(rgba);
    EXPECT_EQ(rgba.error().to_string(), stopped);
    settle(nullptr);
    auto next = wic_decode_rgb8(d.path / "bad.jxr", 256);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().to_string(),
              "image decode error: System decoder failed: The image header is unrecognized.");
  }
}
#endif

}  // namespace
}  // namespace zs
