// reveal_in_explorer against a private session bus with a fake FileManager1.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_dir.hpp"
#include "zs/win32/folders.hpp"

namespace zs {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

struct Call {
  std::vector<std::string> uris;
  std::string startup_id;
};

// Owns org.freedesktop.FileManager1 on its own thread and records every call.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      Call c;
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(as&s)", &it, &startup);
      const gchar* uri = nullptr;
      while (g_variant_iter_loop(it, "&s", &uri)) c.uris.emplace_back(uri);
      g_variant_iter_free(it);
      c.startup_id = startup;
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(c));
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (conn && info) {
      g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        guint32 reply = 0;
        g_variant_get(r, "(u)", &reply);
        owned_ = reply == 1;
        g_variant_unref(r);
      }
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<Call> calls_;
};

TEST(RevealInExplorer, FileGoesToShowItemsOnce) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS for this process
  {
    FakeFileManager fm(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(fm.owns_name());
    test::TempDir dir;
    const auto file = dir / "f.jpg";
    test::write_file(file, "x");
    ASSERT_TRUE(reveal_in_explorer(file).has_value());
    auto calls = fm.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].uris.size(), 1u);
    EXPECT_EQ(calls[0].uris[0], "file://" + file.string());
    EXPECT_EQ(calls[0].startup_id, "");
  }
  g_test_dbus_stop(bus);
  g_object_unref(bus);
}

TEST(RevealInExplorer, MissingPathsAndUrlsAreNotFound) {
  test::TempDir dir;
  for (std::string p : {(dir / "missing.jpg").string(), std::string("https://x"), std::string("relative/name"),
                        std::string("")}) {
    auto r = reveal_in_explorer(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_TRUE(is_not_found(r.error())) << p;
  }
}

}  // namespace
}  // namespace zs
