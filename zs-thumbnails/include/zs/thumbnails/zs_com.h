#pragma once
// The binary interface between the thumbnail plug-in and its hosts: the class
// and interface identifiers, the vtables of the class factory, the two thumbnail
// interfaces and the host's stream, and a device-independent bitmap stand-in
// that the provider creates and the host deletes (both on the one libc heap).
// Every table starts with `lpVtbl`; no virtual destructors.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "zs/win32/com_abi.h"

namespace zs::com {

using UINT = uint32_t;

inline constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);

// {39734BD4-5283-4575-91CA-0D5CEF2B9E57}
inline constexpr GUID CLSID_RawThumbnailProvider = {
    0x39734BD4, 0x5283, 0x4575, {0x91, 0xCA, 0x0D, 0x5C, 0xEF, 0x2B, 0x9E, 0x57}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr IID IID_IAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// {00000003-0000-0000-C000-000000000046}
inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {B824B49D-22AC-4161-AC8A-9916E8FA3F7F}
inline constexpr IID IID_IInitializeWithStream = {
    0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};
// {E357FCCD-A995-4576-B01F-234630154E96}
inline constexpr IID IID_IThumbnailProvider = {
    0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};

// ---- device-independent bitmap -------------------------------------------------
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // negative: rows top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
inline constexpr uint32_t BI_RGB = 0;

struct DibSection {
  BITMAPINFOHEADER header;
  void* bits;
};
using HBITMAP = DibSection*;

using WTS_ALPHATYPE = uint32_t;
inline constexpr WTS_ALPHATYPE WTSAT_UNKNOWN = 0;
inline constexpr WTS_ALPHATYPE WTSAT_RGB = 1;
inline constexpr WTS_ALPHATYPE WTSAT_ARGB = 2;

// The last error of a failed creation as a Windows code (0: none known).
inline uint32_t zs_last_error() {
  switch (errno) {
    case 0: return 0;
    case ENOMEM: return 8;   // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL: return 87;  // ERROR_INVALID_PARAMETER
    default: return 0;
  }
}

// An uncompressed 32-bpp section of the header's size; null with errno set on failure.
inline HBITMAP zs_create_dib_section(const BITMAPINFOHEADER& bi, void** bits) {
  if (bits) *bits = nullptr;
  errno = 0;
  const int64_t w = bi.biWidth;
  const int64_t h = bi.biHeight < 0 ? -int64_t(bi.biHeight) : int64_t(bi.biHeight);
  if (bi.biSize != sizeof(BITMAPINFOHEADER) || w <= 0 || h <= 0 || bi.biBitCount != 32 ||
      bi.biCompression != BI_RGB || w > 65535 || h > 65535) {
    errno = EINVAL;
    return nullptr;
  }
  auto* dib = static_cast<DibSection*>(std::malloc(sizeof(DibSection)));
  if (!dib) {
    errno = ENOMEM;
    return nullptr;
  }
  dib->header = bi;
  dib->bits = std::calloc(static_cast<size_t>(w * h), 4);
  if (!dib->bits) {
    std::free(dib);
    errno = ENOMEM;
    return nullptr;
  }
  if (bits) *bits = dib->bits;
  return dib;
}

inline BOOL zs_delete_object(HBITMAP bitmap) {
  if (!bitmap) return 0;
  std::free(bitmap->bits);
  std::free(bitmap);
  return 1;
}

// ---- interfaces ----------------------------------------------------------------
// Every method table starts with IUnknown's three; identifiers are passed by pointer.
#define ZS_COM_IUNKNOWN_METHODS(T)                               \
  HRESULT (*QueryInterface)(T * self, const IID* riid, void** out); \
  ULONG (*AddRef)(T * self);                                      \
  ULONG (*Release)(T * self);

struct IUnknownFace;
struct IUnknownFaceVtbl {
  ZS_COM_IUNKNOWN_METHODS(IUnknownFace)
};
struct IUnknownFace {
  const IUnknownFaceVtbl* lpVtbl;
};

enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct IStream;
struct IStreamVtbl {
  ZS_COM_IUNKNOWN_METHODS(IStream)
  HRESULT (*Read)(IStream* self, void* pv, ULONG cb, ULONG* read);
  HRESULT (*Write)(IStream* self, const void* pv, ULONG cb, ULONG* written);
  HRESULT (*Seek)(IStream* self, int64_t move, DWORD origin, uint64_t* new_position);
  HRESULT (*SetSize)(IStream* self, uint64_t size);
  HRESULT (*CopyTo)(IStream* self, IStream* to, uint64_t cb, uint64_t* read, uint64_t* written);
  HRESULT (*Commit)(IStream* self, DWORD flags);
  HRESULT (*Revert)(IStream* self);
  HRESULT (*LockRegion)(IStream* self, uint64_t offset, uint64_t cb, DWORD type);
  HRESULT (*UnlockRegion)(IStream* self, uint64_t offset, uint64_t cb, DWORD type);
  HRESULT (*Stat)(IStream* self, void* statstg, DWORD flag);
  HRESULT (*Clone)(IStream* self, IStream** out);
};
struct IStream {
  const IStreamVtbl* lpVtbl;
};

struct IClassFactory;
struct IClassFactoryVtbl {
  ZS_COM_IUNKNOWN_METHODS(IClassFactory)
  HRESULT (*CreateInstance)(IClassFactory* self, IUnknownFace* outer, const IID* riid, void** out);
  HRESULT (*LockServer)(IClassFactory* self, BOOL lock);
};
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

struct IInitializeWithStream;
struct IInitializeWithStreamVtbl {
  ZS_COM_IUNKNOWN_METHODS(IInitializeWithStream)
  HRESULT (*Initialize)(IInitializeWithStream* self, IStream* stream, DWORD mode);
};
struct IInitializeWithStream {
  const IInitializeWithStreamVtbl* lpVtbl;
};

struct IThumbnailProvider;
struct IThumbnailProviderVtbl {
  ZS_COM_IUNKNOWN_METHODS(IThumbnailProvider)
  HRESULT (*GetThumbnail)(IThumbnailProvider* self, UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha);
};
struct IThumbnailProvider {
  const IThumbnailProviderVtbl* lpVtbl;
};

// The marshalling methods take opaque arguments: no host here marshals.
struct IMarshal;
struct IMarshalVtbl {
  ZS_COM_IUNKNOWN_METHODS(IMarshal)
  HRESULT (*GetUnmarshalClass)(IMarshal*, const IID*, void*, DWORD, void*, DWORD, GUID*);
  HRESULT (*GetMarshalSizeMax)(IMarshal*, const IID*, void*, DWORD, void*, DWORD, DWORD*);
  HRESULT (*MarshalInterface)(IMarshal*, IStream*, const IID*, void*, DWORD, void*, DWORD);
  HRESULT (*UnmarshalInterface)(IMarshal*, IStream*, const IID*, void**);
  HRESULT (*ReleaseMarshalData)(IMarshal*, IStream*);
  HRESULT (*DisconnectObject)(IMarshal*, DWORD);
};
struct IMarshal {
  const IMarshalVtbl* lpVtbl;
};

#undef ZS_COM_IUNKNOWN_METHODS

// The two exports.
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const IID* riid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace zs::com
