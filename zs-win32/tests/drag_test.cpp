/*
 * Drives the drag-and-drop COM objects through their raw vtables, as a drop target or the system
 * would. The data object offers a single format, a DROPFILES block in global memory, and hands out
 * a new copy on each successful GetData; its enumerator lists that format, and the drop source
 * decides whether a drag goes on. The last test replaces the system drag call with a stub and
 * checks how run_native_file_drag turns results into text. Reference counts and live global blocks
 * are checked along the way, because each caller must release what it was given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "test_dir.hpp"
#include "zs/win32/drag.hpp"
#include "zs/win32/file_primitives.hpp"

using namespace zs;
using namespace zs::com;
using zs::test::ScopedFaults;

namespace {

FORMATETC fmt_of(CLIPFORMAT cf, DWORD aspect, LONG lindex, DWORD tymed) { return {cf, nullptr, aspect, lindex, tymed}; }

// Holds the one reference that creation returns and gives it up at the end of the test. Calls go
// through v() and must pass p explicitly as the object.
struct DataObject {
  IDataObject* p = new_file_drag_data_object(build_dropfiles({"/T/a.jpg", "/T/b.jpg"}));
  ~DataObject() { p->lpVtbl->Release(p); }
  const IDataObjectVtbl& v() const { return *p->lpVtbl; }
};

}  // namespace

TEST(DragDataObject, FormatTestAndFixedAnswers) {
  DataObject o;
  struct Case {
    const char* name;
    std::optional<FORMATETC> format;
    HRESULT want;
  };
  // The mixed cases fix the order of the checks. With aspect 4 and lindex 0 the answer is
  // DV_E_FORMATETC, so the aspect is looked at before lindex; with lindex 0 and tymed 4 it is
  // DV_E_LINDEX, so lindex comes before tymed. The tymed value is a set of bits: 5 is accepted
  // because it contains 1, the global memory bit, while 4 alone is not.
  const Case cases[] = {
      {"hglobal|istream", fmt_of(15, 1, -1, 5), S_OK},
      {"hglobal", fmt_of(15, 1, -1, 1), S_OK},
      {"istream only", fmt_of(15, 1, -1, 4), DV_E_TYMED},
      {"lindex 0, bad tymed", fmt_of(15, 1, 0, 4), DV_E_LINDEX},
      {"cfFormat 2", fmt_of(2, 1, -1, 1), DV_E_FORMATETC},
      {"aspect 4, lindex 0", fmt_of(15, 4, 0, 4), DV_E_FORMATETC},
      {"null", std::nullopt, DV_E_FORMATETC},
  };
  for (const auto& c : cases) {
    FORMATETC f = c.format.value_or(FORMATETC{});
    EXPECT_EQ(o.v().QueryGetData(o.p, c.format ? &f : nullptr), c.want) << c.name;
    STGMEDIUM m{};
    // GetData must refuse with the same code as QueryGetData. Accepted formats are left out here
    // because GetData would hand over a block that somebody has to free.
    if (c.want != S_OK) {
      EXPECT_EQ(o.v().GetData(o.p, c.format ? &f : nullptr, &m), c.want) << c.name;
    }
  }
  FORMATETC f = fmt_of(15, 1, -1, 1);
  STGMEDIUM m{};
  EXPECT_EQ(o.v().GetDataHere(o.p, &f, &m), DV_E_TYMED);
  EXPECT_EQ(o.v().SetData(o.p, &f, &m, 1), E_NOTIMPL);
  IEnumFORMATETC* e = nullptr;
  // Only the DATADIR_GET direction, value 1, has an enumerator; for the set direction the out
  // pointer stays null.
  EXPECT_EQ(o.v().EnumFormatEtc(o.p, 2, &e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  DWORD conn = 0;
  EXPECT_EQ(o.v().DAdvise(o.p, &f, 0, nullptr, &conn), hr(0x80040003));
  EXPECT_EQ(o.v().DUnadvise(o.p, 0), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(o.v().EnumDAdvise(o.p, nullptr), OLE_E_ADVISENOTSUPPORTED);
  int dummy = 0;
  FORMATETC out = fmt_of(15, 1, -1, 1);
  // Starts out non-null so that the null seen after the call shows that the call cleared it. The
  // address is only a marker.
  out.ptd = reinterpret_cast<DVTARGETDEVICE*>(&dummy);
  EXPECT_EQ(o.v().GetCanonicalFormatEtc(o.p, &f, &out), hr(0x00040130));
  EXPECT_EQ(out.ptd, nullptr);
  EXPECT_EQ(o.v().GetCanonicalFormatEtc(o.p, &f, nullptr), DATA_S_SAMEFORMATETC);

  void* got = nullptr;
  EXPECT_EQ(o.v().QueryInterface(o.p, IID_IDropSource, &got), hr(0x80004002));
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(o.v().QueryInterface(o.p, IID_IDataObject, nullptr), hr(0x80004003));
  // Both interfaces are answered with the same pointer, and each success adds a reference.
  // Releasing it brings the count back to 1, the reference that DataObject holds.
  for (const IID& iid : {IID_IUnknown, IID_IDataObject}) {
    ASSERT_EQ(o.v().QueryInterface(o.p, iid, &got), S_OK);
    EXPECT_EQ(got, o.p);
    EXPECT_EQ(o.v().Release(o.p), 1u);  // the reference QueryInterface added
  }
}

TEST(DragDataObject, GetDataHandsOutCopies) {
  DataObject o;
  const auto want = build_dropfiles({"/T/a.jpg", "/T/b.jpg"});
  FORMATETC f = fmt_of(15, 1, -1, 1);
  STGMEDIUM m1{}, m2{};
  ASSERT_EQ(o.v().GetData(o.p, &f, &m1), S_OK);
  ASSERT_EQ(o.v().GetData(o.p, &f, &m2), S_OK);
  EXPECT_NE(m1.hGlobal, m2.hGlobal);
  EXPECT_EQ(m1.tymed, TYMED_HGLOBAL);
  // With no release object named, the receiver itself has to free the global block.
  EXPECT_EQ(m1.pUnkForRelease, nullptr);
  for (HGLOBAL h : {m1.hGlobal, m2.hGlobal}) {
    // The size must match exactly, since the readers take the block's length as the limit of the
    // list.
    ASSERT_EQ(global_size(h), want.size());
    auto* p = static_cast<const std::byte*>(global_lock(h));
    EXPECT_EQ(std::memcmp(p, want.data(), want.size()), 0);
    global_unlock(h);
  }
  // The receiver frees its block; the object's own list is untouched.
  size_t alive = global_blocks_alive();
  free_global_handle(m1.hGlobal);
  free_global_handle(nullptr);
  // Two frees but one block fewer: freeing a null handle does nothing.
  EXPECT_EQ(global_blocks_alive(), alive - 1);
  STGMEDIUM m3{};
  ASSERT_EQ(o.v().GetData(o.p, &f, &m3), S_OK);
  auto* p = static_cast<const std::byte*>(global_lock(m3.hGlobal));
  EXPECT_EQ(std::memcmp(p, want.data(), want.size()), 0);
  free_global_handle(m2.hGlobal);
  free_global_handle(m3.hGlobal);

  // The first fault stops the copy from being allocated; the second strikes once the block exists,
  // so GetData has to free it again. Both are reported as the out-of-memory result and leave the
  // medium without a handle.
  for (const char* fault : {"global_alloc=ENOMEM", "global_lock=EIO"}) {
    ScopedFaults faults(fault);
    size_t before = global_blocks_alive();
    STGMEDIUM m{};
    EXPECT_EQ(o.v().GetData(o.p, &f, &m), hr(0x8007000E)) << fault;
    EXPECT_EQ(m.hGlobal, nullptr) << fault;
    EXPECT_EQ(global_blocks_alive(), before) << fault;
  }
}

TEST(DragDataObject, FormatEnumerator) {
  DataObject o;
  IEnumFORMATETC* e = nullptr;
  ASSERT_EQ(o.v().EnumFormatEtc(o.p, DATADIR_GET, &e), S_OK);
  const auto& v = *e->lpVtbl;
  FORMATETC got[5]{};
  // A value that Next would not produce, so a count that was not written shows up.
  ULONG fetched = 9;
  EXPECT_EQ(v.Next(e, 1, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0].cfFormat, CF_HDROP);
  EXPECT_EQ(got[0].ptd, nullptr);
  EXPECT_EQ(got[0].dwAspect, 1u);
  EXPECT_EQ(got[0].lindex, -1);
  EXPECT_EQ(got[0].tymed, 1u);
  // The list has one entry, so the second call finds nothing and must still set the count to 0.
  EXPECT_EQ(v.Next(e, 1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(v.Next(e, 1, nullptr, &fetched), hr(0x80070057));

  // Clone keeps the position: past the end here, at the start after Reset.
  IEnumFORMATETC* c = nullptr;
  ASSERT_EQ(v.Clone(e, &c), S_OK);
  // The count pointer may be null when one entry is asked for.
  EXPECT_EQ(v.Next(c, 1, got, nullptr), S_FALSE);
  v.Release(c);
  EXPECT_EQ(v.Reset(e), S_OK);
  ASSERT_EQ(v.Clone(e, &c), S_OK);
  EXPECT_EQ(v.Next(c, 1, got, nullptr), S_OK);
  v.Release(c);

  EXPECT_EQ(v.Reset(e), S_OK);
  // Asking for zero entries gives S_FALSE even at the start, where an entry is available.
  EXPECT_EQ(v.Next(e, 0, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  fetched = 9;
  // Five are asked for and one exists: the result is S_FALSE, yet the one entry is delivered and
  // counted. Callers must look at the count and not just at the result.
  EXPECT_EQ(v.Next(e, 5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);

  struct SkipCase {
    ULONG count;
    HRESULT want;
    HRESULT next;  // Next(1) afterwards
  };
  // Landing exactly on the end is still a success, so Skip(1) gives S_OK although the following
  // Next finds nothing. Skip(2) would go past the end and gives S_FALSE.
  const SkipCase skips[] = {
      {0, S_OK, S_OK}, {1, S_OK, S_FALSE}, {2, S_FALSE, S_FALSE}, {std::numeric_limits<ULONG>::max(), S_FALSE, S_FALSE},
  };
  for (const auto& s : skips) {
    v.Reset(e);
    EXPECT_EQ(v.Skip(e, s.count), s.want) << s.count;
    EXPECT_EQ(v.Next(e, 1, got, nullptr), s.next) << s.count;
  }
  // Skip saturates from position 1 as well.
  EXPECT_EQ(v.Skip(e, std::numeric_limits<ULONG>::max()), S_FALSE);
  EXPECT_EQ(v.Skip(e, 0), S_OK);  // the sum 1: still past the end
  // Had position 1 plus the largest ULONG wrapped round to 0, this call would deliver the format
  // again.
  EXPECT_EQ(v.Next(e, 1, got, nullptr), S_FALSE);
  v.Reset(e);
  EXPECT_EQ(v.Skip(e, 0), S_OK);

  void* q = nullptr;
  EXPECT_EQ(v.QueryInterface(e, IID_IDataObject, &q), E_NOINTERFACE);
  ASSERT_EQ(v.QueryInterface(e, IID_IEnumFORMATETC, &q), S_OK);
  // The successful QueryInterface added a second reference to the same enumerator, so it takes two
  // releases to reach 0, after which e must not be used.
  EXPECT_EQ(v.Release(e), 1u);
  EXPECT_EQ(v.Release(e), 0u);
}

TEST(DragDropSource, AnswersAndLifetime) {
  IDropSource* s = new_file_drop_source();
  const auto& v = *s->lpVtbl;
  struct Case {
    BOOL escape;
    DWORD keys;
    HRESULT want;
  };
  // Escape is tested first and cancels even while the left button is down. Otherwise the drag goes
  // on as long as the left button bit is set, whatever other keys are held, and letting it go
  // means a drop: keys 2 has some other button down but not the left one.
  const Case cases[] = {
      {1, 0, hr(0x00040101)}, {1, MK_LBUTTON, DRAGDROP_S_CANCEL}, {0, MK_LBUTTON, S_OK},
      {0, MK_LBUTTON | 8, S_OK}, {0, 0, hr(0x00040100)},          {0, 2, DRAGDROP_S_DROP},
  };
  for (const auto& c : cases) EXPECT_EQ(v.QueryContinueDrag(s, c.escape, c.keys), c.want) << c.escape << c.keys;
  EXPECT_EQ(v.GiveFeedback(s, DROPEFFECT_COPY), hr(0x00040102));
  void* q = nullptr;
  EXPECT_EQ(v.QueryInterface(s, IID_IDataObject, &q), E_NOINTERFACE);
  ASSERT_EQ(v.QueryInterface(s, IID_IDropSource, &q), S_OK);
  // Three references: one from creation, one from QueryInterface and this one.
  EXPECT_EQ(v.AddRef(s), 3u);
  EXPECT_EQ(v.Release(s), 2u);
  EXPECT_EQ(v.Release(s), 1u);
  EXPECT_EQ(v.Release(s), 0u);  // freed: the leak checker sees nothing left
}

TEST(NativeFileDrag, OutcomesOfTheDrag) {
  struct Case {
    HRESULT result;
    DWORD effect;
    std::string want;
    bool ok;
  };
  // The effect counts only when the result is DRAGDROP_S_DROP, so S_OK with DROPEFFECT_COPY still
  // reads as none. A cancelled drag is an ordinary outcome; only failure codes become errors, with
  // the code written in hex.
  const Case cases[] = {
      {DRAGDROP_S_DROP, DROPEFFECT_COPY, "copied", true},
      {DRAGDROP_S_DROP, DROPEFFECT_NONE, "none", true},
      {DRAGDROP_S_CANCEL, DROPEFFECT_NONE, "cancelled", true},
      {S_OK, DROPEFFECT_COPY, "none", true},
      {E_FAIL, DROPEFFECT_NONE, "DoDragDrop failed: HRESULT(0x80004005)", false},
      {E_OUTOFMEMORY, DROPEFFECT_NONE, "DoDragDrop failed: HRESULT(0x8007000E)", false},
  };
  for (const auto& c : cases) {
    // The drag asks the data object for the list, as a drop target does.
    std::vector<std::string> offered;
    set_do_drag_drop([&](IDataObject* data, IDropSource*, DWORD allowed, DWORD* effect) {
      EXPECT_EQ(allowed, DROPEFFECT_COPY);
      data->lpVtbl->AddRef(data);  // a target that holds the object past the drag
      FORMATETC f = fmt_of(15, 1, -1, 1);
      STGMEDIUM m{};
      if (data->lpVtbl->GetData(data, &f, &m) == S_OK) {
        auto* p = static_cast<const std::byte*>(global_lock(m.hGlobal));
        // Copied out before the block is freed, because p points into that block.
        std::vector<std::byte> block(p, p + global_size(m.hGlobal));
        free_global_handle(m.hGlobal);
        offered.push_back(std::to_string(block.size()));
      }
      data->lpVtbl->Release(data);
      *effect = c.effect;
      return c.result;
    });
    auto r = run_native_file_drag({"/T/a.jpg", "/T/b.jpg"});
    ASSERT_EQ(r.has_value(), c.ok);
    // The expected text is in the value for an outcome and in the error for a failure.
    EXPECT_EQ(c.ok ? *r : r.error(), c.want);
    // Exactly one entry shows that the stub ran once and got the data; its size is that of the
    // full two-path list.
    EXPECT_EQ(offered, std::vector<std::string>{std::to_string(build_dropfiles({"/T/a.jpg", "/T/b.jpg"}).size())});
  }
  // The last stub refers to loop variables that no longer exist, so it must not be called again.
  // With no drag function set, a drag fails with the E_FAIL text.
  set_do_drag_drop(nullptr);
  auto r = run_native_file_drag({"/T/a.jpg"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DoDragDrop failed: HRESULT(0x80004005)");
  EXPECT_EQ(global_blocks_alive(), 0u);
}
