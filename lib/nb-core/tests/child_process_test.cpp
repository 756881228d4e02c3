#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  EXPECT_EQ(r.out, "aus\n");  // standard input is /dev/null: cat ends at once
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

TEST(ChildProcess, FindOnPath) {
  EXPECT_TRUE(find_on_path("sh").has_value());
  EXPECT_FALSE(find_on_path("nimbra-gibt-es-nicht").has_value());
}

}  // namespace
}  // namespace nb_core::child_process
