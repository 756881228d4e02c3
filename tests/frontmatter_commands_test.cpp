/*
 * Drives the frontmatter read and write commands against a vault on disk and compares their
 * replies with the note's bytes, the index and the emitted events. The first test waits until the
 * new note is indexed and announced before it writes, so what it counts afterwards stems from the
 * command. The second checks the exact error texts and that a refused write creates no file.
 */
#include <gtest/gtest.h>

#include "nb_core/fs.hpp"
#include "support/live_vault.hpp"

namespace nimbra::testing {
namespace {

using json = nlohmann::ordered_json;

TEST(FrontmatterCommands, WriteIsAnOwnWriteThatReindexesTheNote) {
  LiveVault v;
  write_text(v.root / "n.md", "# N\n- [ ] task\n");
  ASSERT_TRUE(
      LiveVault::eventually([&] { return v.indexed_tasks("n.md") == std::vector<std::string>{"2:- [ ] task"}; }));
  // The index is written before the batch's event goes out: wait for the event
  // too, or it could land after clear_events and count as an echo.
  ASSERT_TRUE(LiveVault::eventually([&] { return v.changed("upsert:n.md"); }));
  v.clear_events();

  // The note has no frontmatter yet, so this write has to create the whole block, not just the
  // field.
  EXPECT_EQ(v.h.ok("write_frontmatter_field", {{"path", "n.md"}, {"key", "status"}, {"value", "done"}}), json(nullptr));
  const std::string text = "---\nstatus: done\n---\n# N\n- [ ] task\n";
  EXPECT_EQ(read_text(v.root / "n.md"), text);
  EXPECT_EQ(v.baseline("n.md"), nb_core::fs::content_hash(text));
  // The task moved down three lines; the index knows it without the watcher.
  EXPECT_EQ(v.indexed_tasks("n.md"), std::vector<std::string>{"5:- [ ] task"});
  EXPECT_EQ(v.h.ok("read_frontmatter_field", {{"path", "n.md"}, {"key", "status"}}), "done");
  // A missing key is answered with null, not with an error.
  EXPECT_EQ(v.h.ok("read_frontmatter_field", {{"path", "n.md"}, {"key", "missing"}}), json(nullptr));

  ASSERT_TRUE(v.settled());
  auto all = v.changes();
  // Zero would mean the write was never announced, two that it was reported again as a change from
  // outside.
  EXPECT_EQ(std::count(all.begin(), all.end(), "upsert:n.md"), 1) << ::testing::PrintToString(all);
  EXPECT_TRUE(v.h.app.events_named("vault:file-conflict").empty());
}

TEST(FrontmatterCommands, ErrorsNameTheNote) {
  LiveVault v(false);
  // The byte 0xff occurs nowhere in valid UTF-8, so reading this note fails at decoding.
  write_text(v.root / "bad.md", "\xff");
  const std::string abs = (v.root / "n.md").string();
  EXPECT_EQ(v.h.error("write_frontmatter_field", {{"path", "n.md"}, {"key", "my key"}, {"value", "x"}}),
            "write_frontmatter_field " + abs +
                ": malformed frontmatter: key must be non-empty and whitespace-free: \"my key\"");
  // The value holds a real line break, while the expected message shows it escaped.
  EXPECT_EQ(v.h.error("write_frontmatter_field", {{"path", "n.md"}, {"key", "k"}, {"value", "a\nb"}}),
            "write_frontmatter_field " + abs + ": malformed frontmatter: value must be a single line: \"a\\nb\"");
  EXPECT_EQ(v.in_flight->size(), 0u);
  EXPECT_EQ(v.h.error("read_frontmatter_field", {{"path", "bad.md"}, {"key", "k"}}),
            "read_frontmatter_field " + (v.root / "bad.md").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(v.h.error("read_frontmatter_field", {{"path", "../x.md"}, {"key", "k"}}), "path traversal is not allowed");
  EXPECT_FALSE(std::filesystem::exists(v.root / "n.md"));
}

}  // namespace
}  // namespace nimbra::testing
