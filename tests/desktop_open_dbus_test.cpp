// Revealing an item talks to the file manager over the session bus: a private
// dbus-daemon and a stand-in file manager on it receive the real call.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/desktop_open.hpp"
#include "support/data_home.hpp"
#include "support/private_bus.hpp"
#include "support/vault_harness.hpp"

extern char** environ;

namespace nimbra {
namespace {

// Owns org.freedesktop.FileManager1 on the bus and records what ShowItems gets.
class FakeFileManager {
 public:
  // The constructor returns only after run() has finished its setup, whether that worked or not.
  // The wait uses a predicate, so a wakeup without cause, or a notify sent before the wait began,
  // does no harm.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  // No lock is needed here: run() writes owns_name_ before it sets ready_ under mu_, and the
  // constructor has seen ready_ under the same mutex.
  bool owns_name() const { return owns_name_; }
  // Returns a copy made under the lock, because on_call appends to the list on the worker thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The "as" part yields an iterator that must be freed, while "&s" only lends a pointer into
      // params. The URIs are therefore copied into shown_ as strings while params is still alive.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mu_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    // A null value stands for an empty result. The reply goes out after the URIs are stored, so a
    // caller that waits for it finds them in shown().
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers calls for a registered object in the context that was the thread's default at
    // registration. The push must come before that, or on_call would not run in this thread's
    // loop.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    // Opens a connection of its own instead of GLib's shared session connection, so the fake is a
    // separate client on the private bus.
    GDBusConnection* conn =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    if (conn && info) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a caller that can reach the name
      // also finds the object behind it.
      g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply =
          g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Another result, or no reply at all, leaves owns_name_ false, and the test then stops at
        // its ASSERT_TRUE.
        owns_name_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mu_);
      // Set on failure too. Otherwise a refused connection would leave the constructor waiting
      // forever.
      ready_ = true;
    }
    cv_.notify_all();
    if (conn) g_main_loop_run(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (conn) g_object_unref(conn);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owns_name_ = false;
  std::vector<std::string> shown_;
};

TEST(DesktopOpen, RevealAsksTheFileManagerOnTheSessionBus) {
  testing::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  // The variable has to point at the private bus before reveal() runs, since that is how a session
  // bus client finds its address.
  testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  FakeFileManager fm(bus.address());
  ASSERT_TRUE(fm.owns_name());

  testing::TempDir tmp;
  auto file = tmp.path() / "Mein Plan.md";
  testing::write_text(file, "x");
  ASSERT_TRUE(desktop_open::reveal(file).has_value());
  // The space in "Mein Plan.md" makes the URI differ from the plain path. The expected value comes
  // from file_uri() itself, so this checks that reveal() sends that URI exactly once, not how the
  // escaping is done.
  EXPECT_EQ(fm.shown(), std::vector<std::string>{*desktop_open::file_uri(file)});
}

}  // namespace
}  // namespace nimbra
