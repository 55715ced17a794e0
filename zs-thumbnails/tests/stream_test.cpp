// Initialize and GetThumbnail over a counting stream: references, reading steps,
// sizes, orientation and the bitmap's form.
#include "thumbnails_support.hpp"

namespace zs::thumbnails::test {
namespace {

// A small landscape file with two previews. The sizes expected in these tests follow from the
// larger one: 640x424 reduced to 256 wide gives 169.6, so 170 rows.
fixtures::RawRecipe nef_recipe() {
  fixtures::RawRecipe r;
  r.layout = "nef";
  r.previews = {{160, 120, {}}, {640, 424, {}}};
  return r;
}

TEST(ThumbnailStream, ReferencesAndCallOrder) {
  CountingStream first(raw_file(nef_recipe())), second;
  IInitializeWithStream* init = provider();
  void* out = nullptr;
  ASSERT_EQ(init->lpVtbl->QueryInterface(init, &IID_IThumbnailProvider, &out), S_OK);
  auto* thumb = static_cast<IThumbnailProvider*>(out);

  // Both outputs start with values no call would return, so the checks can tell written from
  // untouched.
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(0x1234);
  WTS_ALPHATYPE alpha = 99;
  EXPECT_EQ(thumb->lpVtbl->GetThumbnail(thumb, 256, nullptr, &alpha), E_POINTER);
  // The null bitmap pointer is noticed before alpha is written.
  EXPECT_EQ(alpha, 99u);
  EXPECT_EQ(thumb->lpVtbl->GetThumbnail(thumb, 256, &bitmap, nullptr), E_POINTER);
  // No stream has been given yet. Unlike the null-pointer cases, this failure comes after both
  // outputs were reset, which the next two checks rely on.
  EXPECT_EQ(thumb->lpVtbl->GetThumbnail(thumb, 256, &bitmap, &alpha), E_UNEXPECTED);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(alpha, WTSAT_RGB);

  // A refused null stream does not use up the single Initialize: the next call still succeeds.
  EXPECT_EQ(init->lpVtbl->Initialize(init, nullptr, 0), E_POINTER);
  EXPECT_EQ(init->lpVtbl->Initialize(init, first.get(), 0), S_OK);
  // One reference is the test's own, the other the provider's.
  EXPECT_EQ(first.refs, 2u);
  // The second stream is refused without an AddRef, so its count stays at 1 and the first stream
  // remains in place.
  EXPECT_EQ(init->lpVtbl->Initialize(init, second.get(), 0), E_UNEXPECTED);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(first.refs, 2u);

  Thumbnail a, b;
  a.hr = thumb->lpVtbl->GetThumbnail(thumb, 256, &a.bitmap, &a.alpha);
  // The first call has already moved the stream's position. Matching pixels show that a repeated
  // call does not depend on where the last one stopped reading.
  b.hr = thumb->lpVtbl->GetThumbnail(thumb, 256, &b.bitmap, &b.alpha);
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_EQ(b.hr, S_OK);
  EXPECT_EQ(first.refs, 2u);  // each call gives back its own reference
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  EXPECT_EQ(std::memcmp(a.bitmap->bits, b.bitmap->bits, size_t(a.width()) * a.height() * 4), 0);

  thumb->lpVtbl->Release(thumb);
  // init still holds the provider, so the provider still holds the stream; only the release of its
  // last interface gives the stream back.
  EXPECT_EQ(first.refs, 2u);
  init->lpVtbl->Release(init);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(Plugin::instance().can_unload(), S_OK);
}

TEST(ThumbnailStream, FailingReadIsReturnedAndTheStreamGivenBack) {
  CountingStream s(raw_file(nef_recipe()));
  // The stream's own code must come through unchanged instead of turning into a general E_FAIL,
  // and render() has released the provider by the time the references are checked.
  s.fail_read = hr(0x80070005);
  Thumbnail t;
  render(s, 256, t);
  EXPECT_EQ(t.hr, hr(0x80070005));
  EXPECT_EQ(t.bitmap, nullptr);
  EXPECT_EQ(t.alpha, WTSAT_RGB);
  EXPECT_EQ(s.refs, 1u);
}

TEST(ThumbnailStream, ReadsInGrowingSteps) {
  {  // 200 KB without a JPEG: one step, at most its 320 KiB asked for
    // 200000 bytes fit in the first request of 320 * 1024 = 327680, so the end of the data is met
    // without a larger request.
    CountingStream s(std::vector<uint8_t>(200000, 0x5A));
    Thumbnail t;
    render(s, 256, t);
    EXPECT_EQ(t.hr, E_FAIL);
    EXPECT_LE(s.furthest_asked, 327680u);
    EXPECT_EQ(s.refs, 1u);
  }
  {  // 100 MB of zeros: 64 MiB delivered, no byte read twice
    // The size is virtual: zeros are produced on reading, so the test needs no 100 MB buffer.
    CountingStream s({}, 100000000);
    Thumbnail t;
    render(s, 256, t);
    EXPECT_EQ(t.hr, E_FAIL);
    // 64 * 1024 * 1024 = 67108864. Delivered bytes equal to the furthest position asked for mean
    // the steps joined up; any byte fetched twice would push delivered above it.
    EXPECT_EQ(s.delivered, 67108864u);
    EXPECT_EQ(s.furthest_asked, 67108864u);
  }
  {  // a 640-px preview in the first 320 KiB: one step, even when reads come short
    CountingStream s(raw_file(nef_recipe()));
    // Guards the fixture: a file larger than the first step would make the limit checked below
    // meaningless.
    ASSERT_LT(s.bytes.size(), 327680u);
    // Each read now returns at most 7000 bytes with S_FALSE although more follow, so the reader
    // must go on asking instead of taking a short read for the end.
    s.max_chunk = 7000;
    Thumbnail t;
    render(s, 256, t);
    EXPECT_EQ(t.hr, S_OK);
    EXPECT_LE(s.furthest_asked, 327680u);
    // The whole file arrived, each byte once, despite the short reads.
    EXPECT_EQ(s.delivered, s.bytes.size());
  }
}

TEST(ThumbnailStream, SizesAndBitmapForm) {
  struct Row {
    UINT cx;
    uint32_t width, height;
  };
  const std::vector<uint8_t> nef = raw_file(nef_recipe());
  // From the 640x424 preview: 320 halves it to 320x212, 1000 does not enlarge it, 0 still gives
  // one pixel, and 256 rounds 169.6 up to 170.
  for (const Row& r : {Row{320, 320, 212}, Row{1000, 640, 424}, Row{0, 1, 1}, Row{256, 256, 170}}) {
    SCOPED_TRACE(r.cx);
    CountingStream s(nef);
    Thumbnail t;
    render(s, r.cx, t);
    ASSERT_EQ(t.hr, S_OK);
    const BITMAPINFOHEADER& h = t.bitmap->header;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, int32_t(r.width));
    // A negative height marks a top-down bitmap, whose first row in memory is the top one; pixel()
    // depends on that order.
    EXPECT_EQ(h.biHeight, -int32_t(r.height));
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(t.alpha, WTSAT_RGB);
    // The fourth byte of each pixel must be opaque, even though the alpha type says RGB.
    for (uint32_t y = 0; y < t.height(); ++y)
      for (uint32_t x = 0; x < t.width(); ++x) ASSERT_EQ(t.pixel(x, y)[3], 0xFF) << x << "," << y;
  }
  // Only a large stream: the fallback takes it and reduces it.
  fixtures::JpegParams large;
  // 4000 * 256 / 6000 is 170.67, hence the expected 171 rows.
  large.width = 6000;
  large.height = 4000;
  CountingStream big(fixtures::make_jpeg(large));
  Thumbnail t;
  render(big, 256, t);
  ASSERT_EQ(t.hr, S_OK);
  EXPECT_EQ(t.width(), 256u);
  EXPECT_EQ(t.height(), 171u);
}

// Which test-pattern quadrant a pixel shows (B, G, R in memory).
char quadrant(const uint8_t* p) {
  // A channel counts as on above 128, so small colour shifts from JPEG coding and scaling do not
  // matter. Other mixtures give '?', which matches no expected corner.
  const bool r = p[2] > 128, g = p[1] > 128, b = p[0] > 128;
  if (r && g && !b) return 'Y';
  if (r && !g && !b) return 'R';
  if (g && !r && !b) return 'G';
  if (b && !r && !g) return 'B';
  return '?';
}

TEST(ThumbnailStream, TurnsUprightByTheRightOrientation) {
  // Source quadrants: R G over B Y. Expected: top-left, top-right, bottom-left, portrait.
  struct Row {
    uint32_t container;
    std::vector<uint32_t> preview;
    const char* corners;
    bool portrait;
  };
  // A preview orientation other than 1 wins over the container's: 6 with 3 gives "YBG". With none,
  // or with 1, the container's applies. For 6, a clockwise quarter turn, the source's bottom-left
  // B comes to the top left, R to the top right and Y to the bottom left.
  const Row rows[] = {
      {6, {}, "BRY", true},    {6, {1}, "BRY", true},   {6, {3}, "YBG", false}, {1, {1}, "RGB", false},
      {1, {2}, "GRY", false},  {1, {3}, "YBG", false},  {1, {4}, "BYR", false}, {1, {5}, "RBG", true},
      {1, {6}, "BRY", true},   {1, {7}, "YGB", true},   {1, {8}, "GYR", true},  {0, {}, "RGB", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("container " + std::to_string(r.container) + " preview " +
                 (r.preview.empty() ? std::string("none") : std::to_string(r.preview[0])));
    fixtures::RawRecipe recipe;
    recipe.layout = "nef";
    recipe.container_orientation = r.container;
    recipe.previews = {{640, 424, r.preview}};
    CountingStream s(raw_file(recipe));
    Thumbnail t;
    render(s, 256, t);
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.height() > t.width(), r.portrait);
    // These are the last valid indices. The samples sit two pixels in from the corners, away from
    // the picture's edge.
    const uint32_t w = t.width() - 1, h = t.height() - 1;
    const std::string got{quadrant(t.pixel(2, 2)), quadrant(t.pixel(w - 2, 2)), quadrant(t.pixel(2, h - 2))};
    EXPECT_EQ(got, r.corners);
  }
}

}  // namespace
}  // namespace zs::thumbnails::test
