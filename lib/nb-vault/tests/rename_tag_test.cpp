/*
 * Checks renaming and deleting a tag, first on strings and then on whole vaults in a temp folder.
 * The string tests run tables of input, wanted text and wanted count through the content and line
 * functions. In the vault tests a rename takes two calls: planning lists the notes to change
 * without writing, and applying takes that list with the same two tags, backs the notes up, writes
 * them and reports totals. Deleting a tag across the vault does it all in one call. The tests then
 * read the notes and the backup folder from disk to see what was or was not written.
 */
#include "nb_vault/rename_tag.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "nb_core/write_fault.hpp"
#include "support/temp_dir.hpp"

namespace nb_vault::rename_tag {
namespace {

// A valid name needs at least one character, so "" fails, and "café" fails on its non-ASCII
// letter. same_tag ignores case but compares the whole name, so the prefix "call" does not match
// "calls".
TEST(TagName, AcceptsOnlyAsciiTagCharacters) {
  for (const char* ok : {"calls", "Calls_2", "work-home", "x"}) EXPECT_TRUE(is_tag_name(ok)) << ok;
  for (const char* bad : {"", "two words", "#calls", "café", "a.b", "a/b"}) EXPECT_FALSE(is_tag_name(bad)) << bad;
  EXPECT_TRUE(same_tag("calls", "CALLS"));
  EXPECT_FALSE(same_tag("calls", "call"));
}

TEST(RewriteTags, ReplacesEveryOccurrenceOutsideFences) {
  struct Case {
    const char* text;
    const char* want;
    size_t count;
  };
  // Matching ignores case and does not merge duplicates: "#calls #phone" becomes "#phone #phone"
  // with a count of 1, as only the old tag counts. A comma or full stop ends a tag, while "-", "_"
  // or a letter makes it a longer, different one. A tag needs a blank or the line start before its
  // "#", so "mail#calls" and "(#calls" stay. The closing fence may be indented, and an HTML
  // comment is left alone like code.
  const Case cases[] = {
      {"- [ ] ring Tom #calls", "- [ ] ring Tom #phone", 1},
      {"#Calls first", "#phone first", 1},
      {"- [ ] ring Tom #calls #phone", "- [ ] ring Tom #phone #phone", 1},
      {"#calls, #calls. #calls\t#calls", "#phone, #phone. #phone\t#phone", 4},
      {"#calls-old #calls_x mail#calls (#calls #callsx", "#calls-old #calls_x mail#calls (#calls #callsx", 0},
      {"#calls\xC3\xA9", "#phone\xC3\xA9", 1},  // a non-ASCII byte ends the tag
      {"a\v#calls", "a\v#calls", 0},            // vertical tab is no blank here
      {"x\n```\n#calls\n  ```\n#calls\n", "x\n```\n#calls\n  ```\n#phone\n", 1},
      {"~~~\n#calls\n~~~\n#calls", "~~~\n#calls\n~~~\n#phone", 1},  // tildes open a fence too
      {"`#calls` <!-- #calls --> #calls", "`#calls` <!-- #calls --> #phone", 1},
      {"#calls\r\n#calls\r\n", "#phone\r\n#phone\r\n", 2},
      {"```js\r\n#calls\r\n```\r\n#calls", "```js\r\n#calls\r\n```\r\n#phone", 1},
  };
  for (const auto& c : cases) {
    auto r = rewrite_tags_in_content(c.text, "calls", "phone");
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
  }
}

// Without a replacement, one neighbouring blank goes along with each tag, so no double or trailing
// blank is left: "call Anna #calls today" becomes "call Anna today". With one, the first tag is
// replaced and later ones are removed. "a #calls #calls b" thus becomes "a #phone b" and still
// counts 2.
TEST(TransformTagInLine, RemovesOneBlankWithTheTagOrReplacesTheFirst) {
  struct Case {
    const char* line;
    std::optional<std::string_view> replacement;
    const char* want;
    size_t count;
  };
  const Case cases[] = {
      {"call Anna #calls today", std::nullopt, "call Anna today", 1},
      {"#calls call Anna", std::nullopt, "call Anna", 1},
      {"call Anna #calls", std::nullopt, "call Anna", 1},
      {"#calls", std::nullopt, "", 1},
      {"a #calls #calls b", std::nullopt, "a b", 2},
      {"a #calls #calls b", "phone", "a #phone b", 2},
      {"a #calls-x", std::nullopt, "a #calls-x", 0},
  };
  for (const auto& c : cases) {
    auto r = transform_tag_in_line(c.line, "calls", c.replacement);
    EXPECT_EQ(r.text, c.want) << c.line;
    EXPECT_EQ(r.count, c.count) << c.line;
  }
}

TEST(DeleteTagInContent, TransfersOrSendsUntaggedTasksToTheInbox) {
  struct Case {
    const char* tag;
    const char* text;
    // Empty means the tag is just removed; a value is the tag that takes its place.
    std::optional<std::string_view> transfer;
    // Matters only without a transfer: a task left with no tag then moves out of the text into the
    // inbox lines.
    bool to_inbox;
    const char* want;
    std::vector<std::string> inbox;
    size_t count;
  };
  // In the second row "buy milk" loses its only tag and moves out, "bread" stays because #home
  // remains, and "see" stays because it is no task; all three removals count. A moved line leaves
  // with its whole line end, "\r\n" included, and is handed over without one. In the last two rows
  // "#home," is no tag because of its comma, so that task moves, while the no-break space sets
  // "#home" apart as a tag and keeps its task in place.
  const Case cases[] = {
      {"calls",
       "- [ ] a #calls #calls\n- [ ] b #calls #phone\n",
       "phone",
       false,
       "- [ ] a #phone\n- [ ] b #phone\n",
       {},
       3},
      {"errands",
       "- [ ] buy milk #errands\n- [ ] bread #errands #home\nsee #errands\n",
       std::nullopt,
       true,
       "- [ ] bread #home\nsee\n",
       {"- [ ] buy milk"},
       3},
      {"errands", "x\r\n* [x] done #errands\r\ny\r\n", std::nullopt, true, "x\r\ny\r\n", {"* [x] done"}, 1},
      {"errands", "- [ ] buy milk #errands\n", std::nullopt, false, "- [ ] buy milk\n", {}, 1},
      {"errands", "- [ ] buy milk #errands\n", "shop", true, "- [ ] buy milk #shop\n", {}, 1},  // a transfer wins
      {"errands", "```\n- [ ] #errands\n```\n", std::nullopt, true, "```\n- [ ] #errands\n```\n", {}, 0},
      // What is a task line and what is a tag is the parser's: one U+0020
      // after the bullet, tags as whole tokens cut at any blank.
      {"errands", "-  [ ] two blanks #errands\n", std::nullopt, true, "-  [ ] two blanks\n", {}, 1},
      {"errands", "-\t[ ] a tab #errands\n", std::nullopt, true, "-\t[ ] a tab\n", {}, 1},
      {"errands", "\t- [ ] indented #errands\n", std::nullopt, true, "", {"\t- [ ] indented"}, 1},
      {"errands", "- [ ] call #errands #home,\n", std::nullopt, true, "", {"- [ ] call #home,"}, 1},
      {"errands", "- [ ] call #errands\u00A0#home\n", std::nullopt, true, "- [ ] call\u00A0#home\n", {}, 1},
  };
  for (const auto& c : cases) {
    auto r = delete_tag_in_content(c.text, c.tag, c.transfer, c.to_inbox);
    EXPECT_EQ(r.text, c.want) << c.text;
    EXPECT_EQ(r.inbox_lines, c.inbox) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
  }
}

}  // namespace
}  // namespace nb_vault::rename_tag

// ---- across a real vault ----

namespace nb_vault::rename_tag {
namespace {

namespace fs = std::filesystem;

// The order of the members matters: dir is initialised by open(), which uses root, which in turn
// is built from tmp.
struct TagVault {
  nimbra::testing::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  nb_core::VaultDir dir = open();

  nb_core::VaultDir open() {
    fs::create_directories(root);
    auto d = nb_core::VaultDir::open(root);
    // Throws because an ASSERT cannot be used in a function that returns a value; the exception
    // still fails the test.
    if (!d) throw std::runtime_error(d.error().chain());
    return std::move(*d);
  }
  // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of its statement, so
  // the bytes are in the file before the test goes on.
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, not as an error.
  std::string read(const fs::path& rel) const {
    std::ifstream in(root / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The error code keeps a missing backup folder from throwing, so a vault without backups gives
  // an empty list.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root / ".nimbra" / "backups", ec)) out.push_back(e.path());
    return out;
  }
};

// The first value is the label that ends the backup folder's name, and 14 is the retention written
// to the manifest. The delete tests reuse these options, label included.
const move_ops::MoveOptions kOptions{"rename-tag-calls-to-phone", 14, false};

TEST(RenameTagAcrossVault, RewritesPlannedNotesWithBackupAndManifest) {
  TagVault v;
  v.write("Inbox.md", "- [ ] ring Tom #calls\r\n");
  v.write("Projekte/Web/Web.md", "```\n#calls\n```\n#Calls and #calls-old\n");
  v.write("Other.md", "nothing here\n");
  v.write(".nimbra/notes.md", "#calls\n");

  auto planned = plan_rename_tag(v.dir, "calls", "phone");
  ASSERT_TRUE(planned) << planned.error().message();
  // Inbox.md and Web.md only: Other.md lacks the tag, and the hidden .nimbra folder is not
  // searched.
  EXPECT_EQ(planned->size(), 2u);
  auto report = apply_rename_tag(v.dir, *planned, "calls", "phone", kOptions);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->files_changed, 2u);
  // One in each note. The fenced "#calls" and the longer "#calls-old" do not count.
  EXPECT_EQ(report->replacements, 2u);
  EXPECT_EQ(v.read("Inbox.md"), "- [ ] ring Tom #phone\r\n");
  EXPECT_EQ(v.read("Projekte/Web/Web.md"), "```\n#calls\n```\n#phone and #calls-old\n");
  EXPECT_EQ(v.read(".nimbra/notes.md"), "#calls\n");

  ASSERT_EQ(v.backups().size(), 1u);
  const fs::path backup = v.backups()[0];
  EXPECT_TRUE(backup.filename().string().ends_with("__rename-tag-calls-to-phone"));
  // The backup repeats the note's path below the vault and holds the bytes from before the rename.
  EXPECT_EQ(v.read(backup.lexically_relative(v.root) / "Inbox.md"), "- [ ] ring Tom #calls\r\n");
  // ordered_json keeps the keys in file order; the plain json type would sort them and make the
  // comparison below meaningless.
  auto manifest = nlohmann::ordered_json::parse(v.read(backup.lexically_relative(v.root) / "_manifest.json"));
  std::vector<std::string> keys;
  for (auto& [k, _] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "operation", "oldTag", "newTag", "label",
                                            "backupRetentionDays", "patches", "complete"}));
  EXPECT_EQ(manifest["operation"], "rename-tag");
  EXPECT_EQ(manifest["backupRetentionDays"], 14);
  EXPECT_EQ(manifest["patches"].size(), 2u);

  // Nothing to do: no backup folder.
  auto none = plan_rename_tag(v.dir, "errands", "shop");
  // A tag that no note carries is no error: the plan succeeds and applying it changes nothing.
  ASSERT_TRUE(none);
  auto empty = apply_rename_tag(v.dir, *none, "errands", "shop", kOptions);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->backup_dir.empty());
  EXPECT_EQ(v.backups().size(), 1u);
}

TEST(RenameTagAcrossVault, RefusesBadNamesAndUnreadableNotesBeforeAnyWrite) {
  TagVault v;
  v.write("a.md", "#calls\n");
  // The byte 0xFF cannot occur in UTF-8, so this note cannot be read as text.
  v.write("bad.md", "#calls \xff\n");
  // These name errors come back although bad.md is in the vault, so names are checked before any
  // note is read. "Calls" counts as identical because tags ignore case.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"calls", "Calls", "new tag is identical to old tag"},
      {"calls", "two words", "invalid tag (must be [A-Za-z0-9_-]+, non-empty): two words"},
      {"", "x", "invalid tag (must be [A-Za-z0-9_-]+, non-empty): "},
  };
  for (auto [from, to, msg] : cases) {
    auto r = plan_rename_tag(v.dir, from, to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), msg);
  }
  // One unreadable note fails the whole plan, even though a.md could be changed.
  auto r = plan_rename_tag(v.dir, "calls", "phone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "io error on " + (v.root / "bad.md").string() + ": stream did not contain valid UTF-8");
  auto d = delete_tag_across_vault(v.dir, "calls", std::nullopt, std::nullopt, kOptions);
  ASSERT_FALSE(d);
  EXPECT_EQ(v.read("a.md"), "#calls\n");
  EXPECT_TRUE(v.backups().empty());
}

TEST(DeleteTagAcrossVault, SendsUntaggedTasksToTheInboxCreatedLast) {
  TagVault v;
  v.write("Projekte/Shop.md", "- [ ] buy milk #errands\r\n- [ ] bread #errands #home\r\nsee #errands\r\n");
  auto report = delete_tag_across_vault(v.dir, "errands", std::nullopt, "00_Inbox.md", kOptions);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(v.read("Projekte/Shop.md"), "- [ ] bread #home\r\nsee\r\n");
  // The inbox line ends in "\n" although its source note uses "\r\n".
  EXPECT_EQ(v.read("00_Inbox.md"), "- [ ] buy milk\n");
  // The source note and the newly created inbox both count as changed; the moved line adds nothing
  // to the three removed tags.
  EXPECT_EQ(report->files_changed, 2u);
  EXPECT_EQ(report->replacements, 3u);
  auto backup = v.backups().at(0).lexically_relative(v.root);
  EXPECT_FALSE(fs::exists(v.root / backup / "00_Inbox.md"));  // a new inbox has nothing to back up

  // The inbox itself carries the tag: one patch gets both changes.
  TagVault w;
  // The last line has no line end, so one has to be added before the moved task, or both would run
  // together.
  w.write("00_Inbox.md", "- [ ] a #errands\n- [ ] keep");
  ASSERT_TRUE(delete_tag_across_vault(w.dir, "errands", std::nullopt, "00_Inbox.md", kOptions));
  EXPECT_EQ(w.read("00_Inbox.md"), "- [ ] keep\n- [ ] a\n");
}

TEST(ApplyPatchSet, AFailedWriteRestoresEveryNoteAlreadyWritten) {
  TagVault v;
  v.write("a.md", "#calls a\n");
  v.write("b.md", "#calls b\n");
  auto planned = plan_rename_tag(v.dir, "calls", "phone");
  ASSERT_TRUE(planned);
  // Whichever note is written second cannot be.
  const fs::path second = (*planned)[1].filename();
  const std::string failing = second == "a.md" ? "#phone a\n" : "#phone b\n";
  // The hook picks the write by its bytes: only the renamed text of the second note gets EIO.
  // Putting back the old "#calls" text has other bytes and goes through.
  nb_core::fs::set_write_fault([&](std::string_view bytes) { return bytes == failing ? EIO : 0; });
  auto r = apply_rename_tag(v.dir, *planned, "calls", "phone", kOptions);
  // Cleared before the first ASSERT, which would leave the test at once and keep a hook that
  // refers to a local string.
  nb_core::fs::set_write_fault(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RenameTagError::Kind::RolledBack);
  EXPECT_TRUE(
      r.error().message().starts_with("operation rolled back: write " + (v.root / second).string() + " failed: "))
      << r.error().message();
  // Between them the two reads cover both cases: the note already written is put back, and the one
  // whose write failed keeps its text.
  EXPECT_EQ(v.read("a.md"), "#calls a\n");
  EXPECT_EQ(v.read("b.md"), "#calls b\n");
}

}  // namespace
}  // namespace nb_vault::rename_tag
