// The box, chunk and JPEG header-segment readers over small hand-built structures,
// in memory and through a file window that reads a few bytes at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zs/core/container/bmff_boxes.hpp"
#include "zs/core/container/chunks.hpp"
#include "zs/core/container/jpeg_segments.hpp"

namespace zs {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 32 bits, highest byte first, the order of boxes and PNG. Taking 64 bits lets a
// sum with size() pass without a cast.
void put32(Bytes& b, uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put_le32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The size counts the header of 8 bytes too, so an empty payload gives 8. type + 4 leaves out the
// string's ending zero.
Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  put32(b, 8 + payload.size());
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A size field of 1 means that the real size follows the type as 64 bits. It is written as two
// halves, the high one zero, and counts all 16 header bytes.
Bytes large_box(const char* type, const Bytes& payload) {
  Bytes b;
  put32(b, 1);
  b.insert(b.end(), type, type + 4);
  put32(b, 0);
  put32(b, 16 + payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A box whose size field says `size`, whatever follows.
Bytes box_sized(const char* type, uint32_t size, const Bytes& payload) {
  Bytes b;
  put32(b, size);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The bytes read through a window of 5, as a file of them would be.
struct Reads {
  const Bytes* bytes;
  bool operator()(uint64_t off, std::span<uint8_t> into) const {
    if (!container::in_bounds(off, into.size(), bytes->size())) return false;
    std::memcpy(into.data(), bytes->data() + off, into.size());
    return true;
  }
};
// The source keeps a pointer to b, so b must outlive it and must not be a temporary. The window of
// 5 bytes is shorter than a box header of 8, so a header never fits in one window.
container::FileWindowSource<Reads> window(const Bytes& b) { return {Reads{&b}, 0, b.size(), 5}; }

// Writes one > per level of depth and a ~ after a clipped box, so a trak cut short inside moov
// reads as >trak~.
std::string types(const bmff::BoxIndex& idx) {
  std::string s;
  for (const bmff::Box& b : idx.boxes) {
    if (!s.empty()) s += ' ';
    s += std::string(b.depth, '>') + std::string(b.type, 4) + (b.clipped ? "~" : "");
  }
  return s;
}

TEST(BoxReader, IndexesTheContainersItLooksInto) {
  const Bytes uuid_id(std::begin(bmff::kCr3MetadataUuid), std::end(bmff::kCr3MetadataUuid));
  const Bytes other_id(16, 0x11);
  Bytes small_large = large_box("moov", {});
  // Byte 15 is the lowest byte of the 64-bit size: 16 becomes 8, less than the 16 header bytes
  // themselves.
  small_large[15] = 8;
  struct Case {
    const char* name;
    Bytes file;
    // refuse is the listing expected by default, read from memory, and clip the one under
    // Overrun::clip, read through the window. They differ in one row: trak claims 40 bytes where
    // moov has 12 left, so it is dropped in the first and ends with moov in the second. free is
    // found both times.
    std::string refuse, clip;
  } cases[] = {
      {"meta is a full box, iinf counts its entries by version",
       cat({box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0}),
            box("meta", cat({Bytes(4, 0), box("iinf", cat({Bytes{0, 0, 0, 0, 0, 1}, box("infe", Bytes(8, 0))})),
                             box("iprp", box("ipco", box("colr", Bytes(6, 0))))}))}),
       "ftyp meta >iinf >>infe >iprp >>ipco >>>colr", "ftyp meta >iinf >>infe >iprp >>ipco >>>colr"},
      {"64-bit sizes and a last box to the end",
       cat({large_box("moov", box("trak", {})), box_sized("mdat", 0, Bytes(20, 7))}), "moov >trak mdat",
       "moov >trak mdat"},
      {"CR3's metadata uuid is opened, another uuid is not",
       box("moov", cat({box("uuid", cat({uuid_id, box("CMT1", Bytes(4, 1))})), box("uuid", cat({other_id, box("CMT2", {})}))})),
       "moov >uuid >>CMT1 >uuid", "moov >uuid >>CMT1 >uuid"},
      {"a box past its container: refused, or ended with it",
       cat({box("moov", box_sized("trak", 40, Bytes(4, 0))), box("free", {})}), "moov free", "moov >trak~ free"},
      {"a size below the header ends the list", cat({box("moov", {}), box_sized("free", 3, Bytes(8, 0))}), "moov",
       "moov"},
      {"a 64-bit size below its header", small_large, "", ""},
  };
  for (const Case& c : cases) {
    container::SpanSource mem{c.file};
    EXPECT_EQ(types(bmff::index_boxes(mem, c.file.size())), c.refuse) << c.name;
    auto win = window(c.file);
    EXPECT_EQ(types(bmff::index_boxes(win, c.file.size(), bmff::Overrun::clip)), c.clip) << c.name;
  }
}

TEST(BoxReader, DepthIsBoundedAndChildrenLieInsideTheirParents) {
  Bytes inner = box("stbl", {});
  // Twelve trak around one stbl make 13 levels of one box each, so the number of boxes found is
  // the depth reached. What lies deeper is left out, and complete turns false.
  for (int i = 0; i < 12; ++i) inner = box("trak", inner);
  container::SpanSource src{inner};
  const bmff::BoxIndex idx = bmff::index_boxes(src, inner.size());
  ASSERT_EQ(idx.boxes.size(), bmff::kMaxDepth);
  EXPECT_FALSE(idx.complete);
  for (const bmff::Box& b : idx.boxes) {
    if (b.parent < 0) continue;
    const bmff::Box& p = idx.boxes[size_t(b.parent)];
    EXPECT_TRUE(p.payload <= b.start && b.end <= p.end);
  }
  static constexpr const char* kTrak[] = {"trak"};
  EXPECT_TRUE(idx.enclosed_by(idx.boxes.back(), kTrak));
}

TEST(ChunkReader, PngAndRiffChunksWithTheirLengthsChecked) {
  Bytes png(std::begin(chunks::kPngSignature), std::end(chunks::kPngSignature));
  auto png_chunk = [&](const char* type, const Bytes& data, uint32_t declared) {
    put32(png, declared);
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The CRC stays zero and the chunks are still listed, so the walk does not check it.
    put32(png, 0);  // CRC
  };
  png_chunk("IHDR", Bytes(13, 0), 13);
  png_chunk("eXIf", Bytes(5, 1), 5);
  png_chunk("IDAT", Bytes(3, 2), 300);  // runs past the file
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  auto riff_chunk = [&](const char* type, const Bytes& data, uint32_t declared) {
    riff.insert(riff.end(), type, type + 4);
    put_le32(riff, declared);
    riff.insert(riff.end(), data.begin(), data.end());
    // An odd chunk gets a pad byte that its length leaves out: VP8X data runs from 20 to 23, the
    // pad moves the next header to 24, and EXIF data starts at 32.
    if (data.size() & 1) riff.push_back(0);
  };
  riff_chunk("VP8X", Bytes(3, 0), 3);  // odd: padded
  riff_chunk("EXIF", Bytes(6, 1), 6);
  riff_chunk("ICCP", Bytes(2, 0), 99);

  auto walk = [](auto& src, bool is_png) {
    std::string s;
    auto take = [&](const chunks::Chunk& c) {
      s += std::string(c.type, 4) + ":" + std::to_string(c.data) + "+" + std::to_string(c.length) + " ";
      return true;
    };
    if (is_png) chunks::for_each_png_chunk(src, take);
    else chunks::for_each_riff_chunk(src, take);
    return s;
  };
  for (bool in_memory : {true, false}) {
    container::SpanSource pm{png}, rm{riff};
    auto pw = window(png), rw = window(riff);
    EXPECT_TRUE(in_memory ? chunks::is_png(pm) : chunks::is_png(pw));
    EXPECT_TRUE(in_memory ? chunks::is_riff(rm, "WEBP") : chunks::is_riff(rw, "WEBP"));
    // The signature takes 8 bytes and a chunk header 8, so IHDR data starts at 16. 13 data bytes
    // and 4 of CRC end at 33, and eXIf data starts at 41. IDAT claims 300 bytes that the file does
    // not have and is not listed.
    EXPECT_EQ(in_memory ? walk(pm, true) : walk(pw, true), "IHDR:16+13 eXIf:41+5 ");
    EXPECT_EQ(in_memory ? walk(rm, false) : walk(rw, false), "VP8X:20+3 EXIF:32+6 ");
  }
  container::SpanSource not_png{riff};
  EXPECT_FALSE(chunks::is_png(not_png));
}

Bytes segment(uint8_t marker, const Bytes& payload) {
  // The length counts its own two bytes but not the marker, so an empty payload gives 2.
  Bytes b = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A frame header stores the height before the width, after the 8 bits of sample precision.
Bytes sof(uint16_t w, uint16_t h) { return segment(jpeg::kSOF0, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3}); }

TEST(HeaderSegments, WalkEndsAtTheScanAndFindsTheFirstSizedFrame) {
  const Bytes soi = {0xFF, jpeg::kSOI}, sos = segment(jpeg::kSOS, Bytes(4, 0)), junk = {1, 2, 3};
  struct Case {
    const char* name;
    Bytes file;
    bool resync;
    // The first row shows what counts: 0xFF 0xD0 has no length and is passed over without a
    // report, the 0 by 0 frame is listed but gives no size, and the frame of 50 comes after the
    // scan, where the walk has already ended. That leaves a width of 40.
    std::string markers;  // the segments seen
    jpeg::HeaderEnd::Kind end;
    uint32_t width;       // of read_frame_size, 0 for none
  } cases[] = {
      {"APP0, a zero-sized frame, the sized one, the scan",
       cat({soi, segment(jpeg::kAPP0, Bytes(3, 0)), sof(0, 0), Bytes{0xFF, 0xD0}, sof(40, 30), sos, sof(50, 50)}), false,
       "e0 c0 c0 ", jpeg::HeaderEnd::Kind::scan, 40},
      {"bytes between segments end the walk", cat({soi, segment(jpeg::kAPP1, {}), junk, sof(40, 30), sos}), false,
       "e1 ", jpeg::HeaderEnd::Kind::other, 0},
      {"unless it resyncs", cat({soi, segment(jpeg::kAPP1, {}), junk, sof(40, 30), sos}), true, "e1 c0 ",
       jpeg::HeaderEnd::Kind::scan, 40},
      {"a second SOI ends it", cat({soi, soi, sof(40, 30)}), false, "", jpeg::HeaderEnd::Kind::other, 0},
      {"EOI before any frame", cat({soi, Bytes{0xFF, jpeg::kEOI}}), false, "", jpeg::HeaderEnd::Kind::end_of_image, 0},
  };
  for (const Case& c : cases) {
    container::SpanSource src{c.file};
    std::string seen;
    char hex[4];
    const jpeg::HeaderEnd end = jpeg::for_each_header_segment(
        src,
        [&](const jpeg::Segment& s) {
          std::snprintf(hex, sizeof hex, "%02x", s.marker);
          seen += std::string(hex) + " ";
          return true;
        },
        jpeg::HeaderWalk{.resync = c.resync});
    EXPECT_EQ(seen, c.markers) << c.name;
    EXPECT_EQ(end.kind, c.end) << c.name;
    EXPECT_FALSE(end.truncated) << c.name;
    auto win = window(c.file);
    auto f = jpeg::read_frame_size(win, jpeg::HeaderWalk{.resync = c.resync});
    EXPECT_EQ(f ? f->width : 0, c.width) << c.name;
    if (f) {
      EXPECT_EQ(f->components, 3) << c.name;
    }
  }
  // A segment cut by the end of the data.
  Bytes cut = cat({soi, segment(jpeg::kAPP2, Bytes(20, 0))});
  // Five bytes are gone, so the segment's length of 22 points past the end of the data.
  cut.resize(cut.size() - 5);
  container::SpanSource src{cut};
  EXPECT_TRUE(jpeg::for_each_header_segment(src, [](const jpeg::Segment&) { return true; }).truncated);
}

}  // namespace
}  // namespace zs
