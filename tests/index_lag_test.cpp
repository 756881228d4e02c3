// Index writes that fail are made up: a second instance holding the index's
// write lock makes the watcher's writes fail; the page hears that the index is
// behind, and once the lock is gone a rescan writes every note that was missed.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nb_index/lib.hpp"
#include "support/live_vault.hpp"

namespace nimbra::testing {
namespace {

std::vector<nlohmann::ordered_json> behind_events(LiveVault& v) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& [name, payload] : v.h.app.events_named("vault:index-behind")) out.push_back(payload);
  return out;
}

TEST(IndexLag, WritesThatFailedWhileTheIndexWasLockedAreMadeUp) {
  LiveVault v;
  write_text(v.root / "first.md", "- [ ] first\n");
  ASSERT_TRUE(LiveVault::eventually([&] { return v.indexed_paths() == std::vector<std::string>{"first.md"}; }));

  // The other instance: its own connection to the same index, in the middle
  // of a write.
  auto other = nb_index::open(v.h.tmp.path() / "index.db");
  ASSERT_TRUE(other) << other.error().chain();
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

  // Twenty tasks added by another program meanwhile; one note deleted.
  for (int i = 0; i < 20; ++i)
    write_text(v.root / fmt::format("added/n{:02}.md", i), fmt::format("- [ ] task {}\n", i));
  std::filesystem::remove(v.root / "first.md");
  ASSERT_TRUE(LiveVault::eventually([&] { return !behind_events(v).empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(behind_events(v)[0]["behind"], true);
  EXPECT_NE(behind_events(v)[0]["error"].get<std::string>().find("locked"), std::string::npos) << behind_events(v)[0];

  ASSERT_TRUE(other->exec("ROLLBACK"));
  ASSERT_TRUE(LiveVault::eventually(
      [&] {
        auto events = behind_events(v);
        return events.size() >= 2 && events.back() == nlohmann::ordered_json{{"behind", false}};
      },
      std::chrono::seconds(90)));
  auto indexed = v.indexed_paths();
  ASSERT_EQ(indexed.size(), 20u) << ::testing::PrintToString(indexed);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(v.indexed_tasks(fmt::format("added/n{:02}.md", i)),
              std::vector<std::string>{fmt::format("1:- [ ] task {}", i)});
  // Told once that it fell behind, once that it caught up.
  EXPECT_EQ(behind_events(v).size(), 2u);
}

}  // namespace
}  // namespace nimbra::testing
