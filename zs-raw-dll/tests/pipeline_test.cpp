// The conversion, roll-off, bit-depth and orientation rules on synthetic developed images.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "libraw_decoder.hpp"
#include "pipeline.hpp"
#include "zs/win32/memory_pages.hpp"

namespace zs::raw {
namespace {

// A decoder that hands out a prepared image, or fails at a chosen step.
struct SyntheticDecoder final : RawDecoder {
  // Backing storage for the samples. develop() lends out a pointer into it, so the decoder has to
  // outlive the conversion. A test that leaves both vectors empty can put its own pointer in
  // `image` instead.
  std::vector<float> f32;
  std::vector<uint16_t> u16;
  DevelopedImage image;
  uint32_t bps = 16;
  std::optional<uint32_t> white = 65535;
  uint32_t orient = 1;
  std::optional<std::string> fail_open, fail_unpack, fail_develop;
  // Counts release() calls. A fresh decoder is expected to read 1 after a run, including one that
  // ends in an exception.
  int released = 0;
  std::optional<std::string> open(std::span<const uint8_t>) override { return fail_open; }
  std::optional<std::string> unpack() override { return fail_unpack; }
  uint32_t bits_per_sample() const override { return bps; }
  std::optional<uint32_t> white_level() const override { return white; }
  uint32_t orientation() const override { return orient; }
  std::optional<std::string> develop(DevelopedImage& out) override {
    if (fail_develop) return fail_develop;
    // The copy has to come first: done after the two lines below, it would overwrite their
    // pointers with the ones stored in `image`.
    out = image;
    // The address is taken at this late point, so copying or moving the decoder beforehand cannot
    // leave a pointer into another object's vector.
    if (!f32.empty()) out.f32 = f32.data();
    if (!u16.empty()) out.u16 = u16.data();
    return std::nullopt;
  }
  void release() override { ++released; }
};

struct Decoded {
  int status;
  std::string message;
  DecodeResult r;
  std::vector<uint8_t> bytes;
};

Decoded decode(SyntheticDecoder& d, uint32_t requested_bits) {
  Decoded out;
  // The input span can be empty because SyntheticDecoder::open ignores it.
  out.status = run_decode(d, {}, requested_bits, out.r, out.message);
  if (out.status == 0) {
    // On success the caller owns the buffer: it is copied, then handed to std::free. On failure
    // r.data is not touched here.
    out.bytes.assign(out.r.data, out.r.data + out.r.len);
    std::free(out.r.data);
  }
  return out;
}

// `px` holds interleaved samples, normally w * h * channels of them. The count is not checked,
// which lets the overflow test pair huge dimensions with a single float.
SyntheticDecoder float_image(uint32_t w, uint32_t h, uint32_t channels, std::vector<float> px) {
  SyntheticDecoder d;
  d.f32 = std::move(px);
  d.image.width = w;
  d.image.height = h;
  d.image.channels = channels;
  d.image.stride = channels;
  return d;
}

// Converts one pixel. Three output bytes come back even for one input channel, and they are
// widened to int so that a failed comparison prints numbers instead of characters.
std::vector<int> rgb8(std::vector<float> px, uint32_t channels = 3) {
  uint8_t out[3];
  convert_pixel_8(px.data(), channels, out);
  return {out[0], out[1], out[2]};
}

// The expected bytes agree with the sRGB curve scaled to 255 and rounded: 0.5 encodes to about
// 0.7354, times 255 is 187.5, so 188. White at 0.925 encodes to about 0.9663, which gives 246.
// Negative and NaN samples come out as 0.
TEST(RawConversion, EightBitPixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    uint32_t channels;
    std::vector<int> out;
  } cases[] = {
      {{1.0f, 1.0f, 1.0f}, 3, {246, 246, 246}},   // white compressed to 0.925
      {{2.0f, 1.0f, 0.5f}, 3, {253, 219, 199}},   // above 1: pulled toward neutral
      {{0.5f, 0.25f, 0.125f}, 3, {188, 137, 99}}, // below the knee
      {{0.85f, 0.2f, 0.1f}, 3, {237, 124, 89}},   // the knee itself
      {{-0.5f, nan, 0.5f}, 3, {0, 0, 188}},
      {{1.0f}, 1, {255, 255, 255}},               // no roll-off for grey
      {{7.5f}, 1, {255, 255, 255}},
      {{-1.0f}, 1, {0, 0, 0}},
      {{nan}, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A copy, since the table entry is const and the four-channel rerun appends to it.
    std::vector<float> in = c.in;
    EXPECT_EQ(rgb8(in, c.channels), c.out) << in[0];
    if (c.channels == 3) {
      in.push_back(0.3f);  // a fourth channel is ignored
      EXPECT_EQ(rgb8(in, 4), c.out) << in[0];
    }
  }
}

// The same compressed white as in the 8-bit cases: 0.925 encodes to about 0.96628, and times 65535
// that rounds to 63325.
TEST(RawConversion, SixteenBitWhite) {
  const float white[3] = {1.0f, 1.0f, 1.0f};
  uint16_t out[3];
  convert_pixel_16(white, 3, out);
  EXPECT_EQ(out[0], 63325);
  EXPECT_EQ(out[1], 63325);
  EXPECT_EQ(out[2], 63325);
}

TEST(RawConversion, LookupTablesMatchDirectComputation) {
  std::vector<uint8_t> lut8(65536);
  std::vector<uint16_t> lut16(65536);
  build_channel_lut_8(lut8.data());
  build_channel_lut_16(lut16.data());
  // The knee is the first 16-bit sample whose float value exceeds 0.85. As 0.85 * 65535 =
  // 55704.75, that is 55705; the checks below pin both sides of this boundary.
  const uint32_t knee = knee_u16();
  EXPECT_GT(knee, 55000u);
  EXPECT_GT(static_cast<float>(knee) / 65535.0f, 0.85f);
  EXPECT_FALSE(static_cast<float>(knee - 1) / 65535.0f > 0.85f);
  for (uint32_t v = 0; v < 65536; ++v) {
    const float f = static_cast<float>(v) / 65535.0f;
    // `f` is the largest channel of the RGB pixel, so `v` alone decides whether the pixel reaches
    // the roll-off. Channels 0 and 2 both carry it, and the checks read one of them for each
    // depth.
    const float grey[1] = {f}, rgb[3] = {f, 0.0f, f};
    uint8_t o8[3];
    uint16_t o16[3];
    convert_pixel_8(grey, 1, o8);  // grey never rolls off: the table holds for every input
    ASSERT_EQ(lut8[v], o8[0]) << v;
    convert_pixel_16(grey, 1, o16);
    ASSERT_EQ(lut16[v], o16[0]) << v;
    // From the knee upward an RGB pixel is compressed as a whole, so its channels can no longer be
    // looked up one by one and the tables are not compared.
    if (v < knee) {
      convert_pixel_8(rgb, 3, o8);
      ASSERT_EQ(lut8[v], o8[0]) << v;
      convert_pixel_16(rgb, 3, o16);
      ASSERT_EQ(lut16[v], o16[2]) << v;
    }
  }
}

TEST(RawConversion, EightBitThresholdsMatchTheDirectStepOnEveryFloat) {
  Quant8 q;
  build_quant8(q);
  // The bit pattern of 1.0f. Non-negative floats sort like their bit patterns, so counting from 0
  // to this value visits each float from 0 to 1 once, over a billion of them.
  const uint32_t kOne = 0x3F800000;
  // hardware_concurrency() may answer 0 when the count is unknown; the minimum of two keeps the
  // stride and the pool valid.
  const unsigned n = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> mismatches{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([&, t] {
      // Mismatches are counted locally and added once per thread, so the inner loop does not
      // contend for the atomic.
      uint64_t bad = 0;
      // Thread `t` takes patterns t, t + n, t + 2n and so on, which divides the range without gaps
      // or overlaps.
      for (uint64_t bits = t; bits <= kOne; bits += n) {
        float c;
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&c, &b, sizeof c);
        bad += quant8(q, c) != quant8_direct(c);
      }
      mismatches += bad;
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Apart from 1e-30f these lie outside the sweep above: negative zero has its sign bit set, and
  // the others are below 0, above 1 or NaN.
  for (float c : {-0.0f, -1.0f, nan, 1.5f, std::numeric_limits<float>::infinity(), 1e-30f})
    EXPECT_EQ(quant8(q, c), quant8_direct(c)) << c;
}

TEST(RawConversion, SixteenBitDecoderSamplesEqualTheirFloatValues) {
  // A fixed seed makes each run convert the same samples.
  std::mt19937 rng(7);
  const uint32_t w = 37, h = 11;
  SyntheticDecoder a, b;
  for (uint32_t i = 0; i < w * h * 4; ++i) {
    uint16_t v = static_cast<uint16_t>(rng());
    if (i % 9 == 0) v = 65535;
    // Puts samples on both sides of the knee: i = 13 is odd and gives knee - 1, i = 26 is even and
    // gives the knee itself. This runs after the 65535 rule, so it wins where both apply, as at i
    // = 117.
    if (i % 13 == 0) v = static_cast<uint16_t>(knee_u16() - (i % 2));
    a.u16.push_back(v);
    b.f32.push_back(static_cast<float>(v) / 65535.0f);
  }
  for (uint32_t i = 40; i < 60; ++i)  // runs of one bright pixel, then one dark one
    for (uint32_t c = 0; c < 4; ++c) {
      // Pixels 40 to 54 are all (65535, 65534, 65533, 65532), and 55 to 59 are all zero.
      const uint16_t v = i < 55 ? static_cast<uint16_t>(65535 - c) : 0;
      a.u16[i * 4 + c] = v;
      b.f32[i * 4 + c] = static_cast<float>(v) / 65535.0f;
    }
  // Clipped pixels, every other one listed above white with its own value; the
  // unlisted ones between them repeat the same clipped samples.
  std::vector<AboveWhite> above;
  for (uint32_t i = 60; i < 80; ++i) {
    const bool listed = i % 2 == 0;
    // The first channel differs for each listed pixel: 1.5 at pixel 60, 1.7 at pixel 62. Using a
    // neighbour's entry would therefore change the output.
    const float value[3] = {1.5f + 0.1f * static_cast<float>(i - 60), 1.0f, listed ? 0.5f : 1.0f};
    for (uint32_t c = 0; c < 4; ++c) {
      // 32768 / 65535 is slightly more than the 0.5 in the list, and 65535 stands in for values
      // above 1. The results can match only if the listed floats replace the samples.
      a.u16[i * 4 + c] = c == 2 && listed ? 32768 : 65535;
      b.f32[i * 4 + c] = c < 3 && listed ? value[c] : 1.0f;
    }
    // The key is a row-major pixel index, not a sample offset: 60 at width 37 is row 1, column 23.
    // Entries are added in ascending order.
    if (listed) above.push_back({i, {value[0], value[1], value[2]}});
  }
  a.image = {w, h, 4, 4, 0, nullptr, nullptr, above};
  b.image = {w, h, 4, 4, 0, nullptr, nullptr, {}};
  for (uint32_t orientation : {1u, 6u})
    for (uint32_t bits : {8u, 16u}) {
      a.orient = b.orient = orientation;
      Decoded x = decode(a, bits), y = decode(b, bits);
      ASSERT_EQ(x.status, 0);
      ASSERT_EQ(y.status, 0);
      EXPECT_EQ(x.bytes, y.bytes) << bits << " " << orientation;
    }
}

// A reported depth of 14 or 32 is kept, while 0 and 33 fall back to the white level. There 1023
// gives 0 (unknown), 1024 and 4095 give 12, 4096 and 16383 give 14, and 65535 gives 16. Without a
// white level the answer is 0.
TEST(RawConversion, SourceBitDepth) {
  EXPECT_EQ(source_bit_depth(14, 65535), 14u);
  EXPECT_EQ(source_bit_depth(32, std::nullopt), 32u);
  EXPECT_EQ(source_bit_depth(0, 4095), 12u);
  EXPECT_EQ(source_bit_depth(0, 16383), 14u);
  EXPECT_EQ(source_bit_depth(0, 65535), 16u);
  EXPECT_EQ(source_bit_depth(0, 1023), 0u);
  EXPECT_EQ(source_bit_depth(0, 1024), 12u);
  EXPECT_EQ(source_bit_depth(33, 4096), 14u);
  EXPECT_EQ(source_bit_depth(0, std::nullopt), 0u);
}

TEST(RawPipeline, OutputDepthAndLength) {
  // Requests below 16 produce 8-bit output, and 16 or 32 produce 16-bit output.
  for (auto [requested, bits] : {std::pair{0u, 8u}, {8u, 8u}, {12u, 8u}, {15u, 8u}, {16u, 16u}, {32u, 16u}}) {
    SyntheticDecoder d = float_image(3, 2, 3, std::vector<float>(18, 0.5f));
    // With no reported depth, the expected source_bits of 12 has to come from the white level of
    // 4095.
    d.bps = 0;
    d.white = 4095;
    Decoded r = decode(d, requested);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.r.bits, bits);
    EXPECT_EQ(r.r.len, 3u * 2 * 3 * (bits / 8));
    EXPECT_EQ(r.r.source_bits, 12u);
    EXPECT_EQ(d.released, 1);
  }
}

// Orientation 6 sends source (x, y) to column h - 1 - y, row x. With h = 2 the white pixel at (0,
// 0) lands in column 1 of row 0, which starts at byte 3 of the 8-bit output.
TEST(RawPipeline, OrientationSixOnFourByTwo) {
  std::vector<float> px(4 * 2 * 3, 0.0f);
  px[0] = px[1] = px[2] = 1.0f;  // (0, 0) white
  SyntheticDecoder d = float_image(4, 2, 3, px);
  d.orient = 6;
  Decoded r = decode(d, 8);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.r.width, 2u);
  EXPECT_EQ(r.r.height, 4u);
  EXPECT_EQ(r.bytes[3], 246);  // column 1, row 0
  EXPECT_EQ(r.bytes[0], 0);
}

TEST(RawPipeline, EveryOrientationMovesPixelsByTheTable) {
  // Unequal sides, so output with width and height wrongly swapped or kept cannot pass.
  const uint32_t w = 5, h = 3;
  std::vector<float> px;
  for (uint32_t i = 0; i < w * h; ++i) px.push_back(static_cast<float>(i + 1) / 40.0f);  // grey, distinct
  struct Expect {
    uint32_t o, ow, oh;
    // `dx` and `dy` map a source position to its output column and row. The lambdas use the
    // constants w and h without capturing them, which is what lets them convert to plain function
    // pointers.
    uint32_t (*dx)(uint32_t, uint32_t);
    uint32_t (*dy)(uint32_t, uint32_t);
  } table[] = {
      {1, w, h, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t y) { return y; }},
      {2, w, h, [](uint32_t x, uint32_t) { return w - 1 - x; }, [](uint32_t, uint32_t y) { return y; }},
      {3, w, h, [](uint32_t x, uint32_t) { return w - 1 - x; }, [](uint32_t, uint32_t y) { return h - 1 - y; }},
      {4, w, h, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t y) { return h - 1 - y; }},
      {5, h, w, [](uint32_t, uint32_t y) { return y; }, [](uint32_t x, uint32_t) { return x; }},
      {6, h, w, [](uint32_t, uint32_t y) { return h - 1 - y; }, [](uint32_t x, uint32_t) { return x; }},
      {7, h, w, [](uint32_t, uint32_t y) { return h - 1 - y; }, [](uint32_t x, uint32_t) { return w - 1 - x; }},
      {8, h, w, [](uint32_t, uint32_t y) { return y; }, [](uint32_t x, uint32_t) { return w - 1 - x; }},
      {0, w, h, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t y) { return y; }},  // unknown: 1
      {9, w, h, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t y) { return y; }},
  };
  for (const auto& e : table) {
    for (uint32_t bits : {8u, 16u}) {
      SyntheticDecoder d = float_image(w, h, 1, px);
      d.orient = e.o;
      Decoded r = decode(d, bits);
      ASSERT_EQ(r.status, 0);
      ASSERT_EQ(r.r.width, e.ow);
      ASSERT_EQ(r.r.height, e.oh);
      const size_t pb = bits == 16 ? 6 : 3;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          float v[1] = {px[y * w + x]};
          uint8_t o8[3];
          uint16_t o16[3];
          convert_pixel_8(v, 1, o8);
          convert_pixel_16(v, 1, o16);
          // For orientation 6, source (2, 1) goes to column 3 - 1 - 1 = 1, row 2. With an output
          // width of 3 that is pixel 7, so byte 21 at 8 bits and byte 42 at 16 bits.
          const size_t at = (static_cast<size_t>(e.dy(x, y)) * e.ow + e.dx(x, y)) * pb;
          // 16-bit samples are read low byte first. Only the first channel is compared, as the
          // input is grey.
          const uint32_t got = bits == 16 ? r.bytes[at] | r.bytes[at + 1] << 8 : r.bytes[at];
          EXPECT_EQ(got, bits == 16 ? o16[0] : o8[0]) << "o=" << e.o << " x=" << x << " y=" << y;
        }
    }
  }
}

// Each failure returns status 1 with a prefix naming the step, followed by the decoder's own text.
// Empty dimensions are an error even though develop() succeeded.
TEST(RawPipeline, FailingStepsAndTheirMessages) {
  struct Case {
    void (*set)(SyntheticDecoder&);
    std::string message;
  } cases[] = {
      {[](SyntheticDecoder& d) { d.fail_open = "Unsupported file format or not RAW file"; },
       "unsupported RAW format: Unsupported file format or not RAW file"},
      {[](SyntheticDecoder& d) { d.fail_unpack = "Input/output error"; }, "RAW sensor unpack failed: Input/output error"},
      {[](SyntheticDecoder& d) { d.fail_develop = "Out of order call"; }, "RAW develop failed: Out of order call"},
      {[](SyntheticDecoder& d) { d.image.width = 0; }, "RAW decoded to empty dimensions"},
      {[](SyntheticDecoder& d) { d.image.height = 0; }, "RAW decoded to empty dimensions"},
  };
  for (const auto& c : cases) {
    SyntheticDecoder d = float_image(2, 2, 3, std::vector<float>(12, 0.1f));
    c.set(d);
    DecodeResult r;
    // Marker values, never dereferenced: a failed run must leave the caller's result fields as
    // they were.
    r.data = reinterpret_cast<uint8_t*>(0x1);
    r.len = 77;
    std::string message;
    EXPECT_EQ(run_decode(d, {}, 8, r, message), 1);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(r.data, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(r.len, 77u);
  }
}

TEST(RawPipeline, ByteCountBeyondTheAddressSpaceIsAFault) {
  // 2^31 * 2^31 pixels at 6 bytes each is 1.5 * 2^64, more than a 64-bit size can hold. One float
  // is enough input because the run has to throw before reading samples, and it must still release
  // the decoder.
  SyntheticDecoder d = float_image(0x80000000u, 0x80000000u, 3, {0.0f});
  DecodeResult r;
  std::string message;
  EXPECT_ANY_THROW(run_decode(d, {}, 16, r, message));
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(d.released, 1);
}

// Anonymous pages, as a large allocation gets them.
struct Pages {
  size_t size;
  uint8_t* p;
  // A failed mapping does not throw; the test has to compare `p` with MAP_FAILED before using it.
  explicit Pages(size_t n)
      : size(n), p(static_cast<uint8_t*>(::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~Pages() { ::munmap(p, size); }
  // Tests fill the pages with nonzero bytes first, so zeros read here mean the page was given
  // back. The range from + n must stay within `size`.
  bool zero(size_t from, size_t n) const { return std::all_of(p + from, p + from + n, [](uint8_t b) { return b == 0; }); }
};

TEST(RawPipeline, DiscardWholePagesTouchesOnlyWholePagesInsideTheRange) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  Pages m(5 * page);
  ASSERT_NE(m.p, MAP_FAILED);
  std::memset(m.p, 0xAB, m.size);
  // With 4096-byte pages the range runs from 100 to 12293. Only pages 1 and 2 lie wholly inside
  // it, so the answer is 12288, the end of page 2.
  const void* next = discard_whole_pages(m.p + 100, m.p + 3 * page + 5);
  EXPECT_EQ(next, m.p + 3 * page);
  EXPECT_FALSE(m.zero(0, page));  // holds bytes before the range
  EXPECT_TRUE(m.zero(page, 2 * page));
  // The first five bytes of page 3 were in the range, but a partly covered page must stay intact.
  EXPECT_FALSE(m.zero(3 * page, 1));
  // The next call takes up where the pages given back end: none is left between.
  EXPECT_EQ(discard_whole_pages(next, m.p + 4 * page), m.p + 4 * page);
  EXPECT_TRUE(m.zero(3 * page, page));
  // No whole page inside: nothing given back, and the start answered.
  EXPECT_EQ(discard_whole_pages(m.p + 4 * page + 1, m.p + 5 * page - 1), m.p + 4 * page + 1);
  // The range missed only the first and last byte of page 4, and that is enough to keep it.
  EXPECT_FALSE(m.zero(4 * page, page));
}

TEST(RawPipeline, DiscardedRowsConvertAsKeptOnesAndAreGivenBack) {
  // Rows of 4 KiB samples, whole pages each, so every page lies in one thread's rows.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A pixel is four 16-bit samples, 8 bytes, so page / 8 pixels fill exactly one page per row: 512
  // pixels with 4096-byte pages.
  const uint32_t w = static_cast<uint32_t>(page / 8), h = 203;
  const size_t bytes = size_t{w} * h * 8;
  std::mt19937 rng(11);
  std::vector<uint16_t> samples(size_t{w} * h * 4);
  for (auto& v : samples) v = static_cast<uint16_t>(rng() | 1);  // never 0, so a zero page was given back
  for (uint32_t orientation : {1u, 6u})
    for (uint32_t bits : {8u, 16u}) {
      SyntheticDecoder kept;
      kept.u16 = samples;
      kept.image = {w, h, 4, 4, 0, nullptr, nullptr, {}};
      kept.orient = orientation;
      // Mapped and filled anew for each combination, because the conversion empties the pages.
      Pages m(bytes);
      ASSERT_NE(m.p, MAP_FAILED);
      std::memcpy(m.p, samples.data(), bytes);
      SyntheticDecoder given;
      // given.u16 stays empty, so develop() passes this pointer through unchanged.
      given.image = {w, h, 4, 4, 0, nullptr, reinterpret_cast<const uint16_t*>(m.p), {}};
      given.image.discard_converted = true;
      given.orient = orientation;
      Decoded a = decode(kept, bits), b = decode(given, bits);
      ASSERT_EQ(a.status, 0);
      ASSERT_EQ(b.status, 0);
      EXPECT_EQ(a.bytes, b.bytes) << bits << " " << orientation;
      EXPECT_TRUE(m.zero(0, bytes)) << "every page of the converted rows given back";
      EXPECT_EQ(kept.u16, samples) << "an image not marked is left as it was";
    }
}

TEST(RawLibRaw, FlipCodesAsExifOrientations) {
  // Indexed by flip code, whose bits mirror columns (1), mirror rows (2) and swap the axes (4).
  // Code 3 mirrors both ways, a half turn, hence orientation 3; code 6 is orientation 6. Codes
  // outside 0 to 7 count as upright.
  const uint32_t expect[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(exif_orientation_from_flip(f), expect[f]) << f;
  EXPECT_EQ(exif_orientation_from_flip(-1), 1u);
  EXPECT_EQ(exif_orientation_from_flip(8), 1u);
}

}  // namespace
}  // namespace zs::raw
