// zs_bench_render --fixtures DIR --case C: one thread, prints {"case","n","ms"} or
// {"case","peak_bytes","full_bytes"}. Cases: make (writes the fixtures), thumbs
// (200 JPEGs of 24 MP), raw-thumbs and raw-extract (1,000 NEF files with 640-px
// previews), original and pread (a 12 MB JPEG), tiff-peak (12000x8000 TIFF at limit 384),
// jxr-helper and jxr-inproc (the frames of 20 JPEG XR files of 6 MP at a 640-px long
// edge: through the decode helper, and decoded in this process), jxr-thumbs (their
// thumbnails, through the helper). The JPEG XR files are made with JxrEncApp.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zs/core/embedded.hpp"
#include "zs/fixtures/fixtures.hpp"
#include "zs/imaging/render.hpp"
#include "zs/win32/allocator.hpp"
#include "zs/imaging/wic.hpp"
#include "wic/decoder_helper.hpp"

namespace fs = std::filesystem;
using namespace zs;

namespace {

// Used both by make and by the timed cases, so each loop opens exactly the names that make wrote.
constexpr int kJpegs = 200, kRaws = 1000, kJxrs = 20;

void write_file(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Can be run again after an interruption, since files that already exist are kept. Existence is
// the only test, so after changing a size, quality or seed below, the old fixtures must be deleted
// for the change to take effect.
int make(const fs::path& dir) {
  fs::create_directories(dir);
  for (int i = 0; i < kJpegs; ++i) {
    auto p = dir / fmt::format("j{:03}.jpg", i);
    if (fs::exists(p)) continue;
    fixtures::JpegParams jp;
    jp.width = 6000;
    jp.height = 4000;
    jp.quality = 90;
    // Seeds cycle through 1 to 8, so the 200 files share eight seeds, 25 files to each; j000 and
    // j008 both use seed 1.
    jp.seed = uint32_t(i % 8 + 1);
    write_file(p, fixtures::make_jpeg(jp));
  }
  for (int i = 0; i < kRaws; ++i) {
    auto p = dir / fmt::format("r{:04}.nef", i);
    if (fs::exists(p)) continue;
    fixtures::RawRecipe r;
    r.layout = "nef";
    r.previews = {{640, 427, {1}}};
    r.container_orientation = 1;
    r.seed = uint32_t(i + 1);
    fixtures::write_raw(r, p);
  }
  if (!fs::exists(dir / "big12.jpg")) {
    fixtures::JpegParams jp;
    jp.width = 6000;
    jp.height = 4000;
    // The frame size matches the thumbs files, but quality 98 instead of 90 makes the file larger.
    jp.quality = 98;
    write_file(dir / "big12.jpg", fixtures::make_jpeg(jp));
  }
  if (!fs::exists(dir / "huge.tif")) {
    TIFF* t = TIFFOpen((dir / "huge.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 12000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8000);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Sixteen rows to a strip gives 8000 / 16 = 500 strips of 576,000 bytes before compression, so
    // a reader can work through the image piece by piece.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // One row of 36,000 bytes is refilled for each scanline, so the writer never holds the whole
    // 288 MB image.
    std::vector<uint8_t> row(12000 * 3);
    for (uint32_t y = 0; y < 8000; ++y) {
      for (uint32_t x = 0; x < 12000; ++x) { row[x * 3] = uint8_t(x); row[x * 3 + 1] = uint8_t(y); row[x * 3 + 2] = 90; }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
  }
  // Testing the last file is enough because the copies below are made in ascending order. If
  // x19.jxr is missing the whole set is made again, which is why the copies may overwrite.
  if (!fs::exists(dir / fmt::format("x{:02}.jxr", kJxrs - 1))) {
    const uint32_t w = 3000, h = 2000;
    std::string pnm = fmt::format("P6\n{} {}\n255\n", w, h);
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Rows are packed without padding, as the P6 format wants: pixel (1, 1) starts at byte
        // (3000 + 1) * 3 = 9003.
        uint8_t* p = &px[(size_t(y) * w + x) * 3];
        // Each channel wraps at 256. For x = 100, y = 50 red is 233 + 50 = 283, stored as 27;
        // green is 86 + 9 = 95; blue is 125.
        p[0] = uint8_t(x * 7 / 3 + y);
        p[1] = uint8_t((x ^ y) + (x * y >> 9));
        p[2] = uint8_t(y * 5 / 2);
      }
    write_file(dir / "jxr-source.pnm", std::vector<uint8_t>(pnm.begin(), pnm.end()));
    {
      // Append mode keeps the header written just above. The enclosing block closes the stream, so
      // all pixels have been handed over before the encoder opens the file.
      std::ofstream o(dir / "jxr-source.pnm", std::ios::binary | std::ios::app);
      o.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
    }
    auto first = dir / "x00.jxr";
    std::string cmd = fmt::format("JxrEncApp -i '{}' -o '{}' -q 0.9 >/dev/null 2>&1", (dir / "jxr-source.pnm").string(),
                                  first.string());
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "JxrEncApp failed\n");
      return 1;
    }
    // The encoder runs once and its output is copied, so all twenty files hold the same bytes.
    for (int i = 1; i < kJxrs; ++i) fs::copy_file(first, dir / fmt::format("x{:02}.jxr", i), fs::copy_options::overwrite_existing);
    fs::remove(dir / "jxr-source.pnm");
  }
  std::puts("{\"case\":\"make\"}");
  return 0;
}

// The frame of one JPEG XR file at a 640-px long edge, through the helper or here.
bool jxr_frame(const fs::path& p, bool in_helper) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  ::fstat(fd, &st);
  wic::Source src;
  src.fd = fd;
  src.path = p;
  src.size = uint64_t(st.st_size);
  wic::Request req;
  // A 3000x2000 frame scaled to 640 wide is 426.67 high, rounded up to 427.
  req.min_size = std::pair{640u, 427u};
  wic::FrameResult f;
  if (in_helper) {
    f = wic::decode_in_helper(src, req);
  } else {
    // The in-process route reads the whole file first, and that read is part of the measured time.
    // A short read empties the buffer, so a partial file is never decoded.
    std::vector<uint8_t> b(size_t(st.st_size));
    if (::pread(fd, b.data(), b.size(), 0) != ssize_t(b.size())) b.clear();
    f = wic::decode_jxr_memory(b, req);
  }
  ::close(fd);
  // An empty frame counts as a failure, which makes main stop with exit code 1 instead of
  // reporting a time.
  return f && !f->data.empty();
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  zs::tune_process_allocator();  // as the programs run
  fs::path dir;
  std::string c;
  // Arguments are taken in pairs. The bound i + 1 < argc guarantees a value after each flag, so a
  // lone last flag is ignored, and an unknown flag is skipped along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--fixtures") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--case") == 0) c = argv[i + 1];
  }
  if (dir.empty() || c.empty()) {
    std::fprintf(stderr, "usage: zs_bench_render --fixtures DIR --case make|thumbs|raw-thumbs|raw-extract|original|pread|tiff-peak|jxr-helper|jxr-inproc|jxr-thumbs\n");
    return 2;
  }
  if (c == "make") return make(dir);
  // Taken after make has returned, so writing fixtures is never timed. The printed ms is the total
  // for all n items, not the time of one.
  double t0 = now_ms();
  int n = 0;
  if (c == "thumbs") {
    for (int i = 0; i < kJpegs; ++i, ++n)
      if (!render_thumbnail_or_preview(dir / fmt::format("j{:03}.jpg", i))) return 1;
  } else if (c == "raw-thumbs") {
    for (int i = 0; i < kRaws; ++i, ++n)
      if (!render_thumbnail_or_preview(dir / fmt::format("r{:04}.nef", i))) return 1;
  } else if (c == "raw-extract") {
    for (int i = 0; i < kRaws; ++i, ++n) {
      // Two things are required: the call must succeed, and it must have found a preview.
      auto r = extract_embedded_preview(dir / fmt::format("r{:04}.nef", i), PreviewMode::thumbnail);
      if (!r || !*r) return 1;
    }
  } else if (c == "original" || c == "pread") {
    for (int i = 0; i < 20; ++i, ++n) {
      if (c == "original") {
        if (!serve_original_image(dir / "big12.jpg")) return 1;
      } else {
        int fd = ::open((dir / "big12.jpg").c_str(), O_RDONLY);
        struct stat st{};
        ::fstat(fd, &st);
        // Allocating and filling a buffer of the file's size is the floor for the original case,
        // which serves the same file the same 20 times.
        std::vector<uint8_t> b(size_t(st.st_size));
        if (::pread(fd, b.data(), b.size(), 0) != ssize_t(b.size())) return 1;
        ::close(fd);
      }
    }
  } else if (c == "jxr-helper" || c == "jxr-inproc") {
    for (int i = 0; i < kJxrs; ++i, ++n)
      if (!jxr_frame(dir / fmt::format("x{:02}.jxr", i), c == "jxr-helper")) return 1;
  } else if (c == "jxr-thumbs") {
    for (int i = 0; i < kJxrs; ++i, ++n)
      if (!render_thumbnail_or_preview(dir / fmt::format("x{:02}.jxr", i))) return 1;
  } else if (c == "tiff-peak") {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto r = wic_decode_rgb8(dir / "huge.tif", 384);
    if (!r) return 1;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is in kilobytes, hence the factor 1024. It is the peak of the whole
    // process so far, which is meaningful because a run executes one case. The comparison value is
    // the full RGB image, 12000 * 8000 * 3 = 288,000,000 bytes.
    std::printf("{\"case\":\"tiff-peak\",\"peak_bytes\":%ld,\"full_bytes\":%d}\n", (after.ru_maxrss - 0) * 1024L,
                12000 * 8000 * 3);
    return 0;
  } else {
    // Exit code 2 means a wrong command line or an unknown case; 1 means the case itself failed.
    return 2;
  }
  std::printf("{\"case\":\"%s\",\"n\":%d,\"ms\":%.3f}\n", c.c_str(), n, now_ms() - t0);
  return 0;
}
