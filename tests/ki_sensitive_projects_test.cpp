// Sensitive projects kept from the cloud models: a project whose main note is
// marked private makes every note inside it private while the switch is on,
// for the request gate, the agent's vault tools and the coding agent's deny
// list.

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/cloud_rules.hpp"
#include "agent/sensitive_projects.hpp"
#include "agent/vault_tools.hpp"
#include "commands/cc_route.hpp"
#include "settings/vault_init.hpp"
#include "support/channel_log.hpp"
#include "support/vault_harness.hpp"

namespace nimbra::ki {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::ScopedEnv;
using testing::write_text;

// A project folder is the projects directory plus two more path components, so the rows keep that
// much of the path and drop the rest: 01_Projekte/Arbeit/Web/Notes/tief/x.md gives
// 01_Projekte/Arbeit/Web. With fewer components, or with an empty one as in 01_Projekte//Web/x.md,
// there is no project and the result is nullopt.
TEST(ProjectFolderOf, TheFolderItselfAndWhatLiesBelowIt) {
  // The rows that give nullopt fix the edges of the match: the projects directory has to be a
  // whole component at the very start, so neither 01_Projekte2 nor x/01_Projekte counts. A
  // trailing slash on the input does not show up in the result.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"01_Projekte/Arbeit/Web/Web.md", "01_Projekte/Arbeit/Web"},
      {"01_Projekte/Arbeit/Web/Notes/Idee.md", "01_Projekte/Arbeit/Web"},
      {"01_Projekte/Arbeit/Web/Notes/tief/x.md", "01_Projekte/Arbeit/Web"},
      {"01_Projekte/Arbeit/Web", "01_Projekte/Arbeit/Web"},
      {"01_Projekte/Arbeit/Web/", "01_Projekte/Arbeit/Web"},
      // Lexically a project folder; a file has no main note in it.
      {"01_Projekte/Arbeit/Arbeit.md", "01_Projekte/Arbeit/Arbeit.md"},
      {"01_Projekte/Arbeit", std::nullopt},
      {"01_Projekte", std::nullopt},
      {"01_Projekte//Web/x.md", std::nullopt},
      {"01_Projekte2/Arbeit/Web/x.md", std::nullopt},
      {"02_Bereiche/Arbeit/Web/x.md", std::nullopt},
      {"x/01_Projekte/Arbeit/Web/x.md", std::nullopt},
  };
  for (const auto& [rel, folder] : cases) EXPECT_EQ(project_folder_of(rel, "01_Projekte"), folder) << rel;
  // The configured directory may itself be nested and end in a slash; A and P are counted from
  // below it, not from the vault root.
  EXPECT_EQ(project_folder_of("Arbeit/Projekte/A/P/x.md", "Arbeit/Projekte/"), "Arbeit/Projekte/A/P");
  // An empty setting matches nothing. Otherwise the first two folders of every path would turn
  // into a project.
  EXPECT_EQ(project_folder_of("A/P/x.md", ""), std::nullopt);

  // In the archive any folder may be an archived project, whatever depth the
  // archiving left it at.
  const SensitiveRule r{true, "01_Projekte", "04_Archiv/"};
  // The vectors are compared in order: from the outermost folder inwards, ending with the path
  // itself and leaving out the archive root. A path in the projects directory still yields its
  // single project folder.
  const std::pair<const char*, std::vector<std::string>> archived[] = {
      {"04_Archiv/Archiv_Projekte/Alt/Notes/x.md",
       {"04_Archiv/Archiv_Projekte", "04_Archiv/Archiv_Projekte/Alt", "04_Archiv/Archiv_Projekte/Alt/Notes",
        "04_Archiv/Archiv_Projekte/Alt/Notes/x.md"}},
      {"04_Archiv/Alt/", {"04_Archiv/Alt"}},
      {"04_Archiv", {}},
      {"04_Archiv2/Alt/x.md", {}},
      {"01_Projekte/Arbeit/Web/x.md", {"01_Projekte/Arbeit/Web"}},
  };
  for (const auto& [rel, folders] : archived) EXPECT_EQ(candidate_projects(rel, r), folders) << rel;
}

// A project whose main note is private, one whose main note is open, notes
// outside projects, and a folder link into the private project.
struct Layout {
  // Must stay declared before root, whose initialiser calls tmp.path(); members are initialised in
  // declaration order.
  testing::TempDir tmp;
  fs::path root = tmp.path() / "vault";
  // Each note contains the word Stichwort, so a single search could hit all of them and a missing
  // hit points to a privacy rule rather than to the text.
  Layout() {
    // The main note carries the name of its folder. The mark is written with a capital F on
    // purpose: it counts in any of the spellings false, False and FALSE used in these tests.
    write_text(root / "01_Projekte/Arbeit/Geheim/Geheim.md", "---\nki-scan: False\n---\n# Geheim\nStichwort\n");
    write_text(root / "01_Projekte/Arbeit/Geheim/Geheim-Tasks.md", "- [ ] Stichwort erledigen\n");
    write_text(root / "01_Projekte/Arbeit/Geheim/Notes/Plan.md", "Stichwort im Plan\n");
    // The value no is not the mark, so this main note and its project stay open.
    write_text(root / "01_Projekte/Arbeit/Offen/Offen.md", "---\nki-scan: no\n---\nStichwort offen\n");
    write_text(root / "01_Projekte/Arbeit/Offen/Notes/Idee.md", "Stichwort Idee\n");
    // There is no Ohne.md, so this project has no main note that could hide it.
    write_text(root / "01_Projekte/Arbeit/Ohne/Notes/Lose.md", "Stichwort lose\n");
    write_text(root / "02_Bereiche/Arbeit/Notiz.md", "Stichwort Bereich\n");
    write_text(root / "Privat.md", "---\nki-scan: false\n---\nStichwort privat\n");
    // Paths through this link do not start with the projects directory, so
    // Verknuepft/Notes/Plan.md is only recognised as private once the link is resolved.
    fs::create_symlink(root / "01_Projekte/Arbeit/Geheim", root / "Verknuepft");
  }
  // Whether each of these notes is private under the switch.
  static constexpr const char* kNotes[] = {
      "01_Projekte/Arbeit/Geheim/Geheim.md",
      "01_Projekte/Arbeit/Geheim/Geheim-Tasks.md",
      "01_Projekte/Arbeit/Geheim/Notes/Plan.md",
      "Verknuepft/Notes/Plan.md",
      "01_Projekte/Arbeit/Offen/Offen.md",
      "01_Projekte/Arbeit/Offen/Notes/Idee.md",
      "01_Projekte/Arbeit/Ohne/Notes/Lose.md",
      "02_Bereiche/Arbeit/Notiz.md",
      "Privat.md",
  };
  // Three marked paths are private in either position of the switch; turning it on adds the four
  // unmarked notes of the project, two by their own path and two through the link.
  static std::vector<std::string> private_with(bool on) {
    std::vector<std::string> out = {"01_Projekte/Arbeit/Geheim/Geheim.md", "Verknuepft/Geheim.md", "Privat.md"};
    if (on)
      out.insert(out.end(), {"01_Projekte/Arbeit/Geheim/Geheim-Tasks.md", "01_Projekte/Arbeit/Geheim/Notes/Plan.md",
                             "Verknuepft/Geheim-Tasks.md", "Verknuepft/Notes/Plan.md"});
    // The callers look notes up with std::binary_search, which needs a sorted range.
    std::sort(out.begin(), out.end());
    return out;
  }
};

SensitiveRule rule(bool on) { return SensitiveRule{on, "01_Projekte", "04_Archiv"}; }

// Reading, searching, listing and is_private have to agree on each note, or one tool would give
// away what another refuses.
TEST(SensitiveProjects, TheVaultToolsNeitherShowNorReadTheirNotes) {
  Layout v;
  for (bool on : {true, false}) {
    // The rule is handed over at construction, so each position of the switch gets its own
    // dispatcher over the same vault.
    commands::VaultDispatch d(v.root, rule(on));
    auto expected = Layout::private_with(on);
    for (const char* note : Layout::kNotes) {
      bool priv = std::binary_search(expected.begin(), expected.end(), note);
      auto read = d.call("read_note", json{{"path", note}});
      // Comparing the flag with priv checks both directions: private notes are refused and open
      // ones are really read, so a tool that refused everything would fail here too.
      EXPECT_EQ(read.is_error, priv) << note << " on=" << on << ": " << read.text;
      if (priv) { EXPECT_NE(read.text.find("ist als privat markiert"), std::string::npos) << note; }
      EXPECT_EQ(d.is_private(v.root / note), priv) << note << " on=" << on;
    }
    auto found = d.call("search_notes", json{{"query", "stichwort"}}).text;
    auto listed = d.call("list_notes", json::object()).text;
    for (const char* note : {"01_Projekte/Arbeit/Geheim/Geheim-Tasks.md", "01_Projekte/Arbeit/Geheim/Notes/Plan.md"}) {
      // True when the note is absent while the switch is on, or present while it is off.
      EXPECT_EQ(found.find(note) == std::string::npos, on) << note << "\n" << found;
      EXPECT_EQ(listed.find(note) == std::string::npos, on) << note << "\n" << listed;
    }
    // The scan does not follow the folder link; the marked notes themselves
    // keep their rule: never found, listed by path unless their project hides them.
    EXPECT_EQ(found.find("Geheim.md"), std::string::npos);
    EXPECT_EQ(found.find("Privat.md"), std::string::npos);
    EXPECT_NE(listed.find("Privat.md"), std::string::npos);
    EXPECT_EQ(listed.find("Geheim/Geheim.md") == std::string::npos, on);
    // Guards against hiding too much: an open project, a project without a main note and a note
    // outside the projects must still turn up.
    for (const char* open : {"Offen/Notes/Idee.md", "Ohne/Notes/Lose.md", "02_Bereiche/Arbeit/Notiz.md"}) {
      EXPECT_NE(found.find(open), std::string::npos) << open;
      EXPECT_NE(listed.find(open), std::string::npos) << open;
    }
  }
}

// What the coding agent is denied: a sensitive project and the folder link
// into it as folders, else the marked notes one by one.
std::vector<std::string> denied_with(bool on) {
  // The trailing slash tells a whole folder from a single note; the last test of this file turns
  // it into rules. Both lists are already in sorted order, as the comparison below requires.
  if (on) return {"01_Projekte/Arbeit/Geheim/", "Privat.md", "Verknuepft/"};
  return {"01_Projekte/Arbeit/Geheim/Geheim.md", "Privat.md", "Verknuepft/Geheim.md"};
}

TEST(SensitiveProjects, TheCodingAgentsDenyListHoldsEveryNoteOfThem) {
  Layout v;
  for (bool on : {true, false}) {
    auto paths = commands::private_note_paths(v.root, rule(on));
    ASSERT_TRUE(paths) << paths.error();
    // Only the set of paths matters here, not the order they were collected in; a duplicate would
    // still fail the comparison.
    std::sort(paths->begin(), paths->end());
    EXPECT_EQ(*paths, denied_with(on)) << "on=" << on;
  }
}

TEST(SensitiveProjects, AProjectFolderOfTheVaultsOwnLayout) {
  Layout v;
  vault_init::VaultSettings settings;
  settings.paths.projects = "Vorhaben";
  settings.ui.ki.exclude_sensitive = true;
  // The settings have to be on disk before cloud_rules reads them from the vault.
  ASSERT_TRUE(vault_init::save_settings(v.root, settings));
  write_text(v.root / "Vorhaben/Privates/Umzug/Umzug.md", "---\nki-scan: false\n---\n");
  write_text(v.root / "Vorhaben/Privates/Umzug/Notes/Kisten.md", "Kisten\n");
  auto rules = cloud_rules(v.root);
  EXPECT_EQ(rules.sensitive.projects_dir, "Vorhaben");
  commands::VaultDispatch d(v.root, rules.sensitive);
  EXPECT_TRUE(d.is_private(v.root / "Vorhaben/Privates/Umzug/Notes/Kisten.md"));
  // With the projects directory renamed, 01_Projekte is an ordinary folder. Geheim.md is still
  // marked, but it no longer covers the notes beside it.
  EXPECT_FALSE(d.is_private(v.root / "01_Projekte/Arbeit/Geheim/Notes/Plan.md"));
  // A main note that cannot be read hides its project as well.
  write_text(v.root / "Vorhaben/Privates/Kaputt/Kaputt.md", "\xff\xfe");
  // The dispatcher was built before this project was written, so a list of private projects
  // gathered at construction would miss it. The note x.md itself is never created.
  EXPECT_TRUE(d.is_private(v.root / "Vorhaben/Privates/Kaputt/Notes/x.md"));
  // Without a vault there are no settings to read, and the defaults apply: 500 requests a day and
  // the exclusion switched on.
  EXPECT_EQ(cloud_rules(std::nullopt).requests_per_day, 500u);
  EXPECT_TRUE(cloud_rules(std::nullopt).sensitive.exclude_projects);
}

// The tests vary only provider and notePath, the note the gate judges; the answer is read back
// from the texts sent to the onEvent channel.
json chat_args(const std::string& provider, const std::string& note) {
  return json{{"provider", provider},
              {"model", "egal"},
              {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
              {"notePath", note},
              {"onEvent", {{"__nbChannel", 4u}, {"load", "L"}}}};
}

// Saves default settings with just this switch changed, so the folder names stay at their
// defaults. A failed ASSERT_TRUE leaves only this helper, not the calling test.
void set_switch(const fs::path& root, bool on) {
  vault_init::VaultSettings settings;
  settings.ui.ki.exclude_sensitive = on;
  ASSERT_TRUE(vault_init::save_settings(root, settings));
}

TEST(SensitiveProjects, TheRequestGateFollowsTheSwitchInTheSettings) {
  testing::VaultHarness h;
  Layout v;
  h.open(v.root);
  testing::TempDir home;
  // An empty home directory and a shell that fails at once keep a program installed on the test
  // machine from being found, so a request that passes the gate ends with a different code.
  ScopedEnv hm("HOME", home.path().string());
  ScopedEnv sh("SHELL", "/bin/false");
  for (bool on : {true, false}) {
    // The vault is already open at this point, so the gate has to notice a changed setting without
    // the vault being opened again.
    set_switch(v.root, on);
    auto expected = Layout::private_with(on);
    for (const char* note : Layout::kNotes) {
      bool priv = std::binary_search(expected.begin(), expected.end(), note);
      // A cloud provider is stopped at the gate; past it, the missing program
      // answers. The local models never meet the gate.
      for (const char* command : {"ki_send_message", "ki_agent_message"}) {
        // Texts pile up in the app across calls; without clearing them the check for exactly one
        // message would fail on the second request.
        h.app.channel_texts.clear();
        h.ok(command, chat_args("claude-code", note));
        auto log = testing::ChannelLog::of(h.app);
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0]["code"] == "privacy_blocked", priv) << command << " " << note << " on=" << on;
      }
      h.app.channel_texts.clear();
      h.ok("ki_send_message", chat_args("local-ai", note));
      // Private notes get the same answer as open ones here, in both positions of the switch.
      EXPECT_EQ(testing::ChannelLog::of(h.app).messages.at(0)["code"], "unavailable") << note;
    }
  }
}

TEST(SensitiveProjects, TheCodingAgentIsDeniedTheProjectsNotesWhileTheSwitchIsOn) {
  testing::VaultHarness h;
  Layout v;
  h.open(v.root);
  testing::TempDir home;
  ScopedEnv hm("HOME", home.path().string());
  ScopedEnv sh("SHELL", "/bin/false");
  const fs::path args = home.path() / "args";
  ScopedEnv rec("FAKE_CLAUDE_ARGS", args.string());
  const fs::path program = home.path() / ".local/bin/claude";
  // Stands in for the real program: it skips arguments up to --settings, stores the value after it
  // in the file named by FAKE_CLAUDE_ARGS and prints one successful result line so that the
  // command can finish.
  write_text(program, R"(#!/bin/sh
while [ "$1" != --settings ]; do shift; done
printf '%s' "$2" > "$FAKE_CLAUDE_ARGS"
echo '{"type":"result","is_error":false,"result":"ok"}'
)");
  fs::permissions(program, fs::perms::owner_all);
  for (bool on : {true, false}) {
    set_switch(v.root, on);
    h.ok("ki_agent_message", json{{"provider", "claude-code"},
                                  {"model", "egal"},
                                  {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
                                  {"onEvent", {{"__nbChannel", 4u}, {"load", "L"}}}});
    auto deny = json::parse(testing::read_text(args))["permissions"]["deny"];
    std::vector<std::string> read_rules;
    // Cuts the path out of a rule: "Read(" takes 5 characters and the closing bracket 1, so
    // Read(Privat.md) with 15 characters leaves the 9 of Privat.md. The .nimbra rule is set aside
    // because denied_with does not list it.
    for (const auto& r : deny)
      if (r.get<std::string>().starts_with("Read(") && r != "Read(.nimbra/**)")
        read_rules.push_back(r.get<std::string>().substr(5, r.get<std::string>().size() - 6));
    std::sort(read_rules.begin(), read_rules.end());
    std::vector<std::string> expected;
    for (const auto& p : denied_with(on)) {
      if (!p.ends_with('/')) {
        expected.push_back(p);
        continue;
      }
      expected.push_back(p.substr(0, p.size() - 1));
      expected.push_back(p + "**");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read_rules, expected) << "on=" << on;
  }
}

}  // namespace
}  // namespace nimbra::ki
