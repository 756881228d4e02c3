#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "nb_core/child_process.hpp"
#include "support/temp_dir.hpp"

namespace nb_core::child_process {
namespace {

using namespace std::chrono_literals;

Outcome sh(const std::string& script, Options o = {}) {
  auto r = run({"/bin/sh", "-c", script}, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Outcome{};
}

TEST(ChildProcess, InputOutputAndStatus) {
  Options o;
  o.input = std::string_view("eins\nzwei\n");
  auto r = sh("tr a-z A-Z; echo fehler >&2; exit 4", o);
  EXPECT_EQ(r.out, "EINS\nZWEI\n");
  EXPECT_EQ(r.err, "fehler\n");
  EXPECT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 4);
  EXPECT_FALSE(r.exited_ok());

  // Without input the child reads /dev/null: it ends at once.
  EXPECT_EQ(sh("cat; echo fertig").out, "fertig\n");

  nimbra::testing::TempDir tmp;
  o = {};
  o.cwd = tmp.path();
  o.env = std::vector<std::string>{"NIMBRA_X=ja"};
  auto env = sh("pwd; echo $NIMBRA_X", o);
  EXPECT_EQ(env.out, tmp.path().string() + "\nja\n");
  EXPECT_TRUE(env.exited_ok());
}

TEST(ChildProcess, ChildThatStopsReadingItsInput) {
  // The rest of the input meets a closed pipe; the program must live on.
  const std::string big(8u << 20, 'x');
  Options o;
  o.input = std::string_view(big);
  auto r = sh("head -c 10 > /dev/null; echo gelesen", o);
  EXPECT_EQ(r.out, "gelesen\n");
  EXPECT_TRUE(r.exited_ok());
}

TEST(ChildProcess, LimitsOfTimeAndOutput) {
  Options o;
  o.time_limit = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 600", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited_ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);

  o = {};
  o.max_output = 1u << 16;
  o.max_error = 8;
  r = sh("echo 123456789abc >&2; exec yes", o);
  EXPECT_TRUE(r.too_much);
  EXPECT_LE(r.err.size(), 8u);

  auto missing = run({"/nicht/da"}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(ChildProcess, FindOnPath) {
  EXPECT_TRUE(find_on_path("sh").has_value());
  EXPECT_FALSE(find_on_path("nimbra-gibt-es-nicht").has_value());
}

}  // namespace
}  // namespace nb_core::child_process
