// extract_embedded_preview, tiff_preview_candidates and read_tiff_orientation over
// synthetic camera files.
#include <gtest/gtest.h>

#include <unistd.h>

#include "preview_test_util.hpp"
#include "zs/win32/seams.hpp"

namespace zs::test {
namespace {

struct Made {
  fs::path path;
  fx::Manifest manifest;
};

Made make(const TempDir& dir, fx::RawRecipe r, const std::string& name = "f") {
  fs::path p = dir / (name + "." + r.layout);
  fx::Manifest m = fx::write_raw(r, p);
  return {p, m};
}

fx::RawRecipe recipe(std::string layout, std::vector<fx::PreviewParams> previews = {}) {
  fx::RawRecipe r;
  r.layout = std::move(layout);
  r.previews = std::move(previews);
  return r;
}

EmbeddedPreview must_find(const fs::path& p, PreviewMode m) {
  auto r = extract_embedded_preview(p, m);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  if (!r || !*r) {
    ADD_FAILURE() << "no preview in " << p;
    return {};
  }
  return **r;
}

void expect_stream(const EmbeddedPreview& e, const Made& f, uint32_t w, uint32_t h) {
  const fx::StreamInfo* s = f.manifest.find(w, h);
  ASSERT_NE(s, nullptr) << w << "x" << h;
  EXPECT_EQ(e.width, w);
  EXPECT_EQ(e.height, h);
  EXPECT_EQ(e.jpeg.size(), s->length);
  EXPECT_EQ(fx::sha256_hex(e.jpeg), s->sha256);
}

uint32_t first_ifd_offset(const fs::path& p) {
  auto b = read_file(p);
  return b[0] == 'I' ? (b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24)
                     : (uint32_t(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7]);
}

ContainerScan candidates_of(const fs::path& p) {
  auto f = open_read_shared(p);
  EXPECT_TRUE(f);
  auto bytes = read_file(p);
  bytes.resize(std::min<size_t>(bytes.size(), 96));
  return tiff_preview_candidates(*f, fs::file_size(p), bytes);
}

bool has_candidate(const ContainerScan& c, const fx::StreamInfo& s) {
  for (const auto& x : c.candidates)
    if (x.offset == s.offset && x.length == s.length) return true;
  return false;
}

TEST(ExtractEmbeddedPreview, SubIfdArrayWithContainerOrientation) {
  TempDir dir;
  fx::RawRecipe r = recipe("nef", {P(160, 120), P(1616, 1080), P(6000, 4000)});
  r.container_orientation = 6;
  Made f = make(dir, r);
  EmbeddedPreview t = must_find(f.path, PreviewMode::thumbnail);
  expect_stream(t, f, 1616, 1080);
  EXPECT_EQ(t.orientation, 6u);
  EmbeddedPreview full = must_find(f.path, PreviewMode::full);
  expect_stream(full, f, 6000, 4000);
  EXPECT_EQ(full.orientation, 6u);
}

TEST(ExtractEmbeddedPreview, EveryLayoutBothModesAndByteOrders) {
  struct Row {
    std::string layout;
    std::pair<uint32_t, uint32_t> thumb, full;
  };
  const std::vector<Row> rows = {
      {"dng", {6000, 4000}, {6000, 4000}},
      {"nef", {6000, 4000}, {6000, 4000}},
      {"cr2", {6000, 4000}, {6000, 4000}},  // IFD1 160x120 is passed for the larger IFD0 stream
      {"arw", {1616, 1080}, {1616, 1080}},
      {"orf", {1600, 1200}, {1600, 1200}},  // private magic: found by the scan
      {"rw2", {1920, 1440}, {1920, 1440}},
      {"raf", {1920, 1280}, {1920, 1280}},  // the stream named at bytes 84 and 88
      {"cr3", {1620, 1080}, {6000, 4000}},  // THMB passed over; PRVW from the scan
  };
  TempDir dir;
  for (const auto& row : rows) {
    for (bool be : {false, true}) {
      if ((row.layout == "raf" || row.layout == "cr3") && be) continue;
      SCOPED_TRACE(row.layout + (be ? " MM" : " II"));
      fx::RawRecipe r = recipe(row.layout);
      r.big_endian = be;
      Made f = make(dir, r);
      expect_stream(must_find(f.path, PreviewMode::thumbnail), f, row.thumb.first, row.thumb.second);
      expect_stream(must_find(f.path, PreviewMode::full), f, row.full.first, row.full.second);
    }
  }
}

TEST(ExtractEmbeddedPreview, QuickPathReadsTheHeadOnce) {
  TempDir dir;
  fx::RawRecipe r = recipe("nef", {P(640, 427)});
  r.raw_bytes = 4 << 20;
  r.filler = "sparse";
  Made f = make(dir, r);
  ReadTrace trace;
  EmbeddedPreview e = must_find(f.path, PreviewMode::thumbnail);
  expect_stream(e, f, 640, 427);
  // The head, read once from the start and only as far as the preview ends (the
  // directories of its first 16 KiB point there), gives the header, the preview
  // and IFD0's orientation.
  const fx::StreamInfo* s = f.manifest.find(640, 427);
  ASSERT_NE(s, nullptr);
  const uint64_t end = trace.head_end();
  EXPECT_EQ(trace.reads.front(), (Read{0, 16384}));
  EXPECT_EQ(end, std::max<uint64_t>(16384, s->offset + s->length));
  EXPECT_LT(first_ifd_offset(f.path), end);
  EXPECT_FALSE(trace.any_length(65538));
}

// A preview that is not the answer (too large for a thumbnail) leaves the search
// reading on to the end of its 320 KiB window: when less would be left past the
// preview's end than the read to reach it, the second read takes the whole rest.
// ORF's own header marks size the reads by its directories like TIFF's (without
// them the reads would double: 16, 64, 128 KiB ...).
TEST(ExtractEmbeddedPreview, QuickPathSizesTheSecondReadByThePreview) {
  constexpr uint64_t kWindow = 327680, kFirst = 16384;
  TempDir dir;
  for (const std::string layout : {"nef", "dng", "orf"}) {
    SCOPED_TRACE(layout);
    fx::RawRecipe r = recipe(layout, {P(1600, 1067)});
    r.raw_bytes = 1 << 20;
    r.filler = "random";
    Made f = make(dir, r, layout);
    const fx::StreamInfo* s = f.manifest.find(1600, 1067);
    ASSERT_NE(s, nullptr);
    const uint64_t end = s->offset + s->length;
    ASSERT_LT(end, kWindow);
    ReadTrace trace;
    auto found = extract(f.path, PreviewMode::thumbnail);
    ASSERT_TRUE(found && *found);
    expect_stream(**found, f, 1600, 1067);
    ASSERT_GE(trace.reads.size(), 2u);
    EXPECT_EQ(trace.reads[0], (Read{0, kFirst}));
    const uint64_t second_end = kWindow - end < end - kFirst ? kWindow : end;
    EXPECT_EQ(trace.reads[1], (Read{kFirst, second_end - kFirst}));
    if (layout != "orf") EXPECT_EQ(second_end, kWindow);  // their previews end past the window's middle
  }
}

// Reads beyond the head with a budget: every byte comes from the file once while
// the ranges fit the budget; past it (or with none) ranges are read again.
TEST(FileReadAt, HeldReadsServeEachByteOnce) {
  TempDir dir;
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
  const fs::path p = dir / "bytes";
  write_file(p, bytes);
  struct Row {
    uint64_t budget;
    std::vector<Read> asks;
    std::vector<Read> file_reads;
  };
  const std::vector<Row> rows = {
      // Head [0, 100); each gap read once, the held parts and the head from memory.
      {1000,
       {{50, 100}, {120, 60}, {90, 100}, {400, 10}, {395, 20}, {395, 20}, {0, 50}},
       {{100, 50}, {150, 30}, {180, 10}, {400, 10}, {395, 5}, {410, 5}}},
      // A range over the budget is not kept; one that fits still is.
      {20, {{200, 30}, {200, 30}, {300, 10}, {300, 10}}, {{200, 30}, {200, 30}, {300, 10}}},
      // No budget: every read beyond the head goes to the file.
      {0, {{150, 10}, {150, 10}}, {{150, 10}, {150, 10}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.budget);
    auto photo = open_photo_source(p);
    ASSERT_TRUE(photo);
    ASSERT_TRUE(read_photo_head(*photo, 100));
    photo->held.budget = row.budget;
    ReadTrace trace;
    for (const Read& a : row.asks) {
      std::vector<uint8_t> got(a.length);
      ASSERT_TRUE(photo_reader(*photo)(a.offset, got)) << a.offset;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + long(a.offset))) << a.offset;
    }
    EXPECT_EQ(trace.reads, row.file_reads);
    EXPECT_LE(photo->held.bytes, row.budget);
  }
}

TEST(ExtractEmbeddedPreview, CandidateSearchStopsAtOnceOnlyInsideTheThumbRange) {
  TempDir dir;
  for (auto [w, h, stops] : std::vector<std::tuple<uint32_t, uint32_t, bool>>{
           {320, 240, true}, {640, 480, true}, {480, 640, true}, {641, 481, false}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    fx::RawRecipe r = recipe("nef", {P(w, h), P(1616, 1080)});
    r.previews_after_raw = true;  // out of the quick search's reach
    r.raw_bytes = 400 << 10;
    r.filler = "sparse";
    Made f = make(dir, r);
    ReadTrace trace;
    EmbeddedPreview e = must_find(f.path, PreviewMode::thumbnail);
    expect_stream(e, f, w, h);
    const fx::StreamInfo* big = f.manifest.find(1616, 1080);
    EXPECT_EQ(trace.count_at(big->offset) > 0, !stops);
    EXPECT_FALSE(trace.any_length(65538));
  }
}

TEST(ExtractEmbeddedPreview, FlatStreamPassedByQuickSearchTakenByCandidates) {
  TempDir dir;
  Made f = make(dir, recipe("nef", {P(640, 100)}));
  auto head = read_file(f.path);
  EXPECT_FALSE(find_embedded_jpeg(head));
  ReadTrace trace;
  EmbeddedPreview e = must_find(f.path, PreviewMode::thumbnail);
  expect_stream(e, f, 640, 100);
  // The candidate lies inside the head already read (the quick search read all
  // of its 320 KiB, or the file): no further read, no scan.
  ASSERT_LT(f.manifest.streams[0].offset + f.manifest.streams[0].length, 327680u);
  EXPECT_EQ(trace.head_end(), std::min<uint64_t>(327680, fs::file_size(f.path)));
  EXPECT_FALSE(trace.any_length(65538));
}

// The quick search over any prefix that it answers for gives the answer of the
// whole 320 KiB; a prefix that ends inside a stream asks for more.
TEST(FindEmbeddedJpeg, PrefixAnswersAsTheWhole) {
  TempDir dir;
  const std::vector<std::vector<fx::PreviewParams>> sets = {
      {P(640, 427)}, {P(160, 120), P(640, 480)}, {P(640, 100), P(480, 320)}, {P(1620, 1080), P(640, 427)}, {P(160, 120)}};
  for (const std::string filler : {"zeros", "random"}) {
    for (size_t k = 0; k < sets.size(); ++k) {
      SCOPED_TRACE(filler + " set " + std::to_string(k));
      fx::RawRecipe r = recipe("nef", sets[k]);
      r.filler = filler;
      r.raw_bytes = 200 << 10;
      Made f = make(dir, r, "p" + std::to_string(k) + filler);
      auto bytes = read_file(f.path);
      bytes.resize(std::min<size_t>(bytes.size(), 327680));
      const auto whole = find_embedded_jpeg(bytes);
      std::vector<size_t> cuts;
      for (size_t n = 0; n < bytes.size(); n += 1021) cuts.push_back(n);
      for (const auto& st : f.manifest.streams)
        for (uint64_t at : {st.offset, st.offset + 3, st.offset + st.length - 1, st.offset + st.length})
          if (at < bytes.size()) cuts.push_back(at);
      size_t answered = 0;
      for (size_t n : cuts) {
        bool more = false;
        const auto part = find_embedded_jpeg(std::span<const uint8_t>(bytes).first(n), false, more);
        if (more) {
          EXPECT_FALSE(part.has_value()) << n;
          continue;
        }
        ++answered;
        ASSERT_EQ(part.has_value(), whole.has_value()) << n;
        if (whole) EXPECT_EQ(part->jpeg, whole->jpeg) << n;
      }
      if (whole) {
        EXPECT_GT(answered, 0u);
      }
      bool more = true;
      const auto all = find_embedded_jpeg(bytes, true, more);
      EXPECT_FALSE(more);
      EXPECT_EQ(all.has_value(), whole.has_value());
      // Carried on over growing prefixes, as the quick path reads the head.
      for (size_t step : {size_t{1021}, size_t{65536}}) {
        QuickSearchState state;
        std::optional<EmbeddedPreview> got;
        more = true;
        for (size_t n = step; more; n += step) {
          const size_t cut = std::min(n, bytes.size());
          got = find_embedded_jpeg(std::span<const uint8_t>(bytes).first(cut), cut == bytes.size(), more, state);
        }
        ASSERT_EQ(got.has_value(), whole.has_value()) << step;
        if (whole) {
          EXPECT_EQ(got->jpeg, whole->jpeg) << step;
        }
      }
    }
  }
}

TEST(ExtractEmbeddedPreview, QuickPathOrientationSettlement) {
  struct Row {
    uint32_t w, h;
    std::vector<uint32_t> own;
    uint32_t container, expected;
  };
  const std::vector<Row> rows = {
      {640, 427, {1}, 6, 6},  // wider than high: the container's 5..8 wins over 1
      {427, 640, {1}, 6, 1},  // higher than wide: 1 stays
      {640, 427, {3}, 6, 3},  // 2 or more stays
      {640, 427, {}, 6, 6},   // none: the container's
      {640, 427, {1}, 3, 1},  // the container's 3 does not replace 1
      {640, 427, {}, 0, 0},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h << " container " << row.container);
    fx::RawRecipe r = recipe("nef", {P(row.w, row.h, row.own)});
    r.container_orientation = row.container;
    Made f = make(dir, r);
    EXPECT_EQ(must_find(f.path, PreviewMode::thumbnail).orientation, row.expected);
  }
}

TEST(ExtractEmbeddedPreview, FullModeScansPastASmallBestPreview) {
  TempDir dir;
  for (auto [w, scans] : std::vector<std::pair<uint32_t, bool>>{{1599, true}, {1600, false}}) {
    SCOPED_TRACE(w);
    fx::RawRecipe r = recipe("nef", {P(w, 1066)});
    r.unreferenced_offset = 100ull << 20;  // sparse hole before it
    r.filler = "sparse";
    Made f = make(dir, r);
    ReadTrace trace;
    EmbeddedPreview e = must_find(f.path, PreviewMode::full);
    if (scans) {
      expect_stream(e, f, 2000, 1333);
      EXPECT_TRUE(trace.has(0, 65538));
    } else {
      expect_stream(e, f, 1600, 1066);
      EXPECT_FALSE(trace.any_length(65538));
    }
  }
}

TEST(ExtractEmbeddedPreview, ScanMinimumSizeAndWindowBoundaries) {
  TempDir dir;
  struct Row {
    uint32_t w, h;
    bool found;
  };
  for (const Row& row : {Row{255, 300, false}, Row{256, 128, true}, Row{300, 127, false}}) {
    SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h);
    Made f = make(dir, recipe("orf", {P(row.w, row.h)}));
    for (PreviewMode m : {PreviewMode::thumbnail, PreviewMode::full}) {
      auto r = extract_embedded_preview(f.path, m);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->has_value(), row.found);
    }
  }
  // FF D8 FF placed across the first and second scan windows' boundaries.
  for (uint64_t at : {65534ull, 65535ull, 65536ull, 65537ull, 131071ull, 131072ull, 131073ull}) {
    SCOPED_TRACE(at);
    fx::RawRecipe r = recipe("orf", {P(160, 120)});
    r.raw_bytes = 1024;
    r.unreferenced_offset = at;
    r.unreferenced = P(300, 200);
    Made f = make(dir, r);
    expect_stream(must_find(f.path, PreviewMode::full), f, 300, 200);
  }
}

// A long scan reads window by window, each byte once: memory stays within a window
// whatever the file's size, and the stream it finds past the raw data is its own.
TEST(ExtractEmbeddedPreview, LongScanReadsEachByteOnceWindowByWindow) {
  TempDir dir;
  fx::RawRecipe r = recipe("orf", {P(160, 120)});
  r.raw_bytes = 6 << 20;
  r.unreferenced_offset = 7 << 20;
  r.unreferenced = P(300, 200);
  Made f = make(dir, r);
  ReadTrace trace;
  expect_stream(must_find(f.path, PreviewMode::full), f, 300, 200);
  ASSERT_GT(trace.reads.size(), 2u);
  uint64_t total = 0, longest = 0;
  for (size_t i = 1; i < trace.reads.size(); ++i) {  // reads[0] is the sequential header read
    total += trace.reads[i].length;
    longest = std::max(longest, trace.reads[i].length);
    for (size_t j = 1; j < i; ++j) {
      const Read& a = trace.reads[i];
      const Read& b = trace.reads[j];
      EXPECT_FALSE(a.offset < b.offset + b.length && b.offset < a.offset + a.length)
          << a.offset << "+" << a.length << " and " << b.offset << "+" << b.length;
    }
  }
  EXPECT_LE(longest, 256u << 10);
  EXPECT_LE(total, fs::file_size(f.path));
}

TEST(ExtractEmbeddedPreview, ScanInThumbModeKeepsTheBetterStream) {
  TempDir dir;
  // No candidates (private magic): the scan meets 1600x1200 first, then 640x480.
  fx::RawRecipe r = recipe("orf", {P(1600, 1200), P(640, 480)});
  Made f = make(dir, r);
  // The quick search takes 640x480 when it lies in the first 320 KiB; push it out.
  fx::RawRecipe far = r;
  far.previews = {P(1600, 1200)};
  far.unreferenced_offset = 1 << 20;
  far.unreferenced = P(640, 480);
  Made g = make(dir, far, "g");
  expect_stream(must_find(g.path, PreviewMode::thumbnail), g, 640, 480);
  expect_stream(must_find(g.path, PreviewMode::full), g, 1600, 1200);
}

TEST(TiffPreviewCandidates, DirectoryWalkLimits) {
  TempDir dir;
  const fx::RawRecipe base = recipe("nef", {P(1616, 1080)});
  {
    SCOPED_TRACE("plain");
    Made f = make(dir, base);
    EXPECT_TRUE(has_candidate(candidates_of(f.path), f.manifest.streams[0]));
  }
  for (const char* link : {"self", "back"}) {
    for (const char* layout : {"nef", "cr2"}) {
      SCOPED_TRACE(std::string(link) + " " + layout);
      fx::RawRecipe r = base;
      r.layout = layout;
      if (r.layout == "cr2") r.previews = {P(1616, 1080), P(160, 120)};
      r.next_link = link;
      Made f = make(dir, r);
      ReadTrace trace;
      ContainerScan c = candidates_of(f.path);
      EXPECT_TRUE(has_candidate(c, f.manifest.streams[0]));
      EXPECT_EQ(trace.count_at(first_ifd_offset(f.path)), 1u);
    }
  }
  {
    SCOPED_TRACE("4097 entries");
    fx::RawRecipe r = base;
    r.huge_directory = true;
    Made f = make(dir, r);
    EXPECT_FALSE(has_candidate(candidates_of(f.path), f.manifest.streams[0]));
  }
  // IFD0, the chain, the Exif directory and the raw directory come before the preview's.
  for (auto [chain, found] : std::vector<std::pair<uint32_t, bool>>{{60, true}, {61, false}}) {
    SCOPED_TRACE(chain);
    fx::RawRecipe r = base;
    r.ifd_chain = chain;
    Made f = make(dir, r);
    EXPECT_EQ(has_candidate(candidates_of(f.path), f.manifest.streams[0]), found);
  }
  for (auto [n, found] : std::vector<std::pair<uint32_t, bool>>{{64, true}, {65, false}}) {
    SCOPED_TRACE(n);
    fx::RawRecipe r = base;
    r.subifd_array = n;
    Made f = make(dir, r);
    EXPECT_EQ(has_candidate(candidates_of(f.path), f.manifest.streams[0]), found);
  }
}

TEST(TiffPreviewCandidates, ContainerOrientationTypesAndFirstValueWins) {
  TempDir dir;
  fx::RawRecipe r = recipe("nef", {P(1616, 1080)});
  r.container_orientation = 6;
  r.container_orientation_type = fx::kLong;
  Made f = make(dir, r);
  EXPECT_EQ(candidates_of(f.path).orientation, 6u);
  EXPECT_EQ(read_tiff_orientation(f.path), std::nullopt);  // the first-directory read takes SHORT only
  EXPECT_EQ(must_find(f.path, PreviewMode::full).orientation, 6u);
  r.container_orientation_type = fx::kShort;
  Made g = make(dir, r, "g");
  EXPECT_EQ(read_tiff_orientation(g.path), 6u);
  // A preview's own orientation LONG does not count; the container's is used.
  fx::RawRecipe own = recipe("nef", {P(1616, 1080, {3})});
  own.container_orientation = 8;
  Made h = make(dir, own, "h");
  EXPECT_EQ(must_find(h.path, PreviewMode::full).orientation, 3u);
}

TEST(ExtractEmbeddedPreview, RafHeaderCandidateNeedsNinetyTwoBytes) {
  TempDir dir;
  fx::Bytes h(92, 0);
  std::memcpy(h.data(), "FUJIFILMCCD-RAW ", 16);
  h[91] = 92;  // candidate (0, 92): the whole file
  write_file(dir / "a.raf", h);
  {
    ReadTrace trace;
    auto r = extract_embedded_preview(dir / "a.raf", PreviewMode::full);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(trace.has(0, 92));
    EXPECT_TRUE(trace.has(0, 92) && trace.count_at(0) >= 3);  // header, candidate, scan window
  }
  h.resize(91);
  write_file(dir / "b.raf", h);
  ReadTrace trace;
  auto r = extract_embedded_preview(dir / "b.raf", PreviewMode::full);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(trace.reads, (std::vector<Read>{{0, 91}, {0, 91}}));  // header and one scan window
}

TEST(ExtractEmbeddedPreview, FailuresAndNothingFound) {
  TempDir dir;
  write_file(dir / "empty.nef", {});
  write_file(dir / "two.nef", {0xFF, 0xD8});
  for (const char* name : {"empty.nef", "two.nef"}) {
    for (PreviewMode m : {PreviewMode::thumbnail, PreviewMode::full}) {
      auto r = extract_embedded_preview(dir / name, m);
      ASSERT_TRUE(r) << name;
      EXPECT_FALSE(*r);
    }
  }
  auto missing = extract_embedded_preview(dir / "missing.nef", PreviewMode::full);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));

  // A candidate range past the end drops only that candidate.
  fx::RawRecipe past = recipe("nef", {P(6000, 4000), P(1616, 1080)});
  past.range_past_end = true;
  Made f = make(dir, past);
  expect_stream(must_find(f.path, PreviewMode::full), f, 1616, 1080);
}

// Read buffers are reused across photos on a thread: a photo cut short after it was
// opened (a short read) never completes its preview from an earlier photo's bytes at
// the same offsets.
TEST(ExtractEmbeddedPreview, ShortReadAfterAnEarlierPhotoIsNoPreview) {
  TempDir dir;
  fx::RawRecipe r = recipe("nef", {P(1616, 1080)});
  r.previews_after_raw = true;
  r.raw_bytes = 400 << 10;
  Made a = make(dir, r, "a");
  r.seed = 2;
  Made b = make(dir, r, "b");
  const fx::StreamInfo* s = b.manifest.find(1616, 1080);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->offset, a.manifest.find(1616, 1080)->offset);
  for (PreviewMode m : {PreviewMode::full, PreviewMode::thumbnail}) {
    expect_stream(must_find(a.path, m), a, 1616, 1080);
    expect_stream(must_find(b.path, m), b, 1616, 1080);
  }
  for (PreviewMode m : {PreviewMode::full, PreviewMode::thumbnail}) {
    SCOPED_TRACE(m == PreviewMode::full ? "full" : "thumbnail");
    Made c = make(dir, r, "c");
    expect_stream(must_find(a.path, m), a, 1616, 1080);
    auto photo = open_photo_source(c.path);
    ASSERT_TRUE(photo);
    fs::resize_file(c.path, s->offset + s->length / 2);
    auto res = extract_embedded_preview(*photo, m);
    if (res && *res) EXPECT_NE((*res)->width, 1616u);
  }
}

#if ZS_TEST_SEAMS
TEST(ExtractEmbeddedPreview, ReadFailureInsideTheScanIsAnError) {
  TempDir dir;
  fx::RawRecipe r = recipe("orf", {P(160, 120)});
  r.raw_bytes = 100 << 10;
  r.unreferenced_offset = 300 << 10;
  r.unreferenced = P(300, 200);
  Made f = make(dir, r);
  // Count the positional reads up to the scan's last one (the scan reads on to the
  // end of the file); fail that one.
  uint64_t nth = 0;
  {
    ReadTrace trace;
    ASSERT_TRUE(extract_embedded_preview(f.path, PreviewMode::full));
    // reads[0] is the sequential header read
    if (trace.reads.size() > 1 && trace.reads.back().offset > 0) nth = trace.reads.size() - 1;
  }
  ASSERT_GT(nth, 0u);
  ::setenv("ZS_FAULTS", ("read_exact_at=EIO@" + std::to_string(nth)).c_str(), 1);
  seams::reload();
  auto res = extract_embedded_preview(f.path, PreviewMode::full);
  ::unsetenv("ZS_FAULTS");
  seams::reload();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().os_code, EIO);
  // A failed read of a candidate range is no error.
  fx::RawRecipe c = recipe("nef", {P(1616, 1080)});
  Made g = make(dir, c, "g");
  ::setenv("ZS_FAULTS", "read_exact_at=EIO@1", 1);  // the first positional read: the IFD0 count
  seams::reload();
  auto ok = extract_embedded_preview(g.path, PreviewMode::full);
  ::unsetenv("ZS_FAULTS");
  seams::reload();
  ASSERT_TRUE(ok);
  ASSERT_TRUE(*ok);  // the scan finds the stream instead
  EXPECT_EQ((*ok)->width, 1616u);
}
#endif

}  // namespace
}  // namespace zs::test
