// The class factory and the thumbnail object: their interface tables, reference
// counts and the process-wide live-object count behind DllCanUnloadNow.
#include <atomic>
#include <cstdint>
#include <new>

#include "render.hpp"
#include "zs/thumbnails/zs_com.h"

namespace zs::thumbnails {
namespace {

using namespace zs::com;

// Signed total of live factories, live providers and outstanding LockServer locks. DllCanUnloadNow
// answers S_OK only at zero, so every path that adds to it needs one matching subtraction.
std::atomic<int64_t> g_live{0};

// One interface table of an object: the caller sees `lpVtbl`; the owner pointer
// leads every table's methods back to the one object and its one count.
template <class Owner>
struct Face {
  // Must stay the first member. The address of a Face is the interface pointer that callers hold,
  // and they read the table pointer from its start.
  const void* lpVtbl;
  Owner* owner;
};

template <class Owner, class I>
Owner* owner_of(I* self) {
  // Valid only for pointers that find() handed out: self is then the address of a Face inside the
  // owner, so the cast reaches the owner field beside the table pointer.
  return reinterpret_cast<Face<Owner>*>(self)->owner;
}

template <class Owner>
HRESULT qi(Owner* o, const IID* riid, void** out) {
  // With either pointer null nothing is written, not even a null to a valid out.
  if (!riid || !out) return E_POINTER;
  try {
    *out = o->find(*riid);
    // find() has already stored null in *out here, so a refused interface leaves a cleared result
    // and an unchanged count.
    if (!*out) return E_NOINTERFACE;
    // The returned pointer carries its own reference. A new object goes from 1 to 2 here, and the
    // creator's release() brings it back to 1.
    o->refs.fetch_add(1);
    return S_OK;
  } catch (...) {
    *out = nullptr;
    return E_FAIL;
  }
}

template <class Owner>
ULONG release(Owner* o) {
  // fetch_sub answers the old value, hence the - 1. Exactly one caller sees 0 and destroys the
  // object; o must not be touched after that, so only the local copy is returned.
  const ULONG left = o->refs.fetch_sub(1) - 1;
  if (left == 0) o->destroy();
  return left;
}

// The IUnknown methods of any table, reaching the owner's.
template <class Owner, class I>
HRESULT face_qi(I* self, const IID* riid, void** out) {
  return qi(owner_of<Owner>(self), riid, out);
}
template <class Owner, class I>
ULONG face_addref(I* self) {
  return owner_of<Owner>(self)->refs.fetch_add(1) + 1;
}
template <class Owner, class I>
ULONG face_release(I* self) {
  return release(owner_of<Owner>(self));
}

// IMarshal stands in for the free-threaded marshaler: no host here marshals.
HRESULT m_unmarshal_class(IMarshal*, const IID*, void*, DWORD, void*, DWORD, GUID*) { return E_NOTIMPL; }
HRESULT m_size_max(IMarshal*, const IID*, void*, DWORD, void*, DWORD, DWORD*) { return E_NOTIMPL; }
HRESULT m_marshal(IMarshal*, IStream*, const IID*, void*, DWORD, void*, DWORD) { return E_NOTIMPL; }
HRESULT m_unmarshal(IMarshal*, IStream*, const IID*, void**) { return E_NOTIMPL; }
HRESULT m_release_data(IMarshal*, IStream*) { return E_NOTIMPL; }
HRESULT m_disconnect(IMarshal*, DWORD) { return E_NOTIMPL; }

// One table per owner type: the first three entries must find the right owner's count, while the
// remaining stubs ignore self and are shared by both objects.
template <class Owner>
constexpr IMarshalVtbl kMarshalVtbl = {face_qi<Owner, IMarshal>, face_addref<Owner, IMarshal>,
                                       face_release<Owner, IMarshal>, m_unmarshal_class, m_size_max,
                                       m_marshal, m_unmarshal, m_release_data, m_disconnect};

// ---- RawThumbnailProvider --------------------------------------------------------

struct Provider;
// Declared ahead of the bodies because the constant tables below take their addresses.
HRESULT p_initialize(IInitializeWithStream* self, IStream* stream, DWORD mode);
HRESULT p_get_thumbnail(IThumbnailProvider* self, UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha);

struct Provider {
  // Each face stores this, so a provider has to stay at the address where it was built.
  Face<Provider> init{nullptr, this};
  Face<Provider> thumb{nullptr, this};
  Face<Provider> marshal{nullptr, this};
  // Starts at 1 for the creator, which must call release() once after its qi(), whether that
  // succeeded or not.
  std::atomic<ULONG> refs{1};
  int borrow = 0;  // 0 free, > 0 taken by that many GetThumbnail calls, -1 being replaced
  // Holds one reference from a successful Initialize until destroy(); null means not initialized
  // yet.
  IStream* stream = nullptr;

  Provider();
  void* find(const IID& iid) {
    // IUnknown gives &init whichever table was asked, so comparing IUnknown pointers tells whether
    // two interfaces belong to the same object.
    if (iid == IID_IUnknown || iid == IID_IAgileObject || iid == IID_IInitializeWithStream) return &init;
    if (iid == IID_IThumbnailProvider) return &thumb;
    if (iid == IID_IMarshal) return &marshal;
    return nullptr;
  }
  void destroy() {
    // The stream goes back first, while the field can still be read. The live count falls last,
    // after the memory is freed, so the object counts as live through its whole teardown.
    if (stream) stream->lpVtbl->Release(stream);
    delete this;
    g_live.fetch_sub(1);
  }
};

constexpr IInitializeWithStreamVtbl kInitVtbl = {face_qi<Provider, IInitializeWithStream>,
                                                 face_addref<Provider, IInitializeWithStream>,
                                                 face_release<Provider, IInitializeWithStream>, p_initialize};
constexpr IThumbnailProviderVtbl kThumbVtbl = {face_qi<Provider, IThumbnailProvider>,
                                               face_addref<Provider, IThumbnailProvider>,
                                               face_release<Provider, IThumbnailProvider>, p_get_thumbnail};

// Defined after the tables because it needs their addresses; until it runs, the faces hold null
// table pointers.
Provider::Provider() {
  init.lpVtbl = &kInitVtbl;
  thumb.lpVtbl = &kThumbVtbl;
  marshal.lpVtbl = &kMarshalVtbl<Provider>;
}

HRESULT p_initialize(IInitializeWithStream* self, IStream* stream, DWORD) {
  Provider* p = owner_of<Provider>(self);
  // Refuses while a GetThumbnail call is picking up the stream (> 0) or another Initialize is
  // under way (-1), which a stream calling back into the provider could cause.
  if (p->borrow != 0) return E_FAIL;
  p->borrow = -1;
  HRESULT result = S_OK;
  // A provider takes one stream for its lifetime. A second Initialize keeps the first stream and
  // takes no reference on the new one; a null stream is refused but leaves a later Initialize
  // possible.
  if (p->stream) {
    result = E_UNEXPECTED;
  } else if (!stream) {
    result = E_POINTER;
  } else {
    try {
      // AddRef comes before the store, so if it throws, p->stream stays null and destroy()
      // releases nothing.
      stream->lpVtbl->AddRef(stream);
      p->stream = stream;
    } catch (...) {
      result = E_FAIL;
    }
  }
  p->borrow = 0;
  return result;
}

HRESULT p_get_thumbnail(IThumbnailProvider* self, UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  // Both outputs are checked before either is written, so a call with one null leaves the other as
  // it was.
  if (!bitmap || !alpha) return E_POINTER;
  *bitmap = nullptr;
  *alpha = WTSAT_RGB;
  Provider* p = owner_of<Provider>(self);
  if (p->borrow == -1) return E_FAIL;
  ++p->borrow;
  IStream* stream = p->stream;
  if (!stream) {
    --p->borrow;
    return E_UNEXPECTED;
  }
  HRESULT result = E_FAIL;
  try {
    // Takes a reference for this call alone, so the stream outlasts the render even if the
    // provider lets go of its own meanwhile.
    stream->lpVtbl->AddRef(stream);
  } catch (...) {
    --p->borrow;
    return E_FAIL;
  }
  // The borrow covers only fetching the pointer and AddRef. Rendering, the long part, runs on the
  // call's own reference.
  --p->borrow;
  try {
    // Exceptions become E_FAIL, since none may cross a COM method table into the caller.
    result = render_thumbnail(stream, cx, bitmap);
  } catch (...) {
    result = E_FAIL;
  }
  // A failed call hands out no bitmap: one already made is deleted here, because a caller seeing
  // an error would not free it.
  if (failed(result) && *bitmap) {
    zs_delete_object(*bitmap);
    *bitmap = nullptr;
  }
  try {
    // Pairs with the AddRef above on success and failure alike; an exception from it does not
    // change the result already found.
    stream->lpVtbl->Release(stream);
  } catch (...) {
  }
  return result;
}

// ---- ThumbnailClassFactory -------------------------------------------------------

struct Factory;
HRESULT f_create_instance(IClassFactory* self, IUnknownFace* outer, const IID* riid, void** out);
HRESULT f_lock_server(IClassFactory* self, BOOL lock);

struct Factory {
  Face<Factory> factory{nullptr, this};
  Face<Factory> marshal{nullptr, this};
  std::atomic<ULONG> refs{1};

  Factory();
  void* find(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IAgileObject || iid == IID_IClassFactory) return &factory;
    if (iid == IID_IMarshal) return &marshal;
    return nullptr;
  }
  void destroy() {
    delete this;
    g_live.fetch_sub(1);
  }
};

constexpr IClassFactoryVtbl kFactoryVtbl = {face_qi<Factory, IClassFactory>, face_addref<Factory, IClassFactory>,
                                            face_release<Factory, IClassFactory>, f_create_instance, f_lock_server};

Factory::Factory() {
  factory.lpVtbl = &kFactoryVtbl;
  marshal.lpVtbl = &kMarshalVtbl<Factory>;
}

// Counts the object before its memory is taken; a failed allocation takes the count back.
template <class T>
T* make_counted() {
  // Counting first means DllCanUnloadNow cannot answer S_OK between the allocation and the count.
  g_live.fetch_add(1);
  T* o = new (std::nothrow) T();
  if (!o) g_live.fetch_sub(1);
  return o;
}

HRESULT f_create_instance(IClassFactory*, IUnknownFace* outer, const IID* riid, void** out) {
  if (!riid || !out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  Provider* p = make_counted<Provider>();
  if (!p) return E_OUTOFMEMORY;
  // On success the count goes 1, 2, 1 and the caller owns the last reference. On a refused
  // interface it goes 1, 0, and release() destroys the provider and takes back its live count.
  const HRESULT result = qi(p, riid, out);
  release(p);
  return succeeded(result) ? S_OK : result;
}

HRESULT f_lock_server(IClassFactory*, BOOL lock) {
  // Locks live in the process-wide count, not in the factory, so a lock outlasts the factory that
  // took it and another factory can undo it.
  if (lock)
    g_live.fetch_add(1);
  else
    g_live.fetch_sub(1);
  return S_OK;
}

}  // namespace
}  // namespace zs::thumbnails

extern "C" __attribute__((visibility("default"))) zs::com::HRESULT DllGetClassObject(const zs::com::GUID* clsid,
                                                                                     const zs::com::IID* riid,
                                                                                     void** out) {
  using namespace zs::com;
  using namespace zs::thumbnails;
  if (!clsid || !riid || !out) return E_POINTER;
  *out = nullptr;
  // The class is checked before anything is created, so an unknown class costs no allocation and
  // leaves *out null.
  if (!(*clsid == CLSID_RawThumbnailProvider)) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = make_counted<Factory>();
  if (!f) return E_OUTOFMEMORY;
  const HRESULT result = qi(f, riid, out);
  release(f);
  return result;
}

extern "C" __attribute__((visibility("default"))) zs::com::HRESULT DllCanUnloadNow() {
  return zs::thumbnails::g_live.load() == 0 ? zs::com::S_OK : zs::com::S_FALSE;
}
