#pragma once
// Shared libraries opened on first use, so that a process starts without
// mapping what only some of its commands need. Libraries stay open for the
// life of the process.
#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace zs::dynlib {

// `soname` opened (RTLD_NOW | RTLD_LOCAL), or null with the loader's text in `error`.
inline void* open(const char* soname, std::string& error) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    error = fmt::format("{} could not be loaded: {}", soname, why ? why : "not found");
  }
  return lib;
}

// `slot` pointed at `name` in `lib` or the libraries it depends on; false with
// `error` set when it is missing. Chain with && to bind a table.
template <typename F>
bool bind(void* lib, const char* soname, const char* name, F& slot, std::string& error) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    error = fmt::format("{} has no {}", soname, name);
    return false;
  }
  slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace zs::dynlib
