// JPEG to 8-bit RGB: the fast decoder first, the general library after it.
#include "codecs/codecs.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/image_library.hpp"

namespace zs {

ImagingResult<Rgb8Image> decode_jpeg_rgb8(std::span<const uint8_t> bytes) {
  codec::JpegOptions fast{.max_dimension = 16384, .max_scans = 100, .rgb_output = true};
  codec::Result<DynamicImage> first = std::unexpected(std::string());
  try {
    first = codec::decode_jpeg(bytes, fast);
  } catch (const std::bad_alloc&) {
  }
  if (auto& img = first;
      img && img->channels == 3 && img->data.size() >= size_t(img->width) * img->height * 3)
    return Rgb8Image{img->width, img->height, std::move(img->data)};
  // The fast decoder's error is dropped; only the general library's is reported.
  auto general = decode_image_bytes(bytes);
  if (!general) return std::unexpected(ImagingError::decode(general.error()));
  return to_rgb8(*general);
}

}  // namespace zs
