// Where the full reader and the export reader take their values from: the file,
// CR3 boxes, a RAW file's embedded preview, a phone JPEG's APP4 block.
#include <gtest/gtest.h>

#include "builders.hpp"
#include "zs/imaging/metadata.hpp"

namespace zs {
namespace {

using test::append;
using test::Bytes;
using test::Tiff;

// A large JPEG whose EXIF names the camera, the preview a RAW file carries.
Bytes preview_with_camera(const std::string& make, const std::string& model) {
  Tiff t;
  t.ifd0 = {t.ascii(271, make), t.ascii(272, model), t.shrt(274, 1)};
  return test::jpeg_with(test::tiny_jpeg(1800, 1200), {test::exif_app1(t.build())});
}

// CMT blocks: CMT1 camera and DateTime, CMT2 exposure values, CMT4 GPS.
std::vector<std::pair<std::string, Bytes>> full_cmts() {
  Tiff t;
  t.ifd0 = {t.ascii(271, "Canon"), t.ascii(272, "Canon EOS R6"), t.ascii(306, "2023:07:08 09:10:11")};
  Bytes c1 = t.build();
  Tiff e;
  e.ifd0 = {e.rat(33434, {{1, 500}}), e.rat(33437, {{56, 10}}), e.shrt(34855, 400), e.lng(34866, 400)};
  Bytes c2 = e.build();
  Tiff g;
  g.ifd0 = {g.ascii(1, "N"), g.rat(2, {{52, 1}, {30, 1}, {0, 1}}), g.ascii(3, "E"), g.rat(4, {{13, 1}, {24, 1}, {0, 1}})};
  return {{"CMT1", c1}, {"CMT2", c2}, {"CMT4", g.build()}};
}

TEST(SourceOrder, Cr3BoxesWithMoovBeforeFtyp) {
  test::TempDir dir;
  Bytes file = test::cr3_file(full_cmts(), /*moov_first=*/true);
  auto p = dir.write("a.cr3", file);
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->software, "Zelnor Select");
  EXPECT_EQ(f->make, "Canon");
  EXPECT_EQ(f->model, "Canon EOS R6");
  EXPECT_EQ(f->date_time, "2023:07:08 09:10:11");
  EXPECT_EQ(f->exposure_time, (ExifRational{1, 500}));
  EXPECT_EQ(f->f_number, (ExifRational{56, 10}));
  EXPECT_EQ(f->photographic_sensitivity, 400);
  EXPECT_EQ(f->gps_latitude_ref, "N");
  ASSERT_TRUE(f->gps_latitude);
  EXPECT_EQ((*f->gps_latitude)[0], (ExifRational{52, 1}));
  EXPECT_EQ(f->gps_longitude_ref, "E");
  auto m = read_photo_metadata(p);
  EXPECT_EQ(m.model, "Canon EOS R6");
  EXPECT_EQ(m.capture_time_text, "2023-07-08 \u00B7 09:10:11");  // DateTime of CMT1
  EXPECT_EQ(m.exposure_time, "1/500 s");
  EXPECT_EQ(m.iso, "400");

  // The same bytes under another name are not a CR3.
  auto mp4 = dir.write("a.mp4", file);
  EXPECT_FALSE(build_export_exif(mp4));
  EXPECT_FALSE(read_photo_metadata(mp4).model);
  EXPECT_FALSE(open_cr3_exif_boxes(mp4));
}

TEST(SourceOrder, Cr3BoxLimits) {
  test::TempDir dir;
  Tiff t;
  t.ifd0 = {t.ascii(271, "Canon"), t.ascii(272, "Big")};
  Bytes big = t.build();
  big.resize(3u << 20, 0);  // a 3 MiB CMT1
  auto p = dir.write("big.cr3", test::cr3_file({{"CMT1", big}}));
  EXPECT_FALSE(open_cr3_exif_boxes(p));
  EXPECT_FALSE(build_export_exif(p));
  // First of each kind wins; a tiny box is skipped.
  Tiff a, b;
  a.ifd0 = {a.ascii(272, "First")};
  b.ifd0 = {b.ascii(272, "Second")};
  auto q = dir.write("two.cr3", test::cr3_file({{"CMT1", Bytes(8, 0)}, {"CMT1", a.build()}, {"CMT1", b.build()}}));
  auto blocks = open_cr3_exif_boxes(q);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(*blocks->cmt1, a.build());
  EXPECT_EQ(read_photo_metadata(q).model, "First");
}

TEST(SourceOrder, Cr3WithoutIdentityFallsThroughToPreview) {
  test::TempDir dir;
  Tiff c1, c2;
  c1.ifd0 = {c1.ascii(270, "Only a description")};
  c2.ifd0 = {c2.ascii(42036, "RF 50mm")};
  Bytes file = test::cr3_file({{"CMT1", c1.build()}, {"CMT2", c2.build()}});
  // The preview sits in mdat, where the embedded-preview search finds it.
  Bytes jpeg = preview_with_camera("Canon", "Canon EOS R8");
  Bytes mdat = test::box("mdat", jpeg);
  append(file, mdat);
  auto p = dir.write("b.cr3", file);
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->model, "Canon EOS R8");
  EXPECT_EQ(f->image_description, std::nullopt);
  // The full reader keeps the lens-only CR3 record, but without model or time the
  // preview's EXIF then replaces it whole.
  auto m = read_photo_metadata(p);
  EXPECT_EQ(m.model, "Canon EOS R8");
  EXPECT_EQ(m.lens_model, std::nullopt);
}

TEST(SourceOrder, Rw2TakesThePreviewsExif) {
  test::TempDir dir;
  Bytes jpeg = preview_with_camera("Panasonic", "DC-S5");
  Tiff t;
  t.ifd0 = {t.shrt(2, 6000), t.shrt(3, 4000), t.ascii(271, "Panasonic"), t.ascii(272, "Container model"),
            t.undef(46, jpeg)};
  Bytes file = t.build();
  file[2] = 'U';
  file[3] = 0;
  auto p = dir.write("a.rw2", file);
  auto m = read_photo_metadata(p);
  EXPECT_EQ(m.make, "Panasonic");
  EXPECT_EQ(m.model, "DC-S5");
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->model, "DC-S5");
}

TEST(SourceOrder, XiaomiBlockFillsMissingNames) {
  test::TempDir dir;
  Tiff t;
  t.ifd0 = {t.ascii(305, "phone fw")};
  t.exif = {t.ascii(36867, "2024:01:02 03:04:05")};
  Bytes base = test::tiny_jpeg();
  struct {
    const char* json;
    std::optional<std::string> make, model;
  } cases[] = {
      {R"({"10f":"Xiaomi","110":"Xiaomi 14 Ultra"})", "Xiaomi", "Xiaomi 14 Ultra"},
      {R"({"10f":"Acme","110":"Acme 9"})", std::nullopt, std::nullopt},
      {R"({"10f":"Other","110":"xiaomi thing"})", "Other", "xiaomi thing"},
      {R"({"10f":"Xiaomi","110":"bad\u0001"})", "Xiaomi", std::nullopt},
      {R"(not json)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = dir.write("x.jpg", test::jpeg_with(base, {test::exif_app1(t.build()), test::xiaomi_app4(c.json)}));
    auto m = read_photo_metadata(p);
    EXPECT_EQ(m.make, c.make) << c.json;
    EXPECT_EQ(m.model, c.model) << c.json;
    EXPECT_EQ(m.capture_ms.has_value(), true);
    auto f = build_export_exif(p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->make, c.make) << c.json;
    EXPECT_EQ(f->model, c.model) << c.json;
  }
  // No EXIF at all: a record with software, make and model only.
  auto p = dir.write("y.jpg", test::jpeg_with(base, {test::xiaomi_app4(R"({"10f":"Xiaomi","110":"13T"})")}));
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->software, "Zelnor Select");
  EXPECT_EQ(f->make, "Xiaomi");
  EXPECT_EQ(f->model, "13T");
  EXPECT_FALSE(f->date_time_original);
  // The block is a JPEG thing: the same bytes named .png give nothing.
  EXPECT_FALSE(build_export_exif(dir.write("y.png", test::tiny_png())));
}

TEST(SourceOrder, HeicExifItemAndPlainPng) {
  test::TempDir dir;
  Tiff t(true);
  t.ifd0 = {t.ascii(271, "Apple"), t.ascii(272, "iPhone 15 Pro")};
  auto p = dir.write("a.heic", test::heif_with_exif(t.build()));
  auto m = read_photo_metadata(p);
  EXPECT_EQ(m.make, "Apple");
  EXPECT_EQ(m.model, "iPhone 15 Pro");
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->model, "iPhone 15 Pro");
  EXPECT_FALSE(build_export_exif(dir.write("plain.png", test::tiny_png())));
}

TEST(SourceOrder, FileExifWinsEvenWithoutCamera) {
  // A NEF whose own EXIF has no Make/Model: the result comes from the file, not the preview.
  test::TempDir dir;
  Tiff t;
  t.ifd0 = {t.ascii(315, "Artist A"), t.undef(46, preview_with_camera("Nikon", "Z 8"))};
  auto p = dir.write("a.nef", t.build());
  auto f = build_export_exif(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->artist, "Artist A");
  EXPECT_FALSE(f->model);
}

}  // namespace
}  // namespace zs
