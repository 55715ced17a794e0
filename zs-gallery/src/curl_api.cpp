/*
 * Loads libcurl at run time and fills a table of its functions. The first call to curl_api does
 * the work, and later calls return the same table or the same failure.
 */
#include "curl_api.hpp"

#include "zs/win32/dynamic_library.hpp"

#ifndef ZS_CURL_SONAME
// The build may define another library name.
#define ZS_CURL_SONAME "libcurl.so.4"
#endif

namespace zs {

namespace {

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  const char* so = ZS_CURL_SONAME;
  void* lib = dynlib::open(so, l.error);
  if (lib == nullptr) return l;
  CurlApi& a = l.api;
  std::string& e = l.error;
  using dynlib::bind;
  // The chain stops at the first function that can't be bound, so the table is usable only when ok
  // is set.
  if (!(bind(lib, so, "curl_global_init", a.global_init, e) && bind(lib, so, "curl_easy_init", a.easy_init, e) &&
        bind(lib, so, "curl_easy_cleanup", a.easy_cleanup, e) && bind(lib, so, "curl_easy_reset", a.easy_reset, e) &&
        bind(lib, so, "curl_easy_setopt", a.easy_setopt, e) &&
        bind(lib, so, "curl_easy_perform", a.easy_perform, e) &&
        bind(lib, so, "curl_easy_strerror", a.easy_strerror, e) &&
        bind(lib, so, "curl_share_init", a.share_init, e) &&
        bind(lib, so, "curl_share_setopt", a.share_setopt, e) &&
        bind(lib, so, "curl_share_cleanup", a.share_cleanup, e) &&
        bind(lib, so, "curl_share_strerror", a.share_strerror, e) &&
        bind(lib, so, "curl_slist_append", a.slist_append, e) &&
        bind(lib, so, "curl_slist_free_all", a.slist_free_all, e)))
    return l;
  // libcurl needs its global setup before other use, so it is done before the table is handed out.
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.error = a.easy_strerror(rc);
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlApi* curl_api(std::string* error) {
  // A function-local static is initialised once, even with several threads calling. A failed load
  // is kept as well and not tried again.
  static const Loaded loaded = load();
  if (!loaded.ok) {
    if (error) *error = "the HTTP library is not available: " + loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace zs
