// Random byte damage to every container: readers and embedders stay within
// their inputs (run under the sanitizer build) and answer none or the input.
#include <gtest/gtest.h>

#include <random>

#include "builders.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {
namespace {

using test::Bytes;
using test::Tiff;

// Makes one to six random edits: a random byte, a 0xFF byte or a new length. The input must hold
// at least one byte, since size() - 1 would wrap around on an empty one.
Bytes mutate(Bytes b, std::mt19937& rng) {
  std::uniform_int_distribution<size_t> at(0, b.size() - 1);
  int n = 1 + int(rng() % 6);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 3) {
      case 0: b[at(rng)] = uint8_t(rng()); break;
      case 1: b[at(rng)] = 0xFF; break;
      default: b.resize(at(rng) + 1); break;
    }
    if (b.empty()) b.push_back(0);
  }
  return b;
}

// Results are discarded, so the test passes when 1000 rounds over seven seeds, 7000 damaged
// inputs, are worked through without a crash or a sanitizer report.
TEST(Mutation, ReadersAndEmbeddersSurviveDamage) {
  Tiff t;
  t.ifd0 = {t.ascii(271, "Make"), t.ascii(272, "Model"), t.shrt(258, 8)};
  t.exif = {t.ascii(36867, "2024:05:17 14:03:22"), t.rat(33434, {{1, 250}}), t.lng(34855, 400)};
  t.gps = {t.ascii(1, "N"), t.rat(2, {{1, 1}, {2, 1}, {3, 1}})};
  t.ifd1 = {t.lng(513, 0)};
  Bytes tiff = t.build();
  Bytes profile = build_icc_profile(TargetColorSpace::displayP3);
  const std::vector<Bytes> seeds = {
      tiff,
      test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(tiff), test::xiaomi_app4(R"({"10f":"Xiaomi","110":"X"})")}),
      test::tiny_png({test::png_chunk("eXIf", tiff)}),
      test::riff({test::riff_chunk("VP8X", Bytes(10, 0)), test::riff_chunk("ICCP", profile), test::riff_chunk("EXIF", tiff)}),
      test::heif_with_exif(tiff),
      test::cr3_file({{"CMT1", tiff}, {"CMT2", tiff}, {"CMT4", tiff}}),
      test::webp_lossless_alpha(),
  };
  // A fixed seed repeats the same damage with the same standard library, so a failing round can be
  // reached again.
  std::mt19937 rng(99);
  test::TempDir dir;
  // Runs parallel to seeds by index; a seed added or moved there needs the matching name here.
  const char* names[] = {"a.nef", "a.jpg", "a.png", "a.webp", "a.heic", "a.cr3", "b.webp"};
  for (int round = 0; round < 1000; ++round) {
    for (size_t s = 0; s < seeds.size(); ++s) {
      // Starts from the intact seed again, so damage does not pile up over the rounds.
      Bytes m = mutate(seeds[s], rng);
      (void)find_exif_in_bytes(m);
      (void)parse_tiff_exif(m);
      (void)jpeg_icc_profile(m);
      (void)icc_profile_description(m);
      (void)icc_profile_within_limits(m);
      // Drawn on each pass, even where the transform below is skipped, so the random sequence does
      // not depend on how often that runs.
      Bytes mp = mutate(profile, rng);
      std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
      if (round % 100 == 0) icc_transform_rgb8(px, std::span<const uint8_t>(mp), TargetColorSpace::srgb, TargetColorSpace::adobeRgb);
      (void)embed_jpeg_exif_icc(m, ByteSpan(profile), ByteSpan(tiff));
      (void)embed_png_icc_exif(m, "x", ByteSpan(profile), ByteSpan(tiff));
      (void)embed_webp_icc_exif(m, 8, 8, ByteSpan(profile), ByteSpan(tiff));
      (void)embed_tiff_icc_exif(m, ByteSpan(profile), ExportExifFields{});
      // Goes to disk in 20 of the 1000 rounds, 140 writes in all, reusing the same seven names.
      if (round % 50 == 0) {
        auto p = dir.write(names[s], m);
        (void)read_photo_metadata(p);
        (void)read_capture_time_quick(p);
        (void)build_export_exif(p);
        (void)read_embedded_icc_profile(p);
      }
    }
  }
}

}  // namespace
}  // namespace zs
