// JPEG XR through jxrlib, converted by the library to 24bppRGB or 32bppRGBA.
#include <algorithm>
#include <cstring>

#include "wic_frame.hpp"

#include <JXRGlue.h>
#undef min
#undef max

namespace zs::wic {

FrameResult read_jxr(const Source& src, const Request& req) {
  PKCodecFactory* factory = nullptr;
  if (Failed(PKCreateCodecFactory(&factory, WMP_SDK_VERSION)) || !factory)
    return std::unexpected(Failure{Failure::decoder, kUnspecified, "codec factory"});
  PKImageDecode* dec = nullptr;
  std::string path = src.path.string();
  ERR err = factory->CreateDecoderFromFile(path.c_str(), &dec);
  if (Failed(err) || !dec) {
    factory->Release(&factory);
    return std::unexpected(header_failure("jxr decoder"));
  }
  I32 w = 0, h = 0;
  dec->GetSize(dec, &w, &h);
  PKPixelFormatGUID fmt;
  dec->GetPixelFormat(dec, &fmt);
  PKPixelInfo info;
  info.pGUIDPixFmt = &fmt;
  bool alpha = false, gray = false;
  if (!Failed(PixelFormatLookup(&info, LOOKUP_FORWARD))) {
    alpha = (info.grBit & PK_pixfmtHasAlpha) != 0;
    gray = info.cfColorFormat == Y_ONLY;
  }
  Frame f;
  f.codec = "jxr";
  f.width = uint32_t(std::max<I32>(w, 0));
  f.height = uint32_t(std::max<I32>(h, 0));
  f.colors = 3;
  f.alpha = alpha;
  f.bits = 8;
  f.format = gray && !alpha ? "8bppGray" : format_name(3, alpha, 8);
  if (gray && !alpha) f.colors = 1;
  U32 icc_size = 0;
  if (!Failed(dec->GetColorContext(dec, nullptr, &icc_size)) && icc_size > 0) {
    std::vector<uint8_t> p(icc_size);
    if (!Failed(dec->GetColorContext(dec, p.data(), &icc_size))) f.profile = std::move(p);
  }
  if (req.pixels && f.width > 0 && f.height > 0) {
    PKFormatConverter* conv = nullptr;
    const PKPixelFormatGUID& target = f.colors == 1 ? GUID_PKPixelFormat8bppGray
                                      : alpha       ? GUID_PKPixelFormat32bppRGBA
                                                    : GUID_PKPixelFormat24bppRGB;
    bool ok = !Failed(factory->CreateFormatConverter(&conv)) && conv &&
              !Failed(conv->Initialize(conv, dec, nullptr, target));
    if (ok) {
      uint32_t stride = f.width * f.channels();
      // The library may write whole macroblocks of 16 rows.
      f.data.assign(size_t(stride) * ((f.height + 15) / 16 * 16), 0);
      PKRect rc = {0, 0, w, h};
      ok = !Failed(conv->Copy(conv, &rc, f.data.data(), stride));
      f.data.resize(size_t(stride) * f.height);
    }
    if (conv) conv->Release(&conv);
    dec->Release(&dec);
    factory->Release(&factory);
    if (!ok) return std::unexpected(pixel_failure("jxr copy"));
    return f;
  }
  dec->Release(&dec);
  factory->Release(&factory);
  return f;
}

}  // namespace zs::wic
