/*
 * Checks that settings are saved by writing a temporary sibling and renaming it over the target.
 * The tests work on real folders and use settings_tmp_path to find the sibling: it must be gone
 * after a success and still hold the new text after a failed rename.
 */
#include "settings/vault_init_io.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/data_home.hpp"

namespace nimbra::vault_init {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteSettingsJsonAtomic, TemporarySiblingReplacesTheExtension) {
  EXPECT_EQ(settings_tmp_path("/d/app-settings.json"), "/d/app-settings.json.tmp");
  EXPECT_EQ(settings_tmp_path("/d/.nimbra/settings.json"), "/d/.nimbra/settings.json.tmp");
  // The extension is replaced by ".json.tmp", so a name without one gains both parts.
  EXPECT_EQ(settings_tmp_path("/d/settings"), "/d/settings.json.tmp");
}

TEST(WriteSettingsJsonAtomic, CreatesParentsReplacesContentAndLeavesNoTemporary) {
  testing::TempDataHome dir;
  auto target = dir.root() / "x" / "y" / "app-settings.json";
  ASSERT_TRUE(write_settings_json_atomic(target, "{\n  \"a\": 1\n}"));
  // The second text is shorter, so remains of the first would show up in the comparison.
  ASSERT_TRUE(write_settings_json_atomic(target, "{}"));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_FALSE(std::filesystem::exists(settings_tmp_path(target)));
}

TEST(WriteSettingsJsonAtomic, FailuresCarryTheSystemMessageAndKeepTheTemporary) {
  testing::TempDataHome dir;
  // The parent is a file: nothing can be created.
  std::ofstream(dir.root() / "file") << "x";
  auto blocked = write_settings_json_atomic(dir.root() / "file" / "s.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Not a directory");

  // The target is a folder: the rename fails after the temporary was written.
  auto target = dir.root() / "taken.json";
  std::filesystem::create_directories(target / "inside");
  auto renamed = write_settings_json_atomic(target, "{}");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message(), "Is a directory");
  // A single message means that no context was wrapped around the system's text.
  EXPECT_EQ(renamed.error().messages().size(), 1u);
  EXPECT_EQ(slurp(settings_tmp_path(target)), "{}");
}

}  // namespace
}  // namespace nimbra::vault_init
