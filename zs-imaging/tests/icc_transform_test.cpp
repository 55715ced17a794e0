/*
 * Checks in-place colour conversion of packed pixels, the limits applied to a profile before
 * parsing, flattening RGBA onto white, and how a profile's description is found and mapped to a
 * space. The transform calls take an optional embedded profile, an assumed space and a target, and
 * the outcome depends on whether the embedded bytes are absent, unreadable or readable but
 * unusable. For the description tests, desc_body and mluc_body make tag bodies and
 * profile_with_tags lays them out behind a table with matching offsets.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "test_util.hpp"
#include "zs/imaging/icc.hpp"

namespace zs {
namespace {

using test::append;
using test::be16;
using test::be32;
using test::bytes_of;

struct TransformCase {
  std::vector<uint8_t> in;
  TargetColorSpace target;
  std::vector<uint8_t> expected;
};

TEST(IccTransform, OwnSrgbToOtherSpaces) {
  const TransformCase cases[] = {
      {{255, 0, 0}, TargetColorSpace::displayP3, {234, 51, 35}},
      {{0, 255, 0}, TargetColorSpace::adobeRgb, {144, 255, 60}},
      {{255, 0, 0, 77}, TargetColorSpace::proPhotoRgb, {179, 70, 26, 77}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> px = c.in;
    if (px.size() == 4)
      icc_transform_rgba8(px, std::nullopt, TargetColorSpace::srgb, c.target);
    else
      icc_transform_rgb8(px, std::nullopt, TargetColorSpace::srgb, c.target);
    ASSERT_EQ(px.size(), c.expected.size());
    for (size_t i = 0; i < px.size(); ++i) {
      if (i == 3)
        EXPECT_EQ(px[i], c.expected[i]) << "alpha";
      else
        EXPECT_NEAR(px[i], c.expected[i], 1) << i;
    }
  }
}

TEST(IccTransform, SixteenBitMatchesEightBit) {
  std::vector<uint16_t> px = {65535, 0, 0, 1234};
  icc_transform_rgba16(px, std::nullopt, TargetColorSpace::srgb, TargetColorSpace::displayP3);
  // 65535 / 257 is exactly 255, so dividing by 257 brings 16-bit samples onto the 8-bit scale of
  // the expected values.
  EXPECT_NEAR(px[0] / 257.0, 234, 1);
  EXPECT_NEAR(px[1] / 257.0, 51, 1);
  EXPECT_EQ(px[3], 1234);
  std::vector<uint16_t> rgb = {0, 65535, 0};
  icc_transform_rgb16(rgb, std::nullopt, TargetColorSpace::srgb, TargetColorSpace::adobeRgb);
  EXPECT_NEAR(rgb[0] / 257.0, 144, 1);
}

TEST(IccTransform, FallbacksAndNoOps) {
  // No profile and srgb -> srgb: untouched.
  std::vector<uint8_t> px = {1, 2, 3, 250, 251, 252};
  icc_transform_rgb8(px, std::nullopt, TargetColorSpace::srgb, TargetColorSpace::srgb);
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 250, 251, 252}));
  // An empty buffer is left alone.
  std::vector<uint8_t> empty;
  icc_transform_rgb8(empty, std::nullopt, TargetColorSpace::srgb, TargetColorSpace::adobeRgb);

  // An unparsable profile with assumed Adobe RGB converts from Adobe RGB.
  std::vector<uint8_t> junk(300, 0x5A);
  std::vector<uint8_t> a = {100, 150, 200, 200};
  std::vector<uint8_t> b = a;
  icc_transform_rgba8(a, std::span<const uint8_t>(junk), TargetColorSpace::adobeRgb, TargetColorSpace::srgb);
  icc_transform_rgba8(b, std::nullopt, TargetColorSpace::adobeRgb, TargetColorSpace::srgb);
  EXPECT_EQ(a, b);
  // The equality above would also hold if neither call did anything, so this shows that a
  // conversion took place.
  EXPECT_NE(a, (std::vector<uint8_t>{100, 150, 200, 200}));
  EXPECT_EQ(a[3], 200);

  // A short embedded profile still runs an sRGB->sRGB transform (values may move by rounding only).
  std::vector<uint8_t> tiny(100, 0);
  std::vector<uint8_t> c = {10, 128, 250};
  icc_transform_rgb8(c, std::span<const uint8_t>(tiny), TargetColorSpace::srgb, TargetColorSpace::srgb);
  EXPECT_NEAR(c[0], 10, 1);
  EXPECT_NEAR(c[1], 128, 1);

  // A non-RGB embedded profile cannot make a transform: pixels unchanged.
  std::vector<uint8_t> gray = build_icc_profile(TargetColorSpace::srgb);
  // Bytes 16 to 19 of the header name the data colour space. Unlike the unreadable profile above,
  // this one does not fall back to the assumed Adobe RGB, which would have changed the pixels.
  gray[16] = 'G'; gray[17] = 'R'; gray[18] = 'A'; gray[19] = 'Y';
  std::vector<uint8_t> d = {10, 20, 30};
  icc_transform_rgb8(d, std::span<const uint8_t>(gray), TargetColorSpace::adobeRgb, TargetColorSpace::srgb);
  EXPECT_EQ(d, (std::vector<uint8_t>{10, 20, 30}));
}

TEST(IccTransform, EngineLimitsRefuseBeforeParsing) {
  auto p = build_icc_profile(TargetColorSpace::srgb);
  EXPECT_TRUE(icc_profile_within_limits(p));
  // Curve of 40,001 entries in the table.
  auto longer = p;
  // The entry count is a big-endian number 8 bytes into the curve tag at 464; 0x9C41 is 40001.
  longer[464 + 8] = 0; longer[464 + 9] = 0; longer[464 + 10] = 0x9C; longer[464 + 11] = 0x41;
  EXPECT_FALSE(icc_profile_within_limits(longer));
  EXPECT_FALSE(parse_icc_profile_limited(longer).has_value());
  // Over 10 MiB.
  std::vector<uint8_t> big(kCmsMaxProfileBytes + 1, 0);
  EXPECT_FALSE(icc_profile_within_limits(big));
  // An mft2 table whose lookup table is 255^3 * 3 entries.
  std::vector<uint8_t> prof(p.begin(), p.begin() + 128);
  be32(prof, 1);
  append(prof, "A2B0");
  be32(prof, 144);
  be32(prof, 52);
  append(prof, "mft2");
  be32(prof, 0);
  prof.push_back(3); prof.push_back(3); prof.push_back(255); prof.push_back(0);
  prof.resize(prof.size() + 36 + 4, 0);
  EXPECT_FALSE(icc_profile_within_limits(prof));
  // Byte 10 of the tag is the grid size; 17^3 * 3 is 14739 entries, which passes.
  prof[144 + 10] = 17;
  EXPECT_TRUE(icc_profile_within_limits(prof));
}

TEST(IccTransform, CompositeOnWhite) {
  std::vector<uint8_t> in = {10, 20, 30, 128, 0, 0, 0, 0, 9};
  auto out = composite_rgba_on_white(in);
  // For the first sample, (10 * 128 + 255 * 127) / 255 is about 132. Zero alpha gives white, and
  // the ninth byte is an incomplete pixel that is dropped.
  EXPECT_EQ(out, (std::vector<uint8_t>{132, 137, 142, 255, 255, 255}));
  std::vector<uint8_t> seven = {1, 2, 3, 255, 5, 6, 7};
  EXPECT_EQ(composite_rgba_on_white(seven), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(IccNames, SpaceFromDescription) {
  // A missing name means sRGB, ROMM matches in either case and anywhere in the text, and Adobe is
  // preferred when P3 also appears.
  struct {
    std::optional<std::string_view> text;
    TargetColorSpace space;
  } cases[] = {
      {std::nullopt, TargetColorSpace::srgb},
      {"sRGB", TargetColorSpace::srgb},
      {"Adobe P3 mix", TargetColorSpace::adobeRgb},
      {"Display P3", TargetColorSpace::displayP3},
      {"ROMM RGB", TargetColorSpace::proPhotoRgb},
      {"my romm", TargetColorSpace::proPhotoRgb},
      {"ProPhoto RGB", TargetColorSpace::proPhotoRgb},
      {"Adobe RGB (1998)", TargetColorSpace::adobeRgb},
  };
  for (const auto& c : cases) EXPECT_EQ(color_space_from_profile_name(c.text), c.space) << c.text.value_or("-");
}

// A profile body with a given tag table (signature, tag bytes).
std::vector<uint8_t> profile_with_tags(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tags) {
  std::vector<uint8_t> p(128, 0);
  be32(p, uint32_t(tags.size()));
  // Tag bodies start after the count and the table. With two tags that is 156, and an empty
  // desc_body of 92 bytes puts the second at 248.
  uint32_t off = uint32_t(132 + 12 * tags.size());
  std::vector<uint8_t> data;
  for (const auto& [sig, body] : tags) {
    append(p, sig);
    // Must be written before the body is appended, while data.size() is still this body's start.
    // The size recorded next leaves out the padding added afterwards.
    be32(p, off + uint32_t(data.size()));
    be32(p, uint32_t(body.size()));
    append(data, body);
    while (data.size() % 4) data.push_back(0);
  }
  append(p, data);
  return p;
}

std::vector<uint8_t> desc_body(std::string_view text) {
  std::vector<uint8_t> b = bytes_of("desc");
  be32(b, 0);
  be32(b, uint32_t(text.size() + 1));
  append(b, text);
  b.push_back(0);
  b.resize(b.size() + 79, 0);
  return b;
}

std::vector<uint8_t> mluc_body(std::u16string_view text) {
  std::vector<uint8_t> b = bytes_of("mluc");
  be32(b, 0);
  be32(b, 1);
  be32(b, 12);
  append(b, "enUS");
  be32(b, uint32_t(text.size() * 2));
  // The text starts 28 bytes in, after a 16-byte head and one 12-byte record. Its length is given
  // in bytes, two for each UTF-16 unit.
  be32(b, 28);
  for (char16_t c : text) be16(b, c);
  return b;
}

TEST(IccNames, DescriptionSearch) {
  // An empty description is passed over in favour of a later one, but a description in invalid
  // UTF-8 ends the search with no result.
  EXPECT_EQ(icc_profile_description(profile_with_tags({{"desc", desc_body("")}, {"desc", desc_body("Second")}})),
            "Second");
  EXPECT_EQ(icc_profile_description(profile_with_tags({{"desc", desc_body("\xC3(")}, {"desc", desc_body("Later")}})),
            std::nullopt);
  EXPECT_EQ(icc_profile_description(profile_with_tags({{"cprt", desc_body("No")}, {"desc", mluc_body(u"  Wide P3 ")}})),
            "Wide P3");
  std::u16string lone = u"A";
  lone.push_back(char16_t(0xD800));
  EXPECT_EQ(icc_profile_description(profile_with_tags({{"desc", mluc_body(lone)}})), "A\xEF\xBF\xBD");
  // One byte short of the 132 that header and tag count need.
  EXPECT_EQ(icc_profile_description(std::vector<uint8_t>(131, 0)), std::nullopt);
}

}  // namespace
}  // namespace zs
