/*
 * Finds the claude program on this machine. Known places in the home folder are tried first, then
 * system-wide ones, and a login shell is asked only when none of them holds a file. The shell runs
 * under a time limit and answers through a pipe. Its output counts only if it exits with 0 and the
 * text names an existing file.
 */
#include "ki/cc_locate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "nb_core/unicode.hpp"

extern char** environ;

namespace nimbra::ki::cc_engine {
namespace {

using Clock = std::chrono::steady_clock;

// What the shell may print at most; a path is far shorter.
constexpr size_t kMaxOutput = 64 * 1024;

// Links are followed, so a link to a program counts. The error code form turns a missing or
// unreadable path into false instead of an exception.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The shell's standard output when it exits successfully in time.
std::optional<std::string> run_login_shell(std::chrono::milliseconds limit) {
  // An empty SHELL is treated like an unset one.
  const char* shell_env = std::getenv("SHELL");
  std::string shell = shell_env && *shell_env ? shell_env : "/bin/zsh";
  int out[2];
  // The close-on-exec flag keeps both pipe ends out of the shell; only the copy placed on its
  // standard output survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own lets the kill at the end reach whatever the shell's profile started,
  // without hitting this process.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The login flag makes the shell read its profile, where PATH is often extended.
  std::array<char*, 4> argv = {shell.data(), const_cast<char*>("-lc"), const_cast<char*>("command -v claude"), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, shell.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // Our write end is closed by now; otherwise the read loop would never see the end of the output.
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::string output;
  auto deadline = Clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    // Recomputed each round so that interruptions and partial output cannot stretch the limit:
    // with 3000 ms allowed and 1000 ms used, poll waits 2000 ms at most.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Output past the cap is still read but dropped, because a shell facing a full pipe would
    // block and never exit.
    if (output.size() < kMaxOutput) output.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (!timed_out) {
    // Output closed: the shell is ending; wait for it within what is left.
    while (Clock::now() < deadline) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      // A result of 0 means the shell is still running, so the loop sleeps 10 ms and asks again.
      if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional(output) : std::nullopt;
      if (w < 0 && errno != EINTR) return std::nullopt;
      ::usleep(10000);
    }
  }
  ::kill(-pid, SIGKILL);
  // After the group is killed, this wait reaps the shell so that no zombie remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> locate_binary(std::chrono::milliseconds shell_limit) {
  if (const char* home = std::getenv("HOME")) {
    for (const char* rel : {".local/bin/claude", ".claude/local/claude", ".bun/bin/claude"}) {
      auto p = std::filesystem::path(home) / rel;
      if (is_file(p)) return p;
    }
  }
  for (const char* p : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"})
    if (is_file(p)) return std::filesystem::path(p);
  auto output = run_login_shell(shell_limit);
  if (!output) return std::nullopt;
  std::string text = nb_core::unicode::lossy_utf8(*output);
  // The shell ends its answer with a newline, which must go before the path is tested. An alias
  // definition printed instead of a path fails the file test.
  std::filesystem::path found(std::string(nb_core::unicode::trim_white(text)));
  if (found.empty() || !is_file(found)) return std::nullopt;
  return found;
}

}  // namespace nimbra::ki::cc_engine
