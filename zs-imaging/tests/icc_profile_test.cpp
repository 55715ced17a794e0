/*
 * Pins the bytes that build_icc_profile produces for four target spaces, first as whole-buffer
 * lengths and hashes, then as single fields. be32_at reads the big-endian header and tag table
 * directly, so positions are checked without a parser, and the last test hands the same kind of
 * buffer to lcms2 for an independent reading. The tests share no state, only a layout: a 128-byte
 * header, a tag count, then 12-byte entries of signature, offset and size.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include "test_util.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/icc.hpp"

namespace zs {
namespace {

uint32_t be32_at(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
}

struct ProfileCase {
  TargetColorSpace space;
  size_t length;
  const char* sha256;
  uint32_t cprt_offset;
  uint32_t curve_offset;
};

TEST(IccProfile, ExactBytesPerSpace) {
  const ProfileCase cases[] = {
      {TargetColorSpace::srgb, 2524, "df6bf30a59c28506f7042a338533823c051f09e1c304d54219d07605fb3eb9aa", 348, 464},
      {TargetColorSpace::adobeRgb, 480, "2e0337b3430f7bc3984b7bb0b5c5cd65ff86a2793223b700e6000269eb829c4b", 348, 464},
      {TargetColorSpace::displayP3, 2520, "5087c6fb47485790d0011f3da9ec1d132c6b36feef492096018081b281eb03d3", 344, 460},
      {TargetColorSpace::proPhotoRgb, 2520, "64ca25d59974eeafa4a99eda2e7e8e2d3afe4253ef24f1824f326de00f56e4b8", 344,
       460},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.space));
    auto p = build_icc_profile(c.space);
    EXPECT_EQ(p.size(), c.length);
    EXPECT_EQ(be32_at(p, 0), c.length);
    EXPECT_EQ(test::sha256_hex(p), c.sha256);
    EXPECT_EQ(p, build_icc_profile(c.space));  // fixed date, same bytes
    // Skips the header, the count, the whole first entry and the second entry's signature, landing
    // on its offset field at byte 148.
    EXPECT_EQ(be32_at(p, 128 + 4 + 12 + 4), c.cprt_offset);
    // The three TRC entries share offset and size.
    for (int i = 6; i < 9; ++i) {
      EXPECT_EQ(be32_at(p, 132 + 12 * i + 4), c.curve_offset);
      EXPECT_EQ(be32_at(p, 132 + 12 * i + 8), be32_at(p, 132 + 12 * 6 + 8));
    }
    EXPECT_EQ(icc_profile_description(p), std::string(target_color_space_description(c.space)));
  }
}

TEST(IccProfile, LayoutDetails) {
  auto adobe = build_icc_profile(TargetColorSpace::adobeRgb);
  // A curve with one gamma value takes 12 bytes of head and 2 of data. Starting at 464 it ends at
  // 478, so two zero bytes pad the file to 480.
  EXPECT_EQ(be32_at(adobe, 132 + 12 * 6 + 8), 14u);
  EXPECT_EQ(adobe[478], 0);
  EXPECT_EQ(adobe[479], 0);
  auto p3 = build_icc_profile(TargetColorSpace::displayP3);
  // Nine entries end the tag table at 240, so 101 bytes of description run to 341 and three zeroes
  // align the next tag at 344.
  EXPECT_EQ(be32_at(p3, 132 + 8), 101u);  // desc size
  EXPECT_EQ(p3[341], 0);
  EXPECT_EQ(p3[342], 0);
  EXPECT_EQ(p3[343], 0);
  // displayP3 red Z rounds to -69.
  uint32_t rxyz = be32_at(p3, 132 + 12 * 3 + 4);
  EXPECT_EQ(be32_at(p3, rxyz + 16), 0xFFFFFFBBu);
  auto s = build_icc_profile(TargetColorSpace::srgb);
  uint32_t r = be32_at(s, 132 + 12 * 3 + 4);
  // Coordinates are signed 16.16 fixed point: 0x6FA3 is 28579, and 28579 / 65536 is about 0.4361.
  EXPECT_EQ(be32_at(s, r + 8), 0x00006FA3u);
  EXPECT_EQ(be32_at(s, r + 12), 0x000038F6u);
  EXPECT_EQ(be32_at(s, r + 16), 0x00000391u);
  // Sampled curve entries.
  auto entry = [](const std::vector<uint8_t>& p, int j) {
    size_t o = 464 + 12 + 2 * j;
    return (p[o] << 8) | p[o + 1];
  };
  EXPECT_EQ(entry(s, 0), 0);
  // The first steps lie on the curve's straight part: 65535 / 1023 / 12.92 is about 4.96, stored
  // as 5.
  EXPECT_EQ(entry(s, 1), 5);
  EXPECT_EQ(entry(s, 10), 50);
  EXPECT_EQ(entry(s, 100), 634);
  EXPECT_EQ(entry(s, 512), 14057);
  EXPECT_EQ(entry(s, 1023), 65535);
  auto pp = build_icc_profile(TargetColorSpace::proPhotoRgb);
  auto entry_pp = [&](int j) {
    size_t o = 460 + 12 + 2 * j;
    return (pp[o] << 8) | pp[o + 1];
  };
  EXPECT_EQ(entry_pp(1), 4);
  EXPECT_EQ(entry_pp(10), 40);
  EXPECT_EQ(entry_pp(100), 997);
  EXPECT_EQ(entry_pp(512), 18853);
}

TEST(IccProfile, ParsesAsVersion2DisplayProfileWithD50White) {
  for (int s = 0; s < 4; ++s) {
    auto p = build_icc_profile(TargetColorSpace(s));
    cmsHPROFILE h = cmsOpenProfileFromMem(p.data(), cmsUInt32Number(p.size()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    EXPECT_NEAR(cmsGetProfileVersion(h), 2.4, 1e-9);
    // lcms2 owns the returned white point, so it is read before the profile is closed and is not
    // freed here.
    auto* wp = static_cast<cmsCIEXYZ*>(cmsReadTag(h, cmsSigMediaWhitePointTag));
    ASSERT_NE(wp, nullptr);
    EXPECT_NEAR(wp->X, 0.9642, 1e-3);
    EXPECT_NEAR(wp->Z, 0.8249, 1e-3);
    cmsCloseProfile(h);
  }
}

}  // namespace
}  // namespace zs
