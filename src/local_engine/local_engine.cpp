#include "local_engine/local_engine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "app/logging.hpp"
#include "local_engine/local_stream.hpp"
#include "net/fetch.hpp"
#include "nb_core/fd.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "providers/check_connection.hpp"

namespace nimbra::ki::local_engine {

Proc PROC;
const CancelToken kUnstoppable;

namespace {

namespace stdfs = std::filesystem;

constexpr uint64_t kGiB = 1ull << 30;
constexpr const char* kCrashed = "llama-server ist beim Laden des Modells abgestürzt";
constexpr const char* kNotReady = "llama-server wurde nicht rechtzeitig bereit";
// How much of a crashed server's last error output its message shows.
constexpr size_t kLastWordsShown = 400;
// And how much of it the log keeps (a record holds at most 4 KiB).
constexpr size_t kLastWordsLogged = 3u << 10;

auto logger() { return nb_core::log::get("nimbra::ki"); }

// Held from the first look at PROC to the end of the health wait, so that
// two chats starting at once get one server.
std::timed_mutex start_mu;

// How often a start looks at its cancel token while it waits.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

// Sleeps `d`, or less when `cancel` trips; whether it did not.
bool wait_unless_cancelled(std::chrono::milliseconds d, const CancelToken& cancel) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!cancel.cancelled()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kCancelPoll));
  }
  return false;
}

std::mutex timing_mu;
HealthTiming timing;

HealthTiming health_timing() {
  std::lock_guard lock(timing_mu);
  return timing;
}

std::expected<uint16_t, std::string> free_port() {
  nb_core::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(nb_core::os_message(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(nb_core::os_message(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(nb_core::os_message(errno));
  return ntohs(addr.sin_port);
}

bool healthy(uint16_t port, std::chrono::milliseconds limit) {
  net::fetch::Options opts;
  opts.connect_timeout = limit;
  opts.total_timeout = limit;
  auto reply = net::fetch::get("http://127.0.0.1:" + std::to_string(port) + "/health", opts, 64 << 10);
  return reply && reply->head.status >= 200 && reply->head.status <= 299;
}

// How a server that ended during its start ended, and the end of its error
// output.
struct Ending {
  std::string how;
  std::string last_words;
};

// Nothing while `PROC` still holds the child `pid` and it runs; else how it
// ended (empty when that is not known), an ended one dropped.
std::optional<Ending> ended(pid_t pid) {
  std::lock_guard lock(PROC.mu);
  if (!PROC.server || PROC.server->child.pid() != pid) return Ending{};
  if (!PROC.server->child.exited()) return std::nullopt;
  Ending out{PROC.server->child.how_ended().value_or(""), PROC.server->child.error_tail()};
  PROC.server.reset();
  return out;
}

// The last `n` bytes of `text` or fewer, from a character's start.
std::string_view last_bytes(std::string_view text, size_t n) {
  if (text.size() <= n) return text;
  text.remove_prefix(text.size() - n);
  while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
  return text;
}

// The error the user sees for a server that ended during its start: how it
// ended and the last of what it said, on one line.
std::string crash_message(const Ending& end) {
  std::string out = end.how.empty() ? kCrashed : fmt::format("{} ({})", kCrashed, end.how);
  std::string_view said = nb_core::unicode::trim_white(end.last_words);
  if (said.size() > kLastWordsShown) {
    said = last_bytes(said, kLastWordsShown);
    // From a line's start where one is near.
    if (size_t nl = said.find('\n'); nl != std::string_view::npos && nl < said.size() / 2) said.remove_prefix(nl + 1);
    out += ": …";
  } else if (!said.empty()) {
    out += ": ";
  }
  bool gap = false;
  for (char c : said) {
    if (c == '\n' || c == '\r') {
      gap = true;
      continue;
    }
    if (gap) out += " | ";
    gap = false;
    out += c;
  }
  return out;
}

// The server's arguments after the program; "--mmproj" only with a projector file.
std::vector<std::string> server_args(const stdfs::path& dir, const ModelSpec& spec, uint16_t port, uint32_t ctx) {
  const stdfs::path models = dir / "models";
  std::vector<std::string> args{
      "--host",  "127.0.0.1", "--port",           std::to_string(port), "-m", (models / spec.model_file).string(),
      "--jinja", "-c",        std::to_string(ctx)};
  auto root = nb_core::VaultDir::open(dir);
  if (root) {
    auto st = root->stat(stdfs::path("models") / spec.projector_file);
    if (st && S_ISREG(st->st_mode)) {
      args.push_back("--mmproj");
      args.push_back((models / spec.projector_file).string());
    }
  }
  return args;
}

}  // namespace

EngineStatus status() {
  auto dir = base_dir();
  if (!dir) return {};
  EngineStatus out;
  if (const ModelSpec* m = installed_model(*dir)) {
    out.installed = true;
    out.model_id = std::string(m->id);
    out.model_label = std::string(m->label);
  }
  std::lock_guard lock(PROC.mu);
  out.running = PROC.server && !PROC.server->child.exited();
  return out;
}

void stop() {
  std::lock_guard lock(PROC.mu);
  if (PROC.server) PROC.server->child.kill();
  PROC.server.reset();
}

std::expected<void, KiError> uninstall() {
  stop();
  auto dir = base_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto parent = nb_core::VaultDir::open(dir->parent_path());
  if (!parent) return {};
  if (!parent->lstat(dir->filename())) return {};
  if (auto gone = parent->remove_all(dir->filename()); !gone)
    return std::unexpected(KiError::unavailable(gone.error().message()));
  return {};
}

void kill_stale(const stdfs::path& dir) {
  Meta meta = read_meta(dir);
  if (!meta.last_pid || !meta.last_pid_start || !meta.last_pid_boot || *meta.last_pid == 0) return;
  if (boot_id() != meta.last_pid_boot) return;
  const pid_t pid = static_cast<pid_t>(*meta.last_pid);
  if (pid <= 1) return;
  // The descriptor pins the process: whatever happens to the id later, a
  // signal through it reaches this process or none.
  nb_core::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return;
  if (process_start_time(pid) != meta.last_pid_start) return;
  auto name = process_name(pid);
  if (!name || name->find(kServerProgram) == std::string::npos) return;
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0);
}

uint32_t ctx_tokens_for(uint64_t memory_bytes) {
  const uint64_t gib = memory_bytes / kGiB + (memory_bytes % kGiB ? 1 : 0);
  return gib >= 32 ? 65536 : 32768;
}

uint32_t ctx_tokens() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 32768;
  return ctx_tokens_for(static_cast<uint64_t>(pages) * static_cast<uint64_t>(page));
}

void set_health_timing(HealthTiming t) {
  std::lock_guard lock(timing_mu);
  timing = t;
}

std::expected<uint16_t, KiError> ensure_running(const CancelToken& cancel) {
  std::unique_lock starting(start_mu, std::defer_lock);
  while (!starting.try_lock_for(kCancelPoll))
    if (cancel.cancelled()) return std::unexpected(KiError::unavailable(kStartStopped));
  // A message stopped while another's start held the lock starts nothing.
  if (cancel.cancelled()) return std::unexpected(KiError::unavailable(kStartStopped));
  {
    std::lock_guard lock(PROC.mu);
    if (PROC.server) {
      if (!PROC.server->child.exited()) return PROC.server->port;
      PROC.server.reset();
    }
  }
  auto dir = base_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const ModelSpec* spec = installed_model(*dir);
  if (!spec) return std::unexpected(KiError::unavailable(kNotInstalled));
  auto program = find_server_binary(*dir);
  if (!program) return std::unexpected(KiError::unavailable("llama-server-Binary fehlt"));
  kill_stale(*dir);
  auto port = free_port();
  if (!port) return std::unexpected(KiError::unavailable("kein freier Port: " + port.error()));
  auto child = ServerChild::spawn(*program, server_args(*dir, *spec, *port, ctx_tokens()));
  if (!child) return std::unexpected(KiError::unavailable("llama-server start: " + child.error()));
  const pid_t pid = child->pid();
  Meta meta = read_meta(*dir);
  meta.last_pid = static_cast<uint32_t>(pid);
  meta.last_pid_start = process_start_time(pid);
  meta.last_pid_boot = boot_id();
  write_meta(*dir, meta);
  {
    std::lock_guard lock(PROC.mu);
    PROC.server = EngineProc{std::move(*child), *port};
  }
  const HealthTiming t = health_timing();
  for (int i = 0; i < t.tries; ++i) {
    // A stopped start ends its server: the next message starts afresh.
    if (!wait_unless_cancelled(t.interval, cancel)) break;
    if (auto end = ended(pid)) {
      logger()->warn("the local model server ended during its start ({}); the end of its error output:\n{}",
                     end->how.empty() ? "how is not known" : end->how, last_bytes(end->last_words, kLastWordsLogged));
      return std::unexpected(KiError::unavailable(crash_message(*end)));
    }
    if (healthy(*port, t.request_timeout)) return *port;
  }
  stop();
  if (cancel.cancelled()) return std::unexpected(KiError::unavailable(kStartStopped));
  return std::unexpected(KiError::unavailable(kNotReady));
}

std::expected<std::string, KiError> chat(const ChatRequest& req, const ChatSinks& sinks, const CancelToken& cancel) {
  auto port = ensure_running(cancel);
  // A start the user stopped is an answer stopped before its first word.
  if (!port && cancel.cancelled()) return std::string();
  if (!port) return std::unexpected(std::move(port.error()));
  return local::stream(*port, req.messages, req.max_tokens, req.thinking, sinks.on_text, sinks.on_thinking, cancel);
}

std::expected<std::string, KiError> chat_route(const ChatRequest& req, const ChatSinks& sinks,
                                               const CancelToken& cancel) {
  ChatRequest plain = req;
  plain.thinking = false;
  return chat(plain, ChatSinks{sinks.on_text, {}}, cancel);
}

namespace {

std::expected<void, KiError> installed() {
  if (status().installed) return {};
  return std::unexpected(KiError::unavailable(kNotInstalled));
}

// The engine's entries in the providers' chat routes and connection check,
// filled while the program's statics are made, before any thread reads them.
[[maybe_unused]] const bool kPluggedIn = [] {
  set_chat_route(KiProvider::LocalAi, chat_route);
  set_local_probe(installed);
  return true;
}();

}  // namespace

}  // namespace nimbra::ki::local_engine
