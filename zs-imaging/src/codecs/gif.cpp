// GIF through giflib: the first frame painted on a transparent canvas of the
// logical screen's size, as RGBA.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "codecs/codecs.hpp"
#include "file_io.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs::codec {

namespace {

// Feeds giflib from memory through a read callback and turns colour indices into pixels.
// decode_gif walks the records in file order, remembers the transparent index from a graphics
// control extension, and returns at the first image. Index rows are read in full before they are
// mapped through the colour table and clipped to the canvas. gif_dimensions does without giflib
// and looks at ten header bytes.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

// Near the end of the input this hands over fewer bytes than asked, then zero; giflib treats a
// short count as a failed read. pos stays within the size, so the subtraction cannot wrap.
int on_read(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t n = std::min<size_t>(size_t(std::max(len, 0)), r->bytes.size() - r->pos);
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return int(n);
}

// GifErrorString gives null for a code it does not know, and a std::string cannot be built from
// null.
std::string gif_error(int code) {
  const char* s = GifErrorString(code);
  return s ? s : "GIF decode failed";
}

struct Closer {
  GifFileType* gif = nullptr;
  ~Closer() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

}  // namespace

Result<DynamicImage> decode_gif(std::span<const uint8_t> bytes) {
  Reader r{bytes, 0};
  int err = 0;
  // r is declared before c, so it still exists when giflib is closed.
  Closer c{DGifOpen(&r, on_read, &err)};
  if (!c.gif) return std::unexpected(gif_error(err));
  GifFileType* gif = c.gif;
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("GIF holds no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
        return std::unexpected(gif_error(gif->Error));
      // ext[0] holds the block's length and the data follows it. A control block without
      // transparency yields -1, which no pixel index equals.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be drained before the next record can be read.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
          return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    uint32_t cw = uint32_t(std::max(gif->SWidth, 0)), ch = uint32_t(std::max(gif->SHeight, 0));
    // A logical screen without a size falls back to the frame's own.
    if (cw == 0 || ch == 0) cw = uint32_t(d.Width), ch = uint32_t(d.Height);
    if (auto msg = check_decode_limit(cw, ch, 4)) return std::unexpected(*msg);
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(std::string("GIF frame has no colour table"));
    if (d.Width <= 0 || d.Height <= 0) return std::unexpected(std::string("GIF frame is empty"));
    if (auto msg = check_decode_limit(uint32_t(d.Width), uint32_t(d.Height), 1))
      return std::unexpected(*msg);
    std::vector<std::vector<GifPixelType>> lines(size_t(d.Height));
    for (auto& l : lines) l.resize(size_t(d.Width));
    static const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    // Interlaced rows arrive in four passes but land at their final y. With 10 rows the order is
    // 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (d.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = offsets[pass]; y < d.Height; y += steps[pass])
          if (DGifGetLine(gif, lines[size_t(y)].data(), d.Width) == GIF_ERROR)
            return std::unexpected(gif_error(gif->Error));
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (DGifGetLine(gif, lines[size_t(y)].data(), d.Width) == GIF_ERROR)
          return std::unexpected(gif_error(gif->Error));
    }
    DynamicImage out{cw, ch, 4, SampleType::u8, std::vector<uint8_t>(size_t(cw) * ch * 4, 0)};
    for (int y = 0; y < d.Height; ++y) {
      long oy = long(d.Top) + y;
      if (oy < 0 || oy >= long(ch)) continue;
      for (int x = 0; x < d.Width; ++x) {
        long ox = long(d.Left) + x;
        if (ox < 0 || ox >= long(cw)) continue;
        int idx = lines[size_t(y)][size_t(x)];
        // Skipped pixels keep the canvas's zero bytes, so an index beyond the colour table also
        // comes out transparent.
        if (idx == transparent || idx >= map->ColorCount) continue;
        uint8_t* p = out.data.data() + (size_t(oy) * cw + size_t(ox)) * 4;
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        p[3] = 255;
      }
    }
    return out;
  }
}

Result<Dims> gif_dimensions(std::span<const uint8_t> head) {
  if (head.size() < 10 ||
      (std::memcmp(head.data(), "GIF87a", 6) != 0 && std::memcmp(head.data(), "GIF89a", 6) != 0))
    return std::unexpected(std::string("not a GIF file"));
  return Dims{fio::le16(head.data() + 6), fio::le16(head.data() + 8)};
}

}  // namespace zs::codec
