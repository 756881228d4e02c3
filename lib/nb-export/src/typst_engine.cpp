#include "nb_export/typst_engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nb_core/fd.hpp"

namespace nb_export::typst_engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A PDF of one note stays far below this; output beyond it is an engine fault.
constexpr size_t kMaxOutput = 256u << 20;
constexpr size_t kMaxErrorOutput = 64u << 10;
// A port nothing listens on: every download the engine tries fails at once.
constexpr const char* kClosedProxy = "http://127.0.0.1:9";

fs::path own_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// The first executable `name` on PATH.
std::optional<fs::path> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A temporary folder, removed with everything in it when dropped.
class ScratchDir {
 public:
  static std::expected<ScratchDir, std::string> make() {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "nimbra-typst-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(fmt::format("creating a work folder: {}", std::strerror(errno)));
    return ScratchDir(pattern);
  }
  ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

struct Pipe {
  nb_core::Fd read, write;
  static std::expected<Pipe, std::string> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("creating a pipe: {}", std::strerror(errno)));
    return Pipe{nb_core::Fd(fds[0]), nb_core::Fd(fds[1])};
  }
};

struct Exchange {
  std::string out, err;
  bool timed_out = false;
  bool too_much = false;
};

// Feeds `input` to the child and collects its two output streams until both
// close or the deadline passes.
Exchange exchange(nb_core::Fd in, nb_core::Fd out, nb_core::Fd err, std::string_view input, Clock::time_point deadline) {
  Exchange ex;
  for (int fd : {in.get(), out.get(), err.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) in = nb_core::Fd();
  char buf[65536];
  while (bool(out) || bool(err)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ex.timed_out = true;
      return ex;
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (bool(in)) fds[n++] = {in.get(), POLLOUT, 0};
    if (bool(out)) fds[n++] = {out.get(), POLLIN, 0};
    if (bool(err)) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds.data(), n, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return ex;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (bool(in) && fds[i].fd == in.get()) {
        const ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in = nb_core::Fd();
        continue;
      }
      const bool is_out = bool(out) && fds[i].fd == out.get();
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        std::string& into = is_out ? ex.out : ex.err;
        into.append(buf, static_cast<size_t>(r));
        if (is_out && into.size() > kMaxOutput) {
          ex.too_much = true;
          return ex;
        }
        if (!is_out && into.size() > kMaxErrorOutput) into.erase(0, into.size() - kMaxErrorOutput);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (is_out ? out : err) = nb_core::Fd();
      }
    }
  }
  return ex;
}

std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

std::expected<Compiled, std::string> parse_answer(const std::string& out) {
  const size_t nl = out.find('\n');
  if (nl == std::string::npos) return std::unexpected(std::string("the engine gave no answer"));
  auto head = nlohmann::json::parse(out.substr(0, nl), nullptr, false);
  if (!head.is_object() || !head.contains("pdfBytes") || !head["pdfBytes"].is_number_unsigned())
    return std::unexpected(std::string("the engine's answer is not readable"));
  const auto bytes = head["pdfBytes"].get<uint64_t>();
  if (bytes != out.size() - nl - 1) return std::unexpected(std::string("the engine's answer is incomplete"));
  Compiled c;
  if (head.contains("warnings") && head["warnings"].is_array())
    for (const auto& w : head["warnings"])
      if (w.is_string()) c.warnings.push_back(w.get<std::string>());
  if (head.contains("error") && head["error"].is_string()) c.error = head["error"].get<std::string>();
  if (c.error.empty()) c.pdf = out.substr(nl + 1);
  if (c.error.empty() && c.pdf.empty()) c.error = "the engine wrote no PDF";
  return c;
}

}  // namespace

std::expected<fs::path, std::string> locate_helper() {
  std::vector<fs::path> candidates;
  // Installed: <prefix>/bin/nimbra and <prefix>/lib/nimbra/typst-engine.
  if (auto exe = own_executable(); !exe.empty())
    candidates.push_back(exe.parent_path().parent_path() / "lib" / "nimbra" / "typst-engine" / "compile.mjs");
  candidates.push_back(fs::path(NIMBRA_TYPST_ENGINE_DIR) / "compile.mjs");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec) && fs::is_directory(c.parent_path() / "node_modules", ec)) return c;
  }
  return std::unexpected(std::string("the typesetting engine is not installed"));
}

std::expected<Compiled, std::string> compile(std::string_view markup, const Options& options) {
  auto helper = options.helper.empty() ? locate_helper() : std::expected<fs::path, std::string>(options.helper);
  if (!helper) return std::unexpected(helper.error());
  const auto node = find_on_path("node");
  if (!node) return std::unexpected(std::string("Node.js (node) is not installed"));
  auto scratch = ScratchDir::make();
  if (!scratch) return std::unexpected(scratch.error());
  const fs::path workspace = scratch->path() / "workspace";
  const fs::path home = scratch->path() / "home";
  for (const auto& dir : {workspace, home, home / ".cache"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("creating a work folder: {}", ec.message()));
  }

  auto in = Pipe::make(), out = Pipe::make(), err = Pipe::make();
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, workspace.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so the time limit ends every process the engine starts.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  const std::string node_path = node->string(), helper_path = helper->string(), ws = workspace.string();
  std::vector<std::string> env_strings = {
      "HOME=" + home.string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      std::string("HTTP_PROXY=") + kClosedProxy,
      std::string("HTTPS_PROXY=") + kClosedProxy,
      std::string("ALL_PROXY=") + kClosedProxy,
      std::string("http_proxy=") + kClosedProxy,
      std::string("https_proxy=") + kClosedProxy,
      std::string("all_proxy=") + kClosedProxy,
      "NO_PROXY=",
      "no_proxy=",
  };
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(node_path.c_str()), const_cast<char*>(helper_path.c_str()),
                             const_cast<char*>(ws.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, node_path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return std::unexpected(fmt::format("starting the typesetting engine: {}", std::strerror(spawned)));
  in->read = nb_core::Fd();
  out->write = nb_core::Fd();
  err->write = nb_core::Fd();

  Exchange ex = exchange(std::move(in->write), std::move(out->read), std::move(err->read), markup,
                         Clock::now() + options.time_limit);
  if (ex.timed_out || ex.too_much) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the helper left running goes with its group.
  ::kill(-pid, SIGKILL);
  if (ex.timed_out)
    return std::unexpected(fmt::format("the typesetting engine took longer than {} s", options.time_limit.count() / 1000));
  if (ex.too_much) return std::unexpected(std::string("the typesetting engine wrote too much output"));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string why = last_line(ex.err);
    return std::unexpected(why.empty() ? std::string("the typesetting engine failed") : "the typesetting engine failed: " + why);
  }
  return parse_answer(ex.out);
}

}  // namespace nb_export::typst_engine
