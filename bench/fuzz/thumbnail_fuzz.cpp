// Fuzz target for the thumbnail plug-in: any bytes through Initialize and
// GetThumbnail(256) on an in-memory stream. The plug-in's sources are compiled in.
#include <algorithm>
#include <cstring>

#include "fuzz_check.hpp"
#include "zs/thumbnails/zs_com.h"

using namespace zs::com;
using zs::fuzz::check;

// Takes a thumbnail provider through its whole life in one call: class factory, provider,
// Initialize, GetThumbnail, release. The input sits in a stream on the stack, whose reference
// count frees nothing and can therefore be compared with exact numbers. GetThumbnail may fail on
// an input, and the checks then ask for no bitmap. All references must be back before the call
// returns, since the stream ends with it.
extern "C" HRESULT DllGetClassObject(const GUID* clsid, const IID* riid, void** out);
extern "C" HRESULT DllCanUnloadNow();

namespace {

// face must stay the first member: mem casts the interface pointer straight back to the whole
// object. refs starts at 1 for the stack owner.
struct MemoryStream {
  IStream face;
  const uint8_t* data;
  size_t size, pos = 0;
  ULONG refs = 1;
};

MemoryStream* mem(IStream* s) { return reinterpret_cast<MemoryStream*>(s); }

// Entries fill the slots by position. AddRef and Release share one signature, so swapping them
// would still compile.
const IStreamVtbl kVtbl = {
    [](IStream*, const IID*, void** out) -> HRESULT {
      *out = nullptr;
      return E_NOINTERFACE;
    },
    [](IStream* s) -> ULONG { return ++mem(s)->refs; },
    [](IStream* s) -> ULONG { return --mem(s)->refs; },
    [](IStream* s, void* pv, ULONG cb, ULONG* read) -> HRESULT {
      MemoryStream* m = mem(s);
      // A seek may leave pos beyond the end, and the test keeps the subtraction from wrapping.
      // With size 10, pos 8 and cb 4, n is 2 and the answer S_FALSE.
      const size_t n = m->pos < m->size ? std::min<size_t>(cb, m->size - m->pos) : 0;
      if (n) std::memcpy(pv, m->data + m->pos, n);
      m->pos += n;
      if (read) *read = static_cast<ULONG>(n);
      return n < cb ? S_FALSE : S_OK;
    },
    [](IStream*, const void*, ULONG, ULONG*) -> HRESULT { return E_NOTIMPL; },
    [](IStream* s, int64_t move, DWORD origin, uint64_t*) -> HRESULT {
      if (origin != STREAM_SEEK_SET || move < 0) return E_INVALIDARG;
      mem(s)->pos = static_cast<size_t>(move);
      return S_OK;
    },
    [](IStream*, uint64_t) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, IStream*, uint64_t, uint64_t*, uint64_t*) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, uint64_t, uint64_t, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, uint64_t, uint64_t, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, void*, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, IStream**) -> HRESULT { return E_NOTIMPL; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStream stream{{&kVtbl}, data, size};
  void* out = nullptr;
  check(DllGetClassObject(&CLSID_RawThumbnailProvider, &IID_IClassFactory, &out) == S_OK, "factory");
  auto* factory = static_cast<IClassFactory*>(out);
  check(factory->lpVtbl->CreateInstance(factory, nullptr, &IID_IThumbnailProvider, &out) == S_OK, "provider");
  factory->lpVtbl->Release(factory);
  auto* thumb = static_cast<IThumbnailProvider*>(out);
  check(thumb->lpVtbl->QueryInterface(thumb, &IID_IInitializeWithStream, &out) == S_OK, "initialize interface");
  auto* init = static_cast<IInitializeWithStream*>(out);
  // Must succeed for any bytes; a bad image may show only in GetThumbnail.
  check(init->lpVtbl->Initialize(init, &stream.face, 0) == S_OK, "initialize");
  init->lpVtbl->Release(init);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = 0;
  const HRESULT h = thumb->lpVtbl->GetThumbnail(thumb, 256, &bitmap, &alpha);
  // Checked before the result is looked at, so it holds for failures too.
  check(alpha == WTSAT_RGB, "alpha type");
  // One reference is the stack owner's, the other the provider's.
  check(stream.refs == 2, "one reference held between calls");
  if (failed(h)) {
    check(bitmap == nullptr, "no bitmap after a failure");
  } else {
    check(bitmap && bitmap->bits, "bitmap after a success");
    const BITMAPINFOHEADER& bi = bitmap->header;
    check(bi.biSize == 40 && bi.biBitCount == 32 && bi.biCompression == BI_RGB && bi.biPlanes == 1, "bitmap form");
    check(bi.biWidth >= 1 && bi.biHeight <= -1, "top-down, not empty");
    check(std::max(bi.biWidth, -bi.biHeight) <= 640, "at most 640 on the long side");
    const auto* px = static_cast<const uint8_t*>(bitmap->bits);
    // Four bytes a pixel leave no row padding, so the pixels can be walked as one run.
    for (size_t i = 0, n = size_t(bi.biWidth) * size_t(-bi.biHeight); i < n; ++i) check(px[i * 4 + 3] == 0xFF, "opaque");
    zs_delete_object(bitmap);
  }
  thumb->lpVtbl->Release(thumb);
  check(stream.refs == 1, "stream given back");
  check(DllCanUnloadNow() == S_OK, "no object left alive");
  return 0;
}
