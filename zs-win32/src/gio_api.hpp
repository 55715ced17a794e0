#pragma once
// The desktop library (Trash, file manager, user folders), loaded on first
// use: most commands never need it.
#include <gio/gio.h>

#include <string>

namespace zs {

struct GioApi {
  void (*free)(gpointer);
  void (*error_free)(GError*);
  void (*object_unref)(gpointer);
  gchar* (*filename_to_uri)(const gchar*, const gchar*, GError**);
  const gchar* (*get_user_special_dir)(GUserDirectory);
  void (*reload_user_special_dirs_cache)();
  GVariant* (*variant_new)(const gchar*, ...);
  void (*variant_unref)(GVariant*);
  GDBusConnection* (*bus_get_sync)(GBusType, GCancellable*, GError**);
  GVariant* (*dbus_connection_call_sync)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                         GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*,
                                         GError**);
  gboolean (*app_info_launch_default_for_uri)(const char*, GAppLaunchContext*, GError**);
  GFile* (*file_new_for_path)(const char*);
  gboolean (*file_trash)(GFile*, GCancellable*, GError**);
};

// The library's entry points, loaded once; null with `error` set (when given)
// when it cannot be loaded.
const GioApi* gio_api(std::string* error = nullptr);

}  // namespace zs
