/*
 * Checks where the program keeps its data and its log, with a temporary home and scoped
 * environment variables standing in for the user's own. The first tests make the data directory
 * through app_data_dir and read the modes back with stat, for new folders as well as for files
 * left open to others. The last one runs init and then compares the log files on disk with the
 * expected records, with the time stamps taken off. Wherever a variable decides the path, it has
 * to be set before the call under test.
 */
#include "app/logging.hpp"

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
  // Zeroed, so a failed stat reports a test failure and then returns mode 0 and not garbage. stat
  // follows links, so the mode is that of the target.
  struct stat st {};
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
  // Neither a nor a/b existed before, so the missing parents have to be made private too and not
  // just the last folder.
  for (const auto& p : {nested.parent_path(), nested, *dir}) {
    ASSERT_TRUE(std::filesystem::is_directory(p)) << p;
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }

  // An existing directory is no error, and it is closed to others again.
  ::chmod(dir->c_str(), 0755);
  auto again = app_data_dir();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *dir);
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST(AppDataDir, TheProgramsOwnFilesAreClosedAtStart) {
  TempDataHome home;
  namespace fs = std::filesystem;
  const auto dir = home.app_dir();
  const char* own[] = {
      "logs/nimbra.log.2000-01-01",    "indexes/0123456789abcdef.sqlite", "indexes/0123456789abcdef.sqlite-wal",
      "buffer-journal/abc/entry.json", "reminders-shadow/x.json",         "app-settings.json"};
  for (const char* f : own) {
    fs::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << "x";
    ::chmod((dir / f).c_str(), 0644);
    ::chmod((dir / f).parent_path().c_str(), 0755);
  }
  // The downloaded engine keeps its execute bits; a link is not followed.
  fs::create_directories(dir / "local-ai");
  std::ofstream(dir / "local-ai" / "server") << "#!/bin/sh\n";
  ::chmod((dir / "local-ai" / "server").c_str(), 0755);
  std::ofstream(home.root() / "elsewhere") << "x";
  ::chmod((home.root() / "elsewhere").c_str(), 0644);
  // logs/ is one of the folders gone through, so a chmod that followed this link would show on its
  // target, which must still be 0644 at the end.
  fs::create_symlink(home.root() / "elsewhere", dir / "logs" / "link");
  ::chmod(dir.c_str(), 0755);

  ASSERT_TRUE(secure_app_data());
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const char* f : own) {
    EXPECT_EQ(mode_of(dir / f), 0600u) << f;
    // For app-settings.json the parent is the data directory itself.
    EXPECT_EQ(mode_of((dir / f).parent_path()), 0700u) << f;
  }
  EXPECT_EQ(mode_of(dir / "local-ai" / "server"), 0755u);
  EXPECT_EQ(mode_of(home.root() / "elsewhere"), 0644u);
}

TEST(AppDataDir, FallsBackToHomeWhenXdgDataHomeIsUnsetOrRelative) {
  TempDataHome scratch;
  ScopedEnv home("HOME", scratch.root().string());
  // Unset, empty and relative values all count as no value. From the second round on the folder
  // already exists.
  for (std::optional<std::string> xdg :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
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
  // The path leads through a plain file, so no folder can be made below it; the message is the
  // system's text with nothing added.
  ScopedEnv xdg("XDG_DATA_HOME", file.string());
  auto dir = app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "Not a directory");
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each line "time level target: message fields" -> "level target: message fields".
std::vector<std::string> records_of(const std::string& text) {
  // The " +" takes up the padding before shorter levels, as in "Z  INFO". The whole line has to
  // match, so stray text in the log fails the test.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +([A-Z]+) ([a-z_:]+): (.*))");
  std::vector<std::string> records;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    records.push_back(m[1].str() + " " + m[2].str() + ": " + m[3].str());
  }
  return records;
}

// The whole set-up, once per process (the log is global): a failed attempt
// changes nothing, the successful one appends to the day's file in logs/ and
// later days get files of their own, old files stay.
TEST(LoggingInit, WritesTheDailyFileInTheDataDirectory) {
  TempDataHome home;
  ScopedEnv filter(nb_core::log::kFilterEnv, std::nullopt);
  auto logs = home.app_dir() / "logs";
  std::filesystem::create_directories(home.app_dir());
  // A plain file where the folder should be makes the first init fail. Once it is gone, the same
  // process must be able to try again.
  std::ofstream(logs) << "in the way";
  EXPECT_FALSE(init());

  std::filesystem::remove(logs);
  std::filesystem::create_directories(logs);
  auto now = std::chrono::system_clock::now();
  auto today = logs / nb_core::log::daily_file_name(now);
  auto old_day = logs / "nimbra.log.2000-01-01";
  const std::string earlier = "2000-01-01T00:00:00.000000Z  INFO nimbra::run: earlier start\n";
  // The day's file already holds a line, so a set-up that truncated it would lose the first record
  // expected below.
  std::ofstream(today) << earlier;
  std::ofstream(old_day) << earlier;

  ASSERT_TRUE(init());
  nb_core::log::get("nimbra::app_settings")->info("recorded path={}", "/v");
  // Without a filter variable this target passes from warn upwards, while info from nimbra targets
  // is kept.
  nb_core::log::get("nb_vault::scan")->info("hidden by the default filter");
  nb_core::log::get("nb_vault::scan")->warn("shown warning error={}", "boom");
  auto tomorrow = now + std::chrono::hours(24);
  // The record carries its own time, and the file is chosen by that and not by the clock, so the
  // change of day needs no waiting.
  nb_core::log::get("nimbra::app_settings")->log(tomorrow, {}, spdlog::level::info, "next day");

  // Read while the log is still open and without a flush, so the records must have reached the
  // file by the time each call returns.
  auto text = slurp(today);
  EXPECT_EQ(records_of(text), (std::vector<std::string>{
                                  "INFO nimbra::run: earlier start",
                                  "INFO nimbra::logging: logging initialised log_dir=" + logs.string(),
                                  "INFO nimbra::app_settings: recorded path=/v",
                                  "WARN nb_vault::scan: shown warning error=boom",
                              }));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(records_of(slurp(logs / nb_core::log::daily_file_name(tomorrow))),
            std::vector<std::string>{"INFO nimbra::app_settings: next day"});
  EXPECT_EQ(slurp(old_day), earlier);
}

}  // namespace
}  // namespace nimbra::logging
