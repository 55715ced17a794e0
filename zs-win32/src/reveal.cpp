// Showing a file or folder in the file manager: the FileManager1 D-Bus
// interface for a file, the default folder handler otherwise. Nothing goes
// through a shell and nothing waits for the file manager.
#include "gio_api.hpp"

#include <system_error>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/folders.hpp"

namespace zs {
namespace {

constexpr int kDbusTimeoutMs = 5000;

struct GErrorFree {
  GError* e = nullptr;
  ~GErrorFree() {
    if (e) gio_api()->error_free(e);
  }
};

std::string file_uri(const fs::path& path) {
  std::string out;
  const GioApi* g = gio_api();
  if (g == nullptr) return out;
  if (gchar* uri = g->filename_to_uri(path.c_str(), nullptr, nullptr)) {
    out = uri;
    g->free(uri);
  }
  return out;
}

bool show_items(const std::string& uri) {
  const GioApi* g = gio_api();
  if (g == nullptr) return false;
  GErrorFree err;
  GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
  if (!bus) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g->dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g->variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr,
      &err.e);
  g->object_unref(bus);
  if (!reply) return false;
  g->variant_unref(reply);
  return true;
}

IoResult<void> open_folder(const fs::path& folder) {
  std::string uri = file_uri(folder);
  if (uri.empty()) return std::unexpected(io_error(IoErrorKind::invalid_input, "path cannot be shown"));
  std::string load_error;
  const GioApi* g = gio_api(&load_error);
  if (g == nullptr) return std::unexpected(io_error(IoErrorKind::other, load_error));
  GErrorFree err;
  if (!g->app_info_launch_default_for_uri(uri.c_str(), nullptr, &err.e))
    return std::unexpected(io_error(IoErrorKind::other, err.e ? err.e->message : "no file manager"));
  return {};
}

}  // namespace

IoResult<void> reveal_in_explorer(const fs::path& given) {
  fs::path path = strip_verbatim_prefix(given);
  // Only absolute paths of existing entries are shown: the text comes from the
  // web interface and must never reach a launcher as a URL or a relative name.
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (!path.is_absolute() || ec || !fs::exists(st)) return std::unexpected(os_error(ENOENT));
  if (fs::is_directory(st)) return open_folder(path);
  if (fs::is_regular_file(st) && show_items(file_uri(path))) return {};
  return open_folder(path.parent_path());
}

}  // namespace zs
