// JPEG XR through jxrlib, converted by the library to 24bppRGB or 32bppRGBA: the
// decode of the helper process (zs-decode-helper), linked into it alone.
#include <algorithm>
#include <cstring>

#include "decoder_helper.hpp"
#include "wic_frame.hpp"
#include "zs/imaging/image_library.hpp"

#include <JXRGlue.h>
#undef min
#undef max

namespace zs::wic {

constexpr U32 kMaxJxrProfile = 16u << 20;

namespace {

// Everything the library hands out for one read, released on every path. The
// stream is ours (the decoder does not own it), so a decoder whose
// initialisation failed leaves nothing behind.
struct JxrHandles {
  PKCodecFactory* factory = nullptr;
  WMPStream* stream = nullptr;
  PKImageDecode* dec = nullptr;
  PKFormatConverter* conv = nullptr;
  ~JxrHandles() {
    if (conv) conv->Release(&conv);
    if (dec) dec->Release(&dec);
    if (stream) stream->Close(&stream);
    if (factory) factory->Release(&factory);
  }
};

// A read that starts at or past the end fails, as it does on a file stream;
// one that runs over the end gets the bytes there and zeros after them. (The
// library's own memory read answers success for both and leaves the buffer
// unwritten, so a damaged header is walked through entry by entry.)
ERR read_memory_bounded(WMPStream* ws, void* out, size_t len) {
  auto& b = ws->state.buf;
  if (len == 0) return WMP_errSuccess;
  if (b.cbCur >= b.cbBuf) return WMP_errFileIO;
  size_t n = std::min(len, b.cbBuf - b.cbCur);
  std::memcpy(out, b.pbBuf + b.cbCur, n);
  std::memset(static_cast<uint8_t*>(out) + n, 0, len - n);
  b.cbCur += n;
  return WMP_errSuccess;
}

}  // namespace

FrameResult decode_jxr_memory(std::span<const uint8_t> bytes, const Request& req) {
  JxrHandles h;
  if (Failed(PKCreateCodecFactory(&h.factory, WMP_SDK_VERSION)) || !h.factory)
    return std::unexpected(Failure{Failure::decoder, kUnspecified, "codec factory"});
  // The library reads through its stream and never writes to it.
  if (Failed(CreateWS_Memory(&h.stream, const_cast<uint8_t*>(bytes.data()), bytes.size())) || !h.stream)
    return std::unexpected(header_failure("jxr stream"));
  h.stream->Read = read_memory_bounded;
  if (Failed(PKCodecFactory_CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&h.dec))) || !h.dec)
    return std::unexpected(header_failure("jxr decoder"));
  if (Failed(h.dec->Initialize(h.dec, h.stream))) return std::unexpected(header_failure("jxr decoder"));
  PKImageDecode* dec = h.dec;
  I32 w = 0, h_px = 0;
  dec->GetSize(dec, &w, &h_px);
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
  f.height = uint32_t(std::max<I32>(h_px, 0));
  f.colors = 3;
  f.alpha = alpha;
  f.bits = 8;
  f.format = gray && !alpha ? "8bppGray" : format_name(3, alpha, 8);
  if (gray && !alpha) f.colors = 1;
  U32 icc_size = 0;
  if (!Failed(dec->GetColorContext(dec, nullptr, &icc_size)) && icc_size > 0 && icc_size <= kMaxJxrProfile) {
    std::vector<uint8_t> p(icc_size);
    if (!Failed(dec->GetColorContext(dec, p.data(), &icc_size))) f.profile = std::move(p);
  }
  if (!req.pixels || f.width == 0 || f.height == 0) return f;
  if (check_decode_limit(f.width, f.height, f.channels())) return std::unexpected(pixel_failure("jxr size"));
  const PKPixelFormatGUID& target = f.colors == 1 ? GUID_PKPixelFormat8bppGray
                                    : alpha       ? GUID_PKPixelFormat32bppRGBA
                                                  : GUID_PKPixelFormat24bppRGB;
  if (Failed(h.factory->CreateFormatConverter(&h.conv)) || !h.conv ||
      Failed(h.conv->Initialize(h.conv, dec, nullptr, target)))
    return std::unexpected(pixel_failure("jxr converter"));
  // 64-bit sizes; the library takes a 32-bit stride.
  const uint64_t stride = uint64_t(f.width) * f.channels();
  if (stride > UINT32_MAX) return std::unexpected(pixel_failure("jxr stride"));
  // The library may write whole macroblocks of 16 rows.
  const uint64_t rows = (uint64_t(f.height) + 15) / 16 * 16;
  f.data.assign(size_t(stride * rows), 0);
  PKRect rc = {0, 0, w, h_px};
  if (Failed(h.conv->Copy(h.conv, &rc, f.data.data(), U32(stride)))) return std::unexpected(pixel_failure("jxr copy"));
  f.data.resize(size_t(stride * f.height));
  return f;
}

}  // namespace zs::wic
