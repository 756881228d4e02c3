#include "logging.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "nb_core/log.hpp"
#include "support/data_home.hpp"

namespace nimbra::logging {
namespace {

using testing::ScopedEnv;
using testing::TempDataHome;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AppDataDir, IsCreatedUnderXdgDataHomeWithPrivateMode) {
  TempDataHome home;
  auto nested = home.root() / "a" / "b";
  ScopedEnv xdg("XDG_DATA_HOME", nested.string());

  auto dir = app_data_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, nested / "com.harrowfen.Nimbra-Prod");
  for (const auto& p : {nested.parent_path(), nested, *dir}) {
    ASSERT_TRUE(std::filesystem::is_directory(p)) << p;
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }

  // An existing directory is no error, and its mode is left alone.
  ::chmod(dir->c_str(), 0755);
  auto again = app_data_dir();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *dir);
  EXPECT_EQ(mode_of(*dir), 0755u);
}

TEST(AppDataDir, FallsBackToHomeWhenXdgDataHomeIsUnsetOrRelative) {
  TempDataHome scratch;
  ScopedEnv home("HOME", scratch.root().string());
  for (std::optional<std::string> xdg : {std::optional<std::string>{}, std::optional<std::string>{""},
                                         std::optional<std::string>{"relative/dir"}}) {
    ScopedEnv env("XDG_DATA_HOME", xdg);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, scratch.root() / ".local" / "share" / "com.harrowfen.Nimbra-Prod");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
  }
}

TEST(AppDataDir, ReportsTheSystemErrorWhenTheFolderCannotBeMade) {
  TempDataHome home;
  auto file = home.root() / "plain-file";
  std::ofstream(file) << "x";
  ScopedEnv xdg("XDG_DATA_HOME", file.string());
  auto dir = app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "Not a directory");
}

// The whole set-up once per process: the log lands in the day's file under
// logs/, each line "time level target: message fields", without colour codes.
TEST(LoggingInit, WritesTheDailyFileInTheDataDirectory) {
  TempDataHome home;
  ScopedEnv filter(nb_core::log::kFilterEnv, std::nullopt);
  ASSERT_TRUE(init());

  nb_core::log::get("nimbra::app_settings")->info("recorded path={}", "/v");
  nb_core::log::get("nb_vault::scan")->info("hidden by the default filter");
  nb_core::log::get("nb_vault::scan")->warn("shown warning error={}", "boom");

  auto file = home.app_dir() / "logs" / nb_core::log::daily_file_name(std::chrono::system_clock::now());
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();

  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +([A-Z]+) ([a-z_:]+): (.*))");
  std::vector<std::string> records;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    records.push_back(m[1].str() + " " + m[2].str() + ": " + m[3].str());
  }
  auto logs_dir = (home.app_dir() / "logs").string();
  EXPECT_EQ(records, (std::vector<std::string>{
                         "INFO nimbra::logging: logging initialised log_dir=" + logs_dir,
                         "INFO nimbra::app_settings: recorded path=/v",
                         "WARN nb_vault::scan: shown warning error=boom",
                     }));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace nimbra::logging
