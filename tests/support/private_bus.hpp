#pragma once
// A private D-Bus session bus for one test, so that nothing reaches the
// user's own session services.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

extern char** environ;

namespace nimbra::testing {

// A session bus of our own, stopped with the test; `address` is empty when
// dbus-daemon is missing.
class PrivateBus {
 public:
  // `config` names a bus configuration file; without one the standard
  // session configuration is used.
  explicit PrivateBus(const std::string& config = {}) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string config_arg = config.empty() ? "--session" : "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    if (posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A private session bus that starts no service by activation: only what the
// test starts itself is on it.
class InertBus {
 public:
  InertBus() : bus_(write_config()) {}
  const std::string& address() const { return bus_.address(); }

 private:
  std::string write_config() const {
    const auto conf = dir_.path() / "bus.conf";
    std::ofstream(conf) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return conf.string();
  }

  TempDir dir_;
  PrivateBus bus_;
};

}  // namespace nimbra::testing
