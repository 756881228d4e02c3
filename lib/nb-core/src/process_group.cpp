#include "nb_core/process_group.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace nb_core::process_group {
namespace {

// The groups of the children that run, and whether the program is ending.
// Never destroyed: a command still running while static objects are torn
// down at exit may start or release a child.
struct Registry {
  std::mutex mu;
  std::set<pid_t> groups;
  bool ending = false;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The one thread that forks every child, so that the parent-death signal,
// which the kernel sends when the forking thread ends, comes only when the
// program ends. It lives, idle, as long as the program.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner;
    return *s;
  }

  // Runs `job` on the spawning thread and returns when it is done.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    Job j{&job, false};
    queue_.push_back(&j);
    cv_.notify_all();
    cv_.wait(lock, [&] { return j.done; });
  }

 private:
  struct Job {
    const std::function<void()>* body;
    bool done;
  };

  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Job* j = queue_.front();
      queue_.erase(queue_.begin());
      lock.unlock();
      (*j->body)();
      lock.lock();
      j->done = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job*> queue_;
};

// Everything the child needs, made before the fork: after it, the child of a
// program with many threads may only make async-signal-safe calls.
struct Prepared {
  std::string program;
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  bool has_cwd = false;
  std::vector<int> fds;
  int max_fd = 0;
  std::optional<uint64_t> memory_limit;
};

void close_from(int from, int keep, int max_fd) noexcept {
  auto close_range_of = [&](unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (::close_range(lo, hi, 0) == 0) return;
    for (unsigned fd = lo; fd <= hi && fd <= static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
  };
  close_range_of(static_cast<unsigned>(from), static_cast<unsigned>(keep) - 1);
  close_range_of(static_cast<unsigned>(keep) + 1, ~0u);
}

[[noreturn]] void child(const Prepared& p, int err_pipe, pid_t parent) noexcept {
  int report = err_pipe;
  auto fail = [&](int e) {
    while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {}
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail(errno);
  if (p.memory_limit) {
    const rlimit limit{static_cast<rlim_t>(*p.memory_limit), static_cast<rlim_t>(*p.memory_limit)};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) fail(errno);
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The program died before the request took hold: nothing would end us.
  if (::getppid() != parent) ::_exit(127);

  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Every source moves above the targets first, so placing one never
  // overwrites another that is still to come.
  const int n = static_cast<int>(p.fds.size());
  const int err = ::fcntl(err_pipe, F_DUPFD_CLOEXEC, n);
  if (err < 0) fail(errno);
  report = err;
  int moved[64];
  if (n > 64) fail(EMFILE);
  for (int i = 0; i < n; ++i) {
    moved[i] = -1;
    if (p.fds[i] >= 0 && (moved[i] = ::fcntl(p.fds[i], F_DUPFD_CLOEXEC, n)) < 0) fail(errno);
  }
  for (int i = 0; i < n; ++i) {
    if (moved[i] >= 0) {
      if (::dup2(moved[i], i) < 0) fail(errno);
      continue;
    }
    const int null = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) fail(errno);
    if (null != i) {
      if (::dup2(null, i) < 0) fail(errno);
      ::close(null);
    }
  }
  close_from(n, err, p.max_fd);
  if (p.has_cwd && ::chdir(p.cwd.c_str()) != 0) fail(errno);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.empty() ? environ : p.envp.data());
  fail(errno);
  ::_exit(127);
}

Prepared prepare(const Plan& plan) {
  Prepared p;
  p.program = plan.program.string();
  p.strings.reserve(plan.args.size() + 1 + (plan.env ? plan.env->size() : 0));
  p.strings.push_back(p.program);
  for (const auto& a : plan.args) p.strings.push_back(a);
  const size_t argc = p.strings.size();
  if (plan.env)
    for (const auto& e : *plan.env) p.strings.push_back(e);
  for (size_t i = 0; i < argc; ++i) p.argv.push_back(p.strings[i].data());
  p.argv.push_back(nullptr);
  if (plan.env) {
    for (size_t i = argc; i < p.strings.size(); ++i) p.envp.push_back(p.strings[i].data());
    p.envp.push_back(nullptr);
  }
  if (plan.cwd) {
    p.cwd = plan.cwd->string();
    p.has_cwd = true;
  }
  p.fds = plan.fds;
  p.memory_limit = plan.memory_limit;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  p.max_fd = static_cast<int>(std::clamp<long>(open_max, 1024, 1 << 16));
  return p;
}

}  // namespace

std::expected<pid_t, std::string> start(const Plan& plan) {
  const Prepared p = prepare(plan);
  std::expected<pid_t, std::string> result = std::unexpected(std::string(kEnding));
  Spawner::get().run([&] {
    Registry& r = registry();
    // Held until the child is tracked, so that `end_all` meanwhile either
    // comes first (and nothing starts) or finds the child.
    std::lock_guard lock(r.mu);
    if (r.ending) return;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      result = std::unexpected(std::string(std::strerror(errno)));
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) child(p, pipe_fds[1], parent);
    const int fork_errno = errno;
    ::close(pipe_fds[1]);
    if (pid < 0) {
      ::close(pipe_fds[0]);
      result = std::unexpected(std::string(std::strerror(fork_errno)));
      return;
    }
    // The pipe closes when the program runs; an errno arrives when it does not.
    int child_errno = 0;
    ssize_t got;
    do { got = ::read(pipe_fds[0], &child_errno, sizeof child_errno); } while (got < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
      result = std::unexpected(std::string(std::strerror(child_errno)));
      return;
    }
    if (got != 0) {
      // A torn report or a failed read: the child is killed rather than left unknown.
      ::kill(pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
      result = std::unexpected(std::string(std::strerror(EIO)));
      return;
    }
    r.groups.insert(pid);
    result = pid;
  });
  return result;
}

void release(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.groups.erase(pid);
}

void end_all() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.ending = true;
  for (pid_t pid : r.groups)
    if (pid > 1) ::kill(-pid, SIGKILL);
}

std::vector<pid_t> tracked() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return {r.groups.begin(), r.groups.end()};
}

}  // namespace nb_core::process_group
