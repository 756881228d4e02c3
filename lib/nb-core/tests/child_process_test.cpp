#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "nb_core/child_process.hpp"
#include "support/temp_dir.hpp"

namespace nb_core::child_process {
namespace {

using namespace std::chrono_literals;

Captured sh(const std::string& script, std::chrono::milliseconds limit = 60s, size_t max_output = 1u << 20,
            std::vector<int> pass_fds = {}) {
  Command c{"/bin/sh", {"-c", script}, std::nullopt, true, std::move(pass_fds)};
  auto r = run_capturing(c, limit, max_output, 8);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : Captured{};
}

TEST(ChildProcessCapturing, OutputErrorAndStatus) {
  auto r = sh("cat; echo aus; echo '123456789abc' >&2; exit 4");
  EXPECT_EQ(r.out, "aus\n");      // standard input is /dev/null: cat ends at once
  EXPECT_EQ(r.err, "6789abc\n");  // the last 8 bytes
  EXPECT_EQ(WEXITSTATUS(r.status), 4);
  EXPECT_FALSE(r.exited_ok());
  EXPECT_TRUE(sh("true").exited_ok());

  auto missing = run_capturing({"/nicht/da", {}}, 1s, 10, 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ChildProcessCapturing, PassedDescriptorAndNoOther) {
  nimbra::testing::TempDir tmp;
  tmp.file("doc", "INHALT");
  const int fd = ::open((tmp.path() / "doc").c_str(), O_RDONLY | O_CLOEXEC);
  const int other = ::open((tmp.path() / "doc").c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 0);
  const std::string probe = "cat /dev/fd/3; [ -e /proc/$$/fd/" + std::to_string(other) + " ] && echo offen || echo zu";
  auto r = sh(probe, 60s, 1u << 20, {fd});
  EXPECT_EQ(r.out, "INHALTzu\n");
  ::close(fd);
  ::close(other);
}

TEST(ChildProcessCapturing, LimitsOfTimeAndOutput) {
  const auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 600", 1000ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited_ok());
  // Gone from the output but lingering: ended at the limit too.
  r = sh("echo x; exec >&- 2>&-; sleep 600", 1000ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);

  r = sh("exec yes", 60s, 1u << 16);
  EXPECT_TRUE(r.too_much);
  EXPECT_FALSE(r.exited_ok());
}

TEST(ChildProcessCapturing, FedInput) {
  // More than a pipe holds goes in while the answer comes back.
  std::string big(1u << 20, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Command echo{"/bin/cat", {}};
  echo.input = big;
  auto r = run_capturing(echo, 60s, 2u << 20, 64);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->exited_ok());
  EXPECT_EQ(r->out, big);

  // A child that ends without reading, or after a few bytes, just gets no
  // more: the write fails with EPIPE and no SIGPIPE ends this process.
  struct Case {
    std::string script, out;
    int status;
  };
  for (const auto& c : {Case{"echo weg; exit 3", "weg\n", 3}, Case{"head -c 5", "abcde", 0}}) {
    Command leaves{"/bin/sh", {"-c", c.script}};
    leaves.input = big;
    auto done = run_capturing(leaves, 60s, 1u << 10, 64);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->out, c.out);
    EXPECT_FALSE(done->timed_out);
    EXPECT_EQ(WEXITSTATUS(done->status), c.status) << c.script;
  }
  // Nothing of the signal is left behind: not pending, not blocked.
  sigset_t pending, mask;
  ::sigpending(&pending);
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));

  // An empty input closes at once.
  Command empty{"/bin/cat", {}};
  empty.input = "";
  r = run_capturing(empty, 60s, 64, 64);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->exited_ok());
  EXPECT_EQ(r->out, "");
}

TEST(ChildProcessCapturing, GivenEnvironmentOnly) {
  Command c{"/usr/bin/env", {}};
  c.env = std::vector<std::string>{"A=1", "B=zwei drei"};
  auto r = run_capturing(c, 60s, 1u << 10, 64);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "A=1\nB=zwei drei\n");
}

TEST(ChildProcessCapturing, MemoryLimitHoldsInTheChildOnly) {
  // An allocation of 512 MiB, beyond a limit of 256 MiB and within none.
  auto allocate = [](std::optional<uint64_t> limit) {
    Command c{"/bin/sh", {"-c", "ulimit -d; exec python3 -c 'bytearray(512 << 20)'"}};
    c.memory_limit = limit;
    auto r = run_capturing(c, 60s, 1u << 10, 1u << 10);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : Captured{};
  };
  const Captured limited = allocate(uint64_t{256} << 20);
  EXPECT_EQ(limited.out, "262144\n");
  EXPECT_FALSE(limited.exited_ok());
  EXPECT_NE(limited.err.find("MemoryError"), std::string::npos) << limited.err;
  const Captured free = allocate(std::nullopt);
  EXPECT_NE(free.out, "262144\n");
  EXPECT_TRUE(free.exited_ok()) << free.err;
}

TEST(ChildProcess, FindOnPath) {
  EXPECT_TRUE(find_on_path("sh").has_value());
  EXPECT_FALSE(find_on_path("nimbra-gibt-es-nicht").has_value());
}

}  // namespace
}  // namespace nb_core::child_process
