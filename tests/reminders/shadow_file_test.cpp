// The shadow file of the two-way run: where it lives, what it holds, and that
// a broken file reads as an empty shadow.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include <fmt/format.h>
#include <xxhash.h>

#include "reminders/reminders_shadow.hpp"
#include "support/data_home.hpp"
#include "support/log_capture.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::reminders_shadow {
namespace {

namespace fs = std::filesystem;
using reminders_twoway::FieldBaseline;
using reminders_twoway::ShadowEntry;

TEST(ShadowFile, OneNamePerCanonicalRoot) {
  testing::TempDataHome data;
  testing::TempDir tmp;
  const fs::path notes = tmp.path() / "Notes";
  fs::create_directories(notes / "sub");
  fs::create_directory_symlink(notes, tmp.path() / "link");
  const auto name = shadow_path(notes);
  ASSERT_TRUE(name);
  // Dots and symlinks are resolved before hashing, so one vault opened by different paths shares
  // one shadow, while a folder inside it gets its own.
  EXPECT_EQ(*shadow_path(notes / "sub" / ".." / "."), *name);
  EXPECT_EQ(*shadow_path(tmp.path() / "link"), *name);
  EXPECT_NE(*shadow_path(notes / "sub"), *name);
  EXPECT_EQ(name->parent_path(), data.app_dir() / "reminders-shadow");
  EXPECT_TRUE(std::regex_match(name->filename().string(), std::regex("[0-9a-f]{16}\\.json")));

  // A root that is gone still has a file name, from the path as given.
  const auto gone = shadow_path(tmp.path() / "gone" / ".." / "gone");
  ASSERT_TRUE(gone);
  EXPECT_NE(*gone, *shadow_path(tmp.path() / "gone"));
  testing::LogCapture log({"nimbra::reminders_shadow"});
  // A shadow file that does not exist is the normal first run: it reads as empty and logs nothing,
  // unlike a broken one.
  EXPECT_TRUE(load(tmp.path() / "gone").empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(ShadowFile, NameKeepsItsLeadingZeros) {
  testing::TempDataHome data;
  testing::TempDir tmp;
  // A root whose hash lies below 2^60 (one in sixteen do).
  for (int i = 0;; ++i) {
    // Keeps the search from running forever if the hash were never small enough; with a chance of
    // one in sixteen per try, 1000 misses in a row are practically impossible.
    ASSERT_LT(i, 1000);
    // The folder is never created, so the name comes from exactly this text and the test can
    // compute the same hash itself.
    const fs::path root = tmp.path() / ("vault-" + std::to_string(i));
    const uint64_t hash = XXH3_64bits(root.c_str(), root.native().size());
    if (hash >= (uint64_t{1} << 60)) continue;
    // A hash below 2^60 fits in 15 hex digits, so the sixteenth, leading digit must be a written
    // zero. Formatting without a fixed width would give a shorter name.
    EXPECT_EQ(shadow_path(root)->filename().string(), fmt::format("0{:015x}.json", hash));
    break;
  }
}

TEST(ShadowFile, SavedCompactAndPrivateThenLoadedBack) {
  testing::TempDataHome data;
  testing::TempDir vault;
  // Saving an empty shadow still writes a file, holding an empty object.
  save(vault.path(), {});
  auto path = *shadow_path(vault.path());
  EXPECT_EQ(testing::read_text(path), "{}");
  EXPECT_TRUE(load(vault.path()).empty());

  // The entries show the three shapes: with a baseline, without one, and missing since a known
  // time. The quotes in the title check the escaping.
  Shadow shadow{{"id-aaaaaaaaaa", ShadowEntry{"L/1", FieldBaseline{"Call \"Bob\"", "work", "2025-03-01", {}, 5}}},
                {"id-bbbbbbbbbb", ShadowEntry{"L/2", std::nullopt}},
                {"id-cccccccccc", ShadowEntry{"L/3", std::nullopt, true, 1'800'000'000}}};
  save(vault.path(), shadow);
  const std::string text = testing::read_text(path);
  EXPECT_NE(
      text.find(
          R"("id-aaaaaaaaaa":{"reminder_id":"L/1","baseline":{"title":"Call \"Bob\"","list":"work","due":"2025-03-01","remind_on":null,"priority":5}})"),
      std::string::npos)
      << text;
  // The closing brace right after null shows that the two absent keys are left out for an entry
  // that is not missing.
  EXPECT_NE(text.find(R"("id-bbbbbbbbbb":{"reminder_id":"L/2","baseline":null})"), std::string::npos) << text;
  EXPECT_NE(
      text.find(R"("id-cccccccccc":{"reminder_id":"L/3","baseline":null,"absent":true,"absent_since":1800000000})"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(load(vault.path()), shadow);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must let the owner alone read and write, since
  // the file holds task titles.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A save replaces the whole file and does not merge, so callers must pass every entry they want
  // to keep.
  save(vault.path(), {{"id-cccccccccc", ShadowEntry{"L/3", FieldBaseline{}}}});
  EXPECT_EQ(load(vault.path()).size(), 1u) << "entries not saved again are gone";
}

TEST(ShadowFile, ReadingRules) {
  // Only reminder_id is required. Missing baseline fields take their defaults, here an empty list
  // and priority 0, and unknown keys are ignored at both levels.
  auto entry = shadow_from_text(
      R"({"id-a":{"baseline":{"title":"T","extra":[1]},"reminder_id":"r","other":1},"id-b":{"reminder_id":"s"},)"
      R"("id-c":{"reminder_id":"t","absent":true}})");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->at("id-a"), (ShadowEntry{"r", FieldBaseline{"T", "", {}, {}, 0}}));
  EXPECT_EQ(entry->at("id-b"), (ShadowEntry{"s", std::nullopt}));
  EXPECT_EQ(entry->at("id-c"), (ShadowEntry{"t", std::nullopt, true, std::nullopt}))
      << "a file of an older version says a task is missing, not since when";
  EXPECT_EQ(shadow_text(*entry).find("extra"), std::string::npos) << "unknown keys are not written back";

  // One bad value rejects the whole text. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit number holds. Keys given twice are refused both inside an entry and between entries.
  for (const char* broken : {"", "[]", "{} x", R"({"id-a":{}})", R"({"id-a":"r"})",
                             R"({"id-a":{"reminder_id":"r","baseline":{"priority":256}}})",
                             R"({"id-a":{"reminder_id":"r","baseline":{"priority":2.5}}})",
                             R"({"id-a":{"reminder_id":"r","baseline":{"due":5}}})",
                             R"({"id-a":{"reminder_id":"r","absent":true,"absent_since":"today"}})",
                             R"({"id-a":{"reminder_id":"r","absent":true,"absent_since":1.5}})",
                             R"({"id-a":{"reminder_id":"r","absent":true,"absent_since":9223372036854775808}})",
                             R"({"id-a":{"reminder_id":"r","reminder_id":"s"}})",
                             R"({"id-a":{"reminder_id":"r"},"id-a":{"reminder_id":"s"}})"})
    EXPECT_FALSE(shadow_from_text(broken)) << broken;
}

TEST(ShadowFile, BrokenFileStartsEmptyAndFailedSaveKeepsTheOld) {
  testing::TempDataHome data;
  testing::TempDir vault;
  const Shadow one{{"id-a", ShadowEntry{"r", FieldBaseline{"T", "l", {}, {}, 1}}}};
  save(vault.path(), one);
  const auto path = *shadow_path(vault.path());
  {
    testing::LogCapture log({"nimbra::reminders_shadow"});
    // The first entry would be readable by itself; the second lacks its reminder_id.
    testing::write_text(path, R"({"id-a":{"reminder_id":"r"},"id-b":{}})");
    EXPECT_TRUE(load(vault.path()).empty()) << "the whole file is ignored, not only its bad entry";
    EXPECT_EQ(log.matching("reminders shadow corrupt").size(), 1u);
    EXPECT_EQ(testing::read_text(path), R"({"id-a":{"reminder_id":"r"},"id-b":{}})") << "left untouched";
  }
  save(vault.path(), one);
  fs::create_directory(path.string() + ".tmp");  // the temporary sibling cannot be written
  testing::LogCapture log({"nimbra::reminders_shadow"});
  // A save returns nothing, so a failure shows only in the log. The new content goes to the
  // temporary file first, which is why the old file is still whole when that step fails.
  save(vault.path(), {});
  EXPECT_EQ(log.matching("reminders shadow persist failed").size(), 1u);
  // Had the empty shadow been written, this would load as empty instead.
  EXPECT_EQ(load(vault.path()), one);
}

}  // namespace
}  // namespace nimbra::reminders_shadow
