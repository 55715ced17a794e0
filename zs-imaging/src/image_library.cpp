// The general image library: format recognition, dispatch to the codecs and
// the header-only size reads.
#include "zs/imaging/image_library.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "codecs/codecs.hpp"
#include "zs/core/photo_source.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

// Empty in two cases: no row matches the content, or the matching row has no built-in format.
std::optional<ImageFormat> guess_image_format(std::span<const uint8_t> b) {
  const FormatRow* f = format_of_content(b);
  return f ? f->builtin : std::nullopt;
}

std::optional<ImageFormat> image_format_from_extension(std::string_view e) {
  const FormatRow* f = format_of_extension(e);
  return f ? f->builtin : std::nullopt;
}

// A linear search that returns the first match. Rows without a built-in format hold an empty
// optional, which never equals a format, so they are skipped.
std::string_view image_format_name(ImageFormat format) {
  for (const FormatRow& f : kFormats)
    if (f.builtin == format) return f.name;
  return {};
}

namespace {
// 0: no export cap; 1: the cap and the byte limit; 2: the cap alone.
thread_local int t_export_cap = 0;
}  // namespace

// Scoped setting: the constructor saves the current mode and the destructor restores it, so scopes
// can nest. The mode is per thread, so decoding handed to another thread does not see it, and the
// object must be destroyed on the thread that made it.
ExportDecodeCap::ExportDecodeCap(bool lift_byte_limit) : saved_(t_export_cap) {
  t_export_cap = lift_byte_limit ? 2 : 1;
}
ExportDecodeCap::~ExportDecodeCap() { t_export_cap = saved_; }

// Returns the error text, or nothing when the image may be decoded. At 3 bytes per pixel, 19000 x
// 10000 is 190 MP and 570,000,000 bytes: it passes the pixel cap but exceeds 512 MiB, so mode 1
// refuses it and mode 2 accepts it.
std::optional<std::string> check_decode_limit(uint64_t w, uint64_t h, uint64_t bpp) {
  if (t_export_cap != 0) {
    if ((unsigned __int128)w * h > kExportDecodePixelLimit)
      return fmt::format("image of {}x{} exceeds the 200 MP export decode limit", w, h);
    if (t_export_cap == 2) return std::nullopt;
  }
  // Widened to 128 bits before multiplying, because a product that wrapped in 64 bits could look
  // small enough to pass.
  unsigned __int128 bytes = (unsigned __int128)w * h * bpp;
  if (bytes > kImageDecodeLimit)
    return fmt::format("image of {}x{} exceeds the 512 MiB decode limit", w, h);
  return std::nullopt;
}

namespace {

// The content alone picks the codec; no file name or extension is consulted.
std::expected<DynamicImage, std::string> decode_by_format(std::span<const uint8_t> bytes) {
  auto format = guess_image_format(bytes);
  if (!format) return std::unexpected(std::string("the image format could not be determined"));
  switch (*format) {
    case ImageFormat::jpeg:
      return codec::decode_jpeg(bytes, {});
    case ImageFormat::png:
      return codec::decode_png(bytes);
    case ImageFormat::gif:
      return codec::decode_gif(bytes);
    case ImageFormat::webp:
      return codec::decode_webp(bytes);
    case ImageFormat::tiff:
      return codec::decode_tiff(bytes);
    case ImageFormat::bmp:
      return codec::decode_bmp(bytes);
  }
  return std::unexpected(std::string("unsupported image format"));
}

}  // namespace

std::expected<DynamicImage, std::string> decode_image_bytes(std::span<const uint8_t> bytes) {
  try {
    return decode_by_format(bytes);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary decode error. Other exceptions still reach the
    // caller.
    return std::unexpected(std::string("out of memory"));
  }
}

std::expected<DynamicImage, std::string> decode_image_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}", path.string()));
  // The extra parentheses around the first argument stop this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Checked after the read, since an I/O failure midway would otherwise look like a shorter file.
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return decode_image_bytes(bytes);
}

namespace {

// Width and height from the first bytes of a PNG, GIF, WebP or BMP file.
std::expected<std::pair<uint32_t, uint32_t>, std::string> header_dimensions(std::span<const uint8_t> h,
                                                                            ImageFormat format) {
  // JPEG and TIFF are absent because both callers send them to their own readers first; their
  // sizes need not lie within the leading bytes.
  switch (format) {
    case ImageFormat::png:
      return codec::png_dimensions(h);
    case ImageFormat::gif:
      return codec::gif_dimensions(h);
    case ImageFormat::webp:
      return codec::webp_dimensions(h);
    case ImageFormat::bmp:
      return codec::bmp_dimensions(h);
    default:
      break;
  }
  return std::unexpected(std::string("unsupported image format"));
}

}  // namespace

std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(
    const std::filesystem::path& path, ImageFormat format) {
  if (format == ImageFormat::tiff) return codec::tiff_file_dimensions(path);
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO with no writer, and
  // O_CLOEXEC keeps the descriptor out of executed child programs.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(fmt::format("cannot open {}", path.string()));
  const int fd = file.fd();
  if (format == ImageFormat::jpeg) return codec::jpeg_file_dimensions(fd);
  uint8_t head[8192];
  size_t got = 0;
  // One read may return fewer bytes than asked, so this repeats until the buffer is full or the
  // file ends. A short file is no error here: only the got bytes are passed on.
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0) return std::unexpected(std::string("read error"));
    if (n == 0) break;
    got += size_t(n);
  }
  return header_dimensions(std::span<const uint8_t>(head, got), format);
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(PhotoSource& photo,
                                                                                ImageFormat format) {
  // These two go back to the overload that takes a path, using the photo's own path.
  if (format == ImageFormat::tiff || format == ImageFormat::jpeg) return read_image_dimensions(photo.path, format);
  // The request is limited to the photo's size, so a 500-byte photo asks for 500 bytes rather than
  // reading past its end.
  std::vector<uint8_t> head(size_t(std::min<uint64_t>(photo.size, 8192)));
  if (!photo_reader(photo)(0, head)) return std::unexpected(std::string("read error"));
  return header_dimensions(head, format);
}

}  // namespace zs
