#include "nb_core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace nb_core::child_process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(100);

std::string os_text(int e) { return ::strerror(e); }

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("creating a pipe: {}", os_text(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The spawn's file actions and attributes, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string describe_status(int st) {
  if (WIFEXITED(st)) return fmt::format("exit status: {}", WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    int sig = WTERMSIG(st);
    const char* abbrev = ::sigabbrev_np(sig);
    if (abbrev) return fmt::format("signal: {} (SIG{})", sig, abbrev);
    return fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", st);
}

std::expected<Child, std::string> Child::start(const Command& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  std::optional<Pipe> err;
  if (command.capture_stderr) {
    auto e = make_pipe();
    if (!e) return std::unexpected(e.error());
    err = std::move(*e);
  }

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out->write.get(), 1);
  if (err) {
    posix_spawn_file_actions_adddup2(&s.actions, err->write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors other libraries opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  std::string cwd = command.cwd ? command.cwd->string() : std::string();
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str());
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&s.attr, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_text(rc));
  return Child(pid, std::move(out->read), err ? std::move(err->read) : Fd());
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_) {}

Child::~Child() {
  if (pid_ < 0 || reaped_) return;
  kill_group();
  (void)wait();
}

void Child::kill_group() {
  std::lock_guard lock(mu_);
  if (pid_ < 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
}

bool Child::has_exited() {
  std::lock_guard lock(mu_);
  if (pid_ < 0 || reaped_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

std::expected<int, std::string> Child::wait() {
  // Wait without reaping first, so that a kill from another thread meanwhile
  // still reaches the group of this child and no other.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
  std::lock_guard lock(mu_);
  // Whatever it started ends with it; its group id is still its own here.
  ::kill(-pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno == EINTR) continue;
    return std::unexpected(os_text(errno));
  }
  reaped_ = true;
  return st;
}

std::expected<Output, std::string> run(const Command& command, std::chrono::milliseconds limit, size_t max_output) {
  Command quiet = command;
  quiet.capture_stderr = false;
  auto child = Child::start(quiet);
  if (!child) return std::unexpected(child.error());
  Fd out = child->take_stdout();
  Output result;
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      child->kill_group();
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(kPoll.count()));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) {
      // The program is gone but something it started holds the output open.
      if (child->has_exited()) child->kill_group();
      continue;
    }
    char buf[8192];
    ssize_t got = ::read(out.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.out.size() < max_output)
      result.out.append(buf, std::min(static_cast<size_t>(got), max_output - result.out.size()));
  }
  out = Fd();
  // Output closed: the program is ending; it gets what is left of the limit.
  while (!result.timed_out && !child->has_exited()) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto st = child->wait();
  if (!st) return std::unexpected(st.error());
  result.status = *st;
  return result;
}

}  // namespace nb_core::child_process
