/*
 * Checks how the last opened vault is read from and written to app-settings.json, with each test
 * working in a temporary data home. Loading is forgiving: every failure tried here gives the
 * defaults, and a warning on the error stream is its only trace. Saving is strict: it returns its
 * error to the caller. The tests therefore compare the log after a load, and the exact bytes on
 * disk or the error after a save.
 */
#include "app/app_settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/data_home.hpp"

namespace nimbra::app_settings {
namespace {

using testing::ScopedEnv;
using testing::TempDataHome;

void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs load() and returns what it logged on the error stream.
std::pair<AppSettings, std::string> load_logged() {
  ::testing::internal::CaptureStderr();
  auto s = load();
  // Ends the capture that was started before load(); each start needs this call, since googletest
  // allows one stderr capture at a time.
  return {s, ::testing::internal::GetCapturedStderr()};
}

// A repeated key counts as corrupt only when it is `last_vault` itself: two of them give the
// defaults, not the last value, while a repeat inside an ignored key passes. Invalid UTF-8 is
// reported as a file that cannot be read, not as corrupt JSON.
TEST(AppSettingsLoad, ReadsTheLastVaultOrFallsBackToDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    std::optional<std::string> last_vault;
    std::string warning;  // empty: nothing logged
  } cases[] = {
      {"missing file", std::nullopt, std::nullopt, ""},
      {"null", R"({"last_vault": null})", std::nullopt, ""},
      {"no key", R"({})", std::nullopt, ""},
      {"extra key ignored", R"({"last_vault": "/home/u/Vault", "theme": "dark"})", "/home/u/Vault", ""},
      {"repeat inside an ignored value", R"({"x": {"a": 1, "a": 2}, "last_vault": "/v"})", "/v", ""},
      {"empty array", "[]", std::nullopt, "corrupt app-settings.json; using defaults error="},
      {"not JSON", "last_vault=/v", std::nullopt, "corrupt app-settings.json; using defaults error="},
      {"wrong type", R"({"last_vault": 5})", std::nullopt, "corrupt app-settings.json; using defaults error="},
      {"key given twice", R"({"last_vault": "/a", "last_vault": "/b"})", std::nullopt,
       "corrupt app-settings.json; using defaults error=duplicate field `last_vault`"},
      {"invalid UTF-8", "{\"last_vault\": \"/v\xff\"}", std::nullopt,
       "cannot read app-settings.json; using defaults error="},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no case sees the file of the one before.
    TempDataHome home;
    if (c.file) write(home.app_dir() / "app-settings.json", *c.file);
    auto [settings, logged] = load_logged();
    EXPECT_EQ(settings.last_vault, c.last_vault) << c.name;
    if (c.warning.empty()) {
      EXPECT_EQ(logged, "") << c.name;
    } else {
      EXPECT_NE(logged.find(c.warning), std::string::npos) << c.name << ": " << logged;
      // Both searches meet at one position only if "WARN" does not occur twice.
      EXPECT_EQ(logged.find("WARN"), logged.rfind("WARN")) << c.name << ": one warning only";
    }
  }
}

TEST(AppSettingsLoad, UnreadableFileOrNoDataDirectoryGivesDefaultsWithAWarning) {
  {
    TempDataHome home;
    // A folder under the file's name is there but cannot be read as text, so unlike a missing file
    // it has to be logged.
    std::filesystem::create_directories(home.app_dir() / "app-settings.json");
    auto [settings, logged] = load_logged();
    EXPECT_FALSE(settings.last_vault);
    EXPECT_NE(logged.find("cannot read app-settings.json; using defaults error=Is a directory"), std::string::npos)
        << logged;
  }
  {
    TempDataHome home;
    write(home.root() / "file", "x");
    // The data home is now a regular file, so no folder can exist below it and the system answers
    // "Not a directory".
    ScopedEnv xdg("XDG_DATA_HOME", (home.root() / "file").string());
    auto [settings, logged] = load_logged();
    EXPECT_FALSE(settings.last_vault);
    EXPECT_NE(logged.find("no app-data dir; using default settings error=Not a directory"), std::string::npos)
        << logged;
  }
}

TEST(AppSettingsSave, WritesTwoSpaceJsonWithoutFinalLineBreakAndNoTemporary) {
  TempDataHome home;
  auto file = home.app_dir() / "app-settings.json";
  ASSERT_TRUE(save({}));
  EXPECT_EQ(slurp(file), "{\n  \"last_vault\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, which must all be off.
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the program's own, like the log

  // Recording rewrites a file with unknown keys to the single known one.
  write(file, R"({"last_vault": "/old", "theme": "dark"})");
  ASSERT_TRUE(record_opened_vault("/home/u/Notizen \"Ä\""));
  EXPECT_EQ(slurp(file), "{\n  \"last_vault\": \"/home/u/Notizen \\\"Ä\\\"\"\n}");
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "app-settings.json.tmp"));
  EXPECT_EQ(load().last_vault, std::filesystem::path("/home/u/Notizen \"Ä\""));

  // A corrupt file is overwritten by the next opening.
  write(file, "[]");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(record_opened_vault("/v2"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(file), "{\n  \"last_vault\": \"/v2\"\n}");
}

TEST(AppSettingsSave, ErrorsAreReportedWithoutContext) {
  TempDataHome home;
  // The byte 0xFF occurs nowhere in UTF-8, so this path has no JSON form; the save must fail
  // before it creates a file.
  auto bad = save({std::filesystem::path("/v\xff")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "app-settings.json"));

  // The target is a folder: the rename fails with the system's text, the
  // temporary stays behind and the next good save overwrites it.
  std::filesystem::create_directories(home.app_dir() / "app-settings.json" / "x");
  auto blocked = record_opened_vault("/v");
  ASSERT_FALSE(blocked);
  // Exactly one message: the system's text with no context put in front of it.
  EXPECT_EQ(blocked.error().messages(), std::vector<std::string>{"Is a directory"});
  EXPECT_TRUE(std::filesystem::exists(home.app_dir() / "app-settings.json.tmp"));
}

}  // namespace
}  // namespace nimbra::app_settings
