// Hostile vault layouts: links that lead out of the vault, planted at note
// paths, folder paths and temporary-file names. Every command either refuses
// or acts inside the vault, and nothing outside it changes, byte for byte.

#include <gtest/gtest.h>

#include <functional>

#include "indexing/index_sync.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/queries.hpp"
#include "support/tree_snapshot.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A vault beside a folder `outside` holding a note and an old trash entry.
struct Jail {
  // `root` and `outside` are initialised from `h`, so it has to stay the first member.
  VaultHarness h;
  fs::path root = h.root;
  fs::path outside = h.tmp.path() / "outside";

  Jail() {
    fs::create_directories(h.data_home);
    write_text(outside / "s.md", "- [ ] secret task\n");
    // The deletion date is decades old, so a purge of expired trash that followed a link to this
    // folder would remove the entry.
    write_text(outside / "old" / ".meta.json", R"({"deletedAt":"2000-01-01T00:00:00Z"})");
    write_text(outside / "templates" / "keep.md", "keep");
    write_text(root / "src.md", "- [ ] move me\n");
    write_text(root / "sub" / "b.md", "B");
    link("out", "../outside");
    link("note_out.md", "../outside/s.md");
  }
  // The target is stored as given, so a relative one counts from the folder that holds the link,
  // not from the vault root. At the root "../outside" is right; inside .nimbra it takes
  // "../../outside". An existing entry at `at` makes create_symlink throw.
  void link(const fs::path& at, const fs::path& target) const {
    fs::create_directories((root / at).parent_path());
    fs::create_symlink(target, root / at);
  }
};

TEST(Jail, CommandsThroughLinksThatLeaveAreRefusedAndChangeNothingOutside) {
  struct Case {
    std::string name;
    std::function<void(Jail&)> plant;  // extra links for this row
    std::string command;
    json args;
  };
  auto none = [](Jail&) {};
  // Reads, saves, creations, moves and metadata writes must all end in the same refusal. The
  // "chain" link climbs out of the vault and back down to a folder inside it, and is refused
  // although the note it reaches is the vault's own. The checked save expects the path error too,
  // not a hash conflict.
  const std::vector<Case> cases = {
      {"read below a link", none, "read_file_content", {{"path", "out/s.md"}}},
      {"read a linked note", none, "read_file_with_hash", {{"path", "note_out.md"}}},
      {"peek a linked note", none, "read_file_content_peek", {{"path", "note_out.md"}}},
      {"save below a link", none, "write_file_content", {{"path", "out/s.md"}, {"content", "evil"}}},
      {"save a new note below a link", none, "write_file_content", {{"path", "out/new/n.md"}, {"content", "evil"}}},
      {"checked save of a linked note",
       none,
       "write_file_content",
       {{"path", "note_out.md"}, {"content", "evil"}, {"expectedHash", 1}}},
      {"create a note below a link", none, "create_file", {{"parent", "out"}, {"name", "n"}}},
      {"create a folder below a link", none, "create_folder", {{"parent", "out"}, {"name", "f"}}},
      {"duplicate a linked note", none, "duplicate_file", {{"path", "note_out.md"}}},
      {"move a line to below a link",
       none,
       "move_task_line",
       {{"source", "src.md"},
        {"line", 1},
        {"expectedRaw", "- [ ] move me"},
        {"target", "out/s.md"},
        {"appendedLine", "- [ ] move me"}}},
      {"move a line from a linked note",
       none,
       "move_task_line",
       {{"source", "note_out.md"},
        {"line", 1},
        {"expectedRaw", "- [ ] secret task"},
        {"target", "src.md"},
        {"appendedLine", "- [ ] secret task"}}},
      {"front matter below a link",
       none,
       "write_frontmatter_field",
       {{"path", "out/s.md"}, {"key", "k"}, {"value", "v"}}},
      {"front matter of a linked note", none, "read_frontmatter_field", {{"path", "note_out.md"}, {"key", "k"}}},
      {"a chain that leaves and comes back",
       [](Jail& j) { j.link("chain", "../vault/sub"); },
       "read_file_content",
       {{"path", "chain/b.md"}}},
      {"metadata in a linked meta folder",
       [](Jail& j) { j.link(".nimbra", "../outside"); },
       "set_task_order",
       {{"listKey", "inbox"}, {"ids", json::array({"a"})}}},
      {"settings in a linked meta folder",
       [](Jail& j) { j.link(".nimbra", "../outside"); },
       "set_locale",
       {{"locale", "de"}}},
      {"seeding under a linked layout folder", [](Jail& j) { j.link("01_Projekte", "../outside"); }, "seed_para_layout",
       json::object()},
  };
  for (const auto& c : cases) {
    // A new vault per row keeps the links and effects of one command away from the next. The
    // snapshot is taken after planting, so it differs only through what the command does.
    Jail j;
    c.plant(j);
    const auto before = tree_snapshot(j.outside);
    auto r = j.h.call(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.name << ": " << r->dump();
    EXPECT_NE(r.error().dump().find("path leaves the vault"), std::string::npos) << c.name << ": " << r.error().dump();
    EXPECT_EQ(tree_snapshot(j.outside), before) << c.name;
    // A move touches two files. When the target is refused, the line must not have been taken out
    // of the source already.
    EXPECT_EQ(read_text(j.root / "src.md"), "- [ ] move me\n") << c.name;
  }
}

TEST(Jail, PlantedTemporariesAreReplacedNotWrittenThrough) {
  struct Case {
    std::string name;
    // This must be the exact temporary name the command uses, and the names differ: a saved note
    // appends ".tmp", while a front matter write also puts a dot in front.
    fs::path tmp;  // where the link is planted
    std::string command;
    json args;
    fs::path written;
  };
  const std::vector<Case> cases = {
      {"save", "evil.md.tmp", "write_file_content", {{"path", "evil.md"}, {"content", "mine"}}, "evil.md"},
      {"front matter",
       ".fm.md.tmp",
       "write_frontmatter_field",
       {{"path", "fm.md"}, {"key", "k"}, {"value", "v"}},
       "fm.md"},
      {"metadata file",
       ".nimbra/task_order.json.tmp",
       "set_task_order",
       {{"listKey", "inbox"}, {"ids", json::array({"a"})}},
       ".nimbra/task_order.json"},
      {"move a task line",
       "dst.md.tmp",
       "move_task_line",
       {{"source", "src.md"},
        {"line", 1},
        {"expectedRaw", "- [ ] move me"},
        {"target", "dst.md"},
        {"appendedLine", "- [ ] move me"}},
       "dst.md"},
      {"settings", ".nimbra/settings.json.tmp", "set_locale", {{"locale", "de"}}, ".nimbra/settings.json"},
  };
  for (const auto& c : cases) {
    Jail j;
    // The link target is worked out from the folder of the temporary: "../outside/s.md" for
    // evil.md.tmp, but "../../outside/s.md" for a name inside .nimbra.
    j.link(c.tmp, fs::relative(j.outside / "s.md", (j.root / c.tmp).parent_path()));
    const auto before = tree_snapshot(j.outside);
    auto r = j.h.call(c.command, c.args);
    // Unlike the refusals above, these commands must succeed: a link at a temporary name is
    // replaced and does not block the save.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().dump();
    EXPECT_EQ(tree_snapshot(j.outside), before) << c.name;
    // symlink_status does not follow links, so a planted link that had been renamed onto the final
    // name would be reported as a link and fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(j.root / c.written))) << c.name;
    // The planted link itself must be gone, which also proves that the command used this temporary
    // name; under another name the link would still be there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(j.root / c.tmp))) << c.name;
  }
}

TEST(Jail, LinksThatStayInsideKeepWorking) {
  Jail j;
  auto& h = j.h;
  const fs::path& root = j.root;
  auto link = [&](const fs::path& at, const fs::path& target) { j.link(at, target); };
  link("in", "sub");
  // An absolute target is accepted because it lies under the vault root, in contrast to the
  // relative chain that passes through the parent folder.
  link("abs_in", root / "sub");
  EXPECT_EQ(h.ok("read_file_content", {{"path", "in/b.md"}}), "B");
  EXPECT_EQ(h.ok("read_file_content", {{"path", "abs_in/b.md"}}), "B");
  h.ok("write_file_content", {{"path", "in/new.md"}, {"content", "n"}});
  EXPECT_EQ(read_text(root / "sub" / "new.md"), "n");
  // The answer keeps the path as the caller spelled it, "abs_in/c.md", while the file itself
  // appears in "sub".
  EXPECT_EQ(h.ok("create_file", {{"parent", "abs_in"}, {"name", "c"}})["path"], "abs_in/c.md");
  EXPECT_TRUE(fs::is_regular_file(root / "sub" / "c.md"));
  EXPECT_EQ(h.ok("path_exists", {{"path", "in/b.md"}}), true);
  // The file does exist outside, yet the query answers false instead of reporting an error.
  EXPECT_EQ(h.ok("path_exists", {{"path", "out/s.md"}}), false);
}

TEST(Jail, JournalRecoveryLandsInsideOrNowhere) {
  Jail j;
  auto& h = j.h;
  const fs::path& outside = j.outside;
  const auto before = tree_snapshot(outside);
  // Writing the journal entry is allowed for this path since it does not touch the note. The
  // refusal comes when recovery would write the text to its place.
  h.ok("journal_write", {{"relPath", "out/s.md"}, {"content", "typed"}});
  auto r = h.call("journal_recover", {{"relPath", "out/s.md"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().dump().find("path leaves the vault"), std::string::npos) << r.error().dump();
  EXPECT_EQ(tree_snapshot(outside), before);
  // Listing compares the entry with the note: a linked note is never read.
  h.ok("journal_write", {{"relPath", "note_out.md"}, {"content", "- [ ] secret task\n"}});
  // The refused recovery keeps its entry, which makes one of the two. The other has exactly the
  // text of the outside note, so a listing that followed the link would have found them equal.
  EXPECT_EQ(h.ok("journal_list_pending").size(), 2u);
}

TEST(Jail, OpeningNeverDeletesOrWritesThroughLinkedMetaFolders) {
  Jail j;
  auto& h = j.h;
  const fs::path& root = j.root;
  const fs::path& outside = j.outside;
  auto link = [&](const fs::path& at, const fs::path& target) { j.link(at, target); };
  // A trash folder leading out: its old entries there stay.
  link(".nimbra/trash", "../../outside");
  auto before = tree_snapshot(outside);
  h.state.close_vault();
  h.state.handed_over().add(root);  // as the folder dialog records it
  h.ok("open_vault", {{"path", root.string()}});
  // The vault is closed before comparing, so the snapshot also covers what closing does.
  h.state.close_vault();
  EXPECT_EQ(tree_snapshot(outside), before);

  // A meta folder leading out: the vault is refused before anything is written.
  fs::remove_all(root / ".nimbra");
  link(".nimbra", "../outside");
  // Through the link this file would be .nimbra/index.db, so an index opened there would change it
  // and show up in the snapshot. The snapshot is taken again because this line alters `outside`.
  write_text(outside / "index.db", "not ours");
  before = tree_snapshot(outside);
  auto r = h.call("open_vault", {{"path", root.string()}});
  ASSERT_FALSE(r.has_value());
  // The message names the link inside the vault, not the folder it points to.
  EXPECT_EQ(r.error(), "path leaves the vault: " + (root / ".nimbra").string());
  EXPECT_EQ(tree_snapshot(outside), before);
}

TEST(Jail, ANoteReplacedByALinkLeavesTheIndex) {
  Jail j;
  auto& h = j.h;
  const fs::path& root = j.root;
  auto link = [&](const fs::path& at, const fs::path& target) { j.link(at, target); };
  // The index database lies beside the vault, so it is not itself part of the tree under test.
  auto conn = nb_index::open(h.tmp.path() / "index.sqlite");
  ASSERT_TRUE(conn);
  h.state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
  write_text(root / "n.md", "- [ ] mine\n");
  // The same Upsert is applied twice. The second time the path holds a link, and the expected
  // result is the removal of the note from the index although the change is not a deletion.
  const std::vector<nb_vault::VaultChange> changed{{"n.md", nb_vault::ChangeKind::Upsert}};
  ASSERT_TRUE(indexing::apply_changes(h.state, root, changed));
  auto files = [&] {
    return h.state.with_vault([](OpenVault& v) { return nb_index::queries::list_files(v.conn); }).value();
  };
  // One indexed note is the starting point; without it the empty lists further down would prove
  // nothing.
  ASSERT_EQ(files().size(), 1u);

  fs::remove(root / "n.md");
  link("n.md", "../outside/s.md");
  h.state.with_vault([](OpenVault& v) -> nb_core::Status {
    // content_hashes has its own mutex, which is taken here in addition to entering through
    // with_vault.
    std::lock_guard lock(v.content_hashes_mu);
    v.content_hashes["n.md"] = 1;  // the page holds the note open: a change would be a conflict
    return {};
  });
  auto conflicts = indexing::apply_changes(h.state, root, changed);
  ASSERT_TRUE(conflicts) << conflicts.error().message();
  // No conflict is reported although a hash is recorded for the note: the link is treated as no
  // note at all, and its target is not compared.
  EXPECT_TRUE(conflicts->empty());
  EXPECT_TRUE(files().empty());
  // Indexing the single path directly must succeed too, without bringing the entry back.
  auto again = h.state.with_vault([&](OpenVault& v) { return indexing::reindex_note(v, root, "n.md", true); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace nimbra::testing
