/*
 * Exercises the steps around preparing gallery files: building an EXIF block of credits and
 * reading it back, finding the JPEG that lies beside a raw file, replacing a file through a
 * temporary one, and hashing and dating files. Tests that touch the disk work in a TempDir of
 * their own. Failed writes are provoked through the ZS_FAULTS environment variable, which is state
 * of the whole process, so ScopedFaults confines each fault to a block. The sibling tests run the
 * direct lookup and the cached one against each other, as both must choose the same file.
 */
#include "zs/imaging/gallery_prep.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads two digits and steps over one separator, so a literal split over two lines needs the space
// at the end of its first part. The last pair needs no space after it.
std::vector<uint8_t> hex(std::string_view spaced) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 2 <= spaced.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(std::string(spaced.substr(i, 2)), nullptr, 16)));
  return out;
}

// The expected bytes are a little-endian TIFF: an 8-byte header, a 2-byte entry count, 12 bytes
// for each entry and a 4-byte next offset. Data that doesn't fit its entry therefore starts at 26
// with one entry and at 38 with two. "Studio" is 7 bytes with its NUL, more than the 4 that fit
// inline, so it goes to 26 (0x1a) and gets a pad byte to end on an even length.
TEST(CreditsExif, BlockLayout) {
  struct Case {
    std::optional<std::string_view> artist, copyright;
    std::optional<std::string_view> want;  // spaced hex, none for no block
  } cases[] = {
      {"  Studio  ", std::nullopt,
       "49 49 2a 00 08 00 00 00 01 00 3b 01 02 00 07 00 00 00 1a 00 00 00 00 00 00 00 53 74 75 64 69 6f 00 00"},
      // Three bytes with the NUL stay inline; the copyright (14 bytes, odd count 15) goes out of line at 38.
      {"AB", "\u00a9 2024 Studio",
       "49 49 2a 00 08 00 00 00 02 00 3b 01 02 00 03 00 00 00 41 42 00 00 98 82 02 00 0f 00 00 00 26 00 00 00 "
       "00 00 00 00 c2 a9 20 32 30 32 34 20 53 74 75 64 69 6f 00 00"},
      // Four bytes with the NUL: still inline; five: out of line, even count, no pad.
      {"ABC", "ABCD",
       "49 49 2a 00 08 00 00 00 02 00 3b 01 02 00 04 00 00 00 41 42 43 00 98 82 02 00 05 00 00 00 26 00 00 00 "
       "00 00 00 00 41 42 43 44 00 00"},
      {std::nullopt, "x\u3000", "49 49 2a 00 08 00 00 00 01 00 98 82 02 00 02 00 00 00 78 00 00 00 00 00 00 00"},
      {"   ", "\t\n", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto block = build_credits_exif(c.artist, c.copyright);
    // Credits that are absent, empty or only whitespace must give no block at all, not a block
    // without entries.
    ASSERT_EQ(block.has_value(), c.want.has_value()) << c.artist.value_or("-");
    if (!block) continue;
    EXPECT_EQ(*block, hex(*c.want)) << c.artist.value_or("-");
    // What is written reads back as the trimmed credits, bare and inside a JPEG.
    PhotoCredits back = photo_credits_from_bytes(*block);
    // Works out the expected text apart from the code under test, and handles just the whitespace
    // that occurs in the cases above.
    auto trimmed = [](std::optional<std::string_view> v) -> std::optional<std::string> {
      if (!v) return std::nullopt;
      std::string s(*v);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      // U+3000, the ideographic space, takes three bytes in UTF-8.
      if (s.ends_with("\u3000")) s.resize(s.size() - 3);
      return s.empty() ? std::nullopt : std::optional<std::string>(s);
    };
    EXPECT_EQ(back.artist, trimmed(c.artist));
    EXPECT_EQ(back.copyright, trimmed(c.copyright));
    Rgb8Image img{8, 8, std::vector<uint8_t>(8 * 8 * 3, 128)};
    auto jpeg = encode_jpeg_rgb8(img, 80);
    ASSERT_TRUE(jpeg);
    // Embeds the same block in a real JPEG, since the reader takes both forms and must find the
    // same credits in each.
    auto with = embed_jpeg_exif_icc(*jpeg, std::nullopt, ByteSpan(*block));
    PhotoCredits in_jpeg = photo_credits_from_bytes(with);
    EXPECT_EQ(in_jpeg.artist, back.artist);
    EXPECT_EQ(in_jpeg.copyright, back.copyright);
  }
}

TEST(CreditsExif, UnreadableBytesGiveNoCredits) {
  for (std::string_view s : {"", "II*", "not an image at all", "MM\0*\0\0\0\x08\xff\xff"}) {
    auto b = std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    PhotoCredits c = photo_credits_from_bytes(b);
    EXPECT_FALSE(c.artist);
    EXPECT_FALSE(c.copyright);
  }
}

// The stem ends at the last dot, so "a.b.jpg" gives "a.b". A dot in first place starts no
// extension: ".hidden" stays whole, while ".a.jpg" loses only ".jpg".
TEST(PrepNames, FileStems) {
  std::pair<std::string_view, std::string_view> cases[] = {
      {"IMG_1.CR2", "IMG_1"}, {"a.b.jpg", "a.b"}, {".hidden", ".hidden"}, {"noext", "noext"}, {"trail.", "trail"}, {".a.jpg", ".a"}};
  for (auto [name, stem] : cases) EXPECT_EQ(file_stem_text(name), stem) << name;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(SiblingJpeg, ChoosesByStemRankAndName) {
  TempDir dir;
  struct Case {
    std::vector<std::string> files;
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {{"IMG_7.CR2", "IMG_7.JPEG", "img_7.jpg"}, "IMG_7.CR2", "img_7.jpg"},  // ".jpg" ranks before ".jpeg"
      {{"A.NEF", "A.jpe"}, "A.NEF", std::nullopt},                          // ".jpe" is no candidate
      {{"D.DNG", "d.JPG", "e.jpg"}, "D.DNG", "d.JPG"},                       // stems match ignoring case
      {{"E.NEF", "E.tif", "e.png"}, "E.NEF", std::nullopt},
      {{"F.CR2", "f.jpg.jpg", "g.jpg"}, "F.CR2", std::nullopt},
      {{"\u00c9T\u00c9.NEF", "\u00e9t\u00e9.jpeg"}, "\u00c9T\u00c9.NEF", "\u00e9t\u00e9.jpeg"},  // full Unicode case
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a numbered folder of its own, so files of one case can't become siblings in
    // another.
    fs::path sub = dir.path / std::to_string(n++);
    fs::create_directories(sub);
    for (const auto& f : c.files) touch(sub / f);
    auto got = find_sibling_jpeg(sub / c.raw);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw;
    if (got) {
      EXPECT_EQ(got->filename(), *c.want) << c.raw;
    }
    // A fresh cache has to list the folder itself, and must arrive at the same choice as the
    // direct lookup, including no choice.
    SiblingJpegCache cache;
    EXPECT_EQ(find_sibling_jpeg_cached(cache, sub / c.raw), got) << c.raw;
  }
}

// Both names would match B.NEF by stem and extension. They are turned down for what they are: a
// symbolic link, even though it points to a regular file, and a directory.
TEST(SiblingJpeg, LinksAndFoldersAreNoSiblings) {
  TempDir dir;
  touch(dir.path / "B.NEF");
  touch(dir.path / "target.bin");
  fs::create_symlink(dir.path / "target.bin", dir.path / "B.jpg");
  fs::create_directory(dir.path / "b.jpeg");
  EXPECT_FALSE(find_sibling_jpeg(dir.path / "B.NEF"));
  // A folder that can't be listed gives an empty index, not an error.
  EXPECT_TRUE(index_sibling_jpegs(dir.path / "missing").empty());
}

TEST(SiblingJpeg, CacheListsEachFolderOnce) {
  TempDir dir;
  for (int i = 0; i < 100; ++i) touch(dir.path / ("R" + std::to_string(i) + ".CR2"));
  touch(dir.path / "r7.jpg");
  fs::create_directory(dir.path / "other");
  touch(dir.path / "other" / "X.NEF");
  SiblingJpegCache cache;
  int found = 0;
  // Only R7.CR2 has a partner, r7.jpg, which matches ignoring case. The 99 misses must be answered
  // from the same listing as the one hit.
  for (int i = 0; i < 100; ++i) found += find_sibling_jpeg_cached(cache, dir.path / ("R" + std::to_string(i) + ".CR2")).has_value();
  EXPECT_EQ(found, 1);
  EXPECT_EQ(cache.listings.load(), 1u);
  // A second folder costs one more listing, even though it holds no JPEG.
  EXPECT_FALSE(find_sibling_jpeg_cached(cache, dir.path / "other" / "X.NEF"));
  EXPECT_EQ(cache.listings.load(), 2u);
  // A JPEG added later is not seen: the folder is not listed again.
  touch(dir.path / "R8.jpg");
  EXPECT_FALSE(find_sibling_jpeg_cached(cache, dir.path / "R8.CR2"));
  EXPECT_EQ(cache.listings.load(), 2u);
}

// Sets the fault list for one scope and reloads the seams on entry and on exit. The destructor
// removes the variable and doesn't restore an earlier value, so these scopes must not be nested.
struct ScopedFaults {
  explicit ScopedFaults(const char* v) {
    ::setenv("ZS_FAULTS", v, 1);
    seams::reload();
  }
  ~ScopedFaults() {
    ::unsetenv("ZS_FAULTS");
    seams::reload();
  }
};

// Sorted, because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PreparedFile, WriteReplacesOrKeepsTheOldFile) {
  TempDir dir;
  // The "masters" folder doesn't exist yet; the write has to create it.
  fs::path target = dir.path / "masters" / "asset_00001_x.jpg";
  auto bytes = test::bytes_of("first");
  ASSERT_TRUE(write_prepared_file(target, bytes));
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"asset_00001_x.jpg"});
  {
    // The rename comes after the new content has been written, so this fault tests the latest
    // point of failure: the old file must keep its content and the temporary file must be gone.
    ScopedFaults f("rename=EIO");
    auto r = write_prepared_file(target, test::bytes_of("second"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImagingErrorKind::Io);
  }
  EXPECT_EQ(read_text(target), "first");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"asset_00001_x.jpg"});
  {
    // Here the failure comes earlier, while the content is being written, and the target must
    // again stay as it was.
    ScopedFaults f("write=ENOSPC");
    ASSERT_FALSE(write_prepared_file(target, test::bytes_of("third")));
  }
  EXPECT_EQ(read_text(target), "first");
  // Two calls for one target must give different names, so that writers don't share a temporary
  // file. The name replaces the extension with ".tmp-", the process id and a further part.
  auto a = prepared_temp_path(target), b = prepared_temp_path(target);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("asset_00001_x.tmp-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(prepared_temp_path(dir.path / "noext").filename().string().substr(0, 10), "noext.tmp-");
}

TEST(PreparedFile, HashAndDate) {
  TempDir dir;
  fs::path empty = dir.write("empty", {});
  auto d = sha256_file(empty);
  ASSERT_TRUE(d);
  // The well-known SHA-256 of zero bytes: an empty file is valid input, not an error.
  EXPECT_EQ(d->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(d->size, 0u);
  // 524,305 bytes, 17 more than two blocks of 256 KiB, so a reader that works in blocks of that
  // size must also hash a short last one.
  std::vector<uint8_t> big(262'144 * 2 + 17, 7);
  fs::path p = dir.write("big", big);
  auto h = sha256_file(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sha256, test::sha256_hex(big));
  EXPECT_EQ(h->size, big.size());
  fs::create_symlink(p, dir.path / "link");
  // The link leads to a readable file that was hashed just above, yet it is refused: links are not
  // followed.
  EXPECT_FALSE(sha256_file(dir.path / "link"));
  EXPECT_FALSE(sha256_file(dir.path / "missing"));

  struct timespec when{1700000000, 0};
  copy_modified_time(p, when);
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  copy_modified_time(dir.path / "missing", when);  // ignored
  // Without a time to copy, the one set before must remain.
  copy_modified_time(p, std::nullopt);
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

}  // namespace
}  // namespace zs
