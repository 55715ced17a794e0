// The exports, the class factory and the interface answers of both objects.
#include "thumbnails_support.hpp"

namespace zs::thumbnails::test {
namespace {

// A recognizable non-null value that is only compared, never dereferenced. It tells a cleared
// output (null) from one that was not written at all.
void* const kUntouched = reinterpret_cast<void*>(0x1234);

TEST(ThumbnailServer, LoadsAndAnswersOnlyItsClass) {
  Plugin& p = Plugin::instance();
  ASSERT_TRUE(p.handle) << dlerror();
  ASSERT_TRUE(p.get && p.can_unload);
  // A freshly loaded library has no live objects. The same check after each refused call below
  // shows that none of them left a factory or a count behind.
  EXPECT_EQ(p.can_unload(), S_OK);

  const GUID other = {0x39734BD4, 0x5283, 0x4575, {0x91, 0xCA, 0x0D, 0x5C, 0xEF, 0x2B, 0x9E, 0x58}};
  void* out = kUntouched;
  EXPECT_EQ(p.get(&other, &IID_IClassFactory, &out), hr(0x80040111));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p.can_unload(), S_OK);

  out = kUntouched;
  // The class is right but the interface belongs to the provider, so a factory is made, refuses
  // the query with its count at 1, and is destroyed by the release that follows.
  EXPECT_EQ(p.get(&CLSID_RawThumbnailProvider, &IID_IThumbnailProvider, &out), hr(0x80004002));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p.can_unload(), S_OK);

  // Null arguments: E_POINTER and nothing written.
  out = kUntouched;
  EXPECT_EQ(p.get(nullptr, &IID_IClassFactory, &out), E_POINTER);
  EXPECT_EQ(p.get(&CLSID_RawThumbnailProvider, nullptr, &out), E_POINTER);
  // One check serves both calls above: the null test comes before *out is cleared, even when out
  // itself is valid.
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(p.get(&CLSID_RawThumbnailProvider, &IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(p.can_unload(), S_OK);
}

// Follows the live count through factory, lock and provider: the first factory makes it 1, the
// lock 2, releasing the factory 1, a second factory 2, unlocking 1, and the last release 0.
TEST(ThumbnailServer, LiveObjectsAndLocksKeepTheLibraryLoaded) {
  Plugin& p = Plugin::instance();
  IClassFactory* f = factory();
  ASSERT_TRUE(f);
  EXPECT_EQ(p.can_unload(), S_FALSE);
  EXPECT_EQ(f->lpVtbl->LockServer(f, 1), S_OK);
  EXPECT_EQ(f->lpVtbl->Release(f), 0u);
  EXPECT_EQ(p.can_unload(), S_FALSE);  // the lock outlives the factory
  f = factory();
  // Undoes the lock through a different factory than the one that took it. The library stays
  // loaded afterwards only because this second factory is alive.
  EXPECT_EQ(f->lpVtbl->LockServer(f, 0), S_OK);
  EXPECT_EQ(p.can_unload(), S_FALSE);

  // CreateInstance: null arguments, aggregation, a refused interface; none leaves an object.
  void* out = kUntouched;
  EXPECT_EQ(f->lpVtbl->CreateInstance(f, nullptr, nullptr, &out), E_POINTER);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(f->lpVtbl->CreateInstance(f, nullptr, &IID_IThumbnailProvider, nullptr), E_POINTER);
  // The null table is harmless here: a non-null outer is refused without a call through it.
  IUnknownFace outer{nullptr};
  EXPECT_EQ(f->lpVtbl->CreateInstance(f, &outer, &IID_IThumbnailProvider, &out), hr(0x80040110));
  EXPECT_EQ(out, nullptr);
  out = kUntouched;
  // Unlike the refusals above, this one does create a provider before the query fails, so it also
  // tests that the provider is destroyed again.
  EXPECT_EQ(f->lpVtbl->CreateInstance(f, nullptr, &IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(f->lpVtbl->Release(f), 0u);
  // Reaches zero only if the lock was undone and the refused CreateInstance calls left no
  // provider.
  EXPECT_EQ(p.can_unload(), S_OK);

  // A provider alone keeps it loaded as well.
  IInitializeWithStream* init = provider();
  EXPECT_EQ(p.can_unload(), S_FALSE);
  init->lpVtbl->Release(init);
  EXPECT_EQ(p.can_unload(), S_OK);
}

// Asks both objects for each interface and checks, through exact counts, that all tables of one
// object share its count and its identity. Each row must leave both counts at 1, or the numbers in
// the next row no longer hold.
TEST(ThumbnailServer, InterfaceMatrixOfBothObjects) {
  struct Row {
    const char* name;
    const IID* iid;
    bool factory, provider;
  };
  const Row rows[] = {
      {"IUnknown", &IID_IUnknown, true, true},
      {"IAgileObject", &IID_IAgileObject, true, true},
      {"IMarshal", &IID_IMarshal, true, true},
      {"IClassFactory", &IID_IClassFactory, true, false},
      {"IInitializeWithStream", &IID_IInitializeWithStream, false, true},
      {"IThumbnailProvider", &IID_IThumbnailProvider, false, true},
      {"IStream", &IID_IStream, false, false},
  };
  IClassFactory* f = factory();
  IInitializeWithStream* init = provider();
  // Both pointers came from the face that also answers IUnknown, so they can stand for the
  // object's identity in the comparison below.
  auto* fu = reinterpret_cast<IUnknownFace*>(f);
  auto* pu = reinterpret_cast<IUnknownFace*>(init);
  for (const Row& r : rows) {
    for (auto [object, expected] : {std::pair{fu, r.factory}, std::pair{pu, r.provider}}) {
      SCOPED_TRACE(std::string(r.name) + (object == fu ? " on the factory" : " on the provider"));
      void* out = kUntouched;
      const HRESULT h = object->lpVtbl->QueryInterface(object, r.iid, &out);
      if (!expected) {
        EXPECT_EQ(h, E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        // A refused query takes no reference, so there is nothing to release.
        continue;
      }
      ASSERT_EQ(h, S_OK);
      auto* got = static_cast<IUnknownFace*>(out);
      // Whatever table came back reaches the object's one count.
      EXPECT_EQ(got->lpVtbl->AddRef(got), 3u);
      // The count started at 1, the query made it 2 and AddRef through the returned table 3.
      // Releasing once through each pointer takes it back to 1.
      EXPECT_EQ(object->lpVtbl->Release(object), 2u);
      EXPECT_EQ(got->lpVtbl->Release(got), 1u);
      void* again = nullptr;
      // Asked through the returned table, not the original one, so it shows that the way back
      // leads to the same IUnknown. This takes the count to 2 and the release below returns it to
      // 1.
      ASSERT_EQ(got->lpVtbl->QueryInterface(got, &IID_IUnknown, &again), S_OK);
      EXPECT_EQ(again, object);  // one identity
      object->lpVtbl->Release(object);
    }
  }
  void* out = kUntouched;
  EXPECT_EQ(pu->lpVtbl->QueryInterface(pu, nullptr, &out), E_POINTER);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(pu->lpVtbl->QueryInterface(pu, &IID_IUnknown, nullptr), E_POINTER);

  // The marshalling methods are not there: no host here marshals.
  ASSERT_EQ(pu->lpVtbl->QueryInterface(pu, &IID_IMarshal, &out), S_OK);
  auto* m = static_cast<IMarshal*>(out);
  DWORD size = 0;
  EXPECT_EQ(m->lpVtbl->GetMarshalSizeMax(m, &IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_NOTIMPL);
  // Gives back the reference from the query, so the provider is at 1 again for the counts that
  // follow.
  m->lpVtbl->Release(m);

  // IInitializeWithStream and IThumbnailProvider of one provider share one count.
  ASSERT_EQ(init->lpVtbl->QueryInterface(init, &IID_IThumbnailProvider, &out), S_OK);
  auto* thumb = static_cast<IThumbnailProvider*>(out);
  // Each interface has its own table slot inside the provider, so the addresses differ although
  // the count is shared.
  EXPECT_NE(static_cast<void*>(thumb), static_cast<void*>(init));
  EXPECT_EQ(thumb->lpVtbl->AddRef(thumb), 3u);
  // Gives up the creating pointer while thumb still holds two references. The object then dies
  // through thumb, showing that the last release may come from either table.
  EXPECT_EQ(init->lpVtbl->Release(init), 2u);
  EXPECT_EQ(thumb->lpVtbl->Release(thumb), 1u);
  EXPECT_EQ(thumb->lpVtbl->Release(thumb), 0u);
  EXPECT_EQ(f->lpVtbl->Release(f), 0u);
  // The provider and the factory both ended at 0, so nothing may keep the library loaded.
  EXPECT_EQ(Plugin::instance().can_unload(), S_OK);
}

}  // namespace
}  // namespace zs::thumbnails::test
