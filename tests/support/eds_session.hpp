#pragma once
// The desktop's task store in a private session for tests: a dbus-daemon of
// our own with its own XDG folders, so the store's registry and calendar
// factory start in it by D-Bus activation and the user's own task lists are
// never touched. One session per test process (the bridge keeps its bus
// connection for the life of the process); it is torn down at exit.
//
// `Person` runs the `eds_person` helper: another program acting as the user
// of the desktop's task app.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_deadline.hpp"

extern char** environ;

namespace nimbra::testing {

// Runs `argv` to its end; its standard output, or an exception with its
// standard error when it fails.
inline std::string run_program(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  auto drain = [](int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
  };
  std::string error_text;
  std::thread errors([&] { error_text = drain(err[0]); });
  std::string output = drain(out[0]);
  errors.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " + error_text);
  return output;
}

// Polls `done` every 50 ms for up to `limit`; true when it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class EdsSession {
 public:
  // The process's session, started on first use. Throws when it cannot start.
  static EdsSession& get() {
    static EdsSession session;
    return session;
  }

  const std::filesystem::path& home() const { return dir_.path(); }

  // The process id of the bus name's owner, or -1.
  pid_t owner_pid(const char* name) const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return -1;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    if (!r) return -1;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return static_cast<pid_t>(pid);
  }

  // Kills the calendar factory; the next request starts it again by activation.
  void kill_calendar_factory() const {
    const pid_t pid = owner_pid(kCalendarName);
    if (pid <= 0) throw std::runtime_error("the calendar factory is not running");
    ::kill(pid, SIGKILL);
    if (!eventually([&] { return ::kill(pid, 0) != 0; })) throw std::runtime_error("the factory did not die");
  }

  static constexpr const char* kCalendarName = "org.gnome.evolution.dataserver.Calendar8";
  // Far beyond what a test of the store takes on a loaded machine, and below
  // ctest's limit.
  static constexpr std::chrono::seconds kTestDeadline{180};

  // Ends the store's services and the bus; once is enough.
  void end() {
    if (bus_pid_ <= 0) return;
    // GLib ends a process whose session bus goes away; this one stays to exit.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    // The store's services leave with their bus; the ones still there are ended.
    for (const char* name : {kCalendarName, "org.gnome.evolution.dataserver.Sources5"})
      if (pid_t pid = owner_pid(name); pid > 0) ::kill(pid, SIGTERM);
    ::kill(bus_pid_, SIGTERM);
    ::waitpid(bus_pid_, nullptr, 0);
    bus_pid_ = -1;
  }

 private:
  EdsSession() {
    TestDeadline::install(kTestDeadline, "the desktop's task store did not answer", [this] { end(); });
    for (const char* d : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(dir_.path() / d);
    std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    const int rc = posix_spawn(&bus_pid_, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start /usr/bin/dbus-daemon");
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    if (address.empty()) throw std::runtime_error("dbus-daemon printed no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  ~EdsSession() { end(); }

  TempDir dir_;
  pid_t bus_pid_ = -1;
};

// The person at the desktop's task app.
struct Person {
  static std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), EDS_PERSON);
    return run_program(args);
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  static std::string add_list(const std::string& title) { return trimmed(run({"add-list", title})); }
  static std::string add_read_only_list(const std::string& title, const std::filesystem::path& ics) {
    return trimmed(run({"add-list", title, ics.string()}));
  }
  static void rename_list(const std::string& uid, const std::string& title) { run({"rename-list", uid, title}); }
  static void remove_list(const std::string& uid) { run({"remove-list", uid}); }
  // Switches the list off or on, as a task app's list switch does.
  static void switch_list(const std::string& uid, bool on) { run({"switch-list", uid, on ? "on" : "off"}); }
  // Adds the VTODO text to the list; its UID.
  static std::string add(const std::string& list_uid, const std::string& vtodo) {
    return trimmed(run({"add", list_uid, vtodo}));
  }
  // A plain item titled `summary`; its UID.
  static std::string add_item(const std::string& list_uid, const std::string& summary,
                              const std::string& more_lines = "") {
    return add(list_uid, "BEGIN:VTODO\r\nSUMMARY:" + summary + "\r\n" + more_lines + "END:VTODO\r\n");
  }
  static void set(const std::string& list_uid, const std::string& uid, const std::vector<std::string>& fields) {
    std::vector<std::string> args{"set", list_uid, uid};
    args.insert(args.end(), fields.begin(), fields.end());
    run(args);
  }
  static void remove(const std::string& list_uid, const std::string& uid) { run({"delete", list_uid, uid}); }
  static std::string show(const std::string& list_uid, const std::string& uid) { return run({"show", list_uid, uid}); }
  // An event with this UID in the default calendar; the calendar's UID.
  static std::string add_event(const std::string& uid, const std::string& summary) {
    return trimmed(run({"add-event", uid, summary}));
  }
};

}  // namespace nimbra::testing
