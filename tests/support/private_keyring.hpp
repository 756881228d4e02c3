#pragma once
// A keyring of the test's own: a private D-Bus session bus that activates
// nothing, and gnome-keyring's Secret Service on it, unlocked, with its home,
// data and runtime folders in a temporary folder. DBUS_SESSION_BUS_ADDRESS
// points at it while it lives, so the user's keyring is never reached.

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_home.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace nimbra::testing {

class PrivateKeyring {
 public:
  PrivateKeyring() {
    bus_ = std::make_unique<InertBus>();
    if (bus_->address().empty() || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return;
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    start_daemon();
    ready_ = wait_for_service();
  }
  ~PrivateKeyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // False when dbus-daemon or gnome-keyring is missing or did not come up.
  bool ready() const { return ready_; }
  const std::string& bus_address() const { return bus_->address(); }

 private:
  void start_daemon() {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                               "DBUS_SESSION_BUS_ADDRESS="})
        if (v.starts_with(name)) v.clear();
      if (!v.empty()) vars.push_back(v);
    }
    auto home = dir_.path().string();
    vars.push_back("HOME=" + home);
    vars.push_back("XDG_DATA_HOME=" + home + "/data");
    vars.push_back("XDG_CONFIG_HOME=" + home + "/config");
    vars.push_back("XDG_CACHE_HOME=" + home + "/cache");
    vars.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2];
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    if (posix_spawn(&pid_, "/usr/bin/gnome-keyring-daemon", &actions, nullptr, const_cast<char**>(argv), envp.data()) !=
        0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    const char password[] = "test-password";
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
  }

  // Waits (generously) until the Secret Service owns its name on the bus.
  bool wait_for_service() {
    if (pid_ <= 0) return false;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        bus_->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    bool owned = false;
    for (int i = 0; i < 600 && !owned; ++i) {
      GVariant* r =
          g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(c);
    return owned;
  }

  TempDir dir_;
  std::unique_ptr<InertBus> bus_;
  std::unique_ptr<ScopedEnv> env_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A suite whose tests reach only a keyring of their own, one for the whole
// suite; each test is skipped where none can be started. A suite's own SetUp
// calls this one first and returns when the test was skipped.
class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new PrivateKeyring(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (!keyring_->ready()) GTEST_SKIP() << "no private keyring (dbus-daemon or gnome-keyring missing)";
  }

 private:
  inline static PrivateKeyring* keyring_ = nullptr;
};

}  // namespace nimbra::testing
