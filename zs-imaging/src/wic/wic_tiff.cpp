// TIFF through libtiff: raw strips or tiles for 8/16-bit grey, RGB and CMYK with
// or without one alpha sample; libtiff's RGBA reader (in the file's own
// orientation, so nothing is turned) for every other photometric.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <mutex>

#include "wic_frame.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::wic {

namespace {

// Reads a TIFF's tags and then takes one of three routes: scanlines fetched on demand through
// TiffRows, raw strips or tiles copied into the frame, or libtiff's RGBA reader packed into bytes.
// The open handle has one owner at a time: TiffCloser closes it on return unless it was handed to
// TiffRows, which keeps it as long as the frame's read_row lives. libtiff's messages are silenced
// for the whole process, so failures show up only in return values.
void quiet_handler(const char*, const char*, va_list) {}

struct TiffCloser {
  TIFF* t = nullptr;
  ~TiffCloser() { if (t) TIFFClose(t); }
};

// The file's bytes already in memory as libtiff's stream; freed when libtiff closes it.
struct MemoryStream {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;

  // Near the end this returns fewer bytes than asked for, and 0 at or past it, which libtiff takes
  // as a short read.
  static tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryStream*>(h);
    if (n < 0 || m->pos >= m->bytes.size()) return 0;
    const uint64_t k = std::min<uint64_t>(uint64_t(n), m->bytes.size() - m->pos);
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryStream*>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
    // A sum that would wrap is refused. A position past the end is accepted, and the next read
    // then returns 0.
    if (off > UINT64_MAX - base) return toff_t(-1);
    m->pos = base + off;
    return m->pos;
  }
  static int close(thandle_t h) {
    delete static_cast<MemoryStream*>(h);
    return 0;
  }
  static toff_t size(thandle_t h) { return static_cast<MemoryStream*>(h)->bytes.size(); }
  // Returning 0 says that mapping is unavailable, so libtiff goes through read and seek.
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
};

// Opens the file for reading: from its bytes when the request holds them, else
// through a duplicate of its descriptor.
TIFF* open_tiff(const Source& src) {
  if (!src.bytes.empty()) {
    // The stream only views the caller's bytes. They must outlive the handle, and so also a frame
    // that is returned with read_row set.
    auto* m = new MemoryStream{src.bytes};
    TIFF* t = TIFFClientOpen(src.path.c_str(), "rm", m, MemoryStream::read, MemoryStream::write, MemoryStream::seek,
                             MemoryStream::close, MemoryStream::size, MemoryStream::map, MemoryStream::unmap);
    if (!t) delete m;  // a failed open does not close its stream
    return t;
  }
  int fd = ::dup(src.fd);
  if (fd < 0) return nullptr;
  ::lseek(fd, 0, SEEK_SET);
  // On success the duplicate belongs to the handle, and TIFFClose closes it; src.fd itself stays
  // open.
  TIFF* t = TIFFFdOpen(fd, src.path.c_str(), "rm");
  if (!t) ::close(fd);
  return t;
}

// Sequential scanline reader that keeps the file open for the frame's lifetime.
struct TiffRows {
  // Shared because std::function needs a callable that can be copied.
  std::shared_ptr<TIFF> tif;
  uint32_t next = 0;
  std::vector<uint8_t> scan;
  bool operator()(uint32_t y, uint8_t* row) {
    // Skipped rows are decoded too, since compressed strips unpack in order: with next at 3,
    // asking for row 5 reads 3, 4 and 5. A row before the last one read is not fetched again and
    // would yield the last row's content, so y must not go backwards.
    while (next <= y) {
      if (TIFFReadScanline(tif.get(), scan.data(), next, 0) < 0) return false;
      ++next;
    }
    std::memcpy(row, scan.data(), scan.size());
    return true;
  }
};

}  // namespace

FrameResult read_tiff(const Source& src, const Request& req) {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(quiet_handler);
    TIFFSetWarningHandler(quiet_handler);
  });
  TiffCloser tc{open_tiff(src)};
  if (!tc.t) return std::unexpected(header_failure("TIFFFdOpen failed"));
  TIFF* t = tc.t;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  uint16_t spp = 1, bps = 1, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
  uint16_t orient = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orient);
  // Without a photometric tag the sample count decides: three or more are taken as RGB, fewer as
  // grey.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

  Frame f;
  f.codec = "tiff";
  f.width = w;
  f.height = h;
  uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len > 0) {
    auto* p = static_cast<const uint8_t*>(icc);
    // Copied because the tag's buffer belongs to libtiff and goes away with the handle.
    f.profile = std::vector<uint8_t>(p, p + icc_len);
  }
  f.exif_color_space = exif_color_space_of(src);

  uint8_t colors = 0;
  if ((photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE) && spp >= 1) colors = 1;
  else if (photo == PHOTOMETRIC_RGB && spp >= 3) colors = 3;
  else if (photo == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4) colors = 4;
  // At most one extra sample is allowed: RGB with 4 samples is raw, with 5 it goes to the RGBA
  // reader. White-is-zero grey goes there too, because its raw values run the other way round.
  bool raw = colors != 0 && (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG && spp <= colors + 1 &&
             photo != PHOTOMETRIC_MINISWHITE;
  if (raw) {
    f.colors = colors;
    f.alpha = spp == colors + 1;
    f.bits = uint8_t(bps);
  } else {
    f.colors = 3;
    f.alpha = extra_count > 0;
    f.bits = 8;
  }
  f.format = format_name(f.colors, f.alpha, f.bits);
  if (!raw) f.decode_bytes_per_pixel = 4;
  // Only 8-bit RGB with alpha gets the premultiplied name; a 16-bit file keeps 64bppRGBA even when
  // its alpha is associated.
  if (extra_count > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA && f.format == "32bppRGBA") f.format = "32bppPRGBA";
  if (!req.pixels || w == 0 || h == 0) return f;

  const uint64_t pixel_bytes = uint64_t(f.channels()) * (f.bits / 8);
  const uint64_t row_bytes = uint64_t(w) * pixel_bytes;
  // The sizes must match exactly, because TiffRows copies a whole scan buffer of row_bytes into
  // the row it is given.
  if (raw && !TIFFIsTiled(t) && uint64_t(TIFFScanlineSize64(t)) == row_bytes) {
    // Clearing tc.t moves ownership to the frame; otherwise TiffCloser would close the file on
    // return and read_row would use a dead handle.
    TiffRows rows{std::shared_ptr<TIFF>(std::exchange(tc.t, nullptr), TIFFClose), 0, std::vector<uint8_t>(row_bytes)};
    f.read_row = std::move(rows);
    return f;
  }
  // The limit counts what is allocated here: the frame, or for libtiff's
  // RGBA reader its 4 bytes a pixel, which the frame's own buffer holds.
  const uint64_t held_bytes = raw ? pixel_bytes : 4;
  if (auto msg = check_decode_limit(w, h, held_bytes)) return std::unexpected(pixel_failure(*msg));
  // A second ceiling of 4 GiB: 32768 x 32768 at 4 bytes a pixel reaches it exactly and still
  // passes.
  if (uint64_t(w) * h * held_bytes > (uint64_t(4) << 30)) return std::unexpected(pixel_failure("TIFF frame too large"));
  f.data.assign(uint64_t(w) * h * held_bytes, 0);

  if (raw) {
    if (TIFFIsTiled(t)) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
      if (tw == 0 || th == 0) return std::unexpected(pixel_failure("bad tile size"));
      std::vector<uint8_t> tile(TIFFTileSize(t));
      for (uint32_t y = 0; y < h; y += th) {
        for (uint32_t x = 0; x < w; x += tw) {
          if (TIFFReadTile(t, tile.data(), x, y, 0, 0) < 0) return std::unexpected(pixel_failure("tile read failed"));
          // Tiles at the right and bottom edges are stored full size, so only the part inside the
          // picture is copied. With w = 300 and tw = 256 the second tile gives 44 columns, while
          // its rows stay tw pixels apart.
          uint32_t cw = std::min(tw, w - x), ch = std::min(th, h - y);
          for (uint32_t r = 0; r < ch; ++r)
            std::memcpy(f.data.data() + (uint64_t(y + r) * w + x) * pixel_bytes,
                        tile.data() + uint64_t(r) * tw * pixel_bytes, cw * pixel_bytes);
        }
      }
    } else {
      uint32_t rps = h;
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
      // The tag's default is a huge number that means a single strip, so it is cut down to the
      // picture's height.
      if (rps == 0 || rps > h) rps = h;
      for (uint32_t y = 0, s = 0; y < h; y += rps, ++s) {
        // The last strip may be shorter: 100 rows at 64 a strip are read as 64 and then 36.
        // Getting fewer bytes than these rows need counts as a failure.
        uint32_t rows = std::min(rps, h - y);
        tmsize_t want = tmsize_t(rows * row_bytes);
        if (TIFFReadEncodedStrip(t, s, f.data.data() + uint64_t(y) * row_bytes, want) < want)
          return std::unexpected(pixel_failure("strip read failed"));
      }
    }
    return f;
  }

  // Decoded as 32-bit pixels into the frame's buffer (aligned as new aligns),
  // then packed in place: each pixel is read before the packed ones reach it.
  if (!TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(f.data.data()), orient, 0))
    return std::unexpected(pixel_failure("TIFFReadRGBAImage failed"));
  uint8_t* out = f.data.data();
  const uint64_t pixels = uint64_t(w) * h;
  // Without alpha, pixel i moves from byte 4i to byte 3i, so pixel 10 goes from 40 to 30. With
  // alpha the positions are the same and only the byte order is settled, whatever the machine's
  // own.
  for (uint64_t i = 0; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, f.data.data() + i * 4, 4);
    *out++ = uint8_t(TIFFGetR(v));
    *out++ = uint8_t(TIFFGetG(v));
    *out++ = uint8_t(TIFFGetB(v));
    if (f.alpha) *out++ = uint8_t(TIFFGetA(v));
  }
  // Cuts off the tail left by packing: 100 x 100 pixels without alpha shrink from 40000 to 30000
  // bytes.
  f.data.resize(row_bytes * h);
  return f;
}

}  // namespace zs::wic
