// LibRaw (thread-safe build) behind RawDecoder: open over the caller's mapping,
// unpack, and a develop that stays linear, 16-bit, unrotated and unbrightened.
#include "libraw_decoder.hpp"

#include <libraw/libraw.h>

#include <string>

namespace zs::raw {

uint32_t exif_orientation_from_flip(int flip) {
  static constexpr uint32_t kMap[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kMap[flip] : 1;
}

namespace {

std::string reason(int rc) { return libraw_strerror(rc); }

class LibRawDecoder final : public RawDecoder {
 public:
  LibRawDecoder() : lr_(std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK)) {}

  std::optional<std::string> open(std::span<const uint8_t> file) override {
    auto& p = lr_->imgdata.params;
    p.shot_select = 0;
    p.use_camera_wb = 1;
    p.output_color = 1;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.adjust_maximum_thr = 0.0f;  // 1.0 stays the white level, whatever the data reach
    p.output_bps = 16;
    p.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
    const int rc = lr_->open_buffer(const_cast<uint8_t*>(file.data()), file.size());
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    flip_ = lr_->imgdata.sizes.flip;  // before user_flip takes over
    p.user_flip = 0;
    return std::nullopt;
  }

  std::optional<std::string> unpack() override {
    const int rc = lr_->unpack();
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    return std::nullopt;
  }

  uint32_t bits_per_sample() const override { return lr_->imgdata.color.raw_bps; }

  std::optional<uint32_t> white_level() const override {
    const auto& c = lr_->imgdata.color;
    const uint32_t v = c.linear_max[0] != 0 ? static_cast<uint32_t>(c.linear_max[0]) : c.maximum;
    if (v == 0) return std::nullopt;
    return v;
  }

  uint32_t orientation() const override { return exif_orientation_from_flip(flip_); }

  std::optional<std::string> develop(DevelopedImage& out) override {
    const int rc = lr_->dcraw_process();
    if (rc != LIBRAW_SUCCESS) return reason(rc);
    const auto& s = lr_->imgdata.sizes;
    if (!lr_->imgdata.image) return std::string("no developed image");
    if (s.width > s.iwidth || s.height > s.iheight) return std::string("developed image smaller than its size");
    out.width = s.width;
    out.height = s.height;
    out.channels = lr_->imgdata.idata.colors == 1 ? 1 : 4;
    out.stride = 4;
    out.row_pixels = s.iwidth;
    out.u16 = &lr_->imgdata.image[0][0];
    out.f32 = nullptr;
    return std::nullopt;
  }

  void release() override { lr_->recycle(); }

 private:
  std::unique_ptr<LibRaw> lr_;
  int flip_ = 0;
};

}  // namespace

std::unique_ptr<RawDecoder> make_libraw_decoder() { return std::make_unique<LibRawDecoder>(); }

}  // namespace zs::raw
