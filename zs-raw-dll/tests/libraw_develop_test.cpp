// The LibRaw develop on generated DNGs: keeping what lies above white changes no
// sample of the developed image and no output byte of a pixel within range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "libraw_decoder.hpp"
#include "pipeline.hpp"
#include "zs/fixtures/fixtures.hpp"

namespace zs::raw {
namespace {

namespace fs = std::filesystem;
namespace fx = zs::fixtures;

// The process id in the directory name keeps parallel test processes apart. The file is read fully
// into memory before the directory is removed, so each case can reuse the same name.
std::vector<uint8_t> write_dng(const fx::RawRecipe& r, const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zs-raw-develop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / name;
  fx::write_sensor_dng(r, path);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return bytes;
}

fx::RawRecipe recipe(std::string kind, uint32_t w, uint32_t h, uint32_t white, uint32_t black,
                     std::vector<fx::SensorPatch> patches, uint32_t noise = 0) {
  fx::RawRecipe r;
  r.sensor = std::move(kind);
  r.sensor_params.width = w;
  r.sensor_params.height = h;
  r.sensor_params.white_level = white;
  r.sensor_params.black_level = black;
  // An equal mid-grey in all channels, well below white, so only the patches can reach the
  // highlights.
  r.sensor_params.background[0] = r.sensor_params.background[1] = r.sensor_params.background[2] = 0.18f;
  r.sensor_params.patches = std::move(patches);
  r.sensor_params.noise = noise;
  return r;
}

// Red and blue amplified by the white balance, with patches the sensor clipped in
// one channel and in all three.
fx::RawRecipe balanced(std::string kind) {
  fx::RawRecipe r = recipe(std::move(kind), 64, 48, 4095, 64,
                           {{0, 0, 16, 16, 1.0f, 1.0f, 1.0f}, {16, 0, 16, 16, 1.0f, 0.6f, 0.5f}, {32, 0, 16, 16, 0.9f, 0.5f, 0.4f}});
  // In a DNG the white balance gains are the reciprocals of the neutral: 2 for red and about 1.43
  // for blue. A sample the sensor holds within range can therefore end up above white.
  r.sensor_params.as_shot_neutral[0] = 0.5f;
  r.sensor_params.as_shot_neutral[2] = 0.7f;
  return r;
}

// Holds copies, because the decoder's own image is gone after release().
struct Developed {
  std::vector<uint16_t> samples;  // the developed image, row_pixels x height x stride
  std::vector<AboveWhite> above;
  uint32_t width = 0, height = 0;
};

Developed develop(std::span<const uint8_t> file, Highlights h) {
  auto d = make_libraw_decoder(h);
  Developed out;
  // Each step returns an empty optional on success, so false means that it worked.
  EXPECT_FALSE(d->open(file));
  EXPECT_FALSE(d->unpack());
  DevelopedImage img;
  EXPECT_FALSE(d->develop(img));
  EXPECT_NE(img.u16, nullptr);
  const size_t row = img.row_pixels ? img.row_pixels : img.width;
  // Copies whole stored rows with every sample of the stride, so the later comparison also covers
  // padding and the fourth sample.
  out.samples.assign(img.u16, img.u16 + row * img.height * img.stride);
  out.above.assign(img.above_white.begin(), img.above_white.end());
  out.width = img.width;
  out.height = img.height;
  d->release();
  return out;
}

// Goes through run_decode, so the output bytes include the conversion and orientation, unlike
// develop() above, which stops at the linear samples.
std::vector<uint8_t> decode(std::span<const uint8_t> file, Highlights h, uint32_t bits) {
  auto d = make_libraw_decoder(h);
  DecodeResult r;
  std::string message;
  EXPECT_EQ(run_decode(*d, file, bits, r, message), 0) << message;
  std::vector<uint8_t> bytes(r.data, r.data + r.len);
  // run_decode hands over a malloc'd buffer, so it is released with free once copied.
  std::free(r.data);
  return bytes;
}

TEST(RawLibRaw, AboveWhiteChangesOnlyThePixelsItLists) {
  // Includes a patch at exactly 1.0: white itself must not be listed, only what lies above it.
  const std::vector<fx::SensorPatch> in_range = {
      {0, 0, 16, 16, 1.0f, 1.0f, 1.0f}, {16, 0, 16, 16, 0.5f, 0.25f, 0.125f}, {32, 0, 16, 16, 0.85f, 0.2f, 0.1f}};
  // One, two and three channels above white, then a patch barely above it. The last patch lies
  // between the knee at 0.85 and white, so it is rolled off without belonging in the list.
  const std::vector<fx::SensorPatch> over = {{0, 0, 16, 16, 1.6f, 0.5f, 0.3f},
                                             {16, 0, 16, 16, 1.5f, 1.3f, 0.4f},
                                             {32, 0, 16, 16, 1.8f, 1.4f, 1.2f},
                                             {48, 0, 16, 16, 1.05f, 1.05f, 1.05f},
                                             {0, 24, 64, 8, 0.9f, 0.9f, 0.89f}};
  struct Case {
    const char* name;
    fx::RawRecipe r;
    bool has_above;
  } cases[] = {
      {"linear in range", recipe("linear", 64, 32, 4095, 0, in_range), false},
      {"mosaic in range", recipe("rggb", 64, 48, 4095, 64, in_range), false},
      {"linear over white", recipe("linear", 64, 48, 4095, 0, over), true},
      {"mosaic over white", recipe("rggb", 64, 48, 4095, 64, over), true},
      {"noisy mosaic over white", recipe("rggb", 96, 64, 16383, 512, over, 48), true},
      {"noisy linear over white", recipe("linear", 96, 64, 16383, 512, over, 48), true},
      {"white-balanced mosaic", balanced("rggb"), true},
      {"white-balanced linear", balanced("linear"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = write_dng(c.r, "f.dng");
    const Developed keep = develop(file, Highlights::keep), clip = develop(file, Highlights::clip);
    // The values above white travel only in the separate list; the clipped samples must be the
    // same in both modes.
    EXPECT_EQ(keep.samples, clip.samples);
    EXPECT_TRUE(clip.above.empty());
    EXPECT_EQ(!keep.above.empty(), c.has_above);
    std::set<uint32_t> listed;
    for (size_t i = 0; i < keep.above.size(); ++i) {
      const AboveWhite& a = keep.above[i];
      // An assertion that stops the test, since the index is used below to address the samples.
      ASSERT_LT(a.index, keep.width * keep.height);
      if (i > 0) {
        // Strictly greater, so duplicates fail too. The conversion finds entries by binary search
        // and relies on this order.
        EXPECT_GT(a.index, keep.above[i - 1].index) << "sorted";
      }
      listed.insert(a.index);
      EXPECT_TRUE(a.rgb[0] > 1.0f || a.rgb[1] > 1.0f || a.rgb[2] > 1.0f);
      // Four samples per pixel and rows without padding are assumed here.
      const uint16_t* p = &keep.samples[static_cast<size_t>(a.index) * 4];
      // A clipped sample keeps the pixel above the knee. Otherwise convert_image would take the
      // table path and never consult the list.
      EXPECT_TRUE(p[0] == 65535 || p[1] == 65535 || p[2] == 65535) << a.index;
    }
    // The two depths use different quantizers, so both are checked.
    for (uint32_t bits : {8u, 16u}) {
      const std::vector<uint8_t> k = decode(file, Highlights::keep, bits), l = decode(file, Highlights::clip, bits);
      ASSERT_EQ(k.size(), l.size());
      const size_t px = bits == 16 ? 6 : 3;
      size_t changed = 0;
      for (size_t i = 0; i < k.size() / px; ++i)
        if (std::memcmp(&k[i * px], &l[i * px], px) != 0) {
          ++changed;
          // Output pixel i can be looked up as a source index only while the image is not rotated
          // and its rows have no padding.
          EXPECT_TRUE(listed.count(static_cast<uint32_t>(i))) << "pixel " << i << " changed at " << bits << " bits";
        }
      // Works both ways: in-range images must come out identical, and images with listed pixels
      // must differ somewhere, or the kept values would have had no effect.
      EXPECT_EQ(changed > 0, c.has_above) << bits;
    }
  }
}

}  // namespace
}  // namespace zs::raw
