/*
 * Checks the command that returns a vault's folder tree and the throttle that limits its progress
 * events. The first test dispatches list_tree without a vault, with a small one and with one whose
 * folder has gone, and reads replies and events from the harness. The second drives the throttle
 * directly with a clock it sets by hand, so no real time passes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "indexing/index_progress.hpp"
#include "nb_vault/watcher.hpp"
#include "support/dispatch_harness.hpp"
#include "support/temp_dir.hpp"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using json = nlohmann::ordered_json;
using indexing::index_progress_payload;
using indexing::kIndexProgressEvent;
using indexing::ProgressThrottle;

TEST(ListTree, RepliesWithTheTreeAndReportsTheFirstEntry) {
  testing::DispatchHarness h;
  auto none = h.call("list_tree");
  // Two layers are checked: the call itself must yield something, and what it yields must be the
  // command's error.
  ASSERT_TRUE(none && !*none);
  EXPECT_EQ(none->error(), "no vault open");

  TempDir tmp;
  const fs::path vault = tmp.path() / "Vault";
  fs::create_directories(vault / "Projects");
  std::ofstream(vault / "Projects" / "p.md") << "- [ ] x";
  std::ofstream(vault / "Inbox.md") << "";
  h.state.set_vault(*nb_core::VaultDir::open(vault), nb_index::Connection(), nullptr, nullptr);

  auto r = h.call("list_tree");
  ASSERT_TRUE(r && *r) << (r ? r->error().dump() : "");
  const json& tree = **r;
  EXPECT_EQ(tree["kind"], "dir");
  EXPECT_EQ(tree["path"], "");
  EXPECT_EQ(tree["name"], "Vault");
  // Flat: every node below the root in display order, each folder before its children.
  const json& entries = tree["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["path"], "Projects");
  EXPECT_EQ(entries[1]["path"], "Projects/p.md");
  // The size is in bytes: "- [ ] x" has seven and no line feed.
  EXPECT_EQ(entries[1]["size"], 7);
  EXPECT_EQ(entries[2]["path"], "Inbox.md");

  // The walk is over in well under 50 ms, so only the first entry is reported.
  auto events = h.app.events_named(kIndexProgressEvent);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].second, (json{{"processed", 1}, {"currentPath", "Projects"}}));

  fs::remove_all(vault);
  auto gone = h.call("list_tree");
  ASSERT_TRUE(gone && !*gone);
  EXPECT_EQ(gone->error(), "not a directory: " + vault.string());
}

TEST(ProgressThrottle, EmitsTheFirstCallThenAtMostOncePer50Ms) {
  using namespace std::chrono_literals;
  testing::RecordingApp app;
  // The throttle reads this variable through the lambda's reference, so each step moves its clock
  // by assigning t.
  auto t = ProgressThrottle::Clock::time_point{};
  ProgressThrottle throttle(app, [&] { return t; });

  struct Step {
    std::chrono::microseconds at;
    bool emitted;
  };
  // The 50 ms run from the last event sent, not from the last call. After the one at 50 ms, 99 ms
  // is 49 ms later and stays silent, while 100 ms is exactly 50 ms later and goes out. Calls held
  // back are dropped, not queued.
  const Step steps[] = {
      {0ms, true},                                     // the first always goes out
      {10ms, false}, {49ms, false}, {49999us, false},  // 49 ms and less since the last
      {50ms, true},  {99ms, false}, {100ms, true},    {1000ms, true}, {1001ms, false},
  };
  size_t expected = 0;
  uint64_t n = 0;
  for (const Step& s : steps) {
    t = ProgressThrottle::Clock::time_point{} + s.at;
    ++n;
    const std::string path = "p" + std::to_string(n);
    throttle(n, path);
    if (s.emitted) ++expected;
    ASSERT_EQ(app.events.size(), expected) << "at " << s.at.count() << " us";
    if (s.emitted) { EXPECT_EQ(app.events.back().second, index_progress_payload(n, path)); }
  }
  EXPECT_EQ(app.events.front().first, "vault:index-progress");
}

}  // namespace
}  // namespace nimbra::commands
