/*
 * Loads the GIO library at run time and fills a table of function pointers, so callers reach its
 * trash, D-Bus and user folder functions through the table. The first call to gio_api does the
 * loading and keeps the outcome, good or bad, for the rest of the process.
 */
#include "gio_api.hpp"

#include "zs/win32/dynamic_library.hpp"

namespace zs {

namespace {

struct Loaded {
  GioApi api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  const char* so = "libgio-2.0.so.0";  // its dependencies hold the glib and gobject entries
  void* lib = dynlib::open(so, l.error);
  if (lib == nullptr) return l;
  GioApi& a = l.api;
  std::string& e = l.error;
  using dynlib::bind;
  // The && chain stops at the first name that fails to bind, so ok stands for a complete table and
  // a half-filled one is not handed out.
  l.ok = bind(lib, so, "g_free", a.free, e) && bind(lib, so, "g_error_free", a.error_free, e) &&
         bind(lib, so, "g_object_unref", a.object_unref, e) &&
         bind(lib, so, "g_filename_to_uri", a.filename_to_uri, e) &&
         bind(lib, so, "g_get_user_special_dir", a.get_user_special_dir, e) &&
         bind(lib, so, "g_reload_user_special_dirs_cache", a.reload_user_special_dirs_cache, e) &&
         bind(lib, so, "g_variant_new", a.variant_new, e) && bind(lib, so, "g_variant_unref", a.variant_unref, e) &&
         bind(lib, so, "g_bus_get_sync", a.bus_get_sync, e) &&
         bind(lib, so, "g_dbus_connection_call_sync", a.dbus_connection_call_sync, e) &&
         bind(lib, so, "g_app_info_launch_default_for_uri", a.app_info_launch_default_for_uri, e) &&
         bind(lib, so, "g_file_new_for_path", a.file_new_for_path, e) && bind(lib, so, "g_file_trash", a.file_trash, e);
  return l;
}

}  // namespace

const GioApi* gio_api(std::string* error) {
  // Initialised once, even when several threads arrive together. A failed load is kept too and is
  // not tried again.
  static const Loaded loaded = load();
  if (!loaded.ok) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace zs
