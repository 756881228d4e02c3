#include "local_engine/server_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "nb_core/error.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/process_group.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::ki::local_engine {
namespace {

// The few lines the kernel writes there; a bound all the same.
constexpr size_t kMaxProcBytes = 64 << 10;

std::optional<std::string> read_proc(const std::string& path) {
  auto fd = nb_core::open_regular_outside(path);
  if (!fd) return std::nullopt;
  auto text = nb_core::read_limited(fd->get(), kMaxProcBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::expected<ServerChild, std::string> ServerChild::spawn(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(nb_core::os_message(errno));
  nb_core::Fd read_end(ends[0]);
  nb_core::Fd write_end(ends[1]);
  auto pid = nb_core::process_group::start({program, args, std::nullopt, std::nullopt, {-1, -1, write_end.get()}});
  if (!pid) return std::unexpected(pid.error());
  // Only the child holds the writing end now: the pipe ends with it.
  write_end = nb_core::Fd();
  return ServerChild(
      *pid, std::make_unique<nb_core::OutputDrain>(std::move(read_end), nb_core::OutputDrain::Keep::Last, kErrorTail));
}

ServerChild::ServerChild(ServerChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), errors_(std::move(other.errors_)) {}

ServerChild& ServerChild::operator=(ServerChild&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    errors_ = std::move(other.errors_);
  }
  return *this;
}

ServerChild::~ServerChild() { kill(); }

bool ServerChild::exited() const {
  if (pid_ <= 1) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (true) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;
  }
}

std::optional<std::string> ServerChild::how_ended() const {
  if (pid_ <= 1) return std::nullopt;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return std::nullopt;
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return "Exit-Status " + std::to_string(info.si_status);
  // The start and the watch run on worker threads: strsignal may share its
  // buffer between threads, the fixed description of glibc does not.
  const char* what = ::sigdescr_np(info.si_status);
  std::string out = "Signal " + std::to_string(info.si_status);
  return what ? out + " (" + what + ")" : out;
}

std::string ServerChild::error_tail() const {
  if (!errors_) return {};
  std::string bytes = exited() ? errors_->finish() : errors_->text();
  // The tail may begin inside a character.
  size_t start = 0;
  while (start < bytes.size() && start < 3 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
  return nb_core::unicode::lossy_utf8(std::string_view(bytes).substr(start));
}

void ServerChild::kill() {
  // Never a group id of 0 or 1: kill(0) is our own group, kill(-1) everyone.
  if (pid_ <= 1) {
    pid_ = -1;
    return;
  }
  // The unreaped child keeps its group id from being given to anyone else.
  ::kill(-pid_, SIGKILL);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  nb_core::process_group::release(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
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
    if (++field == 22) {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + end, v);
      if (ec != std::errc() || p != rest.data() + end) return std::nullopt;
      return v;
    }
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> process_name(pid_t pid) {
  auto text = read_proc("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return std::nullopt;
  return std::string(nb_core::unicode::trim_white(*text));
}

std::optional<std::string> boot_id() {
  auto text = read_proc("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  auto id = nb_core::unicode::trim_white(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

}  // namespace nimbra::ki::local_engine
