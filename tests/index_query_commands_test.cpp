/*
 * Runs the index query commands by name with JSON arguments and compares the JSON they return.
 * Small builders make file snapshots, IndexedVault writes them into a fresh index database and
 * hands the connection to the application state, and the tests then call commands on it. Further
 * tests cover arguments of the wrong type or range, calls made with no vault open, and the path
 * stem function, which is called directly. Most expectations are derived from the notes a test
 * passes in, so a change to a shared note shifts several counts and orders at once.
 */
#include <gtest/gtest.h>

#include "indexing/index_reads.hpp"
#include "nb_index/lib.hpp"
#include "nb_index/writer.hpp"
#include "support/dispatch_harness.hpp"
#include "support/vault_harness.hpp"

namespace nimbra {
namespace {

using json = nlohmann::ordered_json;
namespace writer = nb_index::writer;

// The raw line always shows an open checkbox, even for a task that a test marks as done
// afterwards; the two fields are set independently.
writer::IndexedTask task(uint32_t line, std::string text, std::vector<std::string> tags = {},
                         std::optional<std::string> due = std::nullopt) {
  writer::IndexedTask t;
  t.line = line;
  // Has to come before the next line, which moves the text away.
  t.raw = "- [ ] " + text;
  t.text = std::move(text);
  t.tags = std::move(tags);
  t.due = std::move(due);
  return t;
}

// Time and size are the same fixed values for every note, so listings can be compared literally.
writer::FileSnapshot note(std::string path, std::vector<writer::IndexedTask> tasks = {},
                          std::vector<std::pair<std::string, uint32_t>> links = {}, std::string text = "") {
  writer::FileSnapshot s;
  s.path = std::move(path);
  s.mtime = 1700000000123;
  s.size = 42;
  // Without a text of its own a note is searchable by its path. The path is read from the snapshot
  // because the parameter has already been moved from.
  s.fts_text = text.empty() ? s.path : std::move(text);
  s.tasks = std::move(tasks);
  s.wikilinks = std::move(links);
  return s;
}

// A vault whose index holds the given notes.
struct IndexedVault : testing::VaultHarness {
  // A fatal gtest assertion returns from its function and cannot be used in a constructor, so a
  // failed setup throws; gtest reports that as a failure of the test.
  explicit IndexedVault(const std::vector<writer::FileSnapshot>& notes) {
    auto conn = nb_index::open(tmp.path() / "index.sqlite");
    if (!conn) throw std::runtime_error(conn.error().message());
    for (const auto& n : notes)
      if (!writer::upsert_file(*conn, n)) throw std::runtime_error("upsert " + n.path);
    // Gives the connection away, so every note must have been written through it before this
    // point.
    state.set_vault(*nb_core::VaultDir::open(root), std::move(*conn), nullptr, nullptr);
  }
};

// A row without the key, or with null or a non-string under it, throws and fails the test instead
// of being left out of the result.
std::vector<std::string> field(const json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(key).get<std::string>());
  return out;
}

// Five open tasks in three notes. One is due on 2024-06-10, one was due earlier and sits in the
// archive folder, and three have no date. One task carries the same tag in two spellings, which
// tells counting tasks from counting tag rows.
const std::vector<writer::FileSnapshot>& task_notes() {
  static const std::vector<writer::FileSnapshot> notes = {
      note("00_Inbox.md", {task(1, "inbox task", {"Work"})}),
      note("01_Projekte/A/P/Plan.md",
           {task(1, "due today", {"work", "Work"}, "2024-06-10"), task(2, "pay 50% now"), task(3, "pay 500 now")}),
      note("04_Archiv/old.md", {task(1, "archived", {"work"}, "2024-06-01")}),
  };
  return notes;
}

TEST(TaskQueryCommands, RepliesCarryTheQueryResults) {
  IndexedVault v(task_notes());

  auto today = v.ok("tasks_for_today", {{"todayIso", "2024-06-10"}});
  // The archived task from 2024-06-01 is overdue and counts for today as well. It comes first,
  // which puts the task due today at position 1.
  ASSERT_EQ(today.size(), 2u);
  // The id is taken from the reply itself because the database assigns it; the other members are
  // compared with fixed values.
  EXPECT_EQ(today[1], (json{{"id", today[1]["id"]},
                            {"file", "01_Projekte/A/P/Plan.md"},
                            {"line", 1},
                            {"block_id", nullptr},
                            {"text", "due today"},
                            {"done", false},
                            {"due", "2024-06-10"},
                            {"prio", nullptr},
                            {"project", nullptr},
                            {"area", nullptr},
                            {"has_today_marker", false},
                            {"raw", "- [ ] due today"},
                            {"done_date", nullptr},
                            {"visible_from", nullptr}}));
  EXPECT_TRUE(today[1]["id"].is_number_integer());

  // The prefix works with and without its trailing slash. Either form drops the archived task, and
  // the count must agree with the list: one of two is left.
  for (const json& prefix : {json("04_Archiv"), json("04_Archiv/")}) {
    auto args = json{{"todayIso", "2024-06-10"}, {"excludePrefix", prefix}};
    EXPECT_EQ(field(v.ok("tasks_for_today", args), "text"), std::vector<std::string>{"due today"});
    EXPECT_EQ(v.ok("count_tasks_for_today", args), 1);
  }
  // A null prefix acts like a missing one, so both tasks are counted.
  EXPECT_EQ(v.ok("count_tasks_for_today", {{"todayIso", "2024-06-10"}, {"excludePrefix", nullptr}}), 2);

  // The tag is matched regardless of case, and the task tagged both "work" and "Work" is listed
  // once. The dated task precedes the undated one.
  EXPECT_EQ(field(v.ok("tasks_for_tag", {{"tag", "WORK"}, {"todayIso", "2024-06-10"}, {"excludePrefix", "04_Archiv"}}),
                  "text"),
            (std::vector<std::string>{"due today", "inbox task"}));
  // With the inbox left out, two tasks carry the tag. Counting tag rows would give 3, since one of
  // the two has both spellings; the spellings are merged under one name.
  EXPECT_EQ(v.ok("context_counts", {{"excludeFiles", json::array({"00_Inbox.md"})}, {"todayIso", "2024-06-10"}}),
            json::parse(R"([{"tag":"work","open":2,"total":2}])"));
  EXPECT_EQ(v.ok("count_open_tasks"), 5);
  // The percent sign has to be matched literally. As an SQL LIKE wildcard it would also find "pay
  // 500 now".
  EXPECT_EQ(field(v.ok("search_tasks", {{"query", "50%"}, {"limit", 10}}), "text"),
            std::vector<std::string>{"pay 50% now"});
  EXPECT_EQ(v.ok("search_tasks", {{"query", ""}, {"limit", 0}}), json::array());
  EXPECT_EQ(field(v.ok("tasks_for_file", {{"file", "01_Projekte/A/P/Plan.md"}}), "text").size(), 3u);
  // The file argument is compared as given, not normalised: a leading "./" finds nothing, and that
  // is an empty list, not an error.
  EXPECT_EQ(v.ok("tasks_for_file", {{"file", "./01_Projekte/A/P/Plan.md"}}), json::array());

  // An unknown id is passed over silently. The known task yields one pair per stored spelling,
  // with the uppercase one first.
  const int64_t id = today[1]["id"];
  EXPECT_EQ(v.ok("tags_for_tasks", {{"taskIds", json::array({id, 999999})}}),
            json::parse("[[" + std::to_string(id) + ",\"Work\"],[" + std::to_string(id) + ",\"work\"]]"));
  EXPECT_EQ(v.ok("tags_for_tasks", {{"taskIds", json::array()}}), json::array());
}

// The page reads these records by key, but other readers of the replies (logs,
// the page's own tests, people) see them in the order the records list them;
// a member that can be null keeps its place when it has a value.
TEST(IndexCommands, RepliesKeepTheKeyOrderOfTheirRecords) {
  // Every member that can be null gets a value here, so the literal below covers the places of all
  // of them.
  writer::IndexedTask full = task(7, "call Ann", {"Calls"}, "2024-06-09");
  full.block_id = "b1";
  full.done = true;
  full.prio = writer::Priority::High;
  full.project = "Website";
  full.area = "Work";
  full.has_today_marker = true;
  full.done_date = "2024-06-10";
  full.visible_from = "2024-06-01";
  IndexedVault v({note("01_Projekte/Website.md", {full}, {}, "call Ann today")});

  struct Case {
    const char* command;
    json args;
    const char* reply;
  };
  const Case cases[] = {
      {"tasks_for_file",
       {{"file", "01_Projekte/Website.md"}},
       R"([{"id":1,"file":"01_Projekte/Website.md","line":7,"block_id":"b1","text":"call Ann","done":true,)"
       R"("due":"2024-06-09","prio":1,"project":"Website","area":"Work","has_today_marker":true,)"
       R"("raw":"- [ ] call Ann","done_date":"2024-06-10","visible_from":"2024-06-01"}])"},
      {"context_counts",
       {{"excludeFiles", json::array()}, {"todayIso", "2024-06-10"}},
       R"([{"tag":"Calls","open":0,"total":1}])"},
      {"list_indexed_files", json::object(), R"([{"path":"01_Projekte/Website.md","mtime":1700000000123,"size":42}])"},
      {"search_fulltext",
       {{"query", "Ann"}},
       R"([{"path":"01_Projekte/Website.md","snippet":"call \u0002Ann\u0003 today"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.ok(c.command, c.args).dump(), c.reply) << c.command;
}

TEST(TaskQueryCommands, ArgumentsAreDecodedStrictly) {
  IndexedVault v(task_notes());
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // Each row has one argument that is missing, of the wrong type or out of range, and the error
  // must name that argument. 4294967296 is 2^32, one more than an unsigned 32-bit limit can hold.
  const std::vector<Case> cases = {
      {"search_tasks", {{"query", "x"}, {"limit", -1}}, "limit"},
      {"search_tasks", {{"query", "x"}, {"limit", 2.5}}, "limit"},
      {"search_tasks", {{"query", "x"}, {"limit", 4294967296LL}}, "limit"},
      {"search_tasks", {{"query", "x"}}, "limit"},
      {"search_tasks", {{"query", 5}, {"limit", 1}}, "query"},
      {"tags_for_tasks", {{"taskIds", json::array({1.5})}}, "taskIds"},
      {"tags_for_tasks", {{"taskIds", "1"}}, "taskIds"},
      {"context_counts", {{"excludeFiles", json::array()}}, "todayIso"},
      {"context_counts", {{"excludeFiles", json::array({1})}, {"todayIso", "2024-06-10"}}, "excludeFiles"},
      {"tasks_for_today", {{"todayIso", "2024-06-10"}, {"excludePrefix", 3}}, "excludePrefix"},
      {"tasks_for_tag", {{"todayIso", "2024-06-10"}}, "tag"},
      {"tasks_for_file", json::object(), "file"},
      {"search_fulltext", {{"query", "x"}, {"limit", -3}}, "limit"},
      {"inbound_wikilinks_for", json::object(), "path"},
  };
  for (const auto& c : cases) {
    auto msg = v.error(c.command, c.args);
    EXPECT_TRUE(msg.starts_with(std::string("invalid args `") + c.key + "` for command `" + c.command + "`: "))
        << c.command << " " << c.args.dump() << " -> " << msg;
  }
  // The largest 32-bit value is still accepted, and simply returns the two matches there are.
  EXPECT_EQ(v.ok("search_tasks", {{"query", "pay"}, {"limit", 4294967295LL}}).size(), 2u);
}

TEST(IndexCommands, EveryCommandNeedsAnOpenVault) {
  testing::DispatchHarness h;
  // The empty id list, the blank query and the empty path give an empty list when a vault is open.
  // Here they must fail too, so the vault check has to come before any such shortcut.
  const std::vector<std::pair<const char*, json>> calls = {
      {"tasks_for_today", {{"todayIso", "2024-06-10"}}},
      {"count_tasks_for_today", {{"todayIso", "2024-06-10"}}},
      {"tasks_for_tag", {{"tag", "x"}, {"todayIso", "2024-06-10"}}},
      {"context_counts", {{"excludeFiles", json::array()}, {"todayIso", "2024-06-10"}}},
      {"count_open_tasks", json::object()},
      {"search_tasks", {{"query", "x"}, {"limit", 5}}},
      {"tasks_for_file", {{"file", "a.md"}}},
      {"tags_for_tasks", {{"taskIds", json::array()}}},
      {"list_indexed_files", json::object()},
      {"search_fulltext", {{"query", "   "}}},
      {"inbound_wikilinks_for", {{"path", ""}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = h.call(name, args);
    // The outer value is empty if the command is unknown; the inner one holds the reply or the
    // error.
    ASSERT_TRUE(r.has_value()) << name << " is not a command";
    ASSERT_FALSE(r->has_value()) << name;
    EXPECT_EQ(r->error(), "no vault open") << name;
  }
}

TEST(IndexCommands, ListAndFullTextSearch) {
  std::vector<writer::FileSnapshot> notes;
  for (int i = 0; i < 60; ++i)
    notes.push_back(note("03_Referenzen/n" + std::to_string(100 + i) + ".md", {}, {}, "common word"));
  notes.push_back(note("04_Archiv/a.md", {}, {}, "common archived budget"));
  notes.push_back(note("01_Projekte/b.md", {}, {}, "budget plan"));
  IndexedVault v(notes);

  auto files = v.ok("list_indexed_files");
  // Sixty numbered notes plus two. The list is ordered by path, so the note inserted last comes
  // first.
  ASSERT_EQ(files.size(), 62u);
  EXPECT_EQ(files[0], (json{{"path", "01_Projekte/b.md"}, {"mtime", 1700000000123}, {"size", 42}}));

  // 61 notes contain the word, so 50 is the default limit at work. Null means the default as well,
  // while 0 means no results.
  EXPECT_EQ(v.ok("search_fulltext", {{"query", "common"}}).size(), 50u);
  EXPECT_EQ(v.ok("search_fulltext", {{"query", "common"}, {"limit", nullptr}}).size(), 50u);
  EXPECT_EQ(v.ok("search_fulltext", {{"query", "common"}, {"limit", 0}}), json::array());
  EXPECT_EQ(v.ok("search_fulltext", {{"query", " \t "}}), json::array());
  // When both prefixes are given, the inclusion wins; applying the exclusion too would leave
  // nothing.
  EXPECT_EQ(
      field(v.ok("search_fulltext", {{"query", "budget"}, {"onlyPrefix", "04_Archiv"}, {"excludePrefix", "04_Archiv"}}),
            "path"),
      std::vector<std::string>{"04_Archiv/a.md"});
  EXPECT_EQ(field(v.ok("search_fulltext", {{"query", "budget"}, {"excludePrefix", "04_Archiv"}}), "path"),
            std::vector<std::string>{"01_Projekte/b.md"});
  // Empty prefixes differ: an empty inclusion matches no note, an empty exclusion removes none.
  EXPECT_EQ(v.ok("search_fulltext", {{"query", "budget"}, {"onlyPrefix", ""}}), json::array());
  EXPECT_EQ(v.ok("search_fulltext", {{"query", "budget"}, {"excludePrefix", ""}}).size(), 2u);
  auto hit = v.ok("search_fulltext", {{"query", "plan"}});
  ASSERT_EQ(hit.size(), 1u);
  // A \x escape takes every hex digit that follows, so this literal only works because "p" is not
  // one; a word starting with a to f would need splitting.
  EXPECT_EQ(hit[0]["snippet"], "budget \x02plan\x03");
}

TEST(IndexCommands, BacklinksLeaveOutTheNoteItself) {
  IndexedVault v({
      note("01_Projekte/Plan.md", {}, {{"Plan", 3}, {"Other", 4}}),
      note("03_Referenzen/Plan.md"),
      note("a.md", {}, {{"Plan", 1}, {"Plan", 2}}),
      note("b.md", {}, {{"archive.tar", 1}, {".hidden", 1}, {"plan", 1}}),
  });
  struct Case {
    const char* path;
    std::vector<std::string> want;
  };
  // Links are matched by file stem, so both Plan notes share their backlinks. The first links to
  // "Plan" itself and is left out of its own list, yet appears in that of the second. Two links
  // from a.md give one entry, and the lowercase "plan" in b.md does not match. A path without a
  // stem has no backlinks.
  const Case cases[] = {
      {"01_Projekte/Plan.md", {"a.md"}},
      {"03_Referenzen/Plan.md", {"01_Projekte/Plan.md", "a.md"}},
      {"notes/archive.tar.gz", {"b.md"}},
      {".hidden", {"b.md"}},
      {"", {}},
      {"x/..", {}},
  };
  for (const auto& c : cases) {
    auto got = v.ok("inbound_wikilinks_for", {{"path", c.path}});
    EXPECT_EQ(got, json(c.want)) << c.path;
  }
}

TEST(IndexCommands, WikilinkStemOfAPath) {
  // Only the last extension is cut, and a leading dot does not start one. Trailing slashes and "."
  // parts are skipped, but a path ending in ".." has no stem.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"01_Projekte/Plan.md", "Plan"},
      {"notes/archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},
      {"a.", "a"},
      {"dir//Note.md/", "Note"},
      {"dir/./Note.md/.", "Note"},
      {"Plain", "Plain"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(indexing::wikilink_stem(path), want) << path;
}

}  // namespace
}  // namespace nimbra
