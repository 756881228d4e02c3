// The local model server as a child: its command line, the health wait,
// reuse, crashes, two starts at once, the leftover of an earlier run and the
// context size. The stand-in server program plays each scenario.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "local_engine/local_engine.hpp"
#include "local_engine/server_child.hpp"
#include "nb_core/unicode.hpp"
#include "support/local_ai_home.hpp"
#include "support/poll.hpp"

extern char** environ;

namespace nimbra {
namespace {

namespace le = ki::local_engine;
namespace fs = std::filesystem;
using json = nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The recorded command lines, one per server started.
std::vector<json> started(const testing::LocalAiHome& home) {
  std::vector<json> out;
  for (const auto& e : fs::directory_iterator(home.record_dir()))
    if (e.path().extension() == ".args") out.push_back(json::parse(slurp(e.path())));
  return out;
}

// Whether `pid` still names a live process (a zombie counts as gone).
bool alive(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

pid_t server_pid() {
  std::lock_guard lock(le::PROC.mu);
  return le::PROC.server ? le::PROC.server->child.pid() : -1;
}

TEST(LocalEngine, StartsOnceWithTheCommandLineAndReusesTheServer) {
  testing::LocalAiHome home;
  home.install({{"unhealthy", 3}});
  auto port = le::ensure_running();
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_TRUE(le::status().running);
  auto again = le::ensure_running();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *port);

  auto lines = started(home);
  ASSERT_EQ(lines.size(), 1u);
  const auto& spec = le::CATALOG[0];
  json want = json::array({"--host", "127.0.0.1", "--port", std::to_string(*port), "-m",
                           (home.dir() / "models" / spec.model_file).string(), "--jinja", "-c",
                           std::to_string(le::ctx_tokens()), "--mmproj",
                           (home.dir() / "models" / spec.projector_file).string()});
  EXPECT_EQ(lines[0], want);

  // Its input and output are the null device, its error output a pipe of
  // ours, and it holds nothing else of ours.
  auto fds = json::parse(slurp(home.record_dir() / (std::to_string(server_pid()) + ".fds")));
  ASSERT_EQ(fds.size(), 3u) << fds.dump();
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["1"], "/dev/null");
  EXPECT_TRUE(fds["2"].get<std::string>().starts_with("pipe:")) << fds.dump();

  // The record names this very process.
  le::Meta meta = le::read_meta(home.dir());
  EXPECT_EQ(meta.last_pid, static_cast<uint32_t>(server_pid()));
  EXPECT_EQ(meta.last_pid_start, le::process_start_time(server_pid()));
  EXPECT_EQ(meta.last_pid_boot, le::boot_id());
  EXPECT_EQ(meta.model_id, "gemma-4-e4b");

  // A live server is handed out whatever the store says now.
  home.write("meta.json", R"({"modelId": "gemma-4-26b-a4b"})");
  EXPECT_EQ(le::ensure_running().value_or(0), *port);
}

TEST(LocalEngine, WithoutProjectorTheCommandLineEndsWithTheContextSize) {
  testing::LocalAiHome home;
  home.install({}, /*projector=*/false);
  ASSERT_TRUE(le::ensure_running());
  auto lines = started(home);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][lines[0].size() - 2], "-c");
}

TEST(LocalEngine, FailedStartsLeaveNoServer) {
  struct Case {
    const char* name;
    json scenario;
    const char* message;
  };
  const Case cases[] = {
      // How it ended is the cause the user gets to see.
      {"dies while loading",
       {{"never_healthy", true}, {"die_after_ms", 150}},
       "llama-server ist beim Laden des Modells abgestürzt (Exit-Status 3)"},
      {"exits at once",
       {{"never_healthy", true}, {"die_after_ms", 1}},
       "llama-server ist beim Laden des Modells abgestürzt (Exit-Status 3)"},
      // What it said last is part of the cause, its lines on one line.
      {"says why",
       {{"never_healthy", true},
        {"die_after_ms", 1},
        {"last_words", "error: unknown model architecture: 'gemma9'\nmain: exiting due to model loading error\n"}},
       "llama-server ist beim Laden des Modells abgestürzt (Exit-Status 3): error: unknown model architecture: "
       "'gemma9' | main: exiting due to model loading error"},
      {"never healthy", {{"never_healthy", true}}, "llama-server wurde nicht rechtzeitig bereit"},
      {"silent on /health", {{"silent_health", true}}, "llama-server wurde nicht rechtzeitig bereit"},
  };
  for (const auto& c : cases) {
    testing::LocalAiHome home;
    le::set_health_timing({std::chrono::milliseconds(50), 12, std::chrono::milliseconds(200)});
    home.install(c.scenario);
    auto port = le::ensure_running();
    ASSERT_FALSE(port) << c.name;
    EXPECT_EQ(port.error().message(), std::string("provider unavailable: ") + c.message) << c.name;
    EXPECT_EQ(server_pid(), -1) << c.name;
    EXPECT_FALSE(le::status().running) << c.name;
    auto meta = le::read_meta(home.dir());
    ASSERT_TRUE(meta.last_pid) << c.name;
    EXPECT_TRUE(gone_within(static_cast<pid_t>(*meta.last_pid), std::chrono::seconds(30))) << c.name;
  }
}

// A server that says much while it loads is never held by a full pipe, and
// the cause of its crash shows the end of what it said, bounded.
TEST(LocalEngine, AChattyServerIsReadAndItsLastWordsAreKept) {
  le::set_health_timing({std::chrono::milliseconds(50), 200, std::chrono::milliseconds(200)});
  {
    testing::LocalAiHome home;
    home.install({{"log_bytes", 1 << 20}});
    auto port = le::ensure_running();
    ASSERT_TRUE(port) << port.error().message();
    le::stop();
  }
  testing::LocalAiHome home;
  const std::string last = "error: failed to allocate 5.2 GiB for the model – out of memory\n";
  home.install({{"never_healthy", true}, {"log_bytes", 1 << 20}, {"die_after_ms", 300}, {"last_words", last}});
  auto port = le::ensure_running();
  ASSERT_FALSE(port);
  const std::string message = port.error().detail();
  EXPECT_TRUE(message.starts_with("llama-server ist beim Laden des Modells abgestürzt (Exit-Status 3): …")) << message;
  EXPECT_TRUE(message.ends_with(" | error: failed to allocate 5.2 GiB for the model – out of memory")) << message;
  EXPECT_LT(message.size(), 600u) << message;
  EXPECT_TRUE(nb_core::unicode::valid_utf8(message));
}

// Stop during a start that never gets healthy ends the wait and the server at
// once, and the next message starts a server of its own.
TEST(LocalEngine, AStoppedStartEndsItsServerAndTheNextStartsAfresh) {
  testing::LocalAiHome home;
  le::set_health_timing({std::chrono::milliseconds(50), 3600, std::chrono::milliseconds(200)});
  home.install({{"never_healthy", true}});
  ki::CancelToken cancel;
  auto start = std::async(std::launch::async, [&] { return le::ensure_running(cancel); });
  // A second message waiting for the first start is stopped with it. The
  // server has recorded its start in full before the stop, so that the count
  // below holds however fast the stop comes.
  auto recorded = [&] {
    try {
      return server_pid() > 1 && started(home).size() == 1;
    } catch (const json::exception&) {
      return false;  // the record is still being written
    }
  };
  EXPECT_TRUE(testing::poll_until(recorded)) << "the server never started";
  auto waiting = std::async(std::launch::async, [&] { return le::ensure_running(cancel); });
  const pid_t stopped = server_pid();
  cancel.cancel();
  for (auto* r : {&start, &waiting}) {
    auto port = r->get();
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().detail(), le::kStartStopped);
  }
  EXPECT_EQ(server_pid(), -1);
  EXPECT_TRUE(gone_within(stopped, std::chrono::seconds(30)));

  // The same engine, its model now one that gets healthy.
  home.write(fs::path("models") / le::CATALOG[0].model_file, json{{"record", home.record_dir().string()}}.dump());
  auto port = le::ensure_running();
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_NE(server_pid(), stopped);
  EXPECT_EQ(started(home).size(), 2u);
}

TEST(LocalEngine, NotInstalledFailsBeforeAnythingStarts) {
  testing::LocalAiHome home;
  auto port = le::ensure_running();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().detail(), "Lokale KI ist nicht installiert");
  EXPECT_TRUE(started(home).empty());
}

TEST(LocalEngine, AServerKilledFromOutsideIsReplaced) {
  testing::LocalAiHome home;
  home.install();
  ASSERT_TRUE(le::ensure_running());
  pid_t first = server_pid();
  ASSERT_GT(first, 1);  // never -1: that would signal every process
  ::kill(first, SIGKILL);
  for (int i = 0; i < 1500 && le::status().running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(le::status().running);
  EXPECT_TRUE(le::status().installed);
  ASSERT_TRUE(le::ensure_running());
  EXPECT_NE(server_pid(), first);
  EXPECT_EQ(started(home).size(), 2u);
}

TEST(LocalEngine, TwoStartsAtOnceShareOneServer) {
  testing::LocalAiHome home;
  home.install({{"unhealthy", 5}});
  auto a = std::async(std::launch::async, [] { return le::ensure_running(); });
  auto b = std::async(std::launch::async, [] { return le::ensure_running(); });
  auto pa = a.get(), pb = b.get();
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(*pa, *pb);
  EXPECT_EQ(started(home).size(), 1u);
}

TEST(LocalEngine, StopKillsTheServersWholeGroup) {
  testing::LocalAiHome home;
  home.install({{"grandchild", true}});
  ASSERT_TRUE(le::ensure_running());
  pid_t server = server_pid();
  fs::path mark = home.record_dir() / (std::to_string(server) + ".grandchild");
  for (int i = 0; i < 1500 && slurp(mark).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pid_t grandchild = std::stoi(slurp(mark));
  ASSERT_TRUE(alive(grandchild));
  le::stop();
  EXPECT_EQ(server_pid(), -1);
  EXPECT_FALSE(alive(server));
  EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(30)));
  le::stop();  // nothing left to stop
}

// A process of the test named like the server: a decoy for kill_stale. It
// holds SIGTERM blocked, so a signal sent to it waits in its pending set,
// where the test reads it as soon as the call that sent it has returned.
struct Decoy {
  pid_t pid = -1;
  explicit Decoy(std::vector<std::string> owned) {
    std::vector<char*> argv;
    for (auto& s : owned) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::posix_spawnattr_setsigmask(&attr, &term);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // Returns once the program runs (glibc waits for the exec).
    EXPECT_EQ(::posix_spawn(&pid, owned[0].c_str(), nullptr, &attr, argv.data(), environ), 0);
    ::posix_spawnattr_destroy(&attr);
  }
  ~Decoy() {
    if (pid <= 1) return;  // -1 would signal every process, 0 this group
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Whether a SIGTERM was sent to the process.
  bool signalled() const {
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("ShdPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    ADD_FAILURE() << "no pending signals listed for " << pid;
    return false;
  }
};

TEST(LocalEngine, KillStaleSignalsOnlyTheRecordedServer) {
  testing::LocalAiHome home;
  home.install();
  const fs::path program = home.dir() / "engine/b9870/llama-server";
  const fs::path scenario = home.dir() / "models" / le::CATALOG[0].model_file;
  auto record = [&](pid_t pid, std::optional<uint64_t> start, std::optional<std::string> boot) {
    le::Meta m = le::read_meta(home.dir());
    m.last_pid = static_cast<uint32_t>(pid);
    m.last_pid_start = start;
    m.last_pid_boot = boot;
    le::write_meta(home.dir(), m);
  };
  {
    Decoy d({program.string(), "--host", "127.0.0.1", "--port", "0", "-m", scenario.string()});
    auto start = le::process_start_time(d.pid);
    ASSERT_TRUE(start);
    record(d.pid, *start + 1, le::boot_id());  // the id was reused by another process
    le::kill_stale(home.dir());
    EXPECT_FALSE(d.signalled()) << "a decoy with the id of the old server was signalled";
    record(d.pid, start, std::string("another-boot"));
    le::kill_stale(home.dir());
    EXPECT_FALSE(d.signalled());
    record(d.pid, std::nullopt, std::nullopt);  // a record of an older version: only the id
    le::kill_stale(home.dir());
    EXPECT_FALSE(d.signalled());
    record(d.pid, start, le::boot_id());
    le::kill_stale(home.dir());
    EXPECT_TRUE(d.signalled());
  }
  {
    // Right id and start time, but another program.
    Decoy d({"/bin/sleep", "30"});
    record(d.pid, le::process_start_time(d.pid), le::boot_id());
    le::kill_stale(home.dir());
    EXPECT_FALSE(d.signalled());
  }
}

TEST(LocalEngine, ContextSizeCountsMemoryInWholeGibibytes) {
  const uint64_t gib = 1ull << 30;
  EXPECT_EQ(le::ctx_tokens_for(32 * gib), 65536u);
  EXPECT_EQ(le::ctx_tokens_for(32 * gib - 1), 65536u);  // a 32 GiB machine reports a little less
  EXPECT_EQ(le::ctx_tokens_for(31 * gib + 1), 65536u);
  EXPECT_EQ(le::ctx_tokens_for(31 * gib), 32768u);
  EXPECT_EQ(le::ctx_tokens_for(64 * gib), 65536u);
  EXPECT_EQ(le::ctx_tokens_for(0), 32768u);
  uint32_t here = le::ctx_tokens();
  EXPECT_TRUE(here == 32768u || here == 65536u);
}

}  // namespace
}  // namespace nimbra
