// TIFF through libtiff: the first directory's raw strips or tiles (so the
// Orientation tag is never applied here), grey/RGB with optional alpha at
// 8, 16 or 32-bit float; palette and bilevel images expanded to 8 bits;
// other photometrics through libtiff's RGBA reader in stored order.
#include <fmt/format.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "codecs/codecs.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Connects libtiff to memory buffers and converts between its stored samples and plain interleaved
// pixels. decode_tiff reads the tags, sends layouts it does not handle itself to
// read_rgba_fallback, and otherwise gathers strips or tiles into planes before it unpacks, maps or
// copies them. encode_tiff goes the other way through GrowMem, and tiff_file_dimensions reads two
// tags from a file. Each of these three opens an ErrorScope first, so that libtiff's messages
// reach its own result.
struct Mem {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
};

// The encoder's growable buffer.
struct GrowMem {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

// libtiff's handlers are process-wide and carry no user pointer, so the current scope's text is
// found through this per-thread pointer.
thread_local std::string* g_tiff_error = nullptr;

void on_tiff_error(const char*, const char* fmt_, va_list ap) {
  // Keeps the first message of a scope, since later ones are often only consequences of it.
  if (!g_tiff_error || !g_tiff_error->empty()) return;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt_, ap);
  *g_tiff_error = buf;
}
void on_tiff_warning(const char*, const char*, va_list) {}

// Scopes nest: each saves the pointer it replaces and restores it at the end. The pointer refers
// to the member text, so a scope must stay where it was built.
struct ErrorScope {
  std::string text;
  std::string* saved;
  ErrorScope() : saved(g_tiff_error) {
    g_tiff_error = &text;
    // The handlers are installed once per process; the per-thread pointer tells them where to
    // write.
    static std::once_flag once;
    std::call_once(once, [] {
      TIFFSetErrorHandler(on_tiff_error);
      TIFFSetWarningHandler(on_tiff_warning);
    });
  }
  ~ErrorScope() { g_tiff_error = saved; }
  std::string message(std::string_view fallback) const {
    return text.empty() ? std::string(fallback) : text;
  }
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Mem*>(h);
  // A seek may leave pos beyond the end, and this test comes before the subtraction that would
  // otherwise wrap.
  if (m->pos >= m->bytes.size() || n <= 0) return 0;
  size_t k = std::min<size_t>(size_t(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
// The input is read-only, so a write reports no bytes accepted.
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Mem*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
  // off is unsigned, and a negative offset arrives as a huge value. The 64-bit addition wraps
  // round to the right place: from 100, an offset of -20 gives 80.
  m->pos = base + off;
  return m->pos;
}
// Does nothing because the buffers belong to the calling function; the encoder still needs its
// bytes after the close.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Mem*>(h)->bytes.size(); }

tmsize_t grow_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<GrowMem*>(h);
  if (m->pos >= m->bytes.size() || n <= 0) return 0;
  size_t k = std::min<size_t>(size_t(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
// Writes at pos, which may lie inside existing data when libtiff goes back to patch an offset, or
// beyond the end, where resize fills the gap with zeros. Lack of memory is answered as 0 bytes
// written, so that the exception does not pass through libtiff's C frames.
tmsize_t grow_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<GrowMem*>(h);
  if (n <= 0) return 0;
  try {
    if (m->bytes.size() < m->pos + uint64_t(n)) m->bytes.resize(size_t(m->pos + uint64_t(n)));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, size_t(n));
  m->pos += uint64_t(n);
  return n;
}
toff_t grow_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<GrowMem*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
  m->pos = base + off;
  return m->pos;
}
toff_t grow_size(thandle_t h) { return static_cast<GrowMem*>(h)->bytes.size(); }

struct Closer {
  TIFF* tif = nullptr;
  ~Closer() {
    if (tif) TIFFClose(tif);
  }
};

// Lets libtiff do the colour conversion for layouts that decode_tiff does not unpack. The result
// is four 8-bit channels whatever the stored depth, so 16-bit precision is lost on this path.
Result<DynamicImage> read_rgba_fallback(TIFF* tif, uint32_t w, uint32_t h, const ErrorScope& es) {
  if (auto msg = check_decode_limit(w, h, 4)) return std::unexpected(*msg);
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg))
    return std::unexpected(std::string(emsg[0] ? emsg : "unsupported TIFF layout"));
  TIFFRGBAImage img;
  // The 0 asks libtiff not to stop at the first read error, so a damaged strip need not fail the
  // whole image.
  if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) return std::unexpected(std::string(emsg));
  // Ask for the file's own orientation so that nothing is flipped.
  uint16_t orient = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
  img.req_orientation = orient;
  std::vector<uint32_t> raster(size_t(w) * h);
  int ok = TIFFRGBAImageGet(&img, raster.data(), w, h);
  TIFFRGBAImageEnd(&img);
  if (!ok) return std::unexpected(es.message("TIFF decode failed"));
  DynamicImage out{w, h, 4, SampleType::u8, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < raster.size(); ++i) {
    // The raster packs a pixel into one 32-bit word; the macros take the channels out by shifting,
    // so the result does not depend on the host's byte order.
    uint32_t p = raster[i];
    out.data[i * 4 + 0] = uint8_t(TIFFGetR(p));
    out.data[i * 4 + 1] = uint8_t(TIFFGetG(p));
    out.data[i * 4 + 2] = uint8_t(TIFFGetB(p));
    out.data[i * 4 + 3] = uint8_t(TIFFGetA(p));
  }
  return out;
}

}  // namespace

// Grey, RGB and palette images take the direct path, which keeps 16-bit and float samples at their
// depth. The outcome has one or two channels for grey, three or four for RGB, and three for
// palettes.
Result<DynamicImage> decode_tiff(std::span<const uint8_t> bytes) {
  ErrorScope es;
  Mem mem{bytes, 0};
  // mem and es are declared before c, so both still exist while TIFFClose runs. The m in the mode
  // turns memory mapping off.
  Closer c{TIFFClientOpen("memory", "rm", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size,
                          nullptr, nullptr)};
  if (!c.tif) return std::unexpected(es.message("not a TIFF file"));
  TIFF* tif = c.tif;
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, bps = 1, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
           fmt_ = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &fmt_);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Without a photometric tag the sample count decides: three or more are read as RGB, fewer as
  // grey.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo))
    photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (w == 0 || h == 0) return std::unexpected(std::string("TIFF image has no pixels"));
  if (photo == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // Makes the JPEG codec inside libtiff deliver RGB instead of subsampled YCbCr. It has to be
    // set before the strip and tile sizes are asked for, because they depend on it.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photo = PHOTOMETRIC_RGB;
  }

  bool grey = photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE;
  bool palette = photo == PHOTOMETRIC_PALETTE;
  bool rgb = photo == PHOTOMETRIC_RGB;
  unsigned colour = grey || palette ? 1 : 3;
  // Accepted are 8- and 16-bit integers, 32-bit floats outside palettes, and 1, 2 or 4 bits with a
  // single grey or palette sample. A 16-bit palette passes this test but is sent to the fallback
  // by the next one.
  bool sample_ok = (fmt_ == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                   (fmt_ == SAMPLEFORMAT_IEEEFP && bps == 32 && !palette) ||
                   ((grey || palette) && (bps == 1 || bps == 2 || bps == 4) && spp == 1 &&
                    fmt_ == SAMPLEFORMAT_UINT);
  if (!(grey || palette || rgb) || !sample_ok || spp < colour || (palette && (spp != 1 || bps > 8)))
    return read_rgba_fallback(tif, w, h, es);

  // Further extra samples are dropped: RGB stored with five samples yields four channels.
  unsigned out_ch = std::min<unsigned>(spp, colour + 1);  // one extra sample is alpha
  unsigned sbytes = bps <= 8 ? 1 : bps / 8;
  // Bits one pixel takes within one plane: 16-bit RGB needs 48 when interleaved and 16 when each
  // sample has its own plane.
  uint64_t in_pixel_bits = uint64_t(planar == PLANARCONFIG_CONTIG ? spp : 1) * bps;
  if (auto msg = check_decode_limit(w, h, uint64_t(palette ? 3 : out_ch) * sbytes))
    return std::unexpected(*msg);

  // Decode every strip or tile into a plane-interleaved buffer of the stored samples.
  unsigned planes = planar == PLANARCONFIG_CONTIG ? 1 : spp;
  // Separate planes beyond the kept channels are not read at all.
  unsigned used_planes = planar == PLANARCONFIG_CONTIG ? 1 : out_ch;
  // Rows start on a byte boundary, so 10 bilevel pixels take (10 + 7) / 8 = 2 bytes.
  size_t row_bytes = size_t((uint64_t(w) * in_pixel_bits + 7) / 8);
  std::vector<std::vector<uint8_t>> plane(used_planes, std::vector<uint8_t>(row_bytes * h));
  std::vector<uint8_t> chunk;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return std::unexpected(std::string("invalid TIFF tile size"));
    chunk.resize(size_t(TIFFTileSize(tif)));
    size_t tile_row = size_t((uint64_t(tw) * in_pixel_bits + 7) / 8);
    for (unsigned p = 0; p < used_planes; ++p)
      for (uint32_t ty = 0; ty < h; ty += th)
        for (uint32_t tx = 0; tx < w; tx += tw) {
          ttile_t t = TIFFComputeTile(tif, tx, ty, 0, uint16_t(p));
          if (TIFFReadEncodedTile(tif, t, chunk.data(), tmsize_t(chunk.size())) < 0)
            return std::unexpected(es.message("TIFF tile read failed"));
          // The copy below moves whole bytes, so tiles with less than a byte per pixel are
          // refused.
          if (in_pixel_bits % 8)
            return std::unexpected(std::string("tiled TIFF with packed samples"));
          size_t px = in_pixel_bits / 8;
          // Tiles at the right and bottom edges are stored in full size and only their used part
          // is copied. With a width of 300 and tiles of 128, the third starts at 256 and gives 44
          // columns.
          uint32_t cols = std::min(tw, w - tx), rows = std::min(th, h - ty);
          for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(plane[p].data() + size_t(ty + r) * row_bytes + size_t(tx) * px,
                        chunk.data() + size_t(r) * tile_row, size_t(cols) * px);
        }
  } else {
    uint32_t rps = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // libtiff's default for a missing tag is a huge number meaning one strip for the whole image;
    // capping it at h also keeps the rounding sum below small.
    if (rps == 0 || rps > h) rps = h;
    uint32_t strips_per_plane = (h + rps - 1) / rps;
    chunk.resize(size_t(TIFFStripSize(tif)));
    for (unsigned p = 0; p < used_planes; ++p)
      for (uint32_t s = 0; s < strips_per_plane; ++s) {
        // With separate planes the strips of plane 0 come first, then those of plane 1. At 4
        // strips per plane, strip 2 of plane 1 has index 6.
        tstrip_t idx = tstrip_t(p * strips_per_plane + s);
        tmsize_t n = TIFFReadEncodedStrip(tif, idx, chunk.data(), tmsize_t(chunk.size()));
        if (n < 0) return std::unexpected(es.message("TIFF strip read failed"));
        // The last strip may be shorter: 100 rows at 32 per strip make 4 strips, and the last
        // begins at row 96 with 4 rows.
        uint32_t y0 = s * rps, rows = std::min(rps, h - y0);
        size_t want = size_t(rows) * row_bytes;
        // A strip that decodes to fewer bytes than expected leaves the rest of its rows at zero.
        std::memcpy(plane[p].data() + size_t(y0) * row_bytes, chunk.data(),
                    std::min(want, size_t(n)));
      }
  }
  (void)planes;

  DynamicImage out;
  out.width = w;
  out.height = h;
  if (bps < 8) {
    // Bilevel, 2- and 4-bit grey or palette: unpack to 8 bits.
    unsigned maxv = (1u << bps) - 1;
    uint16_t *rmap = nullptr, *gmap = nullptr, *bmap = nullptr;
    if (palette && !TIFFGetField(tif, TIFFTAG_COLORMAP, &rmap, &gmap, &bmap))
      return std::unexpected(std::string("TIFF palette image without colour map"));
    out.channels = palette ? 3 : 1;
    out.sample = SampleType::u8;
    out.data.resize(size_t(w) * h * out.channels);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        size_t bit = size_t(x) * bps;
        // Pixels are packed from the high bit down. At 2 bits, x = 5 starts at bit 10, so it is
        // read from byte 1 with a shift of 8 - 2 - 2 = 4.
        unsigned v = (plane[0][size_t(y) * row_bytes + bit / 8] >> (8 - bps - bit % 8)) & maxv;
        uint8_t* o = out.data.data() + (size_t(y) * w + x) * out.channels;
        if (palette) {
          // Colour map entries have 16 bits and the high byte is kept. The map holds one entry for
          // each value of bps bits, so v stays within it.
          o[0] = uint8_t(rmap[v] >> 8), o[1] = uint8_t(gmap[v] >> 8), o[2] = uint8_t(bmap[v] >> 8);
        } else {
          // Spreads the range over 0..255: a 2-bit value of 2 becomes 2 * 255 / 3 = 170, and the
          // largest value becomes 255.
          unsigned g = v * 255 / maxv;
          o[0] = uint8_t(photo == PHOTOMETRIC_MINISWHITE ? 255 - g : g);
        }
      }
    return out;
  }

  out.sample = fmt_ == SAMPLEFORMAT_IEEEFP ? SampleType::f32
               : bps == 16                 ? SampleType::u16
                                           : SampleType::u8;
  if (palette) {
    uint16_t *rmap = nullptr, *gmap = nullptr, *bmap = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &rmap, &gmap, &bmap))
      return std::unexpected(std::string("TIFF palette image without colour map"));
    out.channels = 3;
    out.sample = SampleType::u8;
    out.data.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      // A palette image here has one 8-bit sample per pixel, so rows have no padding and i can
      // index the plane directly.
      unsigned v = plane[0][i];
      out.data[i * 3] = uint8_t(rmap[v] >> 8), out.data[i * 3 + 1] = uint8_t(gmap[v] >> 8),
                   out.data[i * 3 + 2] = uint8_t(bmap[v] >> 8);
    }
    return out;
  }
  out.channels = uint8_t(out_ch);
  out.data.resize(size_t(w) * h * out_ch * sbytes);
  size_t n = size_t(w) * h;
  for (size_t i = 0; i < n; ++i) {
    size_t y = i / w, x = i % w;
    for (unsigned c = 0; c < out_ch; ++c) {
      // Interleaved input steps by spp, output by out_ch. With five 8-bit samples reduced to four,
      // channel 3 of pixel 2 in the first row moves from byte 13 to byte 11.
      const uint8_t* src = planar == PLANARCONFIG_CONTIG
                               ? plane[0].data() + y * row_bytes + (x * spp + c) * sbytes
                               : plane[c].data() + y * row_bytes + x * sbytes;
      std::memcpy(out.data.data() + (i * out_ch + c) * sbytes, src, sbytes);
    }
  }
  // Turns white-is-zero grey into black-is-zero. The first sample alone is inverted, so alpha is
  // untouched, and floats keep their stored values.
  if (photo == PHOTOMETRIC_MINISWHITE && out.sample != SampleType::f32) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t* s = out.data.data() + i * out_ch * sbytes;
      if (sbytes == 1) {
        s[0] = uint8_t(255 - s[0]);
      } else {
        uint16_t v;
        // Copied through a local because the byte buffer makes no promise of alignment for a
        // uint16_t.
        std::memcpy(&v, s, 2);
        v = uint16_t(65535 - v);
        std::memcpy(s, &v, 2);
      }
    }
  }
  return out;
}

Result<Dims> tiff_file_dimensions(const std::filesystem::path& path) {
  ErrorScope es;
  // Non-blocking open and a regular-file check: a FIFO named .tif must not stall the probe.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("cannot open TIFF"));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // The check uses the open descriptor rather than the path, so it concerns the very file that
    // libtiff goes on to read.
    return std::unexpected(std::string("not a regular file"));
  }
  Closer c{TIFFFdOpen(fd, path.c_str(), "rm")};  // owns fd once open
  if (!c.tif) {
    ::close(fd);
    // TIFFFdOpen leaves the descriptor open when it fails, so it is closed by hand here; on
    // success TIFFClose does it.
    return std::unexpected(es.message("cannot open TIFF"));
  }
  uint32_t w = 0, h = 0;
  TIFFGetField(c.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(c.tif, TIFFTAG_IMAGELENGTH, &h);
  return Dims{w, h};
}

// Expects tightly packed rows of interleaved samples, with 16-bit ones in native byte order. Extra
// input after the last row is ignored.
Result<std::vector<uint8_t>> encode_tiff(std::span<const uint8_t> samples, uint32_t w, uint32_t h, uint16_t channels,
                                         uint16_t bits, uint16_t compression) {
  uint64_t row_bytes = uint64_t(w) * channels * (bits / 8);
  if (w == 0 || h == 0 || (channels != 3 && channels != 4) || (bits != 8 && bits != 16) ||
      samples.size() < row_bytes * h)
    return std::unexpected(std::string("TIFF encoder: bad image size"));
  ErrorScope es;
  GrowMem mem;
  // Only a starting capacity: the raw size plus 64 KiB for tags and tables, or half the raw size
  // when compressed. grow_write enlarges the buffer if that falls short.
  mem.bytes.reserve(size_t(compression == COMPRESSION_NONE ? row_bytes * h + 65536 : row_bytes * h / 2));
  // The l in the mode fixes little-endian output. A GrowMem read callback is supplied because
  // libtiff may read back what it has written.
  TIFF* tif = TIFFClientOpen("memory", "wl", &mem, grow_read, grow_write, grow_seek, mem_close, grow_size,
                             nullptr, nullptr);
  if (!tif) return std::unexpected(es.message("TIFF encoder could not start"));
  Closer c{tif};
  // Aims at strips of about 64 KiB. An 8-bit RGB row of 1000 pixels takes 3000 bytes, so 21 rows
  // fit; a row longer than 65536 bytes gives 0, which the clamp lifts to 1.
  uint32_t rows_per_strip = uint32_t(std::clamp<uint64_t>(65536 / std::max<uint64_t>(row_bytes, 1), 1, h));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // This setting belongs to the deflate codec and is known to libtiff only after the compression
  // tag has selected that codec.
  if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);  // the pixels are upright
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  // The fourth sample must be declared as extra, since RGB itself accounts for three. It is marked
  // as alpha that has not been multiplied into the colours.
  if (channels == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  for (uint32_t row = 0, strip = 0; row < h; row += rows_per_strip, ++strip) {
    uint32_t n = std::min(rows_per_strip, h - row);
    // libtiff takes a non-const pointer because it may swap bytes in place. On a little-endian
    // host the file's order matches the samples, so no swap happens.
    auto* data = const_cast<uint8_t*>(samples.data() + row * row_bytes);
    if (TIFFWriteEncodedStrip(tif, strip, data, tmsize_t(row_bytes * n)) < 0)
      return std::unexpected(es.message("TIFF encoder failed to write a strip"));
  }
  if (!TIFFWriteDirectory(tif)) return std::unexpected(es.message("TIFF encoder failed to write the directory"));
  // Closing may still write through grow_write, so it comes before the buffer is moved out.
  // Clearing c.tif then keeps the destructor from closing a second time; on the error paths above,
  // that destructor does the closing.
  TIFFClose(c.tif);
  c.tif = nullptr;
  return std::move(mem.bytes);
}

}  // namespace zs::codec
