#pragma once
// The binary interface of the component object model as the Windows SDK
// publishes it: GUIDs, HRESULT values and IUnknown, declared here so that the
// platform layer's own objects (drag-out data object, thumbnail provider) keep
// the published layout without a Windows header. Header only.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace zs::com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

constexpr HRESULT hr(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool succeeded(HRESULT h) { return h >= 0; }
constexpr bool failed(HRESULT h) { return h < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);

// A Windows error code as an HRESULT of FACILITY_WIN32 (0 stays 0).
constexpr uint32_t kFacilityWin32 = 7;
constexpr int32_t hresult_from_win32(uint32_t code) {
  return code == 0 ? 0 : static_cast<int32_t>((code & 0xFFFF) | (kFacilityWin32 << 16) | 0x80000000u);
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown;
struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* self, REFIID riid, void** out);
  ULONG (*AddRef)(IUnknown* self);
  ULONG (*Release)(IUnknown* self);
};
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

// A reference count as COM objects keep it: starts at 1, changed atomically,
// each call answers the new value.
struct RefCount {
  std::atomic<ULONG> value{1};
  ULONG add() { return value.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release() { return value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
};

}  // namespace zs::com
