/*
 * Loads the built library once per process and reaches it only through its two exports, as a host
 * would. Tests get a factory or provider from the helpers, hand the provider a counting stream
 * over bytes in memory, and collect the outcome in a Thumbnail. render() runs that whole path and
 * lets the provider go, so afterwards the stream's counters show what was read and whether each
 * reference came back. Reference checks are exact, so a test must release whatever the helpers
 * return.
 */
#pragma once
// The built plug-in loaded with dlopen, and a counting in-memory stream.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zs/fixtures/fixtures.hpp"
#include "zs/thumbnails/zs_com.h"

namespace zs::thumbnails::test {

using namespace zs::com;

struct Plugin {
  void* handle = nullptr;
  DllGetClassObjectFn get = nullptr;
  DllCanUnloadNowFn can_unload = nullptr;
  static Plugin& instance() {
    // Built on the first call and shared by all tests, with no dlclose, so the entry points stay
    // valid. If loading fails, all three members stay null.
    static Plugin p = [] {
      Plugin q;
      // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a test; RTLD_LOCAL
      // keeps the library's symbols out of later lookups, so the exports are fetched with dlsym.
      q.handle = dlopen(ZS_THUMBNAILS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (q.handle) {
        q.get = reinterpret_cast<DllGetClassObjectFn>(dlsym(q.handle, "DllGetClassObject"));
        q.can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(q.handle, "DllCanUnloadNow"));
      }
      return q;
    }();
    return p;
  }
};

// The caller owns the one reference. If creation fails, the expectation is recorded and null is
// returned.
inline IClassFactory* factory() {
  Plugin& p = Plugin::instance();
  void* out = nullptr;
  EXPECT_EQ(p.get(&CLSID_RawThumbnailProvider, &IID_IClassFactory, &out), S_OK);
  return static_cast<IClassFactory*>(out);
}

// A new provider as IInitializeWithStream (the factory already released).
inline IInitializeWithStream* provider() {
  IClassFactory* f = factory();
  void* out = nullptr;
  EXPECT_EQ(f->lpVtbl->CreateInstance(f, nullptr, &IID_IInitializeWithStream, &out), S_OK);
  // From here the provider alone keeps the library loaded, and its count is 1 for the caller.
  f->lpVtbl->Release(f);
  return static_cast<IInitializeWithStream*>(out);
}

// Bytes in memory, or `virtual_size` zero bytes beyond them; counts references
// and the bytes asked for and delivered, and can fail its reads.
struct CountingStream {
  // Must stay first: self_of() turns the address of this member back into the stream.
  IStream face;
  // Only a tally. Reaching 0 frees nothing, since the test owns the object; 1 is the test's own
  // reference.
  ULONG refs = 1;
  std::vector<uint8_t> bytes;
  uint64_t virtual_size = 0;
  uint64_t pos = 0;
  uint64_t furthest_asked = 0;
  uint64_t delivered = 0;
  int reads = 0;
  HRESULT fail_read = S_OK;
  ULONG max_chunk = 0;  // deliver at most this much a call (0: all asked)

  explicit CountingStream(std::vector<uint8_t> b = {}, uint64_t size = 0);
  uint64_t size() const { return std::max<uint64_t>(bytes.size(), virtual_size); }
  IStream* get() { return &face; }
};

inline CountingStream* self_of(IStream* s) { return reinterpret_cast<CountingStream*>(s); }

// The entries are positional and follow IStream's published method order, so none may be moved or
// left out. Only reading, absolute seeking and counting work; the rest refuse.
inline const IStreamVtbl kCountingVtbl = {
    [](IStream*, const IID*, void** out) -> HRESULT {
      *out = nullptr;
      return E_NOINTERFACE;
    },
    [](IStream* s) -> ULONG { return ++self_of(s)->refs; },
    [](IStream* s) -> ULONG { return --self_of(s)->refs; },
    [](IStream* s, void* pv, ULONG cb, ULONG* read) -> HRESULT {
      CountingStream* c = self_of(s);
      ++c->reads;
      if (read) *read = 0;
      // Recorded before the failure and end-of-data checks, so it shows what was requested, even
      // past the end.
      c->furthest_asked = std::max(c->furthest_asked, c->pos + cb);
      if (c->fail_read != S_OK) return c->fail_read;
      // The comparison comes first because the sizes are unsigned: subtracting a position beyond
      // the end would wrap to a huge count.
      uint64_t n = c->pos < c->size() ? std::min<uint64_t>(cb, c->size() - c->pos) : 0;
      if (c->max_chunk) n = std::min<uint64_t>(n, c->max_chunk);
      auto* out = static_cast<uint8_t*>(pv);
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = c->pos + i;
        out[i] = at < c->bytes.size() ? c->bytes[at] : 0;
      }
      c->pos += n;
      c->delivered += n;
      if (read) *read = static_cast<ULONG>(n);
      // Fewer bytes than asked is S_FALSE, still a success code. With max_chunk 7000, a request
      // for 327680 delivers 7000 and S_FALSE, though data remains.
      return n < cb ? S_FALSE : S_OK;
    },
    [](IStream*, const void*, ULONG, ULONG*) -> HRESULT { return E_NOTIMPL; },
    [](IStream* s, int64_t move, DWORD origin, uint64_t* np) -> HRESULT {
      CountingStream* c = self_of(s);
      // Positions past the end are accepted; a read there delivers nothing.
      if (origin != STREAM_SEEK_SET || move < 0) return E_INVALIDARG;
      c->pos = static_cast<uint64_t>(move);
      if (np) *np = c->pos;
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

inline CountingStream::CountingStream(std::vector<uint8_t> b, uint64_t size)
    : face{&kCountingVtbl}, bytes(std::move(b)), virtual_size(size) {}

// Owns the bitmap and deletes it when it goes out of scope, so it is passed by reference, not
// copied. The size and pixel accessors need a non-null bitmap: check hr first.
struct Thumbnail {
  HRESULT hr = E_FAIL;
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = 99;
  ~Thumbnail() { zs_delete_object(bitmap); }
  uint32_t width() const { return static_cast<uint32_t>(bitmap->header.biWidth); }
  uint32_t height() const { return static_cast<uint32_t>(-bitmap->header.biHeight); }
  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    // Rows follow each other without padding, since 4 bytes a pixel already meets the bitmap's
    // 4-byte row alignment.
    return static_cast<const uint8_t*>(bitmap->bits) + (size_t(y) * width() + x) * 4;
  }
};

// Initialize and GetThumbnail(cx) on a new provider; the provider is released.
inline void render(CountingStream& stream, UINT cx, Thumbnail& t) {
  IInitializeWithStream* init = provider();
  // A failed ASSERT returns from render() only, and the caller goes on with t.hr still at E_FAIL.
  ASSERT_EQ(init->lpVtbl->Initialize(init, stream.get(), 0), S_OK);
  void* out = nullptr;
  ASSERT_EQ(init->lpVtbl->QueryInterface(init, &IID_IThumbnailProvider, &out), S_OK);
  auto* thumb = static_cast<IThumbnailProvider*>(out);
  t.hr = thumb->lpVtbl->GetThumbnail(thumb, cx, &t.bitmap, &t.alpha);
  thumb->lpVtbl->Release(thumb);
  init->lpVtbl->Release(init);
}

inline std::vector<uint8_t> raw_file(const fixtures::RawRecipe& recipe) {
  // The process id keeps test processes running side by side apart. Within one process the name is
  // the same each time, so calls must not overlap.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zs_thumbnails_" + std::to_string(::getpid()) + ".raw");
  fixtures::write_raw(recipe, path);
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_TRUE(f);
  if (f) {
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  // The bytes are in memory by now, so the file goes at once and its name is free for the next
  // call.
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace zs::thumbnails::test
