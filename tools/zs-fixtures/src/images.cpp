// Small PNG, TIFF, WebP, HEIF and JPEG XL files, encoded by the format's own library.
#include <libheif/heif.h>
#include <jxl/encode.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "zs/fixtures/fixtures.hpp"

namespace zs::fixtures {
namespace {

// Turns one generated RGB pattern into an image file: write_image draws the pixels from a size and
// a seed, then picks an encoder by format name. PNG, TIFF and HEIF are written to the path through
// their libraries, while WebP and JPEG XL are built in memory first and stored in one go. Pixels
// come in as packed rows of width times 3 bytes. Failures are thrown, except that the HEIF writer
// returns false and leaves the reaction to its caller.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one test after the flush
  // covers all three steps.
  if (!f.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_png(const fs::path& path, uint32_t w, uint32_t h, const Bytes& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports errors by jumping back here, so this must come before the calls that write. The
  // jump skips C++ destructors: create no object that owns memory between here and png_write_end.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    throw std::runtime_error("png encoder failed");
  }
  png_init_io(p, f);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  // Widening y first keeps the row offset from wrapping at 32 bits.
  for (uint32_t y = 0; y < h; ++y) png_write_row(p, rgb.data() + size_t{y} * w * 3);
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  // Buffered bytes may reach the disk only at close, so a full disk can first show up here.
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

void write_tiff(const fs::path& path, uint32_t w, uint32_t h, const Bytes& rgb, uint32_t orientation) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot write " + path.string());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // One strip holds the whole image.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  // Orientation 0 means the tag is left out; other values are passed on without a range check.
  if (orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y)
    ok = TIFFWriteScanline(t, const_cast<uint8_t*>(rgb.data() + size_t{y} * w * 3), y, 0) == 1;
  // Closed on both paths, before the throw, so a failed row does not leak the handle.
  TIFFClose(t);
  if (!ok) throw std::runtime_error("tiff encoder failed");
}

void write_webp(const fs::path& path, uint32_t w, uint32_t h, const Bytes& rgb) {
  uint8_t* out = nullptr;
  // Lossy at quality 85, so decoded pixels only approximate the input. The library allocates the
  // result, which is why it is copied and then released with WebPFree.
  const size_t n = WebPEncodeRGB(rgb.data(), int(w), int(h), int(w * 3), 85.0f, &out);
  if (n == 0) throw std::runtime_error("webp encoder failed");
  Bytes bytes(out, out + n);
  WebPFree(out);
  write_file(path, bytes);
}

}  // namespace

// Returns false both when libheif has no encoder for the chosen codec and when encoding or writing
// fails, so a caller can skip the format or throw.
bool write_heif_image(const fs::path& path, uint32_t w, uint32_t h, std::span<const uint8_t> rgb, uint32_t orientation,
                      const std::optional<Bytes>& exif, bool av1) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, av1 ? heif_compression_AV1 : heif_compression_HEVC, &enc).code !=
      heif_error_Ok) {
    heif_context_free(ctx);
    return false;
  }
  heif_image* img = nullptr;
  heif_image_create(int(w), int(h), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, int(w), int(h), 8);
  int stride = 0;
  uint8_t* d = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  // Copies row by row because libheif may pad its rows: the source advances by w * 3 bytes, the
  // target by stride.
  for (uint32_t y = 0; y < h; ++y) std::copy_n(rgb.data() + size_t{y} * w * 3, size_t{w} * 3, d + size_t(y) * stride);
  heif_encoder_set_lossy_quality(enc, 90);
  heif_encoding_options* opt = heif_encoding_options_alloc();
  opt->image_orientation = orientation >= 1 && orientation <= 8 ? heif_orientation(orientation) : heif_orientation_normal;
  heif_image_handle* handle = nullptr;
  bool ok = heif_context_encode_image(ctx, img, enc, opt, &handle).code == heif_error_Ok;
  // The metadata attaches to the encoded image's handle, so it can only be added after encoding
  // and before the file is written.
  if (ok && exif) heif_context_add_exif_metadata(ctx, handle, exif->data(), int(exif->size()));
  if (ok) ok = heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  if (handle) heif_image_handle_release(handle);
  heif_encoding_options_free(opt);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return ok;
}

Bytes jxl_image(uint32_t w, uint32_t h, std::span<const uint8_t> rgb, uint32_t orientation) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = w;
  info.ysize = h;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.orientation = orientation >= 1 && orientation <= 8 ? JxlOrientation(orientation) : JXL_ORIENT_IDENTITY;
  // Lossless coding needs the original profile kept; otherwise the encoder may convert the colors
  // internally.
  info.uses_original_profile = JXL_TRUE;
  JxlEncoderSetBasicInfo(enc, &info);
  JxlColorEncoding ce;
  JxlColorEncodingSetToSRGB(&ce, JXL_FALSE);
  JxlEncoderSetColorEncoding(enc, &ce);
  JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(fs, JXL_TRUE);
  JxlPixelFormat pf{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  bool ok = JxlEncoderAddImageFrame(fs, &pf, rgb.data(), rgb.size()) == JXL_ENC_SUCCESS;
  // Without closing the input the encoder would wait for more frames and not finish the stream.
  JxlEncoderCloseInput(enc);
  Bytes out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus st = JXL_ENC_ERROR;
  while (ok && (st = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const size_t used = size_t(next - out.data());
    // Growing may move the buffer, so next and avail are rebuilt from the used count. With 4096
    // bytes full, the size becomes 8192 and 4096 are free again.
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  JxlEncoderDestroy(enc);
  if (!ok || st != JXL_ENC_SUCCESS) throw std::runtime_error("jxl encoder failed");
  out.resize(size_t(next - out.data()));
  return out;
}

// PNG and WebP ignore the orientation. An unknown format name throws std::invalid_argument.
void write_image(const std::string& format, const fs::path& path, uint32_t w, uint32_t h, uint32_t orientation,
                 uint32_t seed) {
  const Bytes rgb = test_pixels_rgb(w, h, seed);
  if (format == "png") return write_png(path, w, h, rgb);
  if (format == "tiff") return write_tiff(path, w, h, rgb, orientation);
  if (format == "webp") return write_webp(path, w, h, rgb);
  if (format == "heic") {
    if (!write_heif_image(path, w, h, rgb, orientation, std::nullopt, false)) throw std::runtime_error("heic encoder failed");
    return;
  }
  if (format == "jxl") return write_file(path, jxl_image(w, h, rgb, orientation));
  throw std::invalid_argument("image formats: png tiff webp heic jxl");
}

}  // namespace zs::fixtures
