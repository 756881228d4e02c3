// Vault-wide rewrites under the conditions real vaults have: other programs
// writing at the same moment, a disk that fills up, a process killed in the
// middle, notes moved away between planning and writing, code that must keep
// its text.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "nb_core/write_fault.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/op_recovery.hpp"
#include "nb_vault/rename_tag.hpp"
#include "nb_vault/note_names.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace nb_vault {
namespace {

using nimbra::testing::TempDir;
namespace mo = move_ops;
namespace rec = op_recovery;

// A file that is missing or can't be opened reads as an empty string, not as an error, so a lost
// note shows up as a mismatch with the expected text. Binary mode keeps line ends as they are on
// disk.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file when this
// returns. It writes with the standard library and not through the write hook, so a hook may call
// it without re-entering itself.
void append(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::app) << text; }

// Resets the write hook when a test ends, however it ends.
struct Fault {
  // The hook gets the bytes about to be written and returns 0 to let the write go on or an errno
  // value to make it fail. The lambdas here capture locals by reference, so those locals are
  // declared before the Fault and outlive it.
  explicit Fault(nb_core::fs::WriteFault f) { nb_core::fs::set_write_fault(std::move(f)); }
  ~Fault() { nb_core::fs::set_write_fault(nullptr); }
};

// Every temporary file left anywhere in the vault, the backups aside.
std::vector<std::string> stray_temps(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Paths are compared relative to the root, so the name of the temporary folder that holds the
    // vault can't affect the filter.
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel.starts_with(".nimbra")) continue;
    // extension() looks at the last dot alone, so both "b.md.tmp" and ".b.md.nb-op-a.tmp" count as
    // temporary files.
    if (it->path().extension() == ".tmp") out.push_back(rel);
  }
  return out;
}

// Member order matters: root is taken from tmp and dir is opened on root, and members are
// initialised in the order they are declared.
struct Vault {
  TempDir tmp;
  // Made canonical because the system's temporary folder may be reached through a symlink.
  fs::path root = fs::canonical(tmp.path());
  nb_core::VaultDir dir = *nb_core::VaultDir::open(root);

  // `count` notes that link to Plan ("Notes/n{i}.md" reads "see [[Plan]] {i}"),
  // and the note itself.
  void linking_notes(int count) {
    tmp.file("A/Plan.md", "# Plan\n");
    for (int i = 0; i < count; ++i) tmp.file(note_name(i), linking(i, "Plan"));
  }
  static std::string note_name(int i) { return "Notes/n" + std::to_string(i) + ".md"; }
  // Gives the exact bytes of a note before and after a rename: linking(1, "Plan") is "see [[Plan]]
  // 1\n". Setup, hooks and checks share it, so a hook can recognise one note's write by comparing
  // whole contents.
  static std::string linking(int i, std::string_view stem) {
    return "see [[" + std::string(stem) + "]] " + std::to_string(i) + "\n";
  }
  std::string note(const std::string& rel) const { return read(root / rel); }
  // Takes both paths relative to the vault root.
  mo::MoveResult<mo::MoveReport> rename(const fs::path& from, const fs::path& to) {
    return mo::move_path_with_link_updates(root, root / from, root / to, {});
  }
};

// ---- the table: each case sets up a vault, runs an operation while
// something goes wrong, and checks what the vault holds afterwards ----

struct Case {
  const char* name;
  // Returns void because the ASSERT macros leave the enclosing function with a plain return. A
  // fatal failure therefore ends its own case and the remaining cases still run.
  std::function<void(Vault&)> run;
};

const std::vector<Case> kCases = {
    {"an outside write between the backup and a note's write is kept and is in the backup",
     [](Vault& v) {
       v.linking_notes(3);
       const fs::path victim = v.root / "Notes/n1.md";
       bool once = false;
       Fault f([&](std::string_view bytes) {
         // Right when the new text of n1 is written, another program appends.
         if (!once && bytes == Vault::linking(1, "Plan 2027")) {
           // Set before the append so that a second write of n1 can't add the line again.
           once = true;
           append(victim, "phone edit\n");
         }
         return 0;
       });
       auto r = v.rename("A/Plan.md", "A/Plan 2027.md");
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_TRUE(once);
       // Had the planned text simply been written, "phone edit" would be gone. Both the new link
       // and the outside line must be there, so the new text has to come from the note's current
       // bytes.
       EXPECT_EQ(v.note("Notes/n1.md"), "see [[Plan 2027]] 1\nphone edit\n");
       // The backup holds the bytes the rewrite replaced, the outside edit too.
       EXPECT_EQ(read(r->backup_dir / "Notes/n1.md"), "see [[Plan]] 1\nphone edit\n");
       // One link in each of three notes; n1 counts once although its text changed midway.
       EXPECT_EQ(r->links_rewritten, 3u);
     }},
    {"an outside write during planning is kept",
     [](Vault& v) {
       v.linking_notes(2);
       auto plan = mo::plan_move(v.root, v.root / "A/Plan.md", v.root / "A/Plan 2027.md", false);
       ASSERT_TRUE(plan);
       // This link isn't in the plan, which was made before it existed. It also differs in case
       // and carries a heading, so the result must take the new name's spelling and keep "#Goals".
       append(v.root / "Notes/n0.md", "and [[plan#Goals]]\n");
       auto r = mo::apply_move(std::move(*plan), {});
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_EQ(v.note("Notes/n0.md"), "see [[Plan 2027]] 0\nand [[Plan 2027#Goals]]\n");
     }},
    {"an outside write during a tag rename is kept",
     [](Vault& v) {
       v.tmp.file("a.md", "- [ ] ring #calls\n");
       v.tmp.file("b.md", "- [ ] mail #calls\n");
       auto planned = rename_tag::plan_rename_tag(v.dir, "calls", "phone");
       ASSERT_TRUE(planned);
       bool once = false;
       Fault f([&](std::string_view bytes) {
         if (!once && bytes == "- [ ] mail #phone\n") {
           once = true;
           append(v.root / "b.md", "- [ ] new #calls\n");
         }
         return 0;
       });
       auto r = rename_tag::apply_rename_tag(v.dir, *planned, "calls", "phone", {});
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_EQ(v.note("b.md"), "- [ ] mail #phone\n- [ ] new #phone\n");
       // One tag in a.md and two in b.md, the second of which arrived after planning.
       EXPECT_EQ(r->replacements, 3u);
     }},
    {"a disk that fills during the writes leaves every note as it was, and no temporary file",
     [](Vault& v) {
       v.linking_notes(8);
       int writes = 0;
       // The manifest and three notes fit; then every write fails.
       Fault f([&](std::string_view) { return ++writes > 4 ? ENOSPC : 0; });
       auto r = v.rename("A/Plan.md", "A/Plan 2027.md");
       ASSERT_FALSE(r);
       EXPECT_EQ(r.error().kind(), mo::MoveError::Kind::RolledBack) << r.error().message();
       EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos);
       EXPECT_TRUE(fs::exists(v.root / "A/Plan.md"));
       EXPECT_FALSE(fs::exists(v.root / "A/Plan 2027.md"));
       for (int i = 0; i < 8; ++i) EXPECT_EQ(v.note(Vault::note_name(i)), Vault::linking(i, "Plan")) << i;
       EXPECT_EQ(stray_temps(v.root), std::vector<std::string>{});
     }},
    {"a planned note that moves to another folder meanwhile is rewritten where it went",
     [](Vault& v) {
       v.linking_notes(2);
       auto plan = mo::plan_move(v.root, v.root / "A/Plan.md", v.root / "A/Plan 2027.md", false);
       ASSERT_TRUE(plan);
       fs::create_directories(v.root / "Elsewhere");
       // The plan still holds the old path Notes/n1.md, so applying it has to find the note again.
       fs::rename(v.root / "Notes/n1.md", v.root / "Elsewhere/n1.md");
       auto r = mo::apply_move(std::move(*plan), {});
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_EQ(v.note("Elsewhere/n1.md"), Vault::linking(1, "Plan 2027"));
       EXPECT_EQ(v.note("Notes/n0.md"), Vault::linking(0, "Plan 2027"));
     }},
    {"a link that names another folder keeps its note; the ambiguity is reported",
     [](Vault& v) {
       v.tmp.file("A/Plan.md", "a\n");
       v.tmp.file("B/plan.md", "b\n");
       v.tmp.file("L.md", "[[B/plan]] [[A/plan|mine]] [[plan]]\n");
       auto r = v.rename("A/Plan.md", "A/Plan 2027.md");
       ASSERT_TRUE(r) << r.error().message();
       // B/plan names the other note and stays. A/plan names the moved one and keeps its alias.
       // The bare [[plan]] fits both notes when case is ignored; it follows the moved note and
       // accounts for the single ambiguity.
       EXPECT_EQ(v.note("L.md"), "[[B/plan]] [[A/Plan 2027|mine]] [[Plan 2027]]\n");
       ASSERT_EQ(r->ambiguities.size(), 1u);
       EXPECT_EQ(r->ambiguities[0].candidates, (std::vector<std::string>{"A/Plan.md", "B/plan.md"}));
     }},
    {"links that name a moved folder follow it",
     [](Vault& v) {
       v.tmp.file("02_Bereiche/Home/Roof.md", "r\n");
       v.tmp.file("L.md", "[[02_Bereiche/Home/Roof]] [[Home/roof#Top|x]] [[Roof]] [[Other/Roof]]\n");
       auto r = v.rename("02_Bereiche/Home", "02_Bereiche/Haus");
       ASSERT_TRUE(r) << r.error().message();
       // A full path and a partial one, Home/roof, both follow the folder, and the partial one
       // takes the file's own spelling while keeping heading and alias. [[Roof]] names no folder
       // and Other/Roof names a different one, so neither changes.
       EXPECT_EQ(v.note("L.md"), "[[02_Bereiche/Haus/Roof]] [[Haus/Roof#Top|x]] [[Roof]] [[Other/Roof]]\n");
     }},
    {"links in code spans, tilde fences and HTML comments keep their text",
     [](Vault& v) {
       v.tmp.file("Plan.md", "p\n");
       // Covers the awkward boundaries: a double-backtick span with a single backtick inside, a
       // comment that runs over two lines, and a four-backtick fence that the inner line of three
       // doesn't close. The plain link added after it shows that code has ended by then.
       const std::string code =
           "`[[Plan]]` and ``a [[Plan]] ` b``\n~~~\n[[Plan]]\n~~~\n<!-- [[Plan]]\n[[Plan]] "
           "-->\n````\n```\n[[Plan]]\n````\n";
       v.tmp.file("Code.md", code + "[[Plan]]\n");
       auto r = v.rename("Plan.md", "Plan 2027.md");
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_EQ(v.note("Code.md"), code + "[[Plan 2027]]\n");
     }},
    {"tags in code, in .git/ and node_modules/ keep their text",
     [](Vault& v) {
       // The first ~~~ follows other text on its line and so opens no fence; the second one does.
       // Taking the first as an opener would turn the fences inside out, exposing the fenced
       // #calls and hiding the plain one at the end.
       const std::string code = "`#calls` ~~~\n~~~\n#calls\n~~~\n<!-- #calls -->\n";
       v.tmp.file("a.md", code + "#calls\n");
       v.tmp.file(".git/notes.md", "#calls\n");
       v.tmp.file("node_modules/x/readme.md", "#calls\n");
       auto planned = rename_tag::plan_rename_tag(v.dir, "calls", "phone");
       ASSERT_TRUE(planned);
       auto r = rename_tag::apply_rename_tag(v.dir, *planned, "calls", "phone", {});
       ASSERT_TRUE(r) << r.error().message();
       EXPECT_EQ(v.note("a.md"), code + "#phone\n");
       EXPECT_EQ(v.note(".git/notes.md"), "#calls\n");
       EXPECT_EQ(v.note("node_modules/x/readme.md"), "#calls\n");
       auto deleted = rename_tag::delete_tag_across_vault(v.dir, "phone", std::nullopt, std::nullopt, {});
       ASSERT_TRUE(deleted) << deleted.error().message();
       // The last line held nothing but the tag, so its line break is what remains.
       EXPECT_EQ(v.note("a.md"), code + "\n");
     }},
};

TEST(VaultOperations, NeverLoseAnEditAndKeepCode) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh vault for each case, so no files carry over from one to the next.
    Vault v;
    c.run(v);
  }
}

// ---- a process killed in the middle of a rename, and the next start ----

// Runs the rename in a child process that kills itself with SIGKILL when the
// `at`-th note write begins.
void rename_killed_midway(Vault& v, int at) {
  // The child gets a copy of the memory but shares the files on disk. Its hook and counter never
  // reach the parent, which sees just what the killed process left in the vault.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int notes = 0;
    nb_core::fs::set_write_fault([&](std::string_view bytes) {
      // Counting by the text prefix leaves out writes that aren't notes, such as the manifest.
      // SIGKILL can't be caught, so no destructor or rollback runs in the child.
      if (bytes.starts_with("see [[") && ++notes == at) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    (void)v.rename("A/Plan.md", "A/Plan 2027.md");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // If the child makes fewer than `at` note writes, it exits with 0 and this check fails, so a
  // test can't pass without a real kill.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(VaultOperations, AKilledRenameIsFoundAtTheNextStartAndMadeWhole) {
  // `name` is the path that must exist after the recovery and `stem` is what the links must then
  // read.
  struct Choice {
    rec::Action action;
    const char* name;
    const char* stem;
  };
  for (const Choice& choice : {Choice{rec::Action::Finish, "A/Plan 2027.md", "Plan 2027"},
                               Choice{rec::Action::Restore, "A/Plan.md", "Plan"}}) {
    SCOPED_TRACE(choice.name);
    Vault v;
    v.linking_notes(20);
    rename_killed_midway(v, 11);
    // Half-rewritten: some notes link to the new name, some to the old.
    int rewritten = 0;
    for (int i = 0; i < 20; ++i) rewritten += v.note(Vault::note_name(i)) == Vault::linking(i, "Plan 2027");
    // The kill comes as the 11th write begins, so ten are complete. Counting them avoids assuming
    // the order in which notes are written.
    EXPECT_EQ(rewritten, 10);
    auto pending = rec::find_incomplete(v.dir);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].operation, "move");
    EXPECT_EQ(pending[0].from, "A/Plan.md");
    EXPECT_EQ(pending[0].to, "A/Plan 2027.md");
    // Counts the notes the operation covers, not the ten already written.
    EXPECT_EQ(pending[0].notes, 20u);

    auto done = rec::resolve(v.dir, pending[0].id, choice.action);
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_TRUE(fs::exists(v.root / choice.name));
    // Finish has to write the ten notes still on the old name, and Restore has to take back the
    // ten already changed; either way no mixture may remain.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(v.note(Vault::note_name(i)), Vault::linking(i, choice.stem)) << i;
    EXPECT_EQ(stray_temps(v.root), std::vector<std::string>{});
    EXPECT_TRUE(rec::find_incomplete(v.dir).empty());
    // An operation can be resolved once; the same id must be refused afterwards.
    EXPECT_FALSE(rec::resolve(v.dir, pending[0].id, choice.action));
  }
}

TEST(VaultOperations, AKilledTagRenameIsFinishedOrRestored) {
  auto task = [](int i, const char* tag) { return "- [ ] x" + std::to_string(i) + " #" + tag + "\n"; };
  for (rec::Action action : {rec::Action::Finish, rec::Action::Restore}) {
    const char* want = action == rec::Action::Finish ? "phone" : "calls";
    SCOPED_TRACE(want);
    Vault v;
    for (int i = 0; i < 12; ++i) v.tmp.file("t" + std::to_string(i) + ".md", task(i, "calls"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int notes = 0;
      nb_core::fs::set_write_fault([&](std::string_view bytes) {
        // The kill comes as the seventh note is written, leaving six tasks renamed and six not.
        if (bytes.starts_with("- [ ] x") && ++notes == 7) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      auto planned = rename_tag::plan_rename_tag(v.dir, "calls", "phone");
      // If planning fails, the child exits normally and the WIFSIGNALED check in the parent
      // reports it.
      if (planned) (void)rename_tag::apply_rename_tag(v.dir, *planned, "calls", "phone", {});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto pending = rec::find_incomplete(v.dir);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].operation, "rename-tag");
    // Tags are recorded without the "#", as they were passed in, where a move records paths.
    EXPECT_EQ(pending[0].from, "calls");
    EXPECT_EQ(pending[0].to, "phone");
    auto done = rec::resolve(v.dir, pending[0].id, action);
    ASSERT_TRUE(done) << done.error().chain();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v.note("t" + std::to_string(i) + ".md"), task(i, want)) << i;
    EXPECT_EQ(stray_temps(v.root), std::vector<std::string>{});
  }
}

TEST(VaultOperations, AKilledTagDeletionToTheInboxLosesNoTaskLine) {
  for (rec::Action action : {rec::Action::Finish, rec::Action::Restore}) {
    SCOPED_TRACE(action == rec::Action::Finish ? "finish" : "restore");
    Vault v;
    std::set<std::string> lines;
    for (int i = 0; i < 10; ++i) {
      v.tmp.file("e" + std::to_string(i) + ".md", "- [ ] buy " + std::to_string(i) + " #errands\n");
      lines.insert("- [ ] buy " + std::to_string(i));
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int notes = 0;
      nb_core::fs::set_write_fault([&](std::string_view bytes) {
        // Each note holds a single task line, so moving that line to the inbox leaves the note
        // empty. An empty write therefore marks a note, and writes to the inbox, which carry text,
        // aren't counted.
        if (bytes.empty() && ++notes == 5) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      (void)rename_tag::delete_tag_across_vault(v.dir, "errands", std::nullopt, "00_Inbox.md", {});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto pending = rec::find_incomplete(v.dir);
    ASSERT_EQ(pending.size(), 1u);
    auto done = rec::resolve(v.dir, pending[0].id, action);
    ASSERT_TRUE(done) << done.error().chain();
    // Every task line is in its note or in the inbox, exactly once.
    std::multiset<std::string> found;
    // Lines are gathered from the notes and the inbox into one multiset, so a task present in both
    // places counts twice and one in neither is missing. Empty lines are skipped, since emptied
    // notes are expected.
    for (int i = 0; i < 10; ++i) {
      std::istringstream in(v.note("e" + std::to_string(i) + ".md"));
      for (std::string l; std::getline(in, l);)
        if (!l.empty()) found.insert(l);
    }
    if (fs::exists(v.root / "00_Inbox.md")) {
      std::istringstream in(v.note("00_Inbox.md"));
      for (std::string l; std::getline(in, l);)
        if (!l.empty()) found.insert(l);
    }
    // After Finish the tasks have lost their tag; after Restore they have it again. Comparing
    // whole lines also catches a mixture of the two.
    std::multiset<std::string> want;
    for (int i = 0; i < 10; ++i)
      want.insert(action == rec::Action::Finish ? "- [ ] buy " + std::to_string(i)
                                                : "- [ ] buy " + std::to_string(i) + " #errands");
    EXPECT_EQ(found, want);
    // The vault started without an inbox, so Restore must remove the one the deletion created.
    EXPECT_EQ(fs::exists(v.root / "00_Inbox.md"), action == rec::Action::Finish);
    EXPECT_EQ(stray_temps(v.root), std::vector<std::string>{});
  }
}

TEST(VaultOperations, AFinishedOperationLeavesNothingToRecover) {
  Vault v;
  v.linking_notes(2);
  ASSERT_TRUE(v.rename("A/Plan.md", "A/Plan 2027.md"));
  // The backup folder is still there after a successful rename, as the first case of the table
  // reads from it, but it must not be taken for an interrupted operation.
  EXPECT_TRUE(rec::find_incomplete(v.dir).empty());
}

TEST(VaultOperations, TheFailuresOfARollbackAreCapped) {
  std::vector<std::string> failures;
  for (int i = 0; i < 920; ++i) failures.push_back("n" + std::to_string(i));
  // The first five are named and the rest counted: 920 - 5 = 915. A list of two is joined in full
  // with no count.
  EXPECT_EQ(mo::cap_failures(failures), "n0; n1; n2; n3; n4; \u2026 and 915 more");
  EXPECT_EQ(mo::cap_failures({"a", "b"}), "a; b");
}

TEST(VaultOperations, TheWatcherAndTheScanShareOneRuleForNotes) {
  // The extension is matched without regard to case. A part starting with a dot excludes the path,
  // which covers "..md" too. "target" is excluded as a folder, while a note called target.md is
  // accepted. Temporary names fail because they end in .tmp.
  const std::pair<const char*, bool> cases[] = {
      {"a/b.md", true},
      {"target.md", true},
      {"Notes/x.MD", true},
      {"..md", false},
      {".git/notes.md", false},
      {"a/.hidden.md", false},
      {"node_modules/x.md", false},
      {"a/target/x.md", false},
      {"a/b.md.tmp", false},
      {"a/.b.md.nb-op-a.tmp", false},
  };
  for (const auto& [rel, note] : cases) EXPECT_EQ(scan::is_scanned_note(rel), note) << rel;
}

}  // namespace
}  // namespace nb_vault
