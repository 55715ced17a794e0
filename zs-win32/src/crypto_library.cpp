/*
 * Binds the libcrypto.so.3 functions listed in ZS_OSSL_ENTRIES at run time, once, on the first
 * api() call; later calls share that table.
 */
#include "zs/win32/crypto_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zs/win32/dynamic_library.hpp"

namespace zs::ossl {

namespace {

Api load() {
  const char* so = "libcrypto.so.3";
  std::string error;
  Api a;
  void* lib = dynlib::open(so, error);
  bool ok = lib != nullptr;
// After the first failure `ok` short-circuits the remaining binds, so `error` keeps the message of
// the one that failed.
#define ZS_OSSL_BIND(name) ok = ok && dynlib::bind(lib, so, #name, a.name, error);
  ZS_OSSL_ENTRIES(ZS_OSSL_BIND)
#undef ZS_OSSL_BIND
  if (!ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return a;
}

}  // namespace

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

}  // namespace zs::ossl
