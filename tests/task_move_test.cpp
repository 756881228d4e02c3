/*
 * Checks moving one task line between two notes, first by direct calls on a temporary folder, then
 * through the command on a live vault. A move names the line by number and by its expected text,
 * appends to the target and removes the line from the source. The tests pin the resulting bytes,
 * the refusals, the undoing of a half-done move, and the index, baseline and change events that
 * follow a successful command.
 */
#include "tasks/task_move.hpp"

#include <gtest/gtest.h>

#include "nb_core/fs.hpp"
#include "support/live_vault.hpp"

namespace fs = std::filesystem;

namespace nimbra::testing {
namespace {

using json = nlohmann::ordered_json;

TEST(TaskMove, MovesTheLineKeepingLineEnds) {
  struct Case {
    const char* name;
    std::string source;
    uint32_t line;
    std::string expected_raw;
    std::optional<std::string> target;  // nothing: the target does not exist
    std::string source_after, target_after;
  };
  // The expected text carries no line end, even for a CRLF source. The appended line takes the
  // target's style: "x\r\ny" first gets its missing "\r\n", then "t\r\n", although the source used
  // "\n". An empty or new target gets "\n".
  std::vector<Case> cases = {
      {"middle line to new target", "a\nb\nc\n", 2, "b", std::nullopt, "a\nc\n", "b\n"},
      {"last line without line feed", "a\nb", 2, "b", "", "a\n", "b\n"},
      {"crlf source", "a\r\nb\r\nc\r\n", 2, "b", "x\n", "a\r\nc\r\n", "x\nb\n"},
      {"target without final line feed", "t\n", 1, "t", "x", "", "x\nt\n"},
      {"crlf target", "t\n", 1, "t", "x\r\ny", "", "x\r\ny\r\nt\r\n"},
  };
  for (auto& c : cases) {
    TempDir d;
    write_text(d.path() / "src.md", c.source);
    if (c.target) write_text(d.path() / "dst.md", *c.target);
    auto r = task_move::move_task_line(*nb_core::VaultDir::open(d.path()), "src.md", c.line, c.expected_raw, "dst.md",
                                       c.expected_raw);
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain();
    EXPECT_EQ(read_text(d.path() / "src.md"), c.source_after) << c.name;
    EXPECT_EQ(read_text(d.path() / "dst.md"), c.target_after) << c.name;
  }
}

TEST(TaskMove, RefusesBeforeTouchingAnything) {
  TempDir d;
  write_text(d.path() / "a.md", "x\ny\nz\n");
  write_text(d.path() / "empty.md", "");
  write_text(d.path() / "b.md", "b\n");
  const std::string a = (d.path() / "a.md").string();
  struct Case {
    std::string source;
    uint32_t line;
    std::string raw, target, message;
  };
  std::vector<Case> cases = {
      {" ", 1, "x", "b.md", "source and target paths must not be empty"},
      {".nimbra/a.md", 1, "x", "b.md", ".nimbra/ cannot be a task-move endpoint: .nimbra/a.md"},
      {"a.md", 1, "x", ".nimbraX.md", ".nimbra/ cannot be a task-move endpoint: .nimbraX.md"},
      {"a.md", 1, "x", "./.nimbra/x.md", ".nimbra/ cannot be a task-move endpoint: ./.nimbra/x.md"},
      {"a.md", 1, "x", " a.md", "source and target are the same file: a.md"},
      {"a.md", 1, "x", "./a.md", "source and target are the same file: a.md"},
      {"a.md", 1, "x", "sub/../a.md", "path traversal is not allowed"},
      {"a.md", 0, "x", "b.md", "line number must be 1-based"},
      {"/abs.md", 1, "x", "b.md", "absolute paths are not allowed"},
      {"missing.md", 1, "x", "b.md", "not a file: " + (d.path() / "missing.md").string()},
      {"a.md", 4, "x", "b.md", "line 4 out of range (file has 3 lines)"},
      {"empty.md", 1, "x", "b.md", "line 1 out of range (file has 0 lines)"},
      {"a.md", 2, "Y", "b.md",
       "NB_STALE_LINE: line 2 in a.md changed since it was listed (expected \"Y\", found \"y\")"},
      {"a.md", 1, "x", "no/such/dir.md", "append to target " + (d.path() / "no" / "such" / "dir.md").string()},
  };
  for (auto& c : cases) {
    auto r = task_move::move_task_line(*nb_core::VaultDir::open(d.path()), c.source, c.line, c.raw, c.target, "moved");
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // All cases share one folder, and the appended text "moved" occurs in neither note, so a stray
  // write by any of them would show here. That includes the last case, where appending to the
  // target fails and the source must still hold its line.
  EXPECT_EQ(read_text(d.path() / "a.md"), "x\ny\nz\n");
  EXPECT_EQ(read_text(d.path() / "b.md"), "b\n");
}

TEST(TaskMove, AFailedSourceWriteRollsTheTargetBack) {
  // Undoing has two forms: a target that existed gets its old text back, and one the move created
  // is deleted again.
  for (bool target_exists : {true, false}) {
    TempDir d;
    write_text(d.path() / "src.md", "keep\nmove\n");
    if (target_exists) write_text(d.path() / "dst.md", "old\n");
    fs::create_directory(d.path() / "src.md.tmp");  // the source's temporary cannot be written
    auto r = task_move::move_task_line(*nb_core::VaultDir::open(d.path()), "src.md", 2, "move", "dst.md", "move");
    ASSERT_FALSE(r);
    // Only the start is pinned, since what follows "write " depends on the temporary folder and
    // the system's error text.
    EXPECT_TRUE(r.error().message().starts_with("move rolled back: removing line from src.md failed: write "))
        << r.error().message();
    EXPECT_EQ(read_text(d.path() / "src.md"), "keep\nmove\n");
    if (target_exists) EXPECT_EQ(read_text(d.path() / "dst.md"), "old\n");
    else EXPECT_FALSE(fs::exists(d.path() / "dst.md"));
  }
}

TEST(TaskMove, CommandReindexesBothNotesAndSetsTheirBaselines) {
  LiveVault v(false);
  write_text(v.root / "Projekt.md", "# P\n- [ ] task #a\n- [ ] other\n");
  write_text(v.root / "00_Inbox.md", "- [ ] inbox\n");
  auto r = v.h.call("move_task_line", {{"source", "Projekt.md"},
                                       {"line", 2},
                                       {"expectedRaw", "- [ ] task #a"},
                                       {"target", "00_Inbox.md"},
                                       {"appendedLine", "- [ ] task #a"}});
  ASSERT_TRUE(r) << r.error().dump();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(v.indexed_tasks("00_Inbox.md"), (std::vector<std::string>{"1:- [ ] inbox", "2:- [ ] task #a"}));
  EXPECT_EQ(v.indexed_tasks("Projekt.md"), (std::vector<std::string>{"2:- [ ] other"}));
  // The baseline has to be the hash of the text after the removal; the hash from before the move
  // would no longer match the file on disk.
  EXPECT_EQ(v.baseline("Projekt.md"), nb_core::fs::content_hash("# P\n- [ ] other\n"));
  EXPECT_EQ(v.changes(), (std::vector<std::string>{"upsert:00_Inbox.md", "upsert:Projekt.md"}));

  // A negative number, a fraction and a numeric string are each refused as arguments, with an
  // error naming both the argument and the command.
  for (json line : {json(-1), json(1.5), json("2")}) {
    auto e = v.h.error("move_task_line", {{"source", "Projekt.md"},
                                          {"line", line},
                                          {"expectedRaw", "x"},
                                          {"target", "00_Inbox.md"},
                                          {"appendedLine", "x"}});
    EXPECT_TRUE(e.starts_with("invalid args `line` for command `move_task_line`")) << e;
  }
}

}  // namespace
}  // namespace nimbra::testing
