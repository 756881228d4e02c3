#include "nb_core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "nb_core/fd.hpp"

extern char** environ;

namespace nb_core::child_process {
namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<Error> os_fail(int e) { return std::unexpected(Error(os_message(e), e)); }

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_fail(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// whole program: blocked on this thread while the child runs, and a pending
// one taken away before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

// Feeds the input and collects both outputs until they close, the deadline
// passes or the output grows past its cap.
void exchange(Fd in, Fd out, Fd err, std::string_view input, Clock::time_point deadline, const Options& o,
              Outcome& result) {
  for (int fd : {in.get(), out.get(), err.get()})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) in = Fd();
  std::array<char, 65536> buf;
  while (bool(out) || bool(err)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      return;
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (in) fds[n++] = {in.get(), POLLOUT, 0};
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds.data(), n, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (in && fds[i].fd == in.get()) {
        const ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in = Fd();
        continue;
      }
      const bool is_out = out && fds[i].fd == out.get();
      const ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
      if (r > 0) {
        std::string& into = is_out ? result.out : result.err;
        into.append(buf.data(), static_cast<size_t>(r));
        if (is_out && into.size() > o.max_output) {
          result.too_much = true;
          return;
        }
        if (!is_out && into.size() > o.max_error) into.erase(0, into.size() - o.max_error);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (is_out ? out : err) = Fd();
      }
    }
  }
}

// Waits for the child within the deadline (it may close its outputs and
// linger); past it, the group is killed and the child reaped.
void reap(pid_t pid, Clock::time_point deadline, Outcome& result) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &result.status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (r == 0 && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    ::usleep(5000);
  }
}

}  // namespace

bool Outcome::exited_ok() const { return !timed_out && !too_much && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Result<Outcome> run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return os_fail(EINVAL);
  const std::string_view input = options.input.value_or(std::string_view());
  auto out = make_pipe();
  if (!out) return std::unexpected(std::move(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(std::move(err.error()));
  std::optional<Pipe> in;
  if (options.input) {
    auto p = make_pipe();
    if (!p) return std::unexpected(std::move(p.error()));
    in = std::move(*p);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  for (size_t i = 0; i < options.pass_fds.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, options.pass_fds[i], static_cast<int>(3 + i));
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  SigpipeBlock no_sigpipe;
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return os_fail(spawned);
  out->write = Fd();
  err->write = Fd();
  Fd in_write;
  if (in) {
    in->read = Fd();
    in_write = std::move(in->write);
  }

  Outcome result;
  const auto deadline = Clock::now() + options.time_limit;
  exchange(std::move(in_write), std::move(out->read), std::move(err->read), input, deadline, options, result);
  if (result.timed_out || result.too_much) ::kill(-pid, SIGKILL);
  reap(pid, deadline, result);
  // Whatever the child left running goes with its group.
  ::kill(-pid, SIGKILL);
  return result;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace nb_core::child_process
