/*
 * Runs a program in a process group of its own, feeds it input, collects its output and ends the
 * whole group when a limit is passed. Child::start makes the pipes and starts the group;
 * run_to_end hands the pipes to collect, waits for the program to end and reaps it. Both public
 * runners go through run_to_end and differ in stderr and in what happens at the output cap. The
 * pid and the reaped flag are shared between threads under a mutex, so that a kill cannot reach a
 * process id the system has given to someone else.
 */
#include "nb_core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "nb_core/process_group.hpp"

namespace nb_core::child_process {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait in poll, and so roughly how far a silent child can overrun its limit
// before the deadline is looked at again.
constexpr auto kPoll = std::chrono::milliseconds(100);

std::string os_text(int e) { return ::strerror(e); }

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs started by other threads; a stray copy of a
  // write end would hold back end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("creating a pipe: {}", os_text(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads "exit status: 1" and 9
// reads "signal: 9 (SIGKILL)".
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

// On success the returned Child holds our ends of the pipes. The child's ends belong to the local
// pipes and close on return; if our copy of a write end stayed open, reading the output would
// never meet end of file.
std::expected<Child, std::string> Child::start(const Command& command) {
  std::optional<Pipe> in;
  if (command.input) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    in = std::move(*p);
    // Our end only: the child's end stays blocking.
    ::fcntl(in->write.get(), F_SETFL, ::fcntl(in->write.get(), F_GETFL) | O_NONBLOCK);
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  std::optional<Pipe> err;
  if (command.capture_stderr) {
    auto e = make_pipe();
    if (!e) return std::unexpected(e.error());
    err = std::move(*e);
  }

  process_group::Plan plan;
  plan.program = command.program;
  plan.args = command.args;
  plan.env = command.env;
  plan.cwd = command.cwd;
  plan.memory_limit = command.memory_limit;
  // A stream without a pipe still takes its place as -1, so the passed descriptors begin at index
  // 3 whatever is captured.
  plan.fds = {in ? in->read.get() : -1, out->write.get(), err ? err->write.get() : -1};
  plan.fds.insert(plan.fds.end(), command.pass_fds.begin(), command.pass_fds.end());
  auto pid = process_group::start(plan);
  if (!pid) return std::unexpected(pid.error());
  return Child(*pid, in ? std::move(in->write) : Fd(), std::move(out->read), err ? std::move(err->read) : Fd());
}

// Makes one write, repeated only after EINTR, and reports a closed reader as EPIPE. SIGPIPE is
// blocked for this thread meanwhile, because its default action would end the whole process. The
// result may be short, so the caller keeps its own count.
ssize_t write_input(int fd, std::string_view data) {
  sigset_t pipe_only, before, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  ::sigpending(&pending);
  // One already waiting is not ours to take away.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  ssize_t w;
  do { w = ::write(fd, data.data(), data.size()); } while (w < 0 && errno == EINTR);
  const int saved = errno;
  // The failed write left a SIGPIPE pending on this thread. It has to be taken off before the old
  // mask returns, or it would be delivered then. The zero timeout makes this a poll, not a wait.
  if (w < 0 && saved == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The signal calls may have changed errno, and collect tells a full pipe (EAGAIN) from a closed
  // one (EPIPE) by it.
  errno = saved;
  return w;
}

// The pid of -1 left behind makes the destructor of the moved-from object do nothing. The mutex is
// not moved, so no other thread may be using either object during the move.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_) {}

// A child dropped without wait() is killed and reaped here, so neither a running group nor a
// zombie is left.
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

// WNOWAIT leaves the child unreaped, so its pid stays reserved and kill_group can still be used
// after a true answer. With WNOHANG a running child also gives success, but si_pid keeps the 0 it
// was set to above.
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
  // Locked only after the blocking wait, so that kill_group can get in while the child runs. From
  // here until reaped_ is set the lock is held, because waitpid frees the pid for reuse.
  std::lock_guard lock(mu_);
  // Whatever it started ends with it; its group id is still its own here.
  ::kill(-pid_, SIGKILL);
  process_group::release(pid_);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno == EINTR) continue;
    return std::unexpected(os_text(errno));
  }
  reaped_ = true;
  return st;
}

namespace {

// Feeds `input` to the child and reads its outputs until they close or the
// limit passes; output beyond `max_output` is dropped, or with `end_at_cap`
// ends the run. A child that stops reading its input just gets no more.
void collect(Child& child, Fd in, std::string_view input, Fd out, Fd err, Clock::time_point deadline, size_t max_output,
             size_t max_error, bool end_at_cap, Captured& result) {
  char buf[8192];
  size_t fed = 0;
  // Empty input closes the pipe at once, so a child that reads its input sees end of file instead
  // of waiting.
  if (fed == input.size()) in = Fd();
  // Input does not keep the loop going: once both outputs are closed, what is left of it is not
  // sent.
  while (out || err) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      child.kill_group();
      return;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (in) fds[n++] = {in.get(), POLLOUT, 0};
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    // The short timeout brings the loop back to the deadline and exit checks even when no pipe
    // stirs.
    int ready = ::poll(fds, n, static_cast<int>(kPoll.count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      // The program is gone but something it started holds the output open.
      if (child.has_exited()) child.kill_group();
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-up and error flags count too, although they were not asked for; the read or write
      // that follows turns them into end of file or an errno.
      if (!fds[i].revents) continue;
      if (in && fds[i].fd == in.get()) {
        const ssize_t w = write_input(in.get(), input.substr(fed));
        if (w > 0) fed += static_cast<size_t>(w);
        // Written out, or the child closed its end (EPIPE): its input ends.
        if ((w < 0 && errno != EAGAIN) || fed == input.size()) in = Fd();
        continue;
      }
      const bool is_out = out && fds[i].fd == out.get();
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (is_out ? out : err) = Fd();
        continue;
      }
      const size_t size = static_cast<size_t>(got);
      // Of stderr the end is kept, where the final message usually stands: with max_error 10, 8
      // bytes held and 5 arriving, the first 3 are erased.
      if (!is_out) {
        result.err.append(buf, size);
        if (result.err.size() > max_error) result.err.erase(0, result.err.size() - max_error);
      } else if (end_at_cap && result.out.size() + size > max_output) {
        // The piece that would pass the cap is left out whole: with a cap of 100, 90 bytes held
        // and 20 arriving, out stays at 90.
        result.too_much = true;
        child.kill_group();
        return;
      } else if (result.out.size() < max_output) {
        // Fills up to the cap exactly: 90 held, 20 arriving and a cap of 100 add 10. Past the cap
        // the loop goes on reading, since a full pipe would block the child.
        result.out.append(buf, std::min(size, max_output - result.out.size()));
      }
    }
  }
}

std::expected<Captured, std::string> run_to_end(const Command& command, std::chrono::milliseconds limit,
                                                size_t max_output, size_t max_error, bool end_at_cap) {
  auto child = Child::start(command);
  if (!child) return std::unexpected(child.error());
  Captured result;
  // One deadline covers both the reading and the wait after the output closes, so the two together
  // share the limit.
  auto deadline = Clock::now() + limit;
  collect(*child, child->take_stdin(), command.input ? std::string_view(*command.input) : std::string_view(),
          child->take_stdout(), child->take_stderr(), deadline, max_output, max_error, end_at_cap, result);
  // Output closed: the program is ending; it gets what is left of the limit.
  while (!result.timed_out && !result.too_much && !child->has_exited()) {
    if (Clock::now() >= deadline) {
      // Closed its output but lingers: ended like any other over the limit.
      result.timed_out = true;
      child->kill_group();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Needed on the killed paths as well: it reaps the child and gives the status that goes into the
  // result.
  auto st = child->wait();
  if (!st) return std::unexpected(st.error());
  result.status = *st;
  return result;
}

}  // namespace

// Output beyond max_output is cut without notice and the program runs on; stderr is not captured.
std::expected<Output, std::string> run(const Command& command, std::chrono::milliseconds limit, size_t max_output) {
  Command quiet = command;
  quiet.capture_stderr = false;
  auto done = run_to_end(quiet, limit, max_output, 0, false);
  if (!done) return std::unexpected(done.error());
  return Output{done->status, std::move(done->out), done->timed_out};
}

// The exit code has a meaning only after WIFEXITED, so the order of the tests matters.
bool Captured::exited_ok() const { return !timed_out && !too_much && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Unlike run, passing max_output ends the program and sets too_much, while stderr keeps its last
// max_error bytes.
std::expected<Captured, std::string> run_capturing(const Command& command, std::chrono::milliseconds limit,
                                                   size_t max_output, size_t max_error) {
  Command loud = command;
  loud.capture_stderr = true;
  return run_to_end(loud, limit, max_output, max_error, true);
}

// Gives the first regular, executable match in PATH order. An unset or empty PATH falls back to
// the fixed list, and empty entries, which a shell reads as the current folder, are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // The last entry needs its own case: npos + 1 wraps to 0 and would yield the same entry for
    // ever.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace nb_core::child_process
