#pragma once
// Dragging files out of the program: the data object offering the files as
// a CF_HDROP list, the drop source, the format enumerator, and the drag
// itself. The objects keep the published COM interface layouts; the drag
// runs through an installable routine (the desktop host's drag).
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "zs/win32/com_abi.h"
#include "zs/win32/global_memory.hpp"

namespace zs {

namespace com {

using CLIPFORMAT = uint16_t;
inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_ISTREAM = 4;
inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD MK_LBUTTON = 1;

inline constexpr HRESULT DV_E_FORMATETC = hr(0x80040064);
inline constexpr HRESULT DV_E_LINDEX = hr(0x80040068);
inline constexpr HRESULT DV_E_TYMED = hr(0x80040069);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hr(0x80040003);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = hr(0x00040130);
inline constexpr HRESULT DRAGDROP_S_DROP = hr(0x00040100);
inline constexpr HRESULT DRAGDROP_S_CANCEL = hr(0x00040101);
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = hr(0x00040102);

// {0000010E-0000-0000-C000-000000000046}
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000121-0000-0000-C000-000000000046}
inline constexpr IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000103-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct DVTARGETDEVICE;
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};

struct IEnumFORMATETC;
struct IEnumFORMATETCVtbl {
  HRESULT (*QueryInterface)(IEnumFORMATETC*, REFIID, void**);
  ULONG (*AddRef)(IEnumFORMATETC*);
  ULONG (*Release)(IEnumFORMATETC*);
  HRESULT (*Next)(IEnumFORMATETC*, ULONG count, FORMATETC* out, ULONG* fetched);
  HRESULT (*Skip)(IEnumFORMATETC*, ULONG count);
  HRESULT (*Reset)(IEnumFORMATETC*);
  HRESULT (*Clone)(IEnumFORMATETC*, IEnumFORMATETC** out);
};
struct IEnumFORMATETC {
  const IEnumFORMATETCVtbl* lpVtbl;
};

struct IDataObject;
struct IDataObjectVtbl {
  HRESULT (*QueryInterface)(IDataObject*, REFIID, void**);
  ULONG (*AddRef)(IDataObject*);
  ULONG (*Release)(IDataObject*);
  HRESULT (*GetData)(IDataObject*, FORMATETC* format, STGMEDIUM* medium);
  HRESULT (*GetDataHere)(IDataObject*, FORMATETC* format, STGMEDIUM* medium);
  HRESULT (*QueryGetData)(IDataObject*, FORMATETC* format);
  HRESULT (*GetCanonicalFormatEtc)(IDataObject*, FORMATETC* in, FORMATETC* out);
  HRESULT (*SetData)(IDataObject*, FORMATETC* format, STGMEDIUM* medium, BOOL release);
  HRESULT (*EnumFormatEtc)(IDataObject*, DWORD direction, IEnumFORMATETC** out);
  HRESULT (*DAdvise)(IDataObject*, FORMATETC* format, DWORD flags, void* sink, DWORD* connection);
  HRESULT (*DUnadvise)(IDataObject*, DWORD connection);
  HRESULT (*EnumDAdvise)(IDataObject*, void** out);
};
struct IDataObject {
  const IDataObjectVtbl* lpVtbl;
};

struct IDropSource;
struct IDropSourceVtbl {
  HRESULT (*QueryInterface)(IDropSource*, REFIID, void**);
  ULONG (*AddRef)(IDropSource*);
  ULONG (*Release)(IDropSource*);
  HRESULT (*QueryContinueDrag)(IDropSource*, BOOL escape_pressed, DWORD key_state);
  HRESULT (*GiveFeedback)(IDropSource*, DWORD effect);
};
struct IDropSource {
  const IDropSourceVtbl* lpVtbl;
};

}  // namespace com

// New objects, each with one reference that belongs to the caller.
com::IDataObject* new_file_drag_data_object(std::vector<std::byte> hdrop_block);
com::IDropSource* new_file_drop_source();
com::IEnumFORMATETC* new_format_enumerator();

// The body of GetData: the format test, then a new global block holding a
// copy of `block` in `medium` (the receiver owns it).
com::HRESULT copy_hglobal(const std::vector<std::byte>& block, const com::FORMATETC* format,
                          com::STGMEDIUM* medium);

// The paths of the object's CF_HDROP file list (empty when it offers none).
std::vector<std::string> data_object_paths(com::IDataObject* data);

// Runs a drag of `data` with the allowed effects until it ends; answers
// DRAGDROP_S_DROP with the effect taken, DRAGDROP_S_CANCEL, another success
// code, or a failure.
using DoDragDrop = std::function<com::HRESULT(com::IDataObject* data, com::IDropSource* source,
                                              com::DWORD allowed, com::DWORD* effect)>;
// The host's drag; without one every drag fails with E_FAIL.
void set_do_drag_drop(DoDragDrop drag);

// "copied", "cancelled" or "none" for a drag's result, or the
// "DoDragDrop failed: HRESULT(0x…)" text.
std::expected<std::string, std::string> drag_outcome(com::HRESULT result, com::DWORD effect);

// Offers the paths as a file list (copy only) and runs the drag on the
// calling thread, which must own the windows; returns when it has ended.
std::expected<std::string, std::string> run_native_file_drag(const std::vector<std::string>& paths);

}  // namespace zs
