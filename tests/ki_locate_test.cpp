// Finding the Claude Code program, the login shell included.

#include <gtest/gtest.h>

#include <fstream>

#include "providers/cc_locate.hpp"
#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::ki::cc_engine {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

std::filesystem::path script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

TEST(LocateBinary, KnownPlacesThenTheLoginShell) {
  testing::TempDir home;
  ScopedEnv h("HOME", home.path().string());
  auto found = script(home.path(), "claude-elsewhere", "");

  // The shell's answer counts only when it names an existing file.
  ScopedEnv s1("SHELL", script(home.path(), "sh1", "echo '  " + found.string() + "  '\n").string());
  EXPECT_EQ(locate_binary(), found);
  ScopedEnv s2("SHELL", script(home.path(), "sh2", "echo /no/such/claude\n").string());
  EXPECT_EQ(locate_binary(), std::nullopt);
  // A greeting besides the path is not a path.
  ScopedEnv s2b("SHELL", script(home.path(), "sh2b", "echo Willkommen; echo " + found.string() + "\n").string());
  EXPECT_EQ(locate_binary(), std::nullopt);
  ScopedEnv s3("SHELL", script(home.path(), "sh3", "echo " + found.string() + "; exit 1\n").string());
  EXPECT_EQ(locate_binary(), std::nullopt);
  // Standard input is /dev/null: a shell that reads it does not wait.
  ScopedEnv s4("SHELL", script(home.path(), "sh4", "read x; echo " + found.string() + "\n").string());
  EXPECT_EQ(locate_binary(), found);

  std::filesystem::create_directories(home.path() / ".bun/bin");
  script(home.path() / ".bun/bin", "claude", "");
  EXPECT_EQ(locate_binary(), home.path() / ".bun/bin/claude");
}

TEST(LocateBinary, AShellThatHangsIsKilled) {
  testing::TempDir home;
  ScopedEnv h("HOME", home.path().string());
  auto marker = home.path() / "still-running";
  ScopedEnv s("SHELL", script(home.path(), "slow", "sleep 30; touch " + marker.string() + "\n").string());
  EXPECT_EQ(locate_binary(300ms), std::nullopt);
  ScopedEnv missing("SHELL", (home.path() / "no-shell").string());
  EXPECT_EQ(locate_binary(300ms), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace nimbra::ki::cc_engine
