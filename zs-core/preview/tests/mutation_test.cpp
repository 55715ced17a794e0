// Seeded random mutations of every layout through the file search and the three
// in-memory functions. Run under the sanitizer preset, it is the memory-safety check;
// here it also checks that whatever is found is one well-formed stream.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "preview_test_util.hpp"

namespace zs::test {
namespace {

void write_fast(const fs::path& p, const std::vector<uint8_t>& b) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  ::close(fd);
}

void check_found(const EmbeddedPreview& e) {
  ASSERT_GE(e.jpeg.size(), 4u);
  EXPECT_EQ(e.jpeg[0], 0xFF);
  EXPECT_EQ(e.jpeg[1], 0xD8);
  EXPECT_EQ(e.jpeg[e.jpeg.size() - 2], 0xFF);
  EXPECT_EQ(e.jpeg.back(), 0xD9);
  auto p = probe_jpeg(e.jpeg);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->end, e.jpeg.size());
  EXPECT_EQ(p->width, e.width);
  EXPECT_EQ(p->height, e.height);
  EXPECT_LE(e.orientation, 8u);
}

TEST(PreviewMutations, TenThousandPerLayout) {
  TempDir dir;
  const int iterations = [] {
    const char* v = std::getenv("ZS_PREVIEW_MUTATIONS");
    return v ? std::atoi(v) : 10000;
  }();
  for (const std::string& layout : fx::raw_layouts()) {
    SCOPED_TRACE(layout);
    fx::RawRecipe r;
    r.layout = layout;
    r.raw_bytes = 2048;
    r.filler = "random";
    r.container_orientation = 6;
    if (layout == "cr2" || layout == "arw" || layout == "orf") r.previews = {P(330, 220, {1, 8}), P(160, 120)};
    else if (layout == "cr3") r.previews = {P(160, 120), P(330, 220, {3}), P(256, 128)};
    else r.previews = {P(160, 120), P(330, 220, {6})};
    const fs::path base = dir / ("base." + layout);
    fx::write_raw(r, base);
    const std::vector<uint8_t> orig = read_file(base);
    const fs::path p = dir / ("m." + layout);
    std::mt19937_64 rng(0x5eed0000u + std::hash<std::string>{}(layout));
    size_t found = 0;
    for (int i = 0; i < iterations; ++i) {
      std::vector<uint8_t> b = orig;
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < edits; ++k) {
        const size_t at = rng() % b.size();
        switch (rng() % 6) {
          case 0: b[at] = 0xFF; break;
          case 1: b[at] = 0x00; break;
          case 2: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 3: b[at] = static_cast<uint8_t>(rng()); break;
          case 4:  // a large number in a 32-bit field
            for (size_t j = at; j < std::min(b.size(), at + 4); ++j) b[j] = static_cast<uint8_t>(rng() | 0x80);
            break;
          default: b.resize(std::max<size_t>(1, at)); break;
        }
      }
      write_fast(p, b);
      for (PreviewMode m : {PreviewMode::thumbnail, PreviewMode::full}) {
        auto res = extract_embedded_preview(p, m);
        ASSERT_TRUE(res) << res.error().to_string();
        if (*res) {
          ++found;
          check_found(**res);
        }
      }
      (void)tiff_orientation(b);
      if (auto q = find_embedded_jpeg(b)) check_found(*q);
      // Probe from a few stream starts and random positions.
      for (int k = 0; k < 4; ++k) {
        size_t at = rng() % b.size();
        (void)probe_jpeg(std::span<const uint8_t>(b).subspan(at));
      }
    }
    EXPECT_GT(found, 0u);  // most mutations leave some preview intact
  }
}

}  // namespace
}  // namespace zs::test
