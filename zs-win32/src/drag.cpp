// The drag-out objects: FileDragDataObject (IDataObject), FileDropSource
// (IDropSource) and FormatEnumerator (IEnumFORMATETC), and the drag.
#include "zs/win32/drag.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

using namespace com;

namespace {

// Offers one file list to a drop target through hand-built COM objects. Each struct starts with an
// interface that points at a static table of captureless lambdas, which cast the interface pointer
// back to the struct to reach its reference count and data. run_native_file_drag builds a data
// object and a drop source, passes both to the function stored by set_do_drag_drop, releases its
// references and turns the result into a word. Each GetData call goes through copy_hglobal and
// yields a new memory block, while data_object_paths is the reading side. The stored function is
// the state shared between drags, guarded by a mutex.
constexpr FORMATETC kHdropFormat{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};

// The format test, in its fixed order.
HRESULT check_format(const FORMATETC* f) {
  // The first mismatch decides the code: a request with lindex 0 and no TYMED_HGLOBAL bit gets
  // DV_E_LINDEX, not DV_E_TYMED.
  if (f == nullptr || f->cfFormat != CF_HDROP || f->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
  if (f->lindex != -1) return DV_E_LINDEX;
  // tymed is a bit mask, so a caller that accepts TYMED_HGLOBAL together with other media still
  // passes.
  if ((f->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
  return S_OK;
}

// Hands out `self` for IUnknown and `own`, with a reference.
template <class I>
HRESULT query(I* self, REFIID riid, void** out, const IID& own) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == own) {
    // The caller owns the pointer it receives, so the count rises before the pointer is handed
    // out.
    self->lpVtbl->AddRef(self);
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---- FormatEnumerator

struct FormatEnumerator {
  // Must stay the first member: enumerator_of reinterprets the interface pointer as a pointer to
  // the whole struct.
  IEnumFORMATETC iface;
  RefCount refs;
  ULONG position = 0;  // 0: the format not yet handed out; 1: past the end
};
FormatEnumerator* enumerator_of(IEnumFORMATETC* p) { return reinterpret_cast<FormatEnumerator*>(p); }
IEnumFORMATETC* make_enumerator(ULONG position);

const IEnumFORMATETCVtbl kEnumVtbl = {
    [](IEnumFORMATETC* self, REFIID riid, void** out) { return query(self, riid, out, IID_IEnumFORMATETC); },
    [](IEnumFORMATETC* self) { return enumerator_of(self)->refs.add(); },
    [](IEnumFORMATETC* self) {
      // The count is kept in a local because the object, and the counter in it, may be gone by the
      // return.
      ULONG left = enumerator_of(self)->refs.release();
      if (left == 0) delete enumerator_of(self);
      return left;
    },
    [](IEnumFORMATETC* self, ULONG count, FORMATETC* out, ULONG* fetched) -> HRESULT {
      if (out == nullptr) return E_INVALIDARG;
      auto* e = enumerator_of(self);
      // Asking for zero items leaves the position alone, so a later call can still fetch the
      // format.
      if (count == 0 || e->position >= 1) {
        if (fetched != nullptr) *fetched = 0;
        return S_FALSE;
      }
      out[0] = kHdropFormat;
      if (fetched != nullptr) *fetched = 1;
      e->position = 1;
      // S_OK means the full count was delivered. A request for 3 writes one item, sets fetched to
      // 1 and returns S_FALSE.
      return count == 1 ? S_OK : S_FALSE;
    },
    [](IEnumFORMATETC* self, ULONG count) -> HRESULT {
      auto* e = enumerator_of(self);
      // The sum saturates instead of wrapping: at position 1, skipping the largest ULONG would
      // otherwise wrap to 0 and rewind the enumerator.
      ULONG sum = count > std::numeric_limits<ULONG>::max() - e->position ? std::numeric_limits<ULONG>::max()
                                                                           : e->position + count;
      e->position = sum == 0 ? 0 : 1;
      // Skipping 1 from position 0 gives sum 1 and S_OK; skipping 1 again gives 2 and S_FALSE,
      // with the position held at 1.
      return sum <= 1 ? S_OK : S_FALSE;
    },
    [](IEnumFORMATETC* self) -> HRESULT {
      enumerator_of(self)->position = 0;
      return S_OK;
    },
    [](IEnumFORMATETC* self, IEnumFORMATETC** out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = make_enumerator(enumerator_of(self)->position);
      return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    },
};

IEnumFORMATETC* make_enumerator(ULONG position) {
  // Allocation failure becomes a null pointer rather than an exception, which must not cross a COM
  // call; Clone and EnumFormatEtc turn it into E_OUTOFMEMORY.
  auto* e = new (std::nothrow) FormatEnumerator{{&kEnumVtbl}, {}, position};
  return e != nullptr ? &e->iface : nullptr;
}

// ---- FileDragDataObject

struct FileDragDataObject {
  // First member for the same reason as in FormatEnumerator: data_of casts from it.
  IDataObject iface;
  RefCount refs;
  std::vector<std::byte> block;  // the file list, kept for the object's life
};
FileDragDataObject* data_of(IDataObject* p) { return reinterpret_cast<FileDragDataObject*>(p); }

const IDataObjectVtbl kDataVtbl = {
    [](IDataObject* self, REFIID riid, void** out) { return query(self, riid, out, IID_IDataObject); },
    [](IDataObject* self) { return data_of(self)->refs.add(); },
    [](IDataObject* self) {
      ULONG left = data_of(self)->refs.release();
      if (left == 0) delete data_of(self);
      return left;
    },
    [](IDataObject* self, FORMATETC* format, STGMEDIUM* medium) {
      return copy_hglobal(data_of(self)->block, format, medium);
    },
    [](IDataObject*, FORMATETC*, STGMEDIUM*) { return DV_E_TYMED; },
    [](IDataObject*, FORMATETC* format) { return check_format(format); },
    [](IDataObject*, FORMATETC*, FORMATETC* out) {
      // The code returned says the output format equals the input, so only the target device
      // pointer is written.
      if (out != nullptr) out->ptd = nullptr;
      return DATA_S_SAMEFORMATETC;
    },
    [](IDataObject*, FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; },
    [](IDataObject*, DWORD direction, IEnumFORMATETC** out) -> HRESULT {
      if (direction != DATADIR_GET) return E_NOTIMPL;
      if (out == nullptr) return E_POINTER;
      *out = make_enumerator(0);
      return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    },
    [](IDataObject*, FORMATETC*, DWORD, void*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; },
    [](IDataObject*, DWORD) { return OLE_E_ADVISENOTSUPPORTED; },
    [](IDataObject*, void**) { return OLE_E_ADVISENOTSUPPORTED; },
};

// ---- FileDropSource

struct FileDropSource {
  IDropSource iface;
  RefCount refs;
};
FileDropSource* source_of(IDropSource* p) { return reinterpret_cast<FileDropSource*>(p); }

const IDropSourceVtbl kSourceVtbl = {
    [](IDropSource* self, REFIID riid, void** out) { return query(self, riid, out, IID_IDropSource); },
    [](IDropSource* self) { return source_of(self)->refs.add(); },
    [](IDropSource* self) {
      ULONG left = source_of(self)->refs.release();
      if (left == 0) delete source_of(self);
      return left;
    },
    [](IDropSource*, BOOL escape_pressed, DWORD key_state) -> HRESULT {
      // Escape is tested before the button, so it cancels even while the left button is held.
      if (escape_pressed) return DRAGDROP_S_CANCEL;
      // Only the left button keeps the drag going; letting it go drops, whatever other keys or
      // buttons are down.
      if (key_state & MK_LBUTTON) return S_OK;
      return DRAGDROP_S_DROP;
    },
    [](IDropSource*, DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; },
};

std::mutex g_drag_mutex;
DoDragDrop g_drag;

}  // namespace

IDataObject* new_file_drag_data_object(std::vector<std::byte> hdrop_block) {
  // Plain new throws on exhaustion here, so the result needs no null test, unlike make_enumerator.
  auto* o = new FileDragDataObject{{&kDataVtbl}, {}, std::move(hdrop_block)};
  return &o->iface;
}

IDropSource* new_file_drop_source() { return &(new FileDropSource{{&kSourceVtbl}, {}})->iface; }

IEnumFORMATETC* new_format_enumerator() { return make_enumerator(0); }

HRESULT copy_hglobal(const std::vector<std::byte>& block, const FORMATETC* format, STGMEDIUM* medium) {
  // The medium is written only after every step has succeeded, so a failing call leaves it as it
  // was.
  if (HRESULT h = check_format(format); h != S_OK) return h;
  if (medium == nullptr) return E_POINTER;
  HGLOBAL copy = global_alloc(block.size());
  if (copy == nullptr) return E_OUTOFMEMORY;
  auto* dst = static_cast<std::byte*>(global_lock(copy));
  if (dst == nullptr) {
    free_global_handle(copy);
    return E_OUTOFMEMORY;
  }
  if (!block.empty()) std::memcpy(dst, block.data(), block.size());
  global_unlock(copy);
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = copy;
  // With no release object named, the receiver owns the handle and frees it, as data_object_paths
  // does.
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

void set_do_drag_drop(DoDragDrop drag) {
  std::lock_guard lock(g_drag_mutex);
  g_drag = std::move(drag);
}

std::expected<std::string, std::string> drag_outcome(HRESULT result, DWORD effect) {
  // A drop counts as copied only if the target reported the copy effect; a drop with
  // DROPEFFECT_NONE gives "none".
  if (result == DRAGDROP_S_DROP) return std::string((effect & DROPEFFECT_COPY) ? "copied" : "none");
  if (result == DRAGDROP_S_CANCEL) return std::string("cancelled");
  if (failed(result))
    return std::unexpected(fmt::format("DoDragDrop failed: HRESULT(0x{:08X})", static_cast<uint32_t>(result)));
  return std::string("none");
}

std::vector<std::string> data_object_paths(IDataObject* data) {
  std::vector<std::string> out;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->lpVtbl->GetData(data, &format, &medium) != S_OK) return out;
  if (auto* p = static_cast<const std::byte*>(global_lock(medium.hGlobal))) {
    // The paths are copied into strings while the block is locked, so they outlive the handle
    // freed below.
    out = read_dropfiles(std::span<const std::byte>(p, global_size(medium.hGlobal)));
    global_unlock(medium.hGlobal);
  }
  free_global_handle(medium.hGlobal);
  return out;
}

std::expected<std::string, std::string> run_native_file_drag(const std::vector<std::string>& paths) {
  DoDragDrop drag;
  {
    std::lock_guard lock(g_drag_mutex);
    // Copied under the lock and called outside it, so a long drag does not block set_do_drag_drop.
    drag = g_drag;
  }
  IDataObject* data = new_file_drag_data_object(build_dropfiles(paths));
  IDropSource* source = new_file_drop_source();
  DWORD effect = DROPEFFECT_NONE;
  // With no function stored, E_FAIL takes the ordinary failure path and the caller gets the
  // "DoDragDrop failed" error.
  HRESULT result = drag ? drag(data, source, DROPEFFECT_COPY, &effect) : E_FAIL;
  // Gives up only this function's references; an object still referenced by a target lives on
  // until that is released.
  source->lpVtbl->Release(source);
  data->lpVtbl->Release(data);
  return drag_outcome(result, effect);
}

}  // namespace zs
