// Children that end with the program: the parent-death signal when the
// program dies without a way out, `end_all` on its way out (grandchildren in
// the group included, later starts refused), and what the child inherits.
// The cases that end or kill a program run in a child of the test (a death
// test, started afresh), and are judged here by the process ids they wrote.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nb_core/child_process.hpp"
#include "nb_core/process_group.hpp"
#include "support/temp_dir.hpp"

namespace nb_core::process_group {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gone, or a zombie that only waits to be reaped by whoever inherited it.
bool gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The pids a script wrote to `file`, one a line, once it has written `n`.
std::vector<pid_t> pids_in(const fs::path& file, size_t n) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    std::vector<pid_t> out;
    std::istringstream in(slurp(file));
    for (pid_t p; in >> p;) out.push_back(p);
    if (out.size() >= n || std::chrono::steady_clock::now() > until) return out;
    std::this_thread::sleep_for(20ms);
  }
}

// The folder a test shares with its death-test child. The child, started
// afresh, runs the test from its start again: it finds the parent's folder in
// the environment it inherited.
class SharedDir {
 public:
  SharedDir() {
    if (const char* dir = std::getenv(kVar)) {
      path_ = dir;
    } else {
      tmp_.emplace();
      path_ = tmp_->path();
      ::setenv(kVar, path_.c_str(), 1);
    }
  }
  ~SharedDir() {
    if (tmp_) ::unsetenv(kVar);
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* kVar = "NB_PROCESS_GROUP_TEST_DIR";
  std::optional<nimbra::testing::TempDir> tmp_;
  fs::path path_;
};

// A child that starts a grandchild in its group and writes both pids.
child_process::Command family(const fs::path& file) {
  return {"/bin/sh",
          {"-c", "sleep 600 & echo $$ >> '" + file.string() + "'; echo $! >> '" + file.string() + "'; wait"}};
}

TEST(ProcessGroup, ChildrenDieWithAProgramKilledOutright) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir shared;
  const fs::path file = shared.path() / "pids";
  // The program starts the child and dies by SIGKILL, with no way out.
  EXPECT_EXIT(
      {
        auto child = child_process::Child::start(family(file));
        if (!child) ::_exit(1);
        while (slurp(file).find('\n') == std::string::npos) std::this_thread::sleep_for(10ms);
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const auto pids = pids_in(file, 2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(gone_within(pids[0], 30s)) << "the child outlived the program";
  // The kernel ends the child only: what the child started outlives a
  // program killed outright (on every way out `end_all` ends it, below).
  ::kill(pids[1], SIGKILL);
}

TEST(ProcessGroup, EndAllEndsEveryGroupAndRefusesLaterStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedDir shared;
  const fs::path first = shared.path() / "first", second = shared.path() / "second";
  EXPECT_EXIT(
      {
        std::vector<child_process::Child> children;
        for (const auto& f : {first, second}) {
          auto c = child_process::Child::start(family(f));
          if (!c) ::_exit(1);
          children.push_back(std::move(*c));
        }
        for (const auto& f : {first, second})
          for (std::string t; std::count((t = slurp(f)).begin(), t.end(), '\n') < 2;) std::this_thread::sleep_for(10ms);
        end_all();
        for (auto& c : children)
          if (!c.wait()) ::_exit(2);
        auto later = child_process::Child::start({"/bin/true", {}});
        if (later || later.error() != kEnding) ::_exit(3);
        if (!tracked().empty()) ::_exit(4);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  for (const auto& f : {first, second}) {
    const auto pids = pids_in(f, 2);
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t p : pids) EXPECT_TRUE(gone_within(p, 30s)) << p;
  }
}

TEST(ProcessGroup, ChildGetsItsOwnGroupDefaultSignalsAndIsForgottenOnceReaped) {
  // Ignored and blocked here; neither reaches the child.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old);
  auto child = child_process::Child::start({"/bin/cat", {"/proc/self/status"}});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGHUP, &before, nullptr);
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  EXPECT_EQ(::getpgid(pid), pid);
  auto is_tracked = [&] {
    const auto now = tracked();
    return std::find(now.begin(), now.end(), pid) != now.end();
  };
  EXPECT_TRUE(is_tracked());
  nb_core::Fd out = child->take_stdout();
  std::string status;
  char buf[4096];
  for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;) status.append(buf, static_cast<size_t>(n));
  ASSERT_TRUE(child->wait());
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
  EXPECT_NE(status.find("SigIgn:\t0000000000000000"), std::string::npos) << status;
  EXPECT_FALSE(is_tracked());
}

}  // namespace
}  // namespace nb_core::process_group
