/*
 * Feeds hand-built TIFF data, bare or inside image containers, to the metadata readers and checks
 * the text and times they derive. A Tiff object is filled directory by directory and build() turns
 * it into bytes, which go straight to parse_tiff_exif and extract_exif_fields or into a temporary
 * file for the path-based readers. Capture time has two routes, a quick reader for TIFF-headed
 * files and the full reader, and they can answer differently for the same file. Later tests cover
 * damaged directories, container detection, and the rename and search data built from the same
 * fields.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "builders.hpp"
#include "metadata_internal.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

using test::Bytes;
using test::Tiff;

// Keeps a null pointer as an absent value, which is different from an empty or blank string; the
// view borrows the characters.
std::optional<std::string_view> sv(const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; }

TEST(CaptureTime, JpegWithSubSecondsAndOffset) {
  test::TempDir dir;
  Tiff t;
  t.ifd0 = {t.ascii(271, "Canon"), t.ascii(272, "Canon EOS R5")};
  t.exif = {t.ascii(36867, "2024:05:17 14:03:22"), t.ascii(37521, "5"), t.ascii(36881, "+02:00")};
  auto path = dir.write("a.jpg", test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(t.build())}));
  PhotoMetadata m = read_photo_metadata(path);
  // The wall-clock reading is counted as if it were UTC, with the sub-second text "5" adding 500
  // ms. capture_utc_secs applies the offset: 1715954602 - 7200 = 1715947402.
  EXPECT_EQ(m.capture_ms, 1715954602500);
  EXPECT_EQ(m.capture_time_text, "2024-05-17 \u00B7 14:03:22");
  EXPECT_EQ(m.utc_offset, "+02:00");
  EXPECT_EQ(m.capture_utc_secs, 1715947402);
  EXPECT_EQ(m.make, "Canon");
}

TEST(CaptureTime, DateTexts) {
  // Second 60 is accepted and rolls into the next minute, here the first instant of 2025.
  // Separators may vary, and outer blanks and trailing words are ignored, but missing seconds,
  // hour 24, impossible dates and the year 1899 give no time.
  struct {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"2024:12:31 23:59:60", 1735689600000},
      {"2024:02:30 10:00:00", std::nullopt},
      {"1899:12:31 23:59:59", std::nullopt},
      {"2024:05:17 24:00:00", std::nullopt},
      {"2024-05-17T14:03:22", 1715954602000},
      {"2024:05:17 14:03:22 and more words", 1715954602000},
      {"  2024:05:17 14:03:22  ", 1715954602000},
      {"2024:02:29 00:00:00", 1709164800000},
      {"2023:02:29 00:00:00", std::nullopt},
      {"2024:05:17 14:03", std::nullopt},
      {"2024:0a:17 14:03:22", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_exif_datetime(c.text, std::nullopt);
    EXPECT_EQ(r ? std::optional<int64_t>(r->capture_ms) : std::nullopt, c.ms) << c.text;
  }
}

TEST(CaptureTime, SubSecondsAndOffsets) {
  // The digits are a decimal fraction, so "5", "50" and "500" are all half a second, and "123456"
  // gives 123. Other characters are skipped, so "a1b2" reads as 12 hundredths, or 120 ms.
  struct {
    const char* text;
    int64_t ms;
  } subs[] = {{"5", 500}, {"50", 500}, {"500", 500}, {"5000", 500}, {"123456", 123}, {"", 0}, {"ab", 0}, {"a1b2", 120}};
  for (const auto& c : subs) EXPECT_EQ(subsec_millis(c.text), c.ms) << c.text;
  // A sign and two hour digits are required unless the text is Z. Minutes are optional and stay
  // below 60, and the total may reach 14 hours at most. For example, -0530 is -(5 * 3600 + 30 *
  // 60) = -19800 seconds.
  struct {
    const char* text;
    std::optional<int64_t> secs;
  } offs[] = {{"Z", 0},        {"z", 0},         {"-0530", -19800}, {"+05", 18000}, {"+14:00", 50400},
              {"+14:30", {}},  {"+1:00", {}},    {"05:00", {}},     {"", {}},       {" +02:00 ", 7200},
              {"+15:00", {}},  {"+02:60", {}},   {"+0200:", {}},    {"+02:00:00", {}}};
  for (const auto& c : offs) EXPECT_EQ(parse_utc_offset(c.text), c.secs) << c.text;
}

TEST(CaptureTime, UndatedOriginalEndsFullSearchButNotFastPath) {
  test::TempDir dir;
  Tiff t;
  t.ifd0 = {t.ascii(272, "X")};
  // The zero date in 36867 counts as undated. The full reader stops there and reports no time,
  // while the quick one moves on to the digitized date in 36868.
  t.exif = {t.ascii(36867, "0000:00:00 00:00:00"), t.ascii(36868, "2021:03:04 05:06:07")};
  auto tif = dir.write("a.nef", t.build());
  EXPECT_EQ(read_photo_metadata(tif).capture_ms, std::nullopt);
  EXPECT_EQ(read_capture_time_quick(tif), 1614834367000);
  auto jpg = dir.write("a.jpg", test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(t.build())}));
  EXPECT_EQ(read_capture_time_quick(jpg), std::nullopt);  // not TIFF-headed: the full reader decides
  EXPECT_EQ(read_capture_time_quick(dir.path / "missing.nef"), std::nullopt);
  EXPECT_FALSE(read_photo_metadata(dir.path / "missing.nef").make.has_value());
}

TEST(CaptureTime, FastPathReadsOnlyHeaderTwoDirectoriesAndSixValues) {
  for (bool be : {false, true}) {
    Tiff t(be);
    t.ifd0 = {t.ascii(271, "Maker"), t.ascii(306, "2020:01:01 00:00:00"), t.ascii(37520, "12"),
              t.lng(256, 100), t.ascii(305, "Some software")};
    t.exif = {t.ascii(36867, "2022:02:02 02:02:02"), t.ascii(37521, "250"), t.ascii(36868, "2021:01:01 01:01:01"),
              t.ascii(37522, "7"), t.ascii(42036, "Lens name that is long")};
    // This date from 1999 would show up in the result if the quick reader used IFD1.
    t.ifd1 = {t.ascii(36867, "1999:01:01 00:00:00")};
    Bytes file = t.build();
    int reads = 0;
    uint64_t bytes = 0;
    auto r = detail::quick_capture_time([&](uint64_t off, size_t len) -> std::optional<Bytes> {
      ++reads;
      bytes += len;
      if (off + len > file.size()) return std::nullopt;
      return Bytes(file.begin() + ptrdiff_t(off), file.begin() + ptrdiff_t(off + len));
    });
    ASSERT_TRUE(r.has_value());
    // 36867 wins over the other two dates, and its own 37521 supplies the 250 ms, not the
    // sub-second values that belong to the others.
    EXPECT_EQ(*r, 1643767322250);
    // header + 2 counts + 2 entry tables + at most 6 values (short values sit in the entries)
    EXPECT_LE(reads, 11);
    // The limit works out at 8 + 4 + 120 + 384 = 516 bytes, so loading a large fixed block up
    // front would fail.
    EXPECT_LT(bytes, 8u + 2 * 2 + 12 * 10 + 6 * 64);
  }
  // Not TIFF-headed: the caller goes to the full reader.
  Bytes jpeg = test::tiny_jpeg();
  auto r = detail::quick_capture_time([&](uint64_t off, size_t len) -> std::optional<Bytes> {
    return Bytes(jpeg.begin() + ptrdiff_t(off), jpeg.begin() + ptrdiff_t(off + len));
  });
  EXPECT_FALSE(r.has_value());
}

TEST(CaptureTime, QuickReadFindsDirectoriesPastTheFileHead) {
  test::TempDir dir;
  // Directory positions near the start, at 8190 and far in. At 8190 the two count bytes end at
  // 8192 and the entry starts there, so a reader holding just the first 8 KiB would see the count
  // but not the entry.
  for (uint32_t exif_at : {64u, 8190u, 20000u}) {
    Bytes f(exif_at + 64, 0);
    auto put16 = [&](size_t at, uint16_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i)); };
    std::memcpy(f.data(), "II*\0", 4);
    put32(4, 8);
    put16(8, 1);  // IFD0: the Exif pointer only
    // An entry is tag, type, count and value. Type 4 is a 32-bit number, which fits the value
    // field, so the directory offset stands there itself.
    put16(10, 34665), put16(12, 4), put32(14, 1), put32(18, exif_at);
    put16(exif_at, 1);  // Exif IFD: DateTimeOriginal, its text right after the directory
    // Twenty characters with the closing zero exceed the four inline bytes, so the entry holds an
    // offset: 2 count, 12 entry and 4 link bytes put the text 18 past the directory start.
    put16(exif_at + 2, 36867), put16(exif_at + 4, 2), put32(exif_at + 6, 20), put32(exif_at + 10, exif_at + 18);
    std::memcpy(f.data() + exif_at + 18, "2021:03:04 05:06:07", 20);
    auto path = dir.write("far" + std::to_string(exif_at) + ".nef", f);
    EXPECT_EQ(read_capture_time_quick(path), 1614834367000) << exif_at;
  }
  // Shorter than a TIFF header: not TIFF, and the full reader finds nothing.
  EXPECT_EQ(read_capture_time_quick(dir.write("short.nef", Bytes{'I', 'I', '*'})), std::nullopt);
}

// One Exif-directory field and what the matching member should read.
struct FieldCase {
  const char* name;
  // Takes the Tiff as an argument because the same case is encoded once in each byte order.
  std::function<test::TEntry(const Tiff&)> entry;
  std::optional<std::string> PhotoMetadata::*member;
  std::optional<std::string> expected;
};

TEST(ExifFields, ValueTextRules) {
  // Exposures of 1/4 s and shorter read as a unit fraction (10/2500 becomes 1/250), longer ones as
  // a decimal, so 1/3 is 0.3 s. Focal lengths round to one decimal and drop a zero, 49.97 becoming
  // 50 mm. Bias shows a sign unless it rounds to 0.0. A zero exposure or aperture, a zero
  // denominator, a signed exposure and invalid UTF-8 leave the member empty.
  const FieldCase cases[] = {
      {"exp 1/3", [](const Tiff& t) { return t.rat(33434, {{1, 3}}); }, &PhotoMetadata::exposure_time, "0.3 s"},
      {"exp 1/4", [](const Tiff& t) { return t.rat(33434, {{1, 4}}); }, &PhotoMetadata::exposure_time, "1/4 s"},
      {"exp 5/2", [](const Tiff& t) { return t.rat(33434, {{5, 2}}); }, &PhotoMetadata::exposure_time, "2.5 s"},
      {"exp 30", [](const Tiff& t) { return t.rat(33434, {{30, 1}}); }, &PhotoMetadata::exposure_time, "30 s"},
      {"exp 1/2", [](const Tiff& t) { return t.rat(33434, {{1, 2}}); }, &PhotoMetadata::exposure_time, "0.5 s"},
      {"exp 10/2500", [](const Tiff& t) { return t.rat(33434, {{10, 2500}}); }, &PhotoMetadata::exposure_time, "1/250 s"},
      {"exp 0/1", [](const Tiff& t) { return t.rat(33434, {{0, 1}}); }, &PhotoMetadata::exposure_time, std::nullopt},
      {"exp srational", [](const Tiff& t) { return t.srat(33434, 1, 100); }, &PhotoMetadata::exposure_time, std::nullopt},
      {"f 8/1", [](const Tiff& t) { return t.rat(33437, {{8, 1}}); }, &PhotoMetadata::f_number, "f/8"},
      {"f 28/10", [](const Tiff& t) { return t.rat(33437, {{28, 10}}); }, &PhotoMetadata::f_number, "f/2.8"},
      {"f 0/1", [](const Tiff& t) { return t.rat(33437, {{0, 1}}); }, &PhotoMetadata::f_number, std::nullopt},
      {"fl 4997/100", [](const Tiff& t) { return t.rat(37386, {{4997, 100}}); }, &PhotoMetadata::focal_length, "50 mm"},
      {"fl 50/0", [](const Tiff& t) { return t.rat(37386, {{50, 0}}); }, &PhotoMetadata::focal_length, std::nullopt},
      {"fl 235/10", [](const Tiff& t) { return t.rat(37386, {{235, 10}}); }, &PhotoMetadata::focal_length, "23.5 mm"},
      {"bias -1/3", [](const Tiff& t) { return t.srat(37380, -1, 3); }, &PhotoMetadata::exposure_bias, "-0.3 EV"},
      {"bias 1/100", [](const Tiff& t) { return t.srat(37380, 1, 100); }, &PhotoMetadata::exposure_bias, "0.0 EV"},
      {"bias 2/3", [](const Tiff& t) { return t.srat(37380, 2, 3); }, &PhotoMetadata::exposure_bias, "+0.7 EV"},
      {"bias x/0", [](const Tiff& t) { return t.srat(37380, 1, 0); }, &PhotoMetadata::exposure_bias, std::nullopt},
      {"cs 1", [](const Tiff& t) { return t.shrt(40961, 1); }, &PhotoMetadata::color_space, "sRGB"},
      {"cs 2", [](const Tiff& t) { return t.shrt(40961, 2); }, &PhotoMetadata::color_space, "Adobe RGB (1998)"},
      {"cs 65535", [](const Tiff& t) { return t.shrt(40961, 65535); }, &PhotoMetadata::color_space, std::nullopt},
      {"serial", [](const Tiff& t) { return t.ascii(42033, "  0123 \0"); }, &PhotoMetadata::body_serial, "0123"},
      {"lens bad utf8", [](const Tiff& t) { return t.ascii(42036, "\xC3("); }, &PhotoMetadata::lens_model, std::nullopt},
  };
  for (bool be : {false, true}) {
    for (const auto& c : cases) {
      Tiff t(be);
      t.ifd0 = {t.ascii(271, "M")};
      t.exif = {c.entry(t)};
      auto x = parse_tiff_exif(t.build());
      ASSERT_TRUE(x.has_value()) << c.name;
      EXPECT_EQ(extract_exif_fields(*x).*c.member, c.expected) << c.name << (be ? " MM" : " II");
    }
  }
}

TEST(ExifFields, IsoRule) {
  // 34855 decides unless it is missing, zero or 65535, the top of a 16-bit value; then a nonzero
  // 34866 is used. With 65535 and 102400 the answer is 102400, with 100 and 102400 it stays 100.
  struct {
    const char* name;
    std::vector<std::pair<uint16_t, uint32_t>> shorts, longs;
    std::optional<std::string> iso;
  } cases[] = {
      {"65535 + big index", {{34855, 65535}}, {{34866, 102400}}, "102400"},
      {"100 + index", {{34855, 100}}, {{34866, 102400}}, "100"},
      {"no ps, index 0", {}, {{34866, 0}}, std::nullopt},
      {"no ps, index 800", {}, {{34866, 800}}, "800"},
      {"ps 0, index 640", {{34855, 0}}, {{34866, 640}}, "640"},
      {"long ps", {}, {{34855, 200000}}, "200000"},
      {"none", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Tiff t;
    t.ifd0 = {t.ascii(271, "M")};
    for (auto [tag, v] : c.shorts) t.exif.push_back(t.shrt(tag, v));
    for (auto [tag, v] : c.longs) t.exif.push_back(t.lng(tag, v));
    // Keeps the Exif directory non-empty with a tag that has no bearing on ISO.
    if (t.exif.empty()) t.exif.push_back(t.shrt(40961, 1));
    auto x = parse_tiff_exif(t.build());
    ASSERT_TRUE(x);
    EXPECT_EQ(extract_exif_fields(*x).iso, c.iso) << c.name;
  }
}

TEST(ExifFields, CameraNames) {
  // The model stands alone when it begins with the make's first word, ignoring case for accented
  // letters too; otherwise the two are joined. A one-letter first word is no match here: "A B" and
  // "a-series" are joined, whereas "Zé" matches "zé-1".
  struct {
    const char *make, *model, *expected;
  } cases[] = {
      {"Canon", "Canon EOS R5", "Canon EOS R5"},
      {"NIKON CORPORATION", "NIKON Z 6", "NIKON Z 6"},
      {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
      {"   ", "X100V", "X100V"},
      {"FUJIFILM", "X-T4", "FUJIFILM X-T4"},
      {"A B", "a-series", "A B a-series"},
      {nullptr, nullptr, nullptr},
      {"Leica", nullptr, "Leica"},
      {"ÉCLAIR", "éclair 2", "éclair 2"},
      {"Zeta\u3000Optics", "zeta one", "zeta one"},  // ideographic space ends the first word
      {"Zé Co", "zé-1", "zé-1"},
  };
  for (const auto& c : cases) {
    auto r = camera_display_name(sv(c.make), sv(c.model));
    EXPECT_EQ(r, c.expected ? std::optional<std::string>(c.expected) : std::nullopt) << (c.make ? c.make : "-");
  }
}

TEST(ExifFields, AsciiValueJoinsValidStringsOnly) {
  ExifField f;
  f.type = ExifType::ascii;
  f.ascii = {"  One ", "", "\xC3(", "\0Two\0"};
  // Set again with an explicit length, since building the string from the literal alone stops at
  // its leading zero byte and gives an empty string.
  f.ascii[3] = std::string("\0Two\0", 5);
  // Parts lose their outer blanks and zero bytes, and empty or invalid ones are left out before
  // the rest are joined with a space.
  EXPECT_EQ(exif_ascii_value(&f), "One Two");
  f.ascii = {"\xC3("};
  EXPECT_EQ(exif_ascii_value(&f), std::nullopt);
  f.type = ExifType::undefined;
  EXPECT_EQ(exif_ascii_value(&f), std::nullopt);
  // The export form replaces invalid UTF-8 instead of skipping it.
  Tiff t;
  t.ifd0 = {t.ascii(271, "Bad\xC3(")};
  auto x = parse_tiff_exif(t.build());
  ASSERT_TRUE(x);
  EXPECT_EQ(exif_text_field(*x, 271, ExifIfdKind::primary), "Bad\xEF\xBF\xBD(");
  EXPECT_EQ(extract_exif_fields(*x).make, std::nullopt);
}

TEST(ExifFields, Ifd1IsNeverRead) {
  Tiff t;
  t.ifd0 = {t.lng(256, 10)};
  t.ifd1 = {t.ascii(271, "Thumb make"), t.shrt(258, 8)};
  auto x = parse_tiff_exif(t.build());
  ASSERT_TRUE(x);
  auto m = extract_exif_fields(*x);
  EXPECT_FALSE(m.make);
  EXPECT_FALSE(m.bits_per_sample);
}

TEST(ExifReader, DamagedStructuresAreBounded) {
  Tiff t;
  t.ifd0 = {t.ascii(271, "Make"), t.ascii(272, "Model")};
  Bytes good = t.build();
  // IFD0 linking to itself as IFD1.
  Bytes loop = good;
  // The link to the next directory follows the 8-byte header, the 2-byte count and two entries, at
  // byte 34. Setting it to 8 points back to IFD0, and two fields instead of four show that the
  // directory is read once.
  size_t next_at = 8 + 2 + 12 * 2;
  loop[next_at] = 8;
  auto x = parse_tiff_exif(loop);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->fields.size(), 2u);
  // A value offset past the end drops that field only.
  Bytes past = good;
  // Bytes 8 and 9 of the first entry are the low half of its value offset, now 0xFFF0. "Make" with
  // its closing zero is five bytes, too long to sit in the entry itself.
  past[8 + 2 + 8] = 0xF0;
  past[8 + 2 + 9] = 0xFF;
  x = parse_tiff_exif(past);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->fields.size(), 1u);
  // Over 4096 entries refuses the directory.
  Bytes huge = good;
  // Little-endian 0x1001 is 4097, one entry over the limit.
  huge[8] = 0x01;
  huge[9] = 0x10;
  EXPECT_FALSE(parse_tiff_exif(huge));
  // Truncation at every length never crashes.
  for (size_t n = 0; n < good.size(); ++n) parse_tiff_exif(std::span<const uint8_t>(good.data(), n));
  // Exif pointer back to IFD0 is cut by the visited set.
  Tiff u;
  // Both entries remain as fields, the pointer included, but the directory is not entered a second
  // time.
  u.ifd0 = {u.ascii(271, "A"), u.lng(34665, 8)};
  x = parse_tiff_exif(u.build());
  ASSERT_TRUE(x);
  EXPECT_EQ(x->fields.size(), 2u);
}

TEST(ExifReader, ContainerSearch) {
  Tiff t(true);
  t.ifd0 = {t.ascii(271, "Make"), t.ascii(272, "Model Z")};
  Bytes tiff = t.build();
  // The same TIFF block sits in the containers that should succeed. The orf and rw2 cases carry
  // other marks in their first four bytes and must yield no Exif.
  struct {
    const char* name;
    Bytes bytes;
    bool found;
  } cases[] = {
      {"tiff", tiff, true},
      {"jpeg", test::jpeg_with(test::tiny_jpeg(), {test::segment(0xE0, Bytes(14, 0)), test::exif_app1(tiff)}), true},
      {"png", test::tiny_png({}, {test::png_chunk("eXIf", tiff)}), true},
      {"webp", test::riff({test::riff_chunk("VP8 ", Bytes(10, 0)), test::riff_chunk("EXIF", tiff)}), true},
      {"heif", test::heif_with_exif(tiff), true},
      {"orf", [&] { Bytes b = tiff; b[2] = 'R'; b[3] = 'O'; return b; }(), false},
      {"rw2", [&] { Bytes b = {'I', 'I', 'U', 0, 8, 0, 0, 0}; return b; }(), false},
      {"jpeg no exif", test::tiny_jpeg(), false},
  };
  for (const auto& c : cases) {
    auto x = find_exif_in_bytes(c.bytes);
    EXPECT_EQ(x.has_value(), c.found) << c.name;
    if (x && c.found) {
      EXPECT_EQ(exif_ascii_value(x->get(272, ExifContext::tiff)), "Model Z") << c.name;
    }
    // The file name says nothing about the format, so the photo route has to recognise the
    // content, and it must agree with the in-memory search.
    test::TempDir dir;
    auto p = dir.write("f.bin", c.bytes);
    auto photo = open_photo_source(p);
    ASSERT_TRUE(photo);
    EXPECT_EQ(find_exif_in_photo(*photo).has_value(), c.found) << c.name << " (file)";
  }
}

TEST(RenameContext, CameraLabelsAndIds) {
  test::TempDir dir;
  auto bare = dir.write("bare.jpg", test::tiny_jpeg());
  RenameContextItem a = build_rename_context_item(7, bare);
  EXPECT_EQ(a.fileId, 7u);
  EXPECT_EQ(a.fileName, "bare.jpg");
  EXPECT_EQ(a.input.cameraLabel, "Unknown Camera");
  EXPECT_EQ(a.input.cameraId, "Unknown Camera");
  EXPECT_FALSE(a.input.captureEpochMs);
  EXPECT_FALSE(a.versionKey.empty());
  Tiff t;
  t.ifd0 = {t.ascii(271, "Canon"), t.ascii(272, "Canon EOS R5")};
  t.exif = {t.ascii(42033, "  123456 "), t.ascii(36867, "2024:05:17 14:03:22"), t.ascii(36881, "-05:00")};
  auto p = dir.write("b.jpg", test::jpeg_with(test::tiny_jpeg(), {test::exif_app1(t.build())}));
  RenameContextItem b = build_rename_context_item(8, p);
  EXPECT_EQ(b.input.cameraLabel, "Canon EOS R5");
  // The trimmed serial number follows the label after a #, which keeps two bodies of one model
  // apart while their label stays the same.
  EXPECT_EQ(b.input.cameraId, "Canon EOS R5#123456");
  // Still the wall-clock value: the -05:00 offset is passed on separately and not applied.
  EXPECT_EQ(b.input.captureEpochMs, 1715954602000);
  EXPECT_EQ(b.input.offsetTime, "-05:00");
  EXPECT_EQ(b.input.path, p.string());
  auto s = photo_search_text(3, p);
  // The search text is lower-cased and keeps the make even where the model repeats it.
  EXPECT_EQ(s.text, "canon canon eos r5 123456 2024-05-17 \u00B7 14:03:22");
}

}  // namespace
}  // namespace zs
