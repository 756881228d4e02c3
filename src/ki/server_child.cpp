/*
 * Starts a server process and owns it until it is killed and reaped, and reads identifying facts
 * about processes from /proc. The child leads its own process group, so one signal ends it
 * together with its helpers. Ownership follows pid_, where -1 means no child; moving hands it on
 * and destruction kills. The /proc readers stand apart from that and return nothing when a fact
 * cannot be read.
 */
#include "ki/server_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/unicode.hpp"

extern char** environ;

namespace nimbra::ki::local_engine {
namespace {

std::optional<std::string> read_proc(const std::string& path) {
  nb_core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto text = nb_core::fs::read_all(fd.get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::expected<ServerChild, std::string> ServerChild::spawn(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  // All strings must be in place before argv takes pointers to them, since a growing vector may
  // move them.
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closes everything from descriptor 3 up, so the server inherits none of this program's open
  // files or sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec. The empty mask and default handlers give the
  // server a normal start whatever the calling thread had set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Zero makes the child's group id equal its pid, which kill relies on when it signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, owned[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(nb_core::os_message(rc));
  return ServerChild(pid);
}

// The source is left at -1, so its destructor does not kill the child that was handed over.
ServerChild::ServerChild(ServerChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ServerChild& ServerChild::operator=(ServerChild&& other) noexcept {
  if (this != &other) {
    // The child held so far must end first, or it would keep running with no owner.
    kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ServerChild::~ServerChild() { kill(); }

// Asks without reaping: WNOWAIT leaves an ended child waitable, so its pid stays reserved until
// kill collects it.
bool ServerChild::exited() const {
  if (pid_ <= 1) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (true) {
    // With WNOHANG the call also returns 0 while the child runs, and si_pid then stays 0. That is
    // the only sign telling the two cases apart.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;
  }
}

void ServerChild::kill() {
  // Never a group id of 0 or 1: kill(0) is our own group, kill(-1) everyone.
  if (pid_ <= 1) {
    pid_ = -1;
    return;
  }
  // The unreaped child keeps its group id from being given to anyone else.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Blocks until the child is gone; SIGKILL cannot be caught or ignored.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::optional<uint64_t> process_start_time(pid_t pid) {
  auto stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // Field 3 (state) comes first after the name; the start time is field 22.
  int field = 2;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t end = rest.find(' ', i);
    if (end == std::string_view::npos) end = rest.size();
    // The count starts at 2 for pid and name, so the state makes it 3 and the twentieth token
    // after the name is field 22.
    if (++field == 22) {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + end, v);
      // The whole token must be a number; a partly parsed one is refused.
      if (ec != std::errc() || p != rest.data() + end) return std::nullopt;
      return v;
    }
    i = end;
  }
  return std::nullopt;
}

// The kernel cuts this name to 15 bytes, so "my-long-server-name" reads as "my-long-server-".
// Comparisons must allow for that.
std::optional<std::string> process_name(pid_t pid) {
  auto text = read_proc("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return std::nullopt;
  return std::string(nb_core::unicode::trim_white(*text));
}

// Start times count from boot, so they can be compared only under the same boot id.
std::optional<std::string> boot_id() {
  auto text = read_proc("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  auto id = nb_core::unicode::trim_white(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

}  // namespace nimbra::ki::local_engine
