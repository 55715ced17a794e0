// The program side of libzs_codecs.so: bound once, on the first HEIF or JPEG XL
// file, from beside the program.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "codec_module.hpp"
#include "file_io.hpp"

namespace zs::wic {
namespace {

// Loads the codec library on the first call that needs it and forwards HEIF and JPEG XL reads
// through the function table it hands back. Both readers go through binding(), whose single
// attempt leaves either a module pointer or an error text behind. A failed attempt is not
// repeated, so later reads return the same failure until the process restarts.
struct Binding {
  const CodecModule* module = nullptr;
  std::string error;  // when not bound
};

const Binding& binding() {
  static std::once_flag once;
  static Binding b;
  std::call_once(once, [] {
    const std::string name(kCodecModuleFile);
    auto path = fio::beside_program(kCodecModuleFile);
    if (!path) {
      b.error = name + " was not found beside the program";
      return;
    }
    // Kept loaded until the process ends.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      b.error = "failed to load " + name + (e ? std::string(": ") + e : std::string());
      return;
    }
    using Entry = decltype(&zs_codec_module);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "zs_codec_module"));
    const CodecModule* m = entry ? entry() : nullptr;
    // The version is compared before the function pointers are read, because a table of another
    // version may be laid out differently.
    if (!m || m->version != kCodecModuleVersion || !m->read_heif || !m->read_jxl) {
      b.error = name + " does not match this program";
      return;
    }
    b.module = m;
  });
  return b;
}

Failure not_loaded(const Binding& b) { return Failure{Failure::decoder, kComponentNotFound, b.error}; }

}  // namespace

FrameResult read_heif(const Source& src, const Request& req) {
  const Binding& b = binding();
  if (!b.module) return std::unexpected(not_loaded(b));
  return b.module->read_heif(src, req);
}

FrameResult read_jxl(const Source& src, const Request& req) {
  const Binding& b = binding();
  if (!b.module) return std::unexpected(not_loaded(b));
  // Unlike the HEIF entry, this one takes the file as bytes, so the size cap in read_all applies
  // here.
  auto bytes = read_all(src);
  if (!bytes) return std::unexpected(Failure{Failure::decoder, kUnspecified, "read failed"});
  return b.module->read_jxl(*bytes, req);
}

}  // namespace zs::wic
