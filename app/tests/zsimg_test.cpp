// zsimg: grammar, answers, sniffer, memory caches, writer, queue, decode tier and road.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <future>
#include <fstream>
#include <thread>

#include "zs/app/app_state.hpp"
#include "test_support.hpp"
#include "zsimg_internal.hpp"
#include "zs/win32/seams.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/render.hpp"
#include <nlohmann/json.hpp>

namespace zs {
namespace {

using namespace std::chrono_literals;

// An answer may carry no body at all; that reads as empty text.
std::string body_text(const HttpAnswer& a) { return a.body ? std::string(a.body->begin(), a.body->end()) : ""; }

// Collects answers and the name of the thread that finished each.
struct Capture {
  // Guards the answers, which arrive from worker threads as well as from the test's own thread.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<HttpAnswer, std::string>> answers;
  ImageResponder responder() {
    // The callback holds a pointer to this Capture, so the Capture must outlive the responders it
    // hands out.
    return ImageResponder([this](HttpAnswer a) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard g(lock);
      answers.emplace_back(std::move(a), name);
      // Notified while the lock is held, so a waiter cannot see the answer, return and destroy the
      // condition variable before this call has finished.
      cv.notify_all();
    });
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock g(lock);
    // Returns at once when n answers are already there, and false when the limit passes first.
    // More than n answers also satisfy it.
    return cv.wait_for(g, limit, [&] { return answers.size() >= n; });
  }
};

// Takes ints so that expressions such as h >> 8 and character literals can be listed without
// narrowing errors.
std::vector<uint8_t> u8(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Unlike test::TempDir, it exposes the path as a plain field and leaves creating files to
// write_file.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zsimg-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_file(const fs::path& p, std::string_view text) {
  // Creates missing parents, so a test can name "F/IMG_1.jpg" without making F first.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A minimal JPEG stream of the given size: frame header, one scan, EOI.
std::vector<uint8_t> tiny_jpeg(uint16_t w, uint16_t h) {
  // Height comes before width, both high byte first: 1600 is 0x0640 and is written as 06 40. The
  // stream has no quantisation or Huffman tables, so its size can be read from the header but its
  // pixels cannot be decoded.
  return u8({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 0x01, 0x01, 0x11,
             0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xFF, 0xD9});
}

// Stands in for the three renderers and counts their calls, so a test can tell a fresh decode from
// a cached answer. The functions it returns point back to it and may run only while it lives.
struct FakeRender {
  std::atomic<int> delay_ms{0};
  std::atomic<int> calls{0};
  // A plain string beside atomics: change it only while no renderer is running.
  std::string fail_name;
  ImageRenderers renderers() {
    auto make = [this](std::string tag) {
      return [this, tag](const fs::path& p) -> ImagingResult<DecodedImage> {
        // Counted before the delay and the failures, so calls also tells a test that a render has
        // begun.
        ++calls;
        if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        if (!fs::exists(p)) return std::unexpected(ImagingError::from_io(os_error(ENOENT)));
        // A thrown fault takes a different path from the error values returned around it: it
        // unwinds through the decode job instead of becoming an ordinary error answer.
        if (p.filename() == fail_name) throw std::runtime_error("fault");
        if (tag == "raw" && p.extension() == ".dng" && p.filename().string().starts_with("bad"))
          return std::unexpected(ImagingError::decode("raw failed"));
        DecodedImage d;
        d.bytes = tiny_jpeg(tag == "thumb" ? 64 : 1600, 48);
        std::string suffix = tag == "raw" ? "R" : "F";
        // Puts one letter before the two EOI bytes, so raw and fast output of the same file differ
        // while the stream still ends as a JPEG should.
        d.bytes.insert(d.bytes.end() - 2, suffix.begin(), suffix.end());
        d.content_type = "image/jpeg";
        d.width = tag == "thumb" ? 64 : 1600;
        d.height = 48;
        d.orientation = 1;
        return d;
      };
    };
    return ImageRenderers{make("thumb"), make("fast"), make("raw")};
  }
};

struct Road {
  // Declared first and so destroyed last, because the cache in state holds renderers that point to
  // it.
  FakeRender render;
  std::shared_ptr<FileIdRegistry> ids = new_file_id_registry();
  std::shared_ptr<ImageSchemeState> state = std::make_shared<ImageSchemeState>();
  explicit Road(size_t workers = 2, uint64_t budget = 64 << 20) {
    // The same budget is passed for thumbnails and for previews, 64 MiB each unless a test chooses
    // otherwise.
    state->image_cache = start_image_cache(ids, std::nullopt, budget, budget, render.renderers());
    state->cache_pool = start_image_cache_pool();
    state->image_queue = start_image_queue(workers);
  }
  ~Road() {
    // Work still under way may use the renderers and the cache, so it gets time to finish before
    // the queue and then the pool are dropped.
    wait_idle();
    state->image_queue.reset();
    state->cache_pool.reset();
  }
  void wait_idle() {
    for (int i = 0; i < 500; ++i) {
      // Idle has to be seen twice, 20 ms apart, since work may be between two stages at the first
      // look. The loop gives up quietly after 500 rounds, at least five seconds.
      if (image_serving_idle(*state)) {
        std::this_thread::sleep_for(20ms);
        if (image_serving_idle(*state)) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // Returns without waiting, so a test can have several requests under way at once; their answers
  // gather in c.
  void request(Capture& c, std::string uri, std::string label = "main",
               std::optional<std::string> origin = std::nullopt) {
    auto [path, query] = split_image_uri(uri);
    handle_image_request(state, label, ImageRequestInfo{path, query, origin}, c.responder());
  }
  // Sends one request as the main window and blocks until it is answered. With thread given, it
  // also reports the name of the thread that finished the answer.
  HttpAnswer get(std::string uri, std::optional<std::string> origin = std::nullopt, std::string* thread = nullptr) {
    Capture c;
    request(c, uri, "main", origin);
    EXPECT_TRUE(c.wait_for(1));
    if (thread) *thread = c.answers[0].second;
    return c.answers[0].first;
  }
};

// Refusals made from the URI alone. The id 18446744073709551616 is one above the largest 64-bit
// value, a lone "+" has no digits, and the mode and asset names are matched with their letter
// case.
TEST(ZsimgGrammar, RouteTable) {
  Road road;
  struct Case {
    std::string uri;
    uint16_t status;
    std::string body;
  } cases[] = {
      {"/Thumb/42", 404, "unknown zsimg route"},       {"/", 404, "unknown zsimg route"},
      {"/thumb", 400, "invalid file id"},              {"/thumb/", 400, "invalid file id"},
      {"/thumb/42/x", 400, "invalid file id"},         {"/thumb/-1", 400, "invalid file id"},
      {"/thumb/ 42", 400, "invalid file id"},          {"/thumb/+", 400, "invalid file id"},
      {"/thumb/18446744073709551616", 400, "invalid file id"},
      {"/preview/42?mode=RAW", 400, "invalid preview mode"},
      {"/asset/Frame-Oak.jpg", 404, "asset not found"},
  };
  for (auto& c : cases) {
    std::string thread;
    HttpAnswer a = road.get(c.uri, std::nullopt, &thread);
    EXPECT_EQ(a.status, c.status) << c.uri;
    EXPECT_EQ(body_text(a), c.body) << c.uri;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
    EXPECT_EQ(a.header("X-Cache-Status"), "none");
    EXPECT_FALSE(a.has_header("X-Photo-Width"));
    // rfind with position 0 looks at the start of the name alone, so npos means the name does not
    // begin with "zsimg-".
    EXPECT_EQ(thread.rfind("zsimg-", 0), std::string::npos) << "grammar errors answer on the handler's thread";
  }
  std::string thread;
  // The doubled slash and the plus sign are both accepted, so this parses as id 42. The lookup
  // then fails because nothing is registered, which happens on a cache thread and not on the
  // caller's.
  HttpAnswer a = road.get("//thumb/+42", std::nullopt, &thread);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(body_text(a), "file id not registered");
  EXPECT_EQ(thread.rfind("zsimg-cache-", 0), 0u) << thread;
  EXPECT_EQ(parse_strict_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_strict_u64("+0"), 0u);
}

TEST(ZsimgGrammar, QueryValueAndFlags) {
  std::optional<std::string> q = "mode=raw&v=1_2_3&active=1&v=9&x";
  // The first v wins over the later v=9, and "x" without an equals sign counts as having no value.
  EXPECT_EQ(query_value(q, "v"), "1_2_3");
  EXPECT_EQ(query_value(q, "x"), std::nullopt);
  EXPECT_EQ(query_value(std::nullopt, "v"), std::nullopt);
  // Percent escapes stay as written: "%41" does not become "A".
  EXPECT_EQ(query_value(std::string("a=%41"), "a"), "%41");
  auto r = parse_image_route("/preview/42", std::nullopt);
  ASSERT_EQ(r.kind, ImageRoute::Kind::preview);
  EXPECT_EQ(r.mode, "fast");
}

// The parsed value of each route: paths and queries stay undecoded, the first
// of a repeated key wins, unknown keys are ignored, and every refusal has its status.
TEST(ZsimgGrammar, ParsedRouteTable) {
  using K = ImageRoute::Kind;
  // Flags differ from valued keys: active=0 followed by active=1 still sets active, while grid=5
  // followed by grid=2 keeps 5. After a doubled slash the id is still read but the grid number is
  // not, and a preview ignores grid altogether.
  struct Case {
    std::string uri;
    K kind;
    uint64_t id;
    std::string v, mode, name;
    std::optional<uint64_t> grid;
    bool active, near;
    uint16_t status;
    std::string refusal;
  } cases[] = {
      {"/thumb/42", K::thumb, 42, "", "", "", {}, false, false, 200, ""},
      {"/thumb/+7?v=1_2&v=9&x=3&grid=5", K::thumb, 7, "1_2", "", "", 5, false, false, 200, ""},
      {"/thumb/7?grid=5&grid=2&active=0&active=1", K::thumb, 7, "", "", "", 5, true, false, 200, ""},
      {"/thumb/7?grid=x", K::thumb, 7, "", "", "", {}, false, false, 200, ""},
      {"//thumb/7?grid=5", K::thumb, 7, "", "", "", {}, false, false, 200, ""},
      {"/thumb/7?v=a%26b&near=1&near=1", K::thumb, 7, "a%26b", "", "", {}, false, true, 200, ""},
      {"/preview/9?mode=raw&v=k&grid=3", K::preview, 9, "k", "raw", "", {}, false, false, 200, ""},
      {"/preview/9?v=&active=1", K::preview, 9, "", "fast", "", {}, true, false, 200, ""},
      {"/asset/frame%20oak.jpg?v=1", K::asset, 0, "", "", "frame%20oak.jpg", {}, false, false, 200, ""},
      {"/asset", K::asset, 0, "", "", "", {}, false, false, 200, ""},
      {"/thumb/%34%32", K::refused, 0, "", "", "", {}, false, false, 400, "invalid file id"},
      {"/thumb/42/x?grid=1", K::refused, 0, "", "", "", 1, false, false, 400, "invalid file id"},
      {"/Thumb/42?active=1", K::refused, 0, "", "", "", {}, true, false, 404, "unknown zsimg route"},
      {"/preview/4?mode=RAW", K::refused, 4, "", "RAW", "", {}, false, false, 400, "invalid preview mode"},
      {"/preview/4?mode=raw%20", K::refused, 4, "", "raw%20", "", {}, false, false, 400, "invalid preview mode"},
  };
  for (auto& c : cases) {
    auto [path, query] = split_image_uri(c.uri);
    ImageRoute r = parse_image_route(path, query);
    EXPECT_EQ(r.kind, c.kind) << c.uri;
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.refusal, c.refusal) << c.uri;
    // Checked for refused routes too: "/thumb/42/x?grid=1" is refused and still carries its grid
    // number.
    EXPECT_EQ(r.grid, c.grid) << c.uri;
    EXPECT_EQ(r.active, c.active) << c.uri;
    EXPECT_EQ(r.near, c.near) << c.uri;
    // For a refused route the id, v, mode and name are not compared, so the table's values in
    // those columns are not promises.
    if (c.kind == K::refused) continue;
    EXPECT_EQ(r.file_id, c.id) << c.uri;
    EXPECT_EQ(r.v, c.v) << c.uri;
    EXPECT_EQ(r.mode, c.mode) << c.uri;
    EXPECT_EQ(r.name, c.name) << c.uri;
  }
}

// The rendition keys: `size` fits, `fill` covers; a value outside 1..16384,
// one that does not parse, or both keys ask for no rendition.
TEST(ZsimgGrammar, RenditionSizeTable) {
  // Both bounds belong to the range's inside: 16384 is taken and 16385 is not. A repeated size
  // keeps its first value, so 180 followed by 90 gives 180.
  struct Case {
    std::string uri;
    std::optional<RenditionSize> size;
  } cases[] = {
      {"/thumb/7?v=1&size=180", RenditionSize{180, false}},
      {"/thumb/7?fill=+176&grid=3&near=1", RenditionSize{176, true}},
      {"/preview/7?mode=raw&size=2560", RenditionSize{2560, false}},
      {"/thumb/7?size=16384", RenditionSize{16384, false}},
      {"/thumb/7?size=180&size=90", RenditionSize{180, false}},
      {"/thumb/7?v=1", std::nullopt},
      {"/thumb/7?size=0", std::nullopt},
      {"/thumb/7?size=16385", std::nullopt},
      {"/thumb/7?size=18a", std::nullopt},
      {"/thumb/7?size=", std::nullopt},
      {"/thumb/7?size=180&fill=180", std::nullopt},
      {"/asset/x.jpg?size=180", std::nullopt},
  };
  for (auto& c : cases) {
    auto [path, query] = split_image_uri(c.uri);
    ImageRoute r = parse_image_route(path, query);
    // A bad size does not refuse the request; the route is served as if no rendition had been
    // asked for.
    EXPECT_NE(r.kind, ImageRoute::Kind::refused) << c.uri;
    EXPECT_EQ(r.size, c.size) << c.uri;
  }
}

// One request parses its route once, whichever tiers it passes through.
TEST(ZsimgGrammar, RouteParsedOncePerRequest) {
  Road road;
  TempDir tmp;
  write_file(tmp.path / "a.jpg", "x");
  uint64_t id = register_file_path(*road.ids, tmp.path / "a.jpg");
  for (std::string uri : {"/thumb/" + std::to_string(id) + "?v=1&grid=0", "/preview/" + std::to_string(id) + "?near=1",
                          "/preview/" + std::to_string(id) + "?active=1", std::string("/thumb/x")}) {
    // The parse count is read as a difference, so work left from the previous round must end
    // before the first reading.
    road.wait_idle();
    uint64_t before = image_route_parse_count();
    road.get(uri);
    // The answer may arrive before later stages are done; a second parse in one of them has to
    // show in the count as well.
    road.wait_idle();
    EXPECT_EQ(image_route_parse_count() - before, 1u) << uri;
  }
}

TEST(ZsimgAnswers, AssetHeadersInOrderAndOrigins) {
  Road road;
  HttpAnswer a = road.get("/asset/frame-oak.jpg");
  EXPECT_EQ(a.status, 200);
  std::vector<std::string> names;
  for (auto& [k, v] : a.headers) names.push_back(k);
  // Compares the order as well as the names, so adding or moving a header changes this list.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Content-Type-Options", "Vary",
                                             "Access-Control-Expose-Headers", "X-Cache-Status",
                                             "Access-Control-Allow-Origin", "Cache-Control"}));
  EXPECT_EQ(a.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(a.header("X-Cache-Status"), "embedded");
  EXPECT_EQ(a.header("Cache-Control"), "public, max-age=31536000, immutable");
  // No Origin was sent, and the answer then names the app's own origin.
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "zsapp://localhost");
  ASSERT_TRUE(sniff_image_size(*a.body));

  HttpAnswer echoed = road.get("/asset/frame-oak.jpg", " zsapp://localhost ");
  EXPECT_EQ(echoed.header("Access-Control-Allow-Origin"), "zsapp://localhost");  // trimmed, as compared
  HttpAnswer evil = road.get("/asset/frame-oak.jpg", "https://evil.example");
  EXPECT_FALSE(evil.has_header("Access-Control-Allow-Origin"));
  // A foreign origin is still answered with the same body; the one difference is the missing allow
  // header.
  EXPECT_EQ(evil.headers.size(), a.headers.size() - 1);
  EXPECT_EQ(*evil.body, *a.body);
  // An origin holding a control character is treated like an absent one, so the app's own origin
  // comes back.
  HttpAnswer binary = road.get("/asset/frame-oak.jpg", std::string("zsapp://\x01"));
  EXPECT_EQ(binary.header("Access-Control-Allow-Origin"), "zsapp://localhost");
  for (auto name : {"room-wood.jpg", "about-printing.jpg", "about-photograph.jpg", "zelnor-select-icon.png"})
    EXPECT_EQ(embedded_asset_response(name).status, 200) << name;

  Capture c;
  // Any label but "main" is meant to stop here; this one gets 403 even for an embedded asset.
  road.request(c, "/asset/frame-oak.jpg", "zelnor-portal");
  ASSERT_TRUE(c.wait_for(1));
  HttpAnswer f = c.answers[0].first;
  EXPECT_EQ(f.status, 403);
  EXPECT_EQ(body_text(f), "zsimg access restricted to main window");
  EXPECT_FALSE(f.has_header("Access-Control-Allow-Origin"));
  // Neither the assets nor the forbidden request reached the decode queue, so the push counters of
  // its lanes stay at zero.
  for (auto& n : road.state->image_queue->state->pushes) EXPECT_EQ(n.load(), 0u);

  ImageResponse bad = text_response(500, "x");
  // The byte 0x7F is a control character that may not stand in a header value. The builder then
  // gives up the whole answer and returns a bare 500.
  bad.content_type = "text/\x7f";
  HttpAnswer empty = build_image_response(bad, std::nullopt);
  EXPECT_EQ(empty.status, 500);
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_TRUE(empty.body->empty());
}

TEST(ZsimgAnswers, SnifferTable) {
  // The smallest PNG start that holds both dimensions: 8 signature bytes, chunk length and type,
  // then width 0x012C = 300 and height 0xC8 = 200.
  std::vector<uint8_t> png24 = u8({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 1, 0x2C, 0, 0, 0, 0xC8});
  // Cut after the width. The height is missing, so the sniffer falls back to 640 x 640 while still
  // naming the type.
  std::vector<uint8_t> png20(png24.begin(), png24.begin() + 20);
  auto sof = [](uint8_t marker, uint16_t w, uint16_t h) {
    // Length 0x000B is 11 and counts its own two bytes but not the marker, which is how the
    // sniffer finds the next segment.
    return u8({0xFF, marker, 0x00, 0x0B, 0x08, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 0x01, 0x01, 0x11, 0x00});
  };
  auto jpeg = [](std::vector<std::vector<uint8_t>> segs) {
    std::vector<uint8_t> out = u8({0xFF, 0xD8});
    for (auto& s : segs) out.insert(out.end(), s.begin(), s.end());
    return out;
  };
  // Markers C4, C8 and CC lie among the frame markers but are no frame headers, so they are
  // stepped over and 40 x 30 is found. A frame with height 0 is passed over for the next one. A
  // scan, or a segment longer than the data, ends the search with the 640 x 640 fallback.
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<std::tuple<std::string, uint32_t, uint32_t>> want;
  } cases[] = {
      {"png24", png24, {{"image/png", 300, 200}}},
      {"png20", png20, {{"image/png", 640, 640}}},
      {"sof2", jpeg({sof(0xC2, 800, 600)}), {{"image/jpeg", 800, 600}}},
      {"skip c4 c8 cc", jpeg({sof(0xC4, 1, 1), sof(0xC8, 2, 2), sof(0xCC, 3, 3), sof(0xC0, 40, 30)}),
       {{"image/jpeg", 40, 30}}},
      {"height 0", jpeg({sof(0xC0, 10, 0), sof(0xC1, 12, 9)}), {{"image/jpeg", 12, 9}}},
      {"fill and rst", jpeg({u8({0xFF, 0xFF, 0xD0}), sof(0xC0, 5, 6)}), {{"image/jpeg", 5, 6}}},
      {"no sof", jpeg({u8({0xFF, 0xE0, 0x00, 0x04, 1, 2}), u8({0xFF, 0xDA})}), {{"image/jpeg", 640, 640}}},
      {"truncated", jpeg({u8({0xFF, 0xE0, 0x00, 0x40, 1})}), {{"image/jpeg", 640, 640}}},
      {"other", u8({'G', 'I', 'F', '8'}), std::nullopt},
      {"one byte", u8({0xFF}), std::nullopt},
  };
  for (auto& c : cases) {
    auto got = sniff_image_size(c.bytes);
    // No result is wanted for data that is neither PNG nor JPEG, which is different from a known
    // type of unknown size.
    if (!c.want) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(std::tie(got->content_type, got->width, got->height), *c.want) << c.name;
  }
}

TEST(ZsimgAnswers, StoredImageCompleteness) {
  auto icon = embedded_asset_response("zelnor-select-icon.png");
  const std::vector<uint8_t> png = *icon.body, full = tiny_jpeg(4, 4);
  // Drops bytes from the end. A PNG's closing IEND chunk takes 12 bytes, so 12 removes it whole
  // and 4 removes just its checksum. For the small JPEG, 2 removes EOI and 3 also takes its single
  // byte of scan data.
  auto cut = [](const std::vector<uint8_t>& b, size_t drop) { return std::vector<uint8_t>(b.begin(), b.end() - drop); };
  std::vector<uint8_t> png24(png.begin(), png.begin() + 24);
  const struct {
    // A JPEG needs a frame, a scan and the end marker together; the rows leave out one of them at
    // a time. A GIF is refused because the stored images are PNG or JPEG.
    const char* name;
    std::vector<uint8_t> bytes;
    bool complete;
  } cases[] = {
      {"png", png, true},
      {"png cut before IEND", cut(png, 12), false},
      {"png cut inside IEND", cut(png, 4), false},
      {"png header only", png24, false},
      {"jpeg", full, true},
      {"jpeg cut before EOI", cut(full, 2), false},
      {"jpeg cut inside the scan", cut(full, 3), false},
      {"jpeg without a scan", u8({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0, 4, 0, 4, 1, 1, 0x11, 0, 0xFF, 0xD9}), false},
      {"jpeg without a frame", u8({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xDA, 0, 2, 0, 0xFF, 0xD9}), false},
      {"gif", u8({'G', 'I', 'F', '8', '9', 'a'}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_complete_stored_image(c.bytes), c.complete) << c.name;
}

TEST(ZsimgAnswers, ErrorMapping) {
  EXPECT_EQ(io_error_response(ImagingError::from_io(os_error(ENOENT))).first, 404);
  EXPECT_EQ(io_error_response(ImagingError::from_io(os_error(ENOENT))).second, "source file not found");
  EXPECT_EQ(io_error_response(ImagingError::from_io(os_error(EACCES))),
            (std::pair<uint16_t, std::string>{403, "permission denied reading source file"}));
  // Failures of the file's content have their own statuses: 422 without an embedded preview, 413
  // when too large, and 500 for a failed decode.
  EXPECT_EQ(io_error_response(ImagingError::no_embedded_preview()).first, 422);
  EXPECT_EQ(io_error_response(ImagingError::file_too_large(9)).first, 413);
  EXPECT_EQ(io_error_response(ImagingError::decode("x")).first, 500);
}

TEST(ZsimgMemory, Budgets) {
  // The figures fit a total of one 32nd of memory, held between 128 MiB and 1 GiB and split in
  // two. For 4 GiB + 32 bytes the total is 134217729, an odd number, and the spare byte goes to
  // the previews. Zero and unknown memory both give 128 MiB for each cache.
  struct Case {
    std::optional<uint64_t> mem;
    uint64_t thumbs, previews;
  } cases[] = {
      {17179869184ull, 268435456, 268435456}, {2147483648ull, 67108864, 67108864},
      {0, 134217728, 134217728},              {std::nullopt, 134217728, 134217728},
      {68719476736ull, 536870912, 536870912}, {4294967296ull + 32, 67108864, 67108865},
  };
  for (auto& c : cases) {
    auto b = image_cache_budget(c.mem);
    EXPECT_EQ(b.thumbnails, c.thumbs);
    EXPECT_EQ(b.previews, c.previews);
  }
  // Both helpers stop at the end of the range instead of wrapping: the sum stays at the maximum,
  // and 3 - 5 gives 0.
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_sub(3, 5), 0u);
}

// Makes an image of exactly n bytes, so the budget sums in the tests can be followed by hand.
CachedImage img(size_t n) { return CachedImage{std::make_shared<const std::vector<uint8_t>>(n, 7), "image/jpeg", 1, 1, 1}; }

TEST(ZsimgMemory, LruTable) {
  // Two limits hold at once: 16 entries and 1000 bytes.
  ImageLru<PreviewKey> lru(16, 1000);
  for (uint64_t i = 1; i <= 16; ++i) lru.put({"fast", i, ""}, img(10));
  ASSERT_TRUE(lru.get({"fast", 1, ""}));  // just read: survives
  // The seventeenth entry pushes out the one unused for longest. That is 2 and not 1, because the
  // read above moved 1 to the front.
  lru.put({"fast", 17, ""}, img(10));
  EXPECT_EQ(lru.size(), 16u);
  EXPECT_TRUE(lru.get({"fast", 1, ""}));
  EXPECT_FALSE(lru.get({"fast", 2, ""}));
  EXPECT_EQ(lru.bytes, 160u);

  // One byte above the whole budget: it is turned away without pushing out the sixteen entries
  // already there.
  lru.put({"fast", 99, ""}, img(1001));  // over budget: not kept
  EXPECT_FALSE(lru.get({"fast", 99, ""}));
  EXPECT_EQ(lru.size(), 16u);
  // Exactly the budget fits, but just when the other 160 bytes are gone, so one entry is left.
  lru.put({"fast", 50, ""}, img(1000));  // equal to budget: alone
  EXPECT_EQ(lru.size(), 1u);
  EXPECT_EQ(lru.bytes, 1000u);

  ImageLru<ThumbKey> t(4096, 1000);
  t.put({1, "v"}, img(100));
  // Putting the same key again replaces the image, and the old 100 bytes leave the sum: 120, not
  // 220.
  t.put({1, "v"}, img(120));
  EXPECT_EQ(t.bytes, 120u);
  EXPECT_EQ(t.size(), 1u);
}

TEST(ZsimgMemory, FolderCachesLruAndForget) {
  TempDir tmp;
  auto cache = start_image_cache(new_file_id_registry(), std::nullopt, 1 << 20, 1 << 20, FakeRender{}.renderers());
  // "Ab" begins with the letters of "A" without lying under it, which tells a match by path
  // component from a match by text prefix.
  for (auto name : {"A", "A/Raw", "Ab"}) fs::create_directories(tmp.path / name);
  auto a = folder_cache_for(*cache, tmp.path / "A");
  ASSERT_TRUE(a);
  folder_cache_for(*cache, tmp.path / "A/Raw");
  folder_cache_for(*cache, tmp.path / "Ab");
  EXPECT_EQ(open_folder_cache_count(*cache), 3u);
  forget_folder_caches_under(*cache, tmp.path / "A");
  EXPECT_EQ(open_folder_cache_count(*cache), 1u);
  // a still holds the old handle, so its address cannot be used again and different pointers do
  // mean a new object.
  EXPECT_NE(folder_cache_for(*cache, tmp.path / "A").get(), a.get());  // opened afresh
  std::error_code ec;
  for (int i = 0; i < 9; ++i) fs::create_directories(tmp.path / ("F" + std::to_string(i)));
  // Kept for the pointer comparison at the end; holding it does not keep F0 in the cache's own
  // list.
  auto first = folder_cache_for(*cache, tmp.path / "F0");
  for (int i = 1; i < 9; ++i) folder_cache_for(*cache, tmp.path / ("F" + std::to_string(i)));
  // Eight folders stay open at most. With A and Ab still open, nine more make eleven, and the
  // three used longest ago are dropped, F0 among them.
  EXPECT_EQ(open_folder_cache_count(*cache), 8u);
  EXPECT_NE(folder_cache_for(*cache, tmp.path / "F0").get(), first.get());
}

void set_mtime(const fs::path& p, int64_t sec, long nsec) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

TEST(ZsimgMemory, ReadCachedThumbnailWindow) {
  TempDir tmp;
  auto cache = start_image_cache(new_file_id_registry(), std::nullopt, 1 << 20, 1 << 20, FakeRender{}.renderers());
  fs::path photo = tmp.path / "F/IMG_1.jpg";
  write_file(photo, "abcdef");
  auto handle = folder_cache_for(*cache, photo.parent_path());
  ASSERT_TRUE(handle);
  auto bytes = std::make_shared<const std::vector<uint8_t>>(tiny_jpeg(8, 8));
  // The row claims size 6 and a time of 1000000 seconds, which the steps below compare with the
  // real file.
  put_cache_entries(handle->cache, {NewCacheRow{"IMG_1.jpg", 6, 1000000, 0, bytes}});
  // A file time two seconds from the stored one still counts as unchanged, and three seconds does
  // not.
  set_mtime(photo, 1000002, 0);
  EXPECT_TRUE(read_cached_thumbnail(*cache, photo));
  set_mtime(photo, 1000003, 0);
  EXPECT_FALSE(read_cached_thumbnail(*cache, photo));
  set_mtime(photo, 1000000, 0);
  write_file(photo, "abcdefg");
  // Writing the file set its time to now. Setting it back leaves the size, 7 against 6, as the one
  // difference that can cause the miss.
  set_mtime(photo, 1000000, 0);
  EXPECT_FALSE(read_cached_thumbnail(*cache, photo));
  write_file(photo, "abcdef");
  set_mtime(photo, 1000000, 0);
  EXPECT_TRUE(read_cached_thumbnail(*cache, photo));
  // The file is unchanged here, so the miss that follows comes from the removed row.
  evict_cached_thumbnails(*cache, {photo});
  EXPECT_FALSE(read_cached_thumbnail(*cache, photo));
}

TEST(ZsimgQueue, LaneOrderFifoAndFaults) {
  auto queue = start_image_queue(1);
  std::mutex m;
  std::vector<std::string> ran;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false};
  // Occupies the single worker so that the jobs pushed below are waiting together when it chooses.
  // The loop on started matters: without it this job could still be queued on lane 3 and would run
  // after the others.
  queue->push_job(3, [&, gate] {
    started = true;
    gate.wait();
  });
  while (!started) std::this_thread::sleep_for(1ms);
  auto rec = [&](std::string s) {
    return [&, s] {
      std::lock_guard g(m);
      ran.push_back(s);
    };
  };
  queue->push_job(3, rec("3"));
  queue->push_job(2, rec("2a"));
  // A job that throws must not end the worker or hold up its lane; "2b" behind it still has to
  // run.
  queue->push_job(2, [] { throw std::runtime_error("job fault"); });
  queue->push_job(2, rec("2b"));
  queue->push_job(1, rec("1"));
  queue->push_job(0, rec("0"));
  release.set_value();
  for (int i = 0; i < 500 && !queue->idle(); ++i) std::this_thread::sleep_for(2ms);
  // Lower lane numbers run first and jobs within a lane keep their order, although lane 3 was
  // pushed first and lane 0 last.
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2a", "2b", "3"}));
}

TEST(ZsimgQueue, DroppedQueueAnswersWaitingRequests) {
  Capture c;
  {
    auto queue = start_image_queue(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started{false};
    queue->push_job(0, [&, gate] {
      started = true;
      // Bounded, because the queue is reset before release is set; if the reset waits for the
      // running job, an endless wait here would hang the test.
      gate.wait_for(200ms);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    // The jobs do nothing but own a responder. When such a job is destroyed, its responder goes
    // with it unanswered, and that sends the "dropped" answer.
    for (int i = 0; i < 3; ++i) queue->push_job(1, [r = std::make_shared<ImageResponder>(c.responder())] {});
    queue.reset();
    release.set_value();
  }
  ASSERT_TRUE(c.wait_for(3));
  for (auto& [a, t] : c.answers) {
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(body_text(a), "image request dropped");
  }
}

// The host's test drop: the queue object stays alive, its running job ends
// normally, waiting jobs and every later push answer as dropped at once.
TEST(ZsimgQueue, ShutDownQueueReleasesWaitingAndLaterJobs) {
  Capture dropped, ran;
  auto queue = start_image_queue(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false};
  // Holds its own responder, so the test can tell this job's normal answer from the dropped ones.
  queue->push_job(0, [&, gate, r = std::make_shared<ImageResponder>(ran.responder())] {
    started = true;
    gate.wait_for(5s);
    HttpAnswer ok;
    ok.status = 200;
    r->respond(std::move(ok));
  });
  while (!started) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 3; ++i) queue->push_job(1, [r = std::make_shared<ImageResponder>(dropped.responder())] {});
  queue->shut_down();
  ASSERT_TRUE(dropped.wait_for(3));
  // Three more pushes on other lanes, which brings the dropped answers from three to six.
  for (size_t lane : {0, 2, 3}) queue->push_job(lane, [r = std::make_shared<ImageResponder>(dropped.responder())] {});
  ASSERT_TRUE(dropped.wait_for(6)) << "a job pushed after shutdown was kept";
  // The running job is still held at its gate, so the six answers came without waiting for it.
  EXPECT_TRUE(ran.answers.empty());
  release.set_value();
  ASSERT_TRUE(ran.wait_for(1));
  EXPECT_EQ(ran.answers[0].first.status, 200);
  for (auto& [a, t] : dropped.answers) {
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(body_text(a), "image request dropped");
  }
  // The worker may still be finishing after the answer was sent, so idle is polled for about a
  // second.
  for (int i = 0; i < 500 && !queue->idle(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(queue->idle());
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux lists one folder per thread here, and comm holds the thread's name, cut to 15
  // characters. "zsimg-decode-0" has 14 and fits whole.
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string n;
    // If a thread ends between the listing and the read, n stays empty and matches none of the
    // names looked for.
    std::getline(f, n);
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZsimgQueue, ThreadNames) {
  Road road(3);
  auto count = [](std::string n) {
    auto names = thread_names();
    return std::count(names.begin(), names.end(), n);
  };
  // The decode workers start with the first job: none before it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("zsimg-decode-0"), 0);
  std::promise<void> ran;
  // One job is enough: the checks below expect all three decode workers after it, not just the one
  // that took it.
  road.state->image_queue->push_job(0, [&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  // A thread names itself once it runs, which a loaded machine can delay.
  auto all_named = [&] { return count("zsimg-decode-0") && count("zsimg-decode-1") && count("zsimg-decode-2"); };
  for (int i = 0; i < 600 && !all_named(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(count("zsimg-writes"), 1);
  for (int i = 0; i < 4; ++i) EXPECT_GE(count("zsimg-cache-" + std::to_string(i)), 1);
  for (int i = 0; i < 3; ++i) EXPECT_GE(count("zsimg-decode-" + std::to_string(i)), 1);
}

TEST(ZsimgDecode, EqualRequestsCoalesce) {
  // Eight workers and a render of 200 ms let the eight equal requests overlap; with fewer, the
  // late ones could find the finished image in memory.
  Road road(8);
  TempDir tmp;
  fs::path jpg = tmp.path / "a.jpg";
  write_file(jpg, "jpeg");
  uint64_t id = register_file_path(*road.ids, jpg);
  road.render.delay_ms = 200;
  Capture c;
  std::string uri = "/thumb/" + std::to_string(id) + "?v=1&near=1";
  for (int i = 0; i < 8; ++i) road.request(c, uri);
  ASSERT_TRUE(c.wait_for(8));
  // One request leads and renders, and the other seven wait for its result, which is why the
  // bodies are equal and the counts are 1 and 7.
  EXPECT_EQ(road.render.calls.load(), 1);
  int decode = 0, coalesced = 0;
  for (auto& [a, t] : c.answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*a.body, *c.answers[0].first.body);
    decode += a.header("X-Cache-Status") == "decode";
    coalesced += a.header("X-Cache-Status") == "coalesced";
  }
  EXPECT_EQ(decode, 1);
  EXPECT_EQ(coalesced, 7);
  road.render.delay_ms = 0;
  // With the decode finished there is nothing to join, so the same request is now served from
  // memory.
  EXPECT_EQ(road.get(uri).header("X-Cache-Status"), "ram");
}

TEST(ZsimgDecode, ModesGenerationsFaultsAndRawErrors) {
  Road road(4);
  TempDir tmp;
  fs::path raw = tmp.path / "r.dng", jpg = tmp.path / "j.jpg", bad = tmp.path / "bad.dng", boom = tmp.path / "boom.jpg";
  for (auto& p : {raw, jpg, bad, boom}) write_file(p, "x");
  uint64_t rid = register_file_path(*road.ids, raw), jid = register_file_path(*road.ids, jpg),
           bid = register_file_path(*road.ids, bad), fid = register_file_path(*road.ids, boom);
  auto& cache = *road.state->image_cache;
  auto pre = [&](uint64_t id, std::string mode) {
    return road.get("/preview/" + std::to_string(id) + "?mode=" + mode + "&near=1");
  };
  // For a raw file the two modes use different renderers, so there are two calls and two different
  // bodies.
  HttpAnswer fast = pre(rid, "fast"), rawp = pre(rid, "raw");
  EXPECT_EQ(road.render.calls.load(), 2);
  EXPECT_NE(*fast.body, *rawp.body);
  HttpAnswer jf = pre(jid, "fast"), jr = pre(jid, "raw");
  // The fake raw renderer would have left an "R" in the bytes, so equal bodies show that a JPEG
  // goes through the fast renderer in both modes.
  EXPECT_EQ(*jf.body, *jr.body);
  EXPECT_EQ(jr.header("X-Cache-Status"), "decode");  // its own key
  EXPECT_EQ(road.render.calls.load(), 4);
  // The fake returns an error value here, which becomes a 500 carrying the message, unlike the
  // thrown fault further down.
  HttpAnswer br = pre(bid, "raw");
  EXPECT_EQ(br.status, 500);
  EXPECT_NE(body_text(br).find("raw failed"), std::string::npos);

  // A generation change between two equal requests: no shared decode.
  road.render.delay_ms = 200;
  Capture c;
  std::string uri = "/thumb/" + std::to_string(jid) + "?near=1";
  road.request(c, uri);
  std::this_thread::sleep_for(50ms);
  // Raised while the first request is probably decoding. The generation separates the two
  // otherwise equal requests, so the second must not wait for the first one's result.
  cache.folder_generation.fetch_add(1);
  road.request(c, uri);
  ASSERT_TRUE(c.wait_for(2));
  std::vector<std::string> statuses;
  for (auto& [a, t] : c.answers) statuses.push_back(a.header("X-Cache-Status"));
  std::sort(statuses.begin(), statuses.end());
  // The older one decoded before the change or was cancelled; they never share one decode.
  EXPECT_TRUE(statuses == (std::vector<std::string>{"decode", "decode"}) ||
              statuses == (std::vector<std::string>{"cancelled", "decode"}))
      << statuses[0] << " " << statuses[1];
  // The older one's decode was already running; a request queued before the change is cancelled.
  DecodeRequest old;
  old.source = jpg;
  old.file_id = jid;
  old.v = "q";
  old.generation = cache.folder_generation.load() - 1;
  // Called directly on the test's thread, without the queue, so the outcome does not depend on
  // timing.
  ImageResponse cancelled = decode_and_answer(cache, old);
  EXPECT_EQ(cancelled.status, 503);
  EXPECT_EQ(cancelled.cache_status, "cancelled");

  // A renderer fault: waiters 500 "image decode aborted", the leader's request dropped, map empty.
  // The second request comes while the first one's decode runs (it has started
  // and lasts a second), however slowly the machine schedules the workers.
  road.render.fail_name = "boom.jpg";
  road.render.delay_ms = 1000;
  Capture f;
  std::string furi = "/thumb/" + std::to_string(fid) + "?near=1";
  // Taken before the request, so the loop below can see the moment its render begins.
  const int started = road.render.calls;
  road.request(f, furi);
  for (int i = 0; i < 2000 && road.render.calls == started; ++i) std::this_thread::sleep_for(5ms);
  road.request(f, furi);
  ASSERT_TRUE(f.wait_for(2));
  std::vector<std::string> bodies;
  for (auto& [a, t] : f.answers) bodies.push_back(body_text(a));
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"image decode aborted", "image request dropped"}));
  // Both answers can arrive before the leader's job has finished unwinding, so the map is
  // inspected after the road is idle.
  road.wait_idle();
  {
    std::lock_guard g(cache.thumbs_in_flight_lock);
    EXPECT_TRUE(cache.thumbs_in_flight.empty());
  }
  road.render.fail_name.clear();
  road.render.delay_ms = 0;
  int before = road.render.calls;
  // The fault must leave nothing behind under this key: the same request now renders once and
  // succeeds.
  EXPECT_EQ(road.get(furi).header("X-Cache-Status"), "decode");
  EXPECT_EQ(road.render.calls, before + 1);
}

TEST(ZsimgRoad, GridInterestAndActiveSupersede) {
  Road road(1);
  TempDir tmp;
  std::vector<uint64_t> ids;
  for (int i = 1; i <= 4; ++i) {
    fs::path p = tmp.path / ("p" + std::to_string(i) + ".jpg");
    write_file(p, "x");
    ids.push_back(register_file_path(*road.ids, p));
  }
  auto& cache = *road.state->image_cache;
  // The ids 1 to 4 are written out in the requests below, which relies on the registry numbering
  // files from 1 in order of registration.
  update_grid_interest(cache, 12, {3});
  // Arrives late with an older revision and is ignored, so revision 12 with photo 3 stays in
  // force.
  update_grid_interest(cache, 10, {1, 2});
  EXPECT_EQ(cache.grid_interest.revision, 12u);
  // Grid 11 is older than revision 12 and photo 1 is not in its list, so the tile is no longer
  // wanted. Photo 3 is listed and is served at the same grid number.
  EXPECT_EQ(road.get("/thumb/1?grid=11").status, 503);
  EXPECT_EQ(road.get("/thumb/1?grid=11").header("X-Cache-Status"), "cancelled");
  EXPECT_EQ(road.get("/thumb/3?grid=11").status, 200);
  // A request at the current revision is served although photo 2 is not listed, and one without a
  // grid number is not checked at all.
  EXPECT_EQ(road.get("/thumb/2?grid=12").status, 200);
  EXPECT_EQ(road.get("/thumb/4").status, 200);
  reset_grid_interest(cache);
  // After the reset even the old number 1 is served, since no revision is left to compare with.
  EXPECT_EQ(road.get("/thumb/1?grid=1&v=z").status, 200);

  // One busy worker, three active previews: the first two 503, one decode.
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Holds the one worker so that the three previews are all queued before the first of them can
  // start.
  road.state->image_queue->push_job(0, [gate] { gate.wait(); });
  int before = road.render.calls;
  Capture c;
  for (int i = 0; i < 3; ++i) road.request(c, "/preview/" + std::to_string(ids[i]) + "?active=1");
  release.set_value();
  ASSERT_TRUE(c.wait_for(3));
  int cancelled = 0;
  for (auto& [a, t] : c.answers) cancelled += a.status == 503;
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(road.render.calls, before + 1);
  // The blocking job and three previews make four: active previews go to lane 0, and the two
  // superseded ones were still pushed and cancelled later.
  EXPECT_EQ(road.state->image_queue->state->pushes[0].load(), 4u);
}

int64_t count_rows(const fs::path& db, std::string* listing = nullptr) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int64_t n = 0;
  // Sorted by name so that the listing has one fixed text. If the statement cannot be prepared the
  // count stays 0, and sqlite3_finalize accepts the null statement.
  if (sqlite3_prepare_v2(h, "select name, kind from entries order by 1", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++n;
      if (listing)
        *listing += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "\n";
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

TEST(ZsimgStored, ColdThenSqliteThenRamAndRows) {
  TempDir tmp;
  fs::path jpg = tmp.path / "F/IMG_1.jpg", dng = tmp.path / "F/IMG_1.dng";
  write_file(jpg, "jpeg bytes");
  write_file(dng, "raw bytes");
  uint64_t jid, did;
  {
    Road road(2);
    jid = register_file_path(*road.ids, jpg);
    did = register_file_path(*road.ids, dng);
    EXPECT_EQ(road.get("/thumb/" + std::to_string(jid)).header("X-Cache-Status"), "decode");
    EXPECT_EQ(road.get("/thumb/" + std::to_string(did)).header("X-Cache-Status"), "decode");
    // Thumbnails are stored after their answers are sent, so the writer needs time before the rows
    // are counted.
    road.wait_idle();
    // Previews never touch the folder cache.
    EXPECT_EQ(road.get("/preview/" + std::to_string(jid)).header("X-Cache-Status"), "decode");
  }
  std::string listing;
  EXPECT_EQ(count_rows(tmp.path / "F/.korvid-cache", &listing), 2);
  // The JPEG and the raw file are stored under different kinds, and the count of two shows that
  // the preview request added no row.
  EXPECT_EQ(listing, "IMG_1.dng|thumb640-v1\nIMG_1.jpg|thumb640-v2\n");
  Road road(2);
  // Same registry order gives the same ids.
  ASSERT_EQ(register_file_path(*road.ids, jpg), jid);
  // A new road has an empty memory cache, so this can come from the stored rows; the repeat below
  // then finds it in memory.
  HttpAnswer s = road.get("/thumb/" + std::to_string(jid) + "?v=k");
  EXPECT_EQ(s.header("X-Cache-Status"), "sqlite");
  EXPECT_EQ(s.header("X-Photo-Orientation"), "1");
  EXPECT_EQ(s.header("X-Photo-Width"), "64");
  EXPECT_EQ(s.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(road.get("/thumb/" + std::to_string(jid) + "?v=k").header("X-Cache-Status"), "ram");
  // The second road has answered twice without calling a renderer.
  EXPECT_EQ(road.render.calls, 0);

  // A stored row that is no complete image is decoded again.
  auto handle = folder_cache_for(*road.state->image_cache, jpg.parent_path());
  // The bad rows below get the file's true size and time, so their bytes are the one reason left
  // to refuse them.
  auto st = file_stamp(jpg);
  std::vector<uint8_t> png20 = u8({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 1, 0x2C});
  std::vector<uint8_t> nosof = u8({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xD9});
  std::vector<uint8_t> cut_jpeg = tiny_jpeg(64, 48);
  cut_jpeg.resize(cut_jpeg.size() - 2);
  // Taking 12 bytes off a real PNG removes its whole IEND chunk, while the header with the size
  // stays readable.
  std::vector<uint8_t> cut_png = *embedded_asset_response("zelnor-select-icon.png").body;
  cut_png.resize(cut_png.size() - 12);
  int n = 0;
  for (auto bytes : {png20, nosof, cut_jpeg, cut_png}) {
    {
      // Taken because the background writer uses the same connection.
      std::lock_guard g(handle->lock);
      put_cache_entries(handle->cache, {NewCacheRow{"IMG_1.jpg", int64_t(st->size), st->seconds, st->nanos,
                                                    std::make_shared<const std::vector<uint8_t>>(bytes)}});
    }
    // A new v for each round, m0 to m3, keeps the memory cache from answering with the image of
    // the round before.
    EXPECT_EQ(road.get("/thumb/" + std::to_string(jid) + "?v=m" + std::to_string(n++)).header("X-Cache-Status"),
              "decode");
    // The fresh thumbnail is written back in the background; finishing that first keeps it from
    // replacing the next round's bad row.
    road.wait_idle();
  }
}

TEST(ZsimgStored, WriterBatchesStampsAndFullChannel) {
  TempDir tmp;
  auto stats_cache = start_image_cache(new_file_id_registry(), std::nullopt, 1 << 20, 1 << 20, FakeRender{}.renderers());
  auto& cache = *stats_cache;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(tiny_jpeg(8, 8));
  auto job_for = [&](const fs::path& p) {
    auto st = file_stamp(p);
    // The job carries the stamp read now, which lets the writer notice a source that changes
    // before its turn.
    return ThumbWriteJob{p, folder_cache_for(cache, p.parent_path()), bytes, st->size, uint64_t(st->seconds), st->nanos};
  };
  std::vector<ThumbWriteJob> jobs;
  for (int i = 0; i < 40; ++i) {
    fs::path p = tmp.path / "A" / ("P" + std::to_string(i) + ".jpg");
    write_file(p, "x");
    jobs.push_back(job_for(p));
  }
  for (auto& j : jobs) EXPECT_TRUE(queue_thumbnail_write(cache, std::move(j)));
  // Waits up to about 1.5 seconds for the wanted number of commits, then 40 ms longer so that a
  // commit too many would show as well.
  auto settle = [&](uint64_t commits) {
    for (int i = 0; i < 300 && cache.stats->writer_commits.load() < commits; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(40ms);
  };
  settle(2);
  // Forty jobs for one folder are grouped into two transactions, not written one by one.
  EXPECT_EQ(cache.stats->writer_commits.load(), 2u);
  EXPECT_EQ(count_rows(tmp.path / "A/.korvid-cache"), 40);

  // One batch over three folders: three commits; a touched source gets no row.
  std::vector<ThumbWriteJob> three;
  for (auto f : {"B", "C", "D"}) {
    fs::path p = tmp.path / f / "x.jpg";
    write_file(p, "x");
    three.push_back(job_for(p));
  }
  auto st = file_stamp(tmp.path / "D/x.jpg");
  // Moves the time by a single nanosecond, downwards at 999999999, because one more would be
  // outside the valid range.
  set_mtime(tmp.path / "D/x.jpg", st->seconds, long(st->nanos) + (st->nanos == 999999999 ? -1 : 1));
  for (auto& j : three) queue_thumbnail_write(cache, std::move(j));
  settle(4);
  // Two commits from before plus one each for B and C make four.
  EXPECT_EQ(cache.stats->writer_commits.load(), 4u);  // D's group is empty after the drop
  EXPECT_EQ(count_rows(tmp.path / "B/.korvid-cache"), 1);
  EXPECT_EQ(count_rows(tmp.path / "D/.korvid-cache"), 0);

  // Writer held on a handle lock: offers beyond 96 are dropped at once.
  fs::path held_photo = tmp.path / "E/h.jpg";
  write_file(held_photo, "x");
  auto held_job = job_for(held_photo);
  std::unique_lock hold(held_job.folder_cache->lock);
  // This first job is taken off the channel by the writer, which then blocks on the lock, so the
  // offers counted below meet an empty channel.
  queue_thumbnail_write(cache, held_job);
  std::this_thread::sleep_for(50ms);  // the writer is now waiting on the lock
  // The loop ends while the lock is still held, so no offer waits for the writer.
  int accepted = 0;
  // Of 120 offers 96 find room, and the other 24 return false at once instead of blocking the
  // caller.
  for (int i = 0; i < 120; ++i) accepted += queue_thumbnail_write(cache, held_job);
  EXPECT_EQ(accepted, 96);
  hold.unlock();
}

TEST(ZsimgStored, BusyFolderCacheStillAnswersAndKeeps) {
  TempDir tmp;
  fs::path photo = tmp.path / "G/IMG_9.jpg";
  write_file(photo, "x");
  std::vector<fs::path> stored;
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}) {
    stored.push_back(tmp.path / "G" / name);
    write_file(stored.back(), name);
  }
  // Two workers, and a cache whose rows are put in by hand below, so a render can come only from a
  // photo without a row.
  Road road(2);
  uint64_t id = register_file_path(*road.ids, photo);
  std::vector<std::string> stored_uris;
  for (const auto& p : stored) stored_uris.push_back("/thumb/" + std::to_string(register_file_path(*road.ids, p)));
  auto handle = folder_cache_for(*road.state->image_cache, photo.parent_path());
  ASSERT_TRUE(handle);
  auto jpeg = std::make_shared<const std::vector<uint8_t>>(tiny_jpeg(64, 48));
  std::vector<NewCacheRow> rows;
  for (const auto& p : stored) {
    auto st = file_stamp(p);
    rows.push_back(NewCacheRow{p.filename().string(), int64_t(st->size), st->seconds, st->nanos, jpeg});
  }
  put_cache_entries(handle->cache, rows);
  {
    // The lock held and a write transaction open on the cache's connection, as
    // while the writer stores a batch: the stored tier must not wait for it.
    std::unique_lock hold(handle->lock);
    sqlite3* db = handle->cache.conn.get();
    // IMG_3 is deleted but not committed. It must still be answered from the store, which shows
    // that requests read the last committed state through connections of their own.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM entries WHERE name = 'IMG_3.jpg'", nullptr, nullptr,
                           nullptr), SQLITE_OK);
    for (const auto& uri : stored_uris) EXPECT_EQ(road.get(uri).header("X-Cache-Status"), "sqlite") << uri;
    // IMG_9 has no stored row, so it is rendered; the repeat comes from memory even though its row
    // cannot be written yet.
    EXPECT_EQ(road.get("/thumb/" + std::to_string(id)).header("X-Cache-Status"), "decode");
    EXPECT_EQ(road.get("/thumb/" + std::to_string(id)).header("X-Cache-Status"), "ram");
    // Puts the IMG_3 row back and ends the transaction before the lock is released, so the writer
    // finds the connection free.
    ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(road.render.calls, 1);
  // A writer at work is not counted as busy, because the readers could still read.
  EXPECT_EQ(road.state->image_cache->stats->stored_busy.load(), 0u);
  EXPECT_LE(handle->readers->opened(), kFolderCacheReaders);
  road.wait_idle();

  // A commit holding the file: the request decodes at once and the skip is counted.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path / "G/.korvid-cache").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The new v steps round the memory entry made above, so the request really tries the locked
  // file.
  EXPECT_EQ(road.get(stored_uris[0] + "?v=b").header("X-Cache-Status"), "decode");
  EXPECT_EQ(road.state->image_cache->stats->stored_busy.load(), 1u);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  road.wait_idle();
}

TEST(ZsimgRealRenderers, JpegThumbnailAndInvokeLine) {
  TempDir tmp;
  fs::path photo = tmp.path / "F/IMG_1.jpg";
  auto asset = embedded_asset_response("room-wood.jpg");
  write_file(photo, std::string(asset.body->begin(), asset.body->end()));
  auto ids = new_file_id_registry();
  auto state = std::make_shared<ImageSchemeState>();
  // No renderers are passed, unlike in Road, so the built-in ones do the work.
  state->image_cache = start_image_cache(ids, std::nullopt, 1 << 20, 1 << 20);
  state->cache_pool = start_image_cache_pool();
  state->image_queue = start_image_queue(1);
  uint64_t id = register_file_path(*ids, photo);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Called from whichever thread finishes a request, so it locks before touching the lines.
  auto emit = [&](std::string line) {
    std::lock_guard g(m);
    lines.push_back(std::move(line));
    cv.notify_all();
  };
  invoke_image_line(state, "7", "/thumb/" + std::to_string(id) + "?v=a", "main", std::nullopt, emit, [] {});
  invoke_image_line(state, "8", "/nope", "main", std::nullopt, emit, [] {});
  std::unique_lock g(m);
  ASSERT_TRUE(cv.wait_for(g, 5s, [&] { return lines.size() == 2; }));
  // The two answers come in no fixed order; sorting puts the line for id 7 first.
  std::sort(lines.begin(), lines.end());
  auto thumb = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(thumb["id"], 7);
  EXPECT_EQ(thumb["status"], 200);
  // Headers are written as name and value pairs in order, and index 4 is the fifth one, the cache
  // status.
  EXPECT_EQ(thumb["headers"][4][1], "decode");
  EXPECT_EQ(thumb["sha256"].get<std::string>().size(), 64u);
  // An image is described by its hash, here 64 hex digits for 32 bytes, while an error line
  // carries its text.
  EXPECT_FALSE(thumb.contains("text"));
  auto err = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(err["status"], 404);
  EXPECT_EQ(err["text"], "unknown zsimg route");
  g.unlock();
  auto stats = nlohmann::json::parse(image_stats_json(*state));
  EXPECT_EQ(stats["renderer_calls"], 1);
  EXPECT_EQ(stats["generation"], 1);
  // Dropped here, before the mutex and the lines that emit refers to go out of scope.
  state->image_queue.reset();
  state->cache_pool.reset();
}

// The real renderers behind the whole road, one queue worker.
struct RealRoad {
  std::shared_ptr<FileIdRegistry> ids = new_file_id_registry();
  std::shared_ptr<ImageSchemeState> state = std::make_shared<ImageSchemeState>();
  RealRoad() {
    state->image_cache = start_image_cache(ids, std::nullopt, 8 << 20, 8 << 20);
    state->cache_pool = start_image_cache_pool();
    state->image_queue = start_image_queue(1);
  }
  ~RealRoad() {
    state->image_queue.reset();
    state->cache_pool.reset();
  }
  HttpAnswer get(const std::string& uri) {
    Capture c;
    auto [path, query] = split_image_uri(uri);
    handle_image_request(state, "main", ImageRequestInfo{path, query, std::nullopt}, c.responder());
    EXPECT_TRUE(c.wait_for(1)) << uri;
    // at() throws when no answer came, so a timeout fails this test cleanly instead of reading
    // past an empty vector.
    return c.answers.at(0).first;
  }
};

// A size or fill on the thumbnail route answers a JPEG rendition made from the
// thumbnail (never from the file again) and leaves the thumbnail's own answer as it was.
TEST(ZsimgRealRenderers, ThumbnailRenditions) {
  TempDir tmp;
  fs::path photo = tmp.path / "F/IMG_1.jpg";
  Rgb8Image picture{900, 600, std::vector<uint8_t>(900 * 600 * 3)};
  // A grey ramp from left to right: i / 3 % 900 is the column, giving 0 at the left edge, 127 at
  // column 450 and 255 at column 899.
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t((i / 3 % 900) * 255 / 899);
  auto jpeg = encode_jpeg_rgb8(picture, 90);
  ASSERT_TRUE(jpeg);
  write_file(photo, std::string(jpeg->begin(), jpeg->end()));
  RealRoad road;
  auto& state = road.state;
  auto get = [&](const std::string& uri) { return road.get(uri); };
  const std::string base_uri = "/thumb/" + std::to_string(register_file_path(*road.ids, photo)) + "?v=a";
  auto dims = [](const HttpAnswer& a) {
    return std::pair{std::stoul(a.header("X-Photo-Width")), std::stoul(a.header("X-Photo-Height"))};
  };

  // Cold: the first request asks for a rendition; the thumbnail is kept as well.
  HttpAnswer cover = get(base_uri + "&fill=100&grid=0");
  ASSERT_EQ(cover.status, 200);
  EXPECT_EQ(cover.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(cover.header("X-Cache-Status"), "decode");
  EXPECT_EQ(cover.header("X-Photo-Orientation"), "1");
  HttpAnswer thumb = get(base_uri);
  ASSERT_EQ(thumb.status, 200);
  // The request for a rendition also kept the thumbnail it was made from, so the plain request
  // needs no second render.
  EXPECT_EQ(thumb.header("X-Cache-Status"), "ram");
  auto [tw, th] = dims(thumb);
  // With a smaller thumbnail the sizes below would answer the thumbnail itself and check nothing.
  ASSERT_GT(std::min(tw, th), 100u) << "the fixture's thumbnail must be larger than the renditions";

  auto [cw, ch] = dims(cover);
  // fill sets the shorter side to 100, so the image covers a 100 x 100 square. For this 3:2
  // picture that is about 150 x 100.
  EXPECT_EQ(std::min(cw, ch), 100u);
  EXPECT_NEAR(double(cw) / double(ch), double(tw) / double(th), 0.02);
  // Decodes the body to make sure the size in the headers is the size of the pixels sent.
  auto decoded = decode_jpeg_rgb8(*cover.body);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(uint32_t(cw), uint32_t(ch)));

  HttpAnswer fit = get(base_uri + "&size=100");
  auto [fw, fh] = dims(fit);
  // size sets the longer side instead, so the image fits inside the square, about 100 x 67 here.
  EXPECT_EQ(std::max(fw, fh), 100u);
  EXPECT_EQ(fit.header("X-Cache-Status"), "ram") << "made from the thumbnail in memory";
  EXPECT_EQ(get(base_uri + "&fill=100").header("X-Cache-Status"), "ram");
  EXPECT_NE(*get(base_uri + "&size=100").body, *cover.body);

  // Never larger than the thumbnail: a larger size answers the thumbnail itself.
  EXPECT_EQ(*get(base_uri + "&size=4000").body, *thumb.body);
  // A fill equal to the shorter side leaves nothing to shrink, so it counts as no smaller than the
  // thumbnail.
  EXPECT_EQ(*get(base_uri + "&fill=" + std::to_string(std::min(tw, th))).body, *thumb.body);
  EXPECT_EQ(*get(base_uri).body, *thumb.body);
  auto stats = nlohmann::json::parse(image_stats_json(*state));
  // The whole series of sizes cost one render of the file.
  EXPECT_EQ(stats["renderer_calls"], 1);
}

// A thumbnail no rendition can be made of is answered itself.
TEST(ZsimgRoad, UndecodableThumbnailAnswersItselfForASize) {
  Road road;
  TempDir tmp;
  write_file(tmp.path / "a.jpg", "x");
  std::string uri = "/thumb/" + std::to_string(register_file_path(*road.ids, tmp.path / "a.jpg")) + "?v=1";
  // 32 is below the fake thumbnail's 64 x 48, so a rendition is due, but its bytes cannot be
  // decoded. The answer stays 200 with the thumbnail, not an error.
  HttpAnswer sized = road.get(uri + "&fill=32");
  HttpAnswer plain = road.get(uri);
  EXPECT_EQ(sized.status, 200);
  EXPECT_EQ(sized.header("X-Photo-Width"), "64");
  ASSERT_TRUE(sized.body && plain.body);
  EXPECT_EQ(*sized.body, *plain.body);
}

#if ZS_TEST_SEAMS
// The benchmark's cold viewer steps: with drop_near_previews=1 a neighbour preview
// is answered as dropped at once; the photo on screen and grid tiles are served.
TEST(ZsimgRoad, DropNearPreviewsSetting) {
  Road road;
  TempDir tmp;
  write_file(tmp.path / "a.jpg", "x");
  const std::string id = std::to_string(register_file_path(*road.ids, tmp.path / "a.jpg"));
  {
    test::ScopedEnv env("ZS_TEST_SET", "drop_near_previews=1");
    // The setting is read from the environment on reload, so setting the variable alone would
    // change nothing.
    seams::reload();
    HttpAnswer near = road.get("/preview/" + id + "?mode=fast&v=a&size=2048&near=1");
    EXPECT_EQ(near.status, 503);
    EXPECT_EQ(near.header("X-Cache-Status"), "cancelled");
    // The dropped request must not reach a renderer, so this is checked before the two served
    // ones.
    EXPECT_EQ(road.render.calls.load(), 0);
    EXPECT_EQ(road.get("/preview/" + id + "?mode=fast&v=a&active=1").status, 200);
    EXPECT_EQ(road.get("/thumb/" + id + "?v=a&near=1").status, 200);
  }
  // Runs after the scope has restored the variable, so the setting is cleared for this test's last
  // request and for later tests.
  seams::reload();
  EXPECT_EQ(road.get("/preview/" + id + "?mode=fast&v=b&near=1").status, 200);
}
#endif

// A preview asked with a size: the fast image fitted within it (upright, the full size
// in its headers) when larger, else the full-size answer itself; raw and fill ignore it.
TEST(ZsimgRealRenderers, PreviewWithinSize) {
  TempDir tmp;
  Rgb8Image img{300, 200, std::vector<uint8_t>(300 * 200 * 3)};
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 7 / 3);
  auto jpeg = encode_jpeg_rgb8(img, 85);
  ASSERT_TRUE(jpeg);
  fs::path photo = tmp.path / "F/IMG_1.jpg";
  write_file(photo, std::string(jpeg->begin(), jpeg->end()));
  // Orientation 6 means a quarter turn: the file still stores 300 x 200 pixels but is to be shown
  // as 200 x 300.
  auto turned = set_jpeg_orientation(*jpeg, 6);
  fs::path side = tmp.path / "F/IMG_2.jpg";
  write_file(side, std::string(turned.begin(), turned.end()));
  RealRoad road;
  auto& ids = road.ids;
  auto get = [&](const std::string& uri) { return road.get(uri); };
  const std::string id = std::to_string(register_file_path(*ids, photo));
  const std::string sid = std::to_string(register_file_path(*ids, side));
  HttpAnswer full = get("/preview/" + id + "?mode=fast&v=a");
  // The full-size fast preview of a JPEG is the file's own bytes, not a new encoding.
  EXPECT_EQ(body_text(full), std::string(jpeg->begin(), jpeg->end()));
  EXPECT_FALSE(full.has_header("X-Photo-Full-Width"));
  const std::string expose = full.header("Access-Control-Expose-Headers");

  HttpAnswer small = get("/preview/" + id + "?mode=fast&v=a&size=120&active=1");
  ASSERT_EQ(small.status, 200);
  EXPECT_EQ(small.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(small.header("X-Cache-Status"), "decode");
  auto decoded = decode_jpeg_rgb8(*small.body);
  ASSERT_TRUE(decoded);
  // The longer side goes from 300 to 120, a factor of 0.4, which takes 200 to 80.
  EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(120u, 80u));
  EXPECT_EQ(small.header("X-Photo-Width"), "120");
  EXPECT_EQ(small.header("X-Photo-Height"), "80");
  EXPECT_EQ(small.header("X-Photo-Orientation"), "1");
  EXPECT_EQ(small.header("X-Photo-Full-Width"), "300");
  EXPECT_EQ(small.header("X-Photo-Full-Height"), "200");
  // A page can read a cross-origin header only if it is listed here, so the two full-size names
  // are added to the list when they are sent.
  EXPECT_EQ(small.header("Access-Control-Expose-Headers"), expose + ", X-Photo-Full-Width, X-Photo-Full-Height");
  // Its own memory entry, beside the full one.
  EXPECT_EQ(get("/preview/" + id + "?mode=fast&v=a&size=120").header("X-Cache-Status"), "ram");
  EXPECT_EQ(body_text(get("/preview/" + id + "?mode=fast&v=a")), body_text(full));

  // Turned by its EXIF orientation: the rendition is upright, 80 x 120 of 200 x 300.
  HttpAnswer up = get("/preview/" + sid + "?mode=fast&v=a&size=120");
  auto upright = decode_jpeg_rgb8(*up.body);
  ASSERT_TRUE(upright);
  EXPECT_EQ(std::pair(upright->width, upright->height), std::pair(80u, 120u));
  // The pixels are already turned, so the orientation must read 1 or a viewer would turn them a
  // second time.
  EXPECT_EQ(up.header("X-Photo-Orientation"), "1");
  // The full size is given upright as well, 200 x 300, so it has the same proportions as the 80 x
  // 120 rendition.
  EXPECT_EQ(up.header("X-Photo-Full-Width"), "200");
  EXPECT_EQ(up.header("X-Photo-Full-Height"), "300");

  // No smaller than the image, a raw request, or a cover: the full answer.
  for (std::string q : {"mode=fast&v=a&size=300", "mode=raw&v=a&size=120", "mode=fast&v=a&fill=120"}) {
    HttpAnswer a = get("/preview/" + id + "?" + q);
    // Size 300 equals the longer side, so nothing would shrink. Raw mode and fill give the same
    // bytes, without the full-size headers or the longer list.
    EXPECT_EQ(body_text(a), body_text(full)) << q;
    EXPECT_FALSE(a.has_header("X-Photo-Full-Width")) << q;
    EXPECT_EQ(a.header("Access-Control-Expose-Headers"), expose) << q;
  }
}

}  // namespace
}  // namespace zs
