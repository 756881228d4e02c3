// Every writer of notes goes through one own-write sequence: the watcher takes
// the write for the program's own echo, the baseline is the text written and
// the index holds it; an outside edit made afterwards is still reported (and
// raised as a conflict), never swallowed as a second echo.

#include "vault_ops/own_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "nb_core/fs.hpp"
#include "reminders/vault_notes.hpp"
#include "support/live_vault.hpp"
#include "tasks/today_marker.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

const std::string kSun = "\u2600\ufe0f";

TEST(OwnWrite, EveryWriterOfNotesIsTakenForItsOwnEchoAndLeavesOutsideEditsVisible) {
  struct Case {
    const char* writer;
    std::string before;
    std::string after;
    std::vector<std::string> tasks;  // as indexed afterwards
    // How many `upsert` announcements of the note the writer makes itself.
    long announced;
    std::function<void(LiveVault&)> write;
  } cases[] = {
      {"save",
       "- [ ] one\n",
       "- [ ] one\n- [ ] two\n",
       {"1:- [ ] one", "2:- [ ] two"},
       1,
       [](LiveVault& v) {
         v.h.ok("write_file_content", {{"path", "n.md"}, {"content", "- [ ] one\n- [ ] two\n"}});
       }},
      {"front matter",
       "- [ ] one\n",
       "---\nstatus: done\n---\n- [ ] one\n",
       {"4:- [ ] one"},
       1,
       [](LiveVault& v) {
         EXPECT_EQ(v.h.ok("write_frontmatter_field", {{"path", "n.md"}, {"key", "status"}, {"value", "done"}}),
                   nullptr);
       }},
      {"today marker",
       "- [ ] one " + kSun + "\n",
       "- [ ] one\n",
       {"1:- [ ] one"},
       1,
       [](LiveVault& v) {
         auto swept = v.h.state.with_vault([&](OpenVault& o) { return today_marker::sweep_today_markers(o, v.h.app); });
         ASSERT_TRUE(swept) << swept.error().chain();
         EXPECT_EQ(*swept, 1u);
       }},
      {"reminders",
       "- [ ] one\n",
       "- [x] one\n",
       {"1:- [x] one"},
       0,
       [](LiveVault& v) {
         auto w = v.h.state.with_vault([&](OpenVault& o) {
           return reminders::write_and_reindex(o, v.root / "n.md", "n.md", "- [x] one\n", "test reindex failed");
         });
         ASSERT_TRUE(w) << w.error().chain();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    LiveVault v;
    write_text(v.root / "n.md", c.before);
    ASSERT_TRUE(LiveVault::eventually(
        [&] { return v.changed("upsert:n.md") && v.indexed_paths() == std::vector<std::string>{"n.md"}; }));
    ASSERT_TRUE(v.h.ok("read_file_with_hash", {{"path", "n.md"}}).contains("contentHash"));
    v.clear_events();

    c.write(v);
    EXPECT_EQ(read_text(v.root / "n.md"), c.after);
    EXPECT_EQ(v.baseline("n.md"), nb_core::fs::content_hash(c.after));
    EXPECT_EQ(v.indexed_tasks("n.md"), c.tasks);

    // Once the watcher reports a later outside file, it has dealt with the
    // write's echo: dropped, its registration used up.
    write_text(v.root / "marker.md", "m\n");
    ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:marker.md"); }));
    auto upserts = [&] {
      auto all = v.changes();
      return std::count(all.begin(), all.end(), "upsert:n.md");
    };
    EXPECT_EQ(upserts(), c.announced) << ::testing::PrintToString(v.changes());
    EXPECT_EQ(v.in_flight->size(), 0u);
    EXPECT_TRUE(v.h.app.events_named("vault:file-conflict").empty());

    write_text(v.root / "n.md", "theirs\n");
    EXPECT_TRUE(LiveVault::eventually([&] { return upserts() == c.announced + 1; }));
    EXPECT_TRUE(LiveVault::eventually([&] { return !v.h.app.events_named("vault:file-conflict").empty(); }));
    EXPECT_EQ(read_text(v.root / "n.md"), "theirs\n");
  }
}

// A write that fails withdraws its registration (else it would swallow the
// next outside edit of the note) and leaves the baseline as it was.
TEST(OwnWrite, AFailedWriteLeavesNoTrace) {
  LiveVault v(false);
  write_text(v.root / "n.md", "- [ ] one\n");
  v.h.ok("read_file_with_hash", {{"path", "n.md"}});
  const auto before = v.baseline("n.md");
  auto r = v.h.state.with_vault([&](OpenVault& o) {
    return vault_ops::write_own(o, {.abs = v.root / "n.md", .rel = "n.md", .bytes = "- [ ] two\n", .write = [] {
                                      return nb_core::Status(nb_core::fail("disk full"));
                                    }});
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_EQ(v.in_flight->size(), 0u);
  EXPECT_EQ(v.baseline("n.md"), before);
  EXPECT_EQ(read_text(v.root / "n.md"), "- [ ] one\n");
}

}  // namespace
}  // namespace nimbra::testing
