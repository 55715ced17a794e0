// Long-edge rule, capped read, decode limiter, JPEG header scan, file and
// preview orientation, orientation of every pixel layout, error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "builders.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

TEST(FitLongEdge, Table) {
  struct Case {
    uint32_t w, h, l, ew, eh;
  };
  // The long side goes to the limit and the other side keeps the ratio, rounded: 4000 * 640 / 6000
  // = 426.7 gives 427. A picture already inside the limit is not enlarged (500x300). A side that
  // would round to 0 becomes 1 (10000x1), and a zero side on input gives 1x1 instead of a division
  // by zero.
  for (auto c :
       {Case{6000, 4000, 640, 640, 427}, Case{4000, 6000, 640, 427, 640},
        Case{500, 300, 640, 500, 300}, Case{0, 100, 640, 1, 1}, Case{100, 0, 640, 1, 1},
        Case{10000, 1, 640, 640, 1}, Case{1280, 5, 640, 640, 3} /* 2.5 rounds away from zero */,
        Case{640, 640, 640, 640, 640}}) {
    auto [w, h] = fit_long_edge(c.w, c.h, c.l);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

// These texts are compared whole, so a change of wording in the error type has to be made here
// too. to_string gives the readable sentence, debug_string the variant with its value.
TEST(ImagingErrorText, EveryVariant) {
  EXPECT_EQ(ImagingError::file_too_large(268435457).to_string(),
            "file exceeds preview size limit (268435457 bytes)");
  EXPECT_EQ(ImagingError::file_too_large(7).debug_string(), "FileTooLarge(7)");
  EXPECT_EQ(ImagingError::no_embedded_preview().to_string(),
            "no embedded JPEG preview found in RAW file");
  EXPECT_EQ(ImagingError::decode("x").to_string(), "image decode error: x");
  EXPECT_EQ(ImagingError::resize("x").to_string(), "image resize error: x");
  EXPECT_EQ(ImagingError::encode("x").to_string(), "image encode error: x");
  // rfind(prefix, 0) == 0 is a "starts with" test. What follows the prefix for ENOENT comes from
  // the system, so it is not pinned.
  EXPECT_EQ(ImagingError::from_io(os_error(ENOENT)).to_string().rfind("I/O error: ", 0), 0u);
}

// Only the part after the last dot counts, and a dot that opens the name starts no extension. No
// extension and a trailing dot both give an empty string here.
TEST(TextHelpers, ExtensionAndTrim) {
  EXPECT_EQ(lowercase_extension("a/photo.JPG"), "jpg");
  EXPECT_EQ(lowercase_extension("archive.tar.GZ"), "gz");
  EXPECT_EQ(lowercase_extension("name."), "");
  EXPECT_EQ(lowercase_extension(".hidden"), "");
  EXPECT_EQ(lowercase_extension("dir/.."), "");
  EXPECT_EQ(lowercase_extension("noext"), "");
  EXPECT_EQ(trimmed_non_empty("  a b\t\n"), "a b");
  // This input is not empty, but it holds nothing except non-ASCII blanks, so trimming must know
  // more than ASCII spaces. The answer is then nullopt and not an empty string.
  EXPECT_EQ(trimmed_non_empty("\xC2\xA0 \xE3\x80\x80"), std::nullopt);
}

TEST(ReadFileCapped, CapIsInclusiveAndNamesTheLength) {
  test::TempDir d;
  auto at_cap = d.path / "cap.jpg", over = d.path / "over.jpg";
  // truncate stretches an empty file to the wanted length without writing its data, so the test
  // makes a file at the cap and one a byte over it cheaply.
  ASSERT_EQ(::truncate(d.write("cap.jpg", {}).c_str(), off_t(kCappedReadLimit)), 0);
  ASSERT_EQ(::truncate(d.write("over.jpg", {}).c_str(), off_t(kCappedReadLimit + 1)), 0);
  auto ok = read_file_capped(at_cap);
  ASSERT_TRUE(ok);
  // The cap is inclusive: a file of exactly kCappedReadLimit bytes comes back whole. The one below
  // is a byte longer, and its text names that length, 268435457.
  EXPECT_EQ(ok->size(), kCappedReadLimit);
  auto big = read_file_capped(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ImagingErrorKind::FileTooLarge);
  EXPECT_EQ(big.error().to_string(), "file exceeds preview size limit (268435457 bytes)");
}

TEST(ReadFileCapped, FifoMissingAndReadFailureAreIo) {
  test::TempDir d;
  auto fifo = d.path / "x.jpg";
  // Opening a FIFO for reading normally waits until some process opens it for writing. None does
  // here, so a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_file_capped(fifo);  // must not block waiting for a writer
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImagingErrorKind::Io);
  EXPECT_EQ(r.error().to_string().rfind("I/O error: ", 0), 0u);

  auto missing = read_file_capped(d.path / "none.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ImagingErrorKind::Io);

  auto small = d.write("s.jpg", Bytes(100, 7));
  ::setenv("ZS_FAULTS", "read_file_capped.read=EIO", 1);
  // The environment change takes effect through reload(), so it is called after setting the fault
  // and again after removing it.
  seams::reload();
  // The result is kept and judged after the fault is gone. A failing ASSERT leaves the test at
  // once, and would otherwise leave the fault switched on for the tests that follow.
  auto failed = read_file_capped(small);
  ::unsetenv("ZS_FAULTS");
  seams::reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ImagingErrorKind::Io);
  // The same file now reads in full, which shows that the failure came from the injected fault and
  // left nothing behind.
  auto fine = read_file_capped(small);
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, Bytes(100, 7));
}

// ---- decode limiter ----

struct PhysMem {
  // Makes the limiter see `v` bytes of physical memory while the object lives. There is one
  // variable for the whole process, so two of these must not overlap: the later one replaces the
  // value of the earlier.
  explicit PhysMem(const std::string& v) {
    ::setenv("ZS_TEST_SET", ("phys_mem=" + v).c_str(), 1);
    seams::reload();
  }
  // Removes the variable instead of restoring an older value, so after this the real memory size
  // counts again.
  ~PhysMem() {
    ::unsetenv("ZS_TEST_SET");
    seams::reload();
  }
};

// Takes `n` permits, checks that the next caller waits, then drops one and
// checks that the waiter gets its slot.
void expect_limit(unsigned n) {
  // A permit still held from an earlier test would shift the counts below, so the helper does not
  // go on with one.
  ASSERT_EQ(decode_permits_held(), 0u);
  EXPECT_EQ(decode_permit_limit(), n);
  std::vector<DecodePermit> held;
  // These calls run on the test's own thread and must not wait. With a real limit below `n` the
  // loop would block here.
  for (unsigned i = 0; i < n; ++i) held.push_back(acquire_decode_permit());
  EXPECT_EQ(decode_permits_held(), n);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    DecodePermit p = acquire_decode_permit();
    got = true;
  });
  // That a thread is still waiting can only be seen by giving it time to get through. Without the
  // pause the check could pass before the waiter has even asked.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(got.load()) << "caller " << n + 1 << " did not wait";
  // Destroying the last permit frees its slot, which takes the count from n to n - 1 and lets the
  // waiter in.
  held.pop_back();
  // Polling with a deadline ends as soon as the slot is taken and still leaves a slow machine 5 s.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!got && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(got.load());
  // The waiter's permit dies with its lambda, so after the join and the clear below the count must
  // be back at exactly 0.
  waiter.join();
  held.clear();
  EXPECT_EQ(decode_permits_held(), 0u);
}

TEST(DecodeLimiter, SixteenGiBGivesSix) {
  PhysMem m(std::to_string(16ull << 30));
  expect_limit(6);
}

TEST(DecodeLimiter, FourGiBGivesTwo) {
  PhysMem m(std::to_string(4ull << 30));
  expect_limit(2);
}

TEST(DecodeLimiter, FailedQueryCountsAsEightGiB) {
  // A memory size of 0 stands for a query that failed. It gets the limit of 8 GiB, which is 4.
  PhysMem m("0");
  expect_limit(4);
}

TEST(DecodeLimiter, LimitTable) {
  struct Case {
    uint64_t mem;
    unsigned limit;
  };
  // The rows fit one permit for each full 2 GiB with a ceiling of 6. One byte short of 6 GiB still
  // gives 2, exactly 6 GiB gives 3, 10 GiB gives 5, and 64 GiB stays at 6.
  for (auto c : {Case{(6ull << 30) - 1, 2}, Case{6ull << 30, 3}, Case{10ull << 30, 5},
                 Case{64ull << 30, 6}}) {
    PhysMem m(std::to_string(c.mem));
    EXPECT_EQ(decode_permit_limit(), c.limit) << c.mem;
  }
}

TEST(DecodeLimiter, PermitDroppedOnErrorPathAndMoved) {
  PhysMem m(std::to_string(4ull << 30));
  auto failing = []() -> std::expected<int, std::string> {
    DecodePermit p = acquire_decode_permit();
    return std::unexpected(std::string("decode failed"));
  };
  // The limit is 2 here, so if the early return kept its slot, the third round would block. Five
  // rounds pass only when the permit's destructor gives the slot back.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(failing());
  EXPECT_EQ(decode_permits_held(), 0u);
  DecodePermit a = acquire_decode_permit();
  // A move hands the slot over and leaves `a` empty, so the count stays at 1.
  DecodePermit b = std::move(a);
  EXPECT_EQ(decode_permits_held(), 1u);
  {
    DecodePermit c = acquire_decode_permit();
    c = std::move(b);  // drops c's own slot
    EXPECT_EQ(decode_permits_held(), 1u);
  }
  // `a` and `b` are still in scope but hold nothing. Only `c` owned the slot, and it went back
  // once, at the end of the inner block.
  EXPECT_EQ(decode_permits_held(), 0u);
}

TEST(DecodeLimiter, ReleaseWakesEveryWaiterToRecheck) {
  // Two waiters; two releases in a row must let both through.
  PhysMem m(std::to_string(4ull << 30));
  std::vector<DecodePermit> held;
  // Both slots of the limit of 2 are taken first, so each thread started below has to wait.
  held.push_back(acquire_decode_permit());
  held.push_back(acquire_decode_permit());
  std::atomic<int> got{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i)
    ts.emplace_back([&] {
      DecodePermit p = acquire_decode_permit();
      ++got;
      std::this_thread::sleep_for(50ms);
    });
  // Gives both threads time to reach their wait. A thread that asked after the release would get
  // through without being woken and prove nothing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(got.load(), 0);
  // Destroys both permits one right after the other, so the second release may come before the
  // first waiter has run.
  held.clear();
  // A waiter whose wake-up got lost would show here as a join that does not return.
  for (auto& t : ts) t.join();
  EXPECT_EQ(got.load(), 2);
  EXPECT_EQ(decode_permits_held(), 0u);
}

TEST(DecodeLimiter, WaiterWithTheHigherLimitIsNotLeftAsleep) {
  // Three permits held under a limit of 3; A waits with its own limit 2, then B
  // with limit 3. One release frees a slot only B may take: B must wake even
  // though A started waiting first.
  std::vector<DecodePermit> held;
  std::atomic<bool> a_got{false}, b_got{false};
  std::thread a, b;
  {
    PhysMem m(std::to_string(6ull << 30));
    // The permits go into `held`, which is declared outside this block, so they outlive the memory
    // setting they were taken under.
    for (int i = 0; i < 3; ++i) held.push_back(acquire_decode_permit());
  }
  {
    PhysMem m(std::to_string(4ull << 30));
    a = std::thread([&] {
      DecodePermit p = acquire_decode_permit();
      a_got = true;
    });
    // The pause is inside the block on purpose: the thread must start and pick up its limit of 2
    // before the destructor removes the setting.
    std::this_thread::sleep_for(100ms);
  }
  {
    PhysMem m(std::to_string(6ull << 30));
    b = std::thread([&] {
      DecodePermit p = acquire_decode_permit();
      b_got = true;
      std::this_thread::sleep_for(50ms);
    });
    // As for A, B has to be waiting with its limit of 3 before the setting goes away.
    std::this_thread::sleep_for(100ms);
  }
  // With 3 permits held, neither may enter: A needs fewer than 2 held, B fewer than 3.
  EXPECT_FALSE(a_got.load());
  EXPECT_FALSE(b_got.load());
  // The count drops from 3 to 2. That is below B's limit of 3 but not below A's 2, so a release
  // that woke A alone would leave the free slot unused.
  held.pop_back();
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!b_got && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(b_got.load());
  // A can enter once the held count is below 2, so the two remaining permits must go before A is
  // joined.
  held.clear();
  a.join();
  b.join();
  EXPECT_TRUE(a_got.load());
  EXPECT_EQ(decode_permits_held(), 0u);
}

// ---- JPEG header scan ----

Bytes sof(uint8_t marker, uint16_t w, uint16_t h, uint8_t comps) {
  // The payload stores the height before the width, the reverse of this function's parameters.
  // Swapping the next two lines would turn every expected size in the table on its side.
  Bytes p = {8};
  test::be16(p, h);
  test::be16(p, w);
  p.push_back(comps);
  for (uint8_t i = 0; i < comps; ++i) p.insert(p.end(), {uint8_t(i + 1), 0x11, 0});
  return test::segment(marker, p);
}

// Puts the given segments between the start and end markers and adds no picture data. That is
// enough for the header scan, though not for a decoder.
Bytes jpeg_of(const std::vector<Bytes>& segments) {
  Bytes b = {0xFF, 0xD8};
  for (const auto& s : segments) test::append(b, s);
  test::append(b, Bytes{0xFF, 0xD9});
  return b;
}

// Puts an ordinary text entry before the Orientation, so the reader has to walk the directory.
// Type 3 writes a SHORT; any other `type` writes a LONG.
Bytes exif_orientation(uint32_t v, bool be = false, uint16_t type = 3) {
  test::Tiff t(be);
  t.ifd0.push_back(t.ascii(271, "Maker"));
  t.ifd0.push_back(type == 3 ? t.shrt(274, v) : t.lng(274, v));
  return test::exif_app1(t.build());
}

// The transform is the last byte of the 12-byte payload: 5 letters and 7 bytes after them.
Bytes adobe(uint8_t transform) {
  Bytes p = test::bytes_of("Adobe");
  p.insert(p.end(), {0, 100, 0, 0, 0, 0, transform});
  return test::segment(0xEE, p);
}

TEST(ScanJpegHeader, Table) {
  // XMP and Exif both travel in APP1 segments, so the scan must look at the identifier and go on
  // past this one to find the Exif.
  Bytes xmp = test::bytes_of("http://ns.adobe.com/xap/1.0/");
  xmp.push_back(0);
  test::append(xmp, "<x:xmpmeta/>");
  // 300 IFD0 entries, Orientation as entry 280 (beyond the 256 examined).
  auto many = [](unsigned at) {
    // `at` counts from 0. The filler entries take tags from 300 up, so none of them can be
    // mistaken for Orientation, which is 274.
    test::Tiff t;
    for (unsigned i = 0; i < 300; ++i)
      t.ifd0.push_back(i == at ? t.shrt(274, 6) : t.shrt(uint16_t(300 + i), 1));
    return test::exif_app1(t.build());
  };
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t w, h, orientation;
    uint8_t comps;
    bool adobe;
    uint8_t transform;
  };
  // A zero in the expected columns means "not found"; the scan still succeeds without a frame. A
  // frame of width 0 is passed over whole: in that row the size and the component count both come
  // from the second frame, and the third is ignored. An unusable orientation (0, 9 or a LONG) does
  // not end the search, so a later Exif segment may still supply it.
  std::vector<Case> cases = {
      {"xmp then exif",
       jpeg_of({test::segment(0xE1, xmp), exif_orientation(6), sof(0xC0, 40, 30, 3)}), 40, 30, 6, 3,
       false, 0},
      {"big-endian exif", jpeg_of({exif_orientation(8, true), sof(0xC0, 40, 30, 3)}), 40, 30, 8, 3,
       false, 0},
      {"orientation 0", jpeg_of({exif_orientation(0), sof(0xC0, 40, 30, 3)}), 40, 30, 0, 3, false,
       0},
      {"orientation 9", jpeg_of({exif_orientation(9), sof(0xC0, 40, 30, 3)}), 40, 30, 0, 3, false,
       0},
      {"LONG orientation ignored", jpeg_of({exif_orientation(6, false, 4)}), 0, 0, 0, 0, false, 0},
      {"first exif wins", jpeg_of({exif_orientation(3), exif_orientation(6)}), 0, 0, 3, 0, false,
       0},
      {"bad first exif, good second", jpeg_of({exif_orientation(9), exif_orientation(5)}), 0, 0, 5,
       0, false, 0},
      {"entry 280 of 300", jpeg_of({many(280), sof(0xC0, 40, 30, 3)}), 40, 30, 0, 3, false, 0},
      {"entry 200 of 300", jpeg_of({many(200)}), 0, 0, 6, 0, false, 0},
      {"adobe ycck", jpeg_of({adobe(2), sof(0xC0, 40, 30, 4)}), 40, 30, 0, 4, true, 2},
      {"progressive", jpeg_of({sof(0xC2, 123, 45, 3)}), 123, 45, 0, 3, false, 0},
      {"DHT C4 is no frame", jpeg_of({test::segment(0xC4, Bytes(8, 1)), sof(0xC1, 9, 7, 1)}), 9, 7,
       0, 1, false, 0},
      {"first non-zero width",
       jpeg_of({sof(0xC0, 0, 5, 3), sof(0xC0, 11, 12, 1), sof(0xC0, 99, 99, 3)}), 11, 12, 0, 1,
       false, 0},
      {"stops at SOS", jpeg_of({test::segment(0xDA, Bytes(4, 0)), sof(0xC0, 40, 30, 3)}), 0, 0, 0,
       0, false, 0},
  };
  for (const auto& c : cases) {
    auto info = scan_jpeg_header(c.bytes);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->width, c.w) << c.name;
    EXPECT_EQ(info->height, c.h) << c.name;
    EXPECT_EQ(info->orientation, c.orientation) << c.name;
    EXPECT_EQ(info->components, c.comps) << c.name;
    EXPECT_EQ(info->adobe_app14, c.adobe) << c.name;
    EXPECT_EQ(info->adobe_transform, c.transform) << c.name;
  }
  // A lone byte and a file of another format give no result at all, unlike a JPEG in which nothing
  // was found.
  EXPECT_FALSE(scan_jpeg_header(Bytes{0xFF}));
  EXPECT_FALSE(scan_jpeg_header(test::tiny_png()));
  // A segment running past the end stops the scan with what was found.
  Bytes cut = jpeg_of({sof(0xC0, 40, 30, 3), exif_orientation(6)});
  // Cuts the 2 bytes of the end marker and the last 10 of the Exif segment, whose stated length
  // now reaches past the data. The frame before it is still reported, the orientation is not.
  cut.resize(cut.size() - 12);
  auto part = scan_jpeg_header(cut);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width, 40);
  EXPECT_EQ(part->orientation, 0);
}

// ---- file and preview orientation ----

TEST(ReadFileOrientation, Sources) {
  test::TempDir d;
  test::Tiff tiff;
  tiff.ifd0.push_back(tiff.shrt(274, 6));
  auto tif = d.write("a.tif", tiff.build());
  auto jpg = d.write("b.jpg", test::jpeg_with(test::tiny_jpeg(), {exif_orientation(8)}));
  test::Tiff cmt1(true);
  // In a CR3 the value is accepted as a LONG, and big-endian, whereas the JPEG scan above ignores
  // a LONG Orientation.
  cmt1.ifd0.push_back(cmt1.lng(274, 5));
  auto cr3 = d.write("c.cr3", test::cr3_file({{"CMT1", cmt1.build()}}));
  test::Tiff bad;
  bad.ifd0.push_back(bad.shrt(274, 12));
  auto badf = d.write("d.tif", bad.build());
  auto plain = d.write("e.jpg", test::tiny_jpeg());
  EXPECT_EQ(read_file_orientation(tif), 6u);
  EXPECT_EQ(read_file_orientation(jpg), 8u);
  EXPECT_EQ(read_file_orientation(cr3), 5u);
  // The out-of-range value 12, a JPEG without Exif and a missing file all read as 0, so the caller
  // gets no error to handle.
  EXPECT_EQ(read_file_orientation(badf), 0u);
  EXPECT_EQ(read_file_orientation(plain), 0u);
  EXPECT_EQ(read_file_orientation(d.path / "missing.nef"), 0u);
}

TEST(EffectiveExportOrientation, PreviewRule) {
  test::TempDir d;
  auto with = [&](uint32_t o) {
    test::Tiff t;
    t.ifd0.push_back(t.shrt(274, o));
    return d.write("f" + std::to_string(o) + ".nef", t.build());
  };
  // A JPEG without Exif under a RAW name: the file has no orientation to offer, and the result
  // falls back to 1.
  auto none = d.write("none.nef", test::tiny_jpeg());
  struct Case {
    uint32_t p, w, h;
    fs::path file;
    uint32_t expect;
  };
  // The preview's own turn wins when it has one (8). With 0 or an invalid value the file decides.
  // A preview that says 1 is overruled only when the file asks for a quarter turn and the preview
  // is still wider than high: 4000x3000 with 6 gives 6, but 3000x4000 is already upright and gives
  // 1. A half turn leaves the sides alone, so with 3 the preview's 1 stands.
  for (const auto& c : {Case{1, 4000, 3000, with(6), 6}, Case{1, 3000, 4000, with(6), 1},
                        Case{0, 4000, 3000, with(3), 3}, Case{1, 4000, 3000, with(3), 1},
                        Case{0, 4000, 3000, none, 1}, Case{8, 4000, 3000, with(6), 8},
                        Case{9, 4000, 3000, with(7), 7}, Case{1, 3000, 3000, with(6), 1}}) {
    EmbeddedPreview p;
    p.width = c.w;
    p.height = c.h;
    p.orientation = c.p;
    EXPECT_EQ(effective_export_orientation(c.file, p), c.expect)
        << c.p << " " << c.w << "x" << c.h << " " << c.file;
  }
}

// ---- applying an orientation ----

// Pixels a..f of a 3x2 image, by source index, as each orientation lays them out.
struct Expected {
  uint32_t w, h;
  std::vector<int> order;
};
// Reading row 6: the source rows are 0 1 2 and 3 4 5. Turned clockwise, the left column read from
// the bottom up becomes the top row, so the order begins 3, 0 and the sides swap to 2x3.
const Expected kOrient[9] = {
    {3, 2, {0, 1, 2, 3, 4, 5}},  // 0: unchanged
    {3, 2, {0, 1, 2, 3, 4, 5}},  // 1
    {3, 2, {2, 1, 0, 5, 4, 3}},  // 2 flip left-right
    {3, 2, {5, 4, 3, 2, 1, 0}},  // 3 rotate 180
    {3, 2, {3, 4, 5, 0, 1, 2}},  // 4 flip top-bottom
    {2, 3, {0, 3, 1, 4, 2, 5}},  // 5 transpose
    {2, 3, {3, 0, 4, 1, 5, 2}},  // 6 rotate 90 clockwise
    {2, 3, {5, 2, 4, 1, 3, 0}},  // 7 transverse
    {2, 3, {2, 5, 1, 4, 0, 3}},  // 8 rotate 270 clockwise
};

// Each sample gets a different value, so a swapped pixel or channel shows. The largest is 5 * 10 +
// 3 + 1 = 54, and 54 * 1000 still fits in 16 bits.
DynamicImage six_pixels(uint8_t channels, SampleType type) {
  DynamicImage im{3, 2, channels, type, {}};
  im.data.resize(6 * im.pixel_bytes());
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < channels; ++c) {
      size_t at = (size_t(i) * channels + c) * im.sample_bytes();
      double v = i * 10 + c + 1;
      if (type == SampleType::u8)
        im.data[at] = uint8_t(v);
      else if (type == SampleType::u16) {
        uint16_t s = uint16_t(v * 1000);
        std::memcpy(&im.data[at], &s, 2);
      } else {
        float f = float(v / 100.0);
        std::memcpy(&im.data[at], &f, 4);
      }
    }
  return im;
}

TEST(ApplyExifOrientation, EveryValueEveryLayout) {
  for (uint8_t ch = 1; ch <= 4; ++ch)
    for (SampleType t : {SampleType::u8, SampleType::u16, SampleType::f32}) {
      DynamicImage src = six_pixels(ch, t);
      for (uint32_t o : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 200u}) {
        // Values above 8 share row 0: they must leave the picture as it is.
        const Expected& e = kOrient[o <= 8 ? o : 0];
        DynamicImage out = apply_exif_orientation(src, o);
        std::string what = src.layout_name() + " orientation " + std::to_string(o);
        EXPECT_EQ(out.width, e.w) << what;
        EXPECT_EQ(out.height, e.h) << what;
        EXPECT_EQ(out.channels, ch) << what;
        EXPECT_EQ(out.sample, t) << what;
        // Whole pixels are compared as bytes, so the samples inside a pixel must keep their order
        // and their exact bits in each layout.
        size_t pb = src.pixel_bytes();
        ASSERT_EQ(out.data.size(), 6 * pb) << what;
        for (int i = 0; i < 6; ++i)
          EXPECT_EQ(0, std::memcmp(out.data.data() + i * pb,
                                   src.data.data() + size_t(e.order[size_t(i)]) * pb, pb))
              << what << " position " << i;
      }
    }
}

TEST(ApplyExifOrientation, Rgb8KeepsLayoutAndRotatesClockwise) {
  // 6 maps (x, y) of a w x h image to (h - 1 - y, x).
  Rgb8Image im{4, 3, {}};
  for (int i = 0; i < 12; ++i)
    im.pixels.insert(im.pixels.end(), {uint8_t(i), uint8_t(i + 100), uint8_t(i + 200)});
  Rgb8Image out = apply_orientation_rgb8(im, 6);
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 4u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      // The turned picture is 3 wide, the old height. Source pixel (0, 0) lands at x = 3 - 1 - 0 =
      // 2, y = 0, so its bytes start at (0 * 3 + 2) * 3 = 6.
      size_t src = (size_t(y) * 4 + x) * 3, dst = (size_t(x) * 3 + (3 - 1 - y)) * 3;
      EXPECT_EQ(out.pixels[dst], im.pixels[src]);
      EXPECT_EQ(out.pixels[dst + 2], im.pixels[src + 2]);
    }
}

TEST(CollectSamples, LittleEndianPairs) {
  // The first byte of a pair is the low one: 01 02 gives 0x0201. The odd fifth byte is dropped,
  // and two samples are accepted although they do not fill a pixel of three or four.
  Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(collect_rgb16_samples(b), (std::vector<uint16_t>{0x0201, 0x0403}));
  EXPECT_EQ(collect_rgba16_samples(b), (std::vector<uint16_t>{0x0201, 0x0403}));
  EXPECT_TRUE(collect_rgb16_samples({}).empty());
}

}  // namespace
}  // namespace zs
