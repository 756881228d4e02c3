/*
 * Runs the read queries on small indexes filled through the writer and compares whole result
 * lists, which fixes order, letter case, folder exclusion and failure together. The two fixtures
 * build a new database for each test, so a test may change rows without affecting another. Task
 * search is also compared with a plain LIKE statement on the same connection, in its results and
 * its errors. The last tests need no database: they pass text straight to the snippet functions,
 * where the bytes 02 and 03 open and close a match.
 */
#include "nb_index/queries.hpp"

#include <gtest/gtest.h>

#include "nb_core/unicode.hpp"
#include "support.hpp"

namespace nb_index::queries {
namespace {

using testing::file;
using testing::scalar;
using testing::task;
using testing::TempDir;
using writer::IndexedTask;

// Dates are ISO text, whose byte order is also the order of the days. The fixture's dates lie just
// before, on and after this one.
constexpr const char* kToday = "2024-06-10";

// This and the builders below take a task by value and return it changed, so they nest:
// block(due(t(1, "x"), "2024-06-01"), "id-1") gives one task with all three properties.
IndexedTask t(uint32_t line, std::string text, std::vector<std::string> tags = {}) {
  return task(line, std::move(text), std::move(tags));
}
IndexedTask due(IndexedTask x, std::string d) {
  x.due = std::move(d);
  return x;
}
IndexedTask marked(IndexedTask x) {
  x.has_today_marker = true;
  return x;
}
// With nullopt the task is ticked but has no day of completion, so the list for today cannot count
// it as done today.
IndexedTask done(IndexedTask x, std::optional<std::string> on) {
  x.done = true;
  x.done_date = std::move(on);
  return x;
}
// The task is hidden from tag lists before this day and visible from the day itself on. A due date
// that has come overrides the deferral.
IndexedTask deferred(IndexedTask x, std::string from) {
  x.visible_from = std::move(from);
  return x;
}
IndexedTask block(IndexedTask x, std::string id) {
  x.block_id = std::move(id);
  return x;
}

// A failed query is recorded as a test failure and gives an empty list, so the caller's comparison
// still runs. The message, and with it error(), is evaluated only when the expectation fails.
std::vector<std::string> texts(const nb_core::Result<std::vector<TaskRow>>& rows) {
  EXPECT_TRUE(rows) << rows.error().message();
  std::vector<std::string> out;
  if (rows)
    for (const auto& r : *rows) out.push_back(r.text);
  return out;
}

using Strings = std::vector<std::string>;

// A small vault of tasks around the day 2024-06-10.
struct QueriesTest : ::testing::Test {
  // Must be declared before conn, which is opened inside this folder. Members are destroyed in
  // reverse order, so the connection closes before the folder goes.
  TempDir dir;
  Connection conn = testing::open_fresh(dir.path() / "index.sqlite");
  const std::optional<std::string> archive = "04_Archiv";

  // The texts the plain LIKE statement over LOWER(text) finds: what the task
  // search must agree with.
  nb_core::Result<Strings> like_search(const std::string& query, uint32_t limit,
                                       const std::optional<std::string>& exclude) {
    // Undated tasks get '9999', which sorts after the dates used here, so they come last.
    // Parameters 3 and 4 exist only when a folder is excluded, and binding a number the statement
    // lacks is an error in SQLite, so the code below binds them under the same condition.
    const std::string sql =
        std::string("SELECT t.text FROM tasks t WHERE t.done = 0 AND LOWER(t.text) LIKE ?1 ESCAPE '\\'") +
        (exclude ? " AND NOT (t.file >= ?3 AND t.file < ?4)" : "") +
        " ORDER BY COALESCE(t.due, '9999'), t.file, t.line LIMIT ?2";
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    // Lower-cased first, to match LOWER(t.text), then escaped, so that only the two outer % signs
    // act as wildcards.
    if (auto r = st->bind(1, "%" + escape_like(nb_core::unicode::to_lower(query)) + "%"); !r)
      return std::unexpected(r.error());
    if (auto r = st->bind(2, int64_t{limit}); !r) return std::unexpected(r.error());
    if (exclude) {
      // Half-open path range: "04_Archiv" gives "04_Archiv/" up to, but not including,
      // "04_Archiv0", because '0' follows '/' in ASCII. "04_Archiv.md" and "04_Archiv-alt/x.md"
      // sort before the range and are kept.
      auto [lo, hi] = prefix_range(*exclude);
      if (auto r = st->bind(3, lo); !r) return std::unexpected(r.error());
      if (auto r = st->bind(4, hi); !r) return std::unexpected(r.error());
    }
    Strings out;
    for (;;) {
      auto row = st->step();
      // An error in the middle of the rows discards those already read, so a partial list cannot
      // pass for a result.
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      out.emplace_back(st->column_text(0));
    }
  }

  void SetUp() override {
    auto inbox = file("00_Inbox.md", {t(1, "Inbox item", {"work"})});
    inbox.wikilinks = {{"Note", 1}};
    // Several tasks come in pairs that differ in one respect. "pay 50% now" and "pay 500 now" tell
    // a literal percent sign from a wildcard, and "a_b" and "axb" do so for the underscore. "due
    // today" carries two forms of one tag, to expose lists that return a task once for each tag
    // row.
    auto plan =
        file("01_Projekte/A/P/Plan.md", {
                                            block(due(t(1, "overdue", {"Work"}), "2024-06-01"), "id-1"),
                                            due(t(2, "due today", {"work", "Work"}), "2024-06-10"),
                                            marked(due(t(3, "marked future"), "2024-06-11")),
                                            due(t(4, "future no marker"), "2024-06-11"),
                                            done(due(t(5, "done today", {"work"}), "2024-06-09"), "2024-06-10"),
                                            block(done(t(6, "done yesterday"), "2024-06-09"), "id-6"),
                                            deferred(t(7, "deferred", {"work"}), "2024-07-01"),
                                            deferred(due(t(8, "deferred due", {"work"}), "2024-06-05"), "2024-07-01"),
                                            marked(deferred(t(9, "deferred marked", {"WORK"}), "2024-07-01")),
                                            t(10, "pay 50% now", {"alpha"}),
                                            t(11, "pay 500 now", {"Beta"}),
                                            t(12, "a_b", {"gamma"}),
                                            t(13, "axb"),
                                            t(14, "ÄRGER Straße"),
                                            done(t(15, "ticked without date"), std::nullopt),
                                        });
    plan.tasks[2].project = "P";
    plan.tasks[2].area = "A";
    // Two links to the same target from one file and a third that differs only in case: backlinks
    // must name the file once and keep the two targets apart.
    plan.wikilinks = {{"Note", 1}, {"Note", 2}, {"note", 3}};
    auto archive_file = file("04_Archiv.md", {due(t(1, "archive file task"), "2024-06-01")});
    archive_file.wikilinks = {{"Folder/Note", 1}, {"Note.md", 1}};
    // Only 04_Archiv/2023/old.md lies inside the archive folder. The file 04_Archiv.md, the folder
    // 04_Archiv-alt and the lower-case 04_archiv are near misses that a loose prefix test or a
    // comparison ignoring case would drop too.
    for (const auto& s :
         {inbox, plan, archive_file, file("04_Archiv/2023/old.md", {due(t(1, "archived due", {"work"}), "2024-06-01")}),
          file("04_Archiv-alt/x.md", {due(t(1, "alt due"), "2024-06-01")}),
          file("04_archiv/y.md", {due(t(1, "lowercase archive"), "2024-06-01")})}) {
      auto r = writer::upsert_file(conn, s);
      ASSERT_TRUE(r) << r.error().message();
    }
  }

  // Ids are assigned by the database, so tests look them up. The text must be unique in the
  // fixture, as the first row found is taken.
  int64_t id_of(const std::string& text) {
    auto st = conn.prepare("SELECT id FROM tasks WHERE text = ?1");
    EXPECT_TRUE(st->bind(1, text));
    EXPECT_TRUE(*st->step()) << text;
    return st->column_int(0);
  }
};

TEST_F(QueriesTest, TodayListsDueMarkedAndDoneTodayInBucketOrder) {
  // The expected list runs by due date: four tasks of 06-01 in byte order of their paths, then
  // 06-05, 06-09, 06-10 and 06-11, and the marked task without a date last. Deferral does not keep
  // a due or marked task out of this list.
  const Strings excluding = {"overdue",    "alt due",   "archive file task", "lowercase archive", "deferred due",
                             "done today", "due today", "marked future",     "deferred marked"};
  EXPECT_EQ(texts(tasks_for_today(conn, kToday, archive)), excluding);
  // Trailing slashes on the excluded folder make no difference.
  EXPECT_EQ(texts(tasks_for_today(conn, kToday, std::string("04_Archiv//"))), excluding);
  // One less than the nine rows listed: "done today" is shown but not counted.
  EXPECT_EQ(*count_tasks_for_today(conn, kToday, archive), 8);

  Strings all = excluding;
  // Same due date as its neighbours, so the path decides: 04_Archiv/ sorts after 04_Archiv.md, as
  // '.' comes before '/', and before 04_archiv, as capitals come before small letters.
  all.insert(all.begin() + 3, "archived due");
  EXPECT_EQ(texts(tasks_for_today(conn, kToday, std::nullopt)), all);
  EXPECT_EQ(*count_tasks_for_today(conn, kToday, std::nullopt), 9);
  // An empty excluded folder leaves nothing out.
  EXPECT_EQ(texts(tasks_for_today(conn, kToday, std::string())), all);
}

TEST_F(QueriesTest, TodayRowCarriesEveryColumn) {
  auto rows = tasks_for_today(conn, kToday, archive);
  ASSERT_TRUE(rows);
  // Relies on the order fixed in the test above, where position 7 is "marked future" and position
  // 0 is "overdue".
  const TaskRow& r = (*rows)[7];
  EXPECT_EQ(r.text, "marked future");
  EXPECT_EQ(r.file, "01_Projekte/A/P/Plan.md");
  EXPECT_EQ(r.line, 3);
  EXPECT_EQ(r.project, "P");
  EXPECT_EQ(r.area, "A");
  EXPECT_TRUE(r.has_today_marker);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.due, "2024-06-11");
  EXPECT_EQ(r.raw, "- [ ] marked future");
  EXPECT_EQ(r.block_id, std::nullopt);
  EXPECT_EQ(r.prio, std::nullopt);
  EXPECT_EQ((*rows)[0].block_id, "id-1");
}

TEST_F(QueriesTest, TagListIgnoresCaseHonoursDeferralAndListsEachTaskOnce) {
  // Open tasks come by due date, undated ones after them, and the done task last. "deferred due"
  // appears because its due date has passed, while "deferred" and "deferred marked" stay hidden: a
  // today marker does not lift a deferral here.
  const Strings want = {"overdue", "deferred due", "due today", "Inbox item", "done today"};
  for (const char* tag : {"work", "WORK", "Work"})
    EXPECT_EQ(texts(tasks_for_tag(conn, tag, kToday, archive)), want) << tag;
  auto all = texts(tasks_for_tag(conn, "work", kToday, std::nullopt));
  EXPECT_EQ(all.size(), want.size() + 1);
  EXPECT_EQ(all[1], "archived due");
  // After the deferral ends, the deferred tasks come back.
  EXPECT_EQ(texts(tasks_for_tag(conn, "work", "2024-07-01", archive)).size(), want.size() + 2);
  EXPECT_TRUE(texts(tasks_for_tag(conn, "nothing", kToday, std::nullopt)).empty());
}

TEST_F(QueriesTest, TagListSeesTagRowsWrittenByAnyHandAndFailsOnATagThatIsNoText) {
  // A tag row written past the writer is a form of its tag all the same.
  ASSERT_TRUE(
      conn.exec("INSERT INTO task_tags (task_id, tag) SELECT id, 'WoRk' FROM tasks WHERE text = 'pay 50% now'"));
  // In the fixture this task is tagged only "alpha", so it can appear here only through the
  // inserted row.
  auto with_form = texts(tasks_for_tag(conn, "work", kToday, archive));
  EXPECT_NE(std::find(with_form.begin(), with_form.end(), "pay 50% now"), with_form.end());
  // A stored tag that lower() refuses fails every tag list, as the comparison
  // of every lower-cased tag row does; so do both forms of the list.
  for (const char* bad : {"CAST(x'C328' AS TEXT)", "x'41'"}) {
    // The bad value is spliced in as an SQL expression, so the row holds the invalid text or the
    // blob itself. The same expression finds the row again for the delete below.
    const std::string add = std::string("INSERT INTO task_tags (task_id, tag) SELECT id, ") + bad +
                            " FROM tasks WHERE text = 'pay 50% now'";
    ASSERT_TRUE(conn.exec(add.c_str())) << bad;
    EXPECT_FALSE(tasks_for_tag(conn, "work", kToday, archive)) << bad;
    // No task has the tag "nothing", and still the query must fail: a bad row is not passed over
    // just because it could not match.
    EXPECT_FALSE(tasks_for_tag_json(conn, "nothing", kToday, std::nullopt)) << bad;
    const std::string drop = std::string("DELETE FROM task_tags WHERE tag = ") + bad;
    ASSERT_TRUE(conn.exec(drop.c_str())) << bad;
  }
  // With the bad rows gone the list works again, so a failed query leaves no lasting error on the
  // connection.
  EXPECT_TRUE(tasks_for_tag(conn, "work", kToday, archive));
}

TEST_F(QueriesTest, TaskSearchMatchesTextLiterallyAndIgnoresCase) {
  struct Case {
    std::string query;
    uint32_t limit;
    std::optional<std::string> exclude;
    Strings want;
  };
  // "STRASSE" finds nothing because lower-casing keeps ß and does not turn it into ss. Excluding
  // "04_archiv" removes only the lower-case folder, so "archived due" stays. An empty query
  // matches all open tasks, and its limit of 3 then takes the earliest due. " due" misses
  // "overdue" and "due today", which have no blank before the word.
  const std::vector<Case> cases = {
      {"50%", 50, std::nullopt, {"pay 50% now"}},
      {"a_b", 50, std::nullopt, {"a_b"}},
      {"OVERDUE", 50, std::nullopt, {"overdue"}},
      {"ärger str", 50, std::nullopt, {"ÄRGER Straße"}},
      {"STRASSE", 50, std::nullopt, {}},
      {"work", 50, std::nullopt, {}},        // a tag is not text
      {"2024-06-01", 50, std::nullopt, {}},  // nor is a date
      {"done", 50, std::nullopt, {}},        // done tasks are never found
      {"due", 50, archive, {"overdue", "alt due", "deferred due", "due today"}},
      {"due", 50, std::string("04_archiv"), {"overdue", "alt due", "archived due", "deferred due", "due today"}},
      {"", 3, std::nullopt, {"overdue", "alt due", "archive file task"}},
      {"", 0, std::nullopt, {}},
      {" due", 50, std::nullopt, {"alt due", "archived due", "deferred due"}},  // not trimmed
  };
  for (const auto& c : cases) {
    auto got = texts(search_tasks(conn, c.query, c.limit, c.exclude));
    EXPECT_EQ(got, c.want) << "query '" << c.query << "' limit " << c.limit;
  }
}

// The search gives what the LIKE statement over LOWER(text) gives, for texts
// and queries that are easy to get wrong: letter case beyond ASCII, LIKE's
// special characters, NUL bytes (where LIKE stops reading), and rows whose text
// makes LOWER fail.
TEST_F(QueriesTest, TaskSearchAgreesWithTheLikeStatement) {
  auto extra = file("05/extra.md",
                    {t(1, "ΟΔΟΣ Ελλάδα"), t(2, "Größe ÜBER"), t(3, "back\\slash"), t(4, "MiXeD Case"),
                     due(t(5, "pay 50% now too"), "2024-06-01"),
                     // Texts are lowered eight bytes at a time: letters and their
                     // neighbours in ASCII ('@', '[', '`', '{') across those edges.
                     t(6, "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`abcxyz{"), t(7, "0123456AnGeBoT"), t(8, "nul"), t(9, "nul")});
  extra.tasks[2].text = std::string("nul\0hidden", 10);
  // The explicit lengths keep the bytes after the NUL. Here the NUL is the eighth byte, the last
  // of the first block of eight; in the next text it is the ninth, the first of the second block.
  extra.tasks[7].text = std::string("1234567\0after", 14);
  extra.tasks[8].text = std::string("12345678\0\xC3\x84RGER", 15);
  ASSERT_TRUE(writer::upsert_file(conn, extra));
  // "HIDDEN" and "after" occur only behind a NUL in the stored texts, and two queries contain a
  // NUL themselves. "6angebot" begins at byte 6 of "0123456AnGeBoT", so its match runs across the
  // edge between the first two blocks of eight.
  const std::vector<std::string> queries = {"",
                                            "οδος",
                                            "ΟΔΟΣ",
                                            "größe",
                                            "über",
                                            "%",
                                            "_",
                                            "\\",
                                            "50%",
                                            "mixed c",
                                            "HIDDEN",
                                            "nul",
                                            std::string("nul\0x", 5),
                                            std::string("\0", 1),
                                            "e",
                                            "é",
                                            "@abcdefghijklmnopqrstuvwxyz[`",
                                            "z{",
                                            "6angebot",
                                            "7",
                                            "8",
                                            "after",
                                            "ärger"};
  // Runs each query through both searches and first requires that they succeed or fail together.
  // fails says whether the table now holds a text that LOWER rejects.
  auto check = [&](bool fails) {
    for (const auto& q : queries)
      for (uint32_t limit : {0u, 2u, 100u}) {
        auto want = like_search(q, limit, std::nullopt);
        auto got = search_tasks(conn, q, limit, std::nullopt);
        ASSERT_EQ(bool(got), bool(want)) << "query '" << q << "' limit " << limit;
        if (want) { EXPECT_EQ(texts(got), *want) << "query '" << q << "' limit " << limit; }
        // Guards against agreement that means nothing: it requires the LIKE statement itself to
        // fail exactly when a bad text is present. Limit 0 is left out because SQLite then need
        // not read any row.
        if (limit > 0 && q.empty()) { EXPECT_EQ(!want, fails); }
      }
  };
  check(false);
  // A text that is not valid UTF-8 makes LOWER, and so the search, fail.
  ASSERT_TRUE(conn.exec("UPDATE tasks SET text = CAST(x'C328' AS TEXT) WHERE text = 'MiXeD Case'"));
  check(true);
}

// LIKE reads U+FFFD, U+FFFE and U+FFFF as one character (a query's stray
// invalid byte lowers to U+FFFD), and the statement lowers the text of every
// open task before it tests the excluded folder: the search gives the
// statement's result in both cases.
TEST_F(QueriesTest, TaskSearchAgreesWithTheLikeStatementOnNonCharactersAndExcludedFolders) {
  // The three texts hold U+FFFE, U+FFFF and U+FFFD, in this order.
  ASSERT_TRUE(writer::upsert_file(
      conn, file("05/odd.md", {t(1, "x\xEF\xBF\xBE y"), t(2, "x\xEF\xBF\xBF"), t(3, "\xEF\xBF\xBD bad")})));
  struct Case {
    std::string query;
    size_t found;  // tasks found without an excluded folder
  };
  // The lone byte C3 lowers to U+FFFD and so finds all three odd texts. "x" followed by U+FFFF
  // finds two, since the third text has no x. Plain "x" finds four: those two, "Inbox item" and
  // "axb".
  const Case cases[] = {{"\xEF\xBF\xBD", 3}, {"\xEF\xBF\xBE", 3}, {"x\xEF\xBF\xBF", 2}, {"\xC3", 3}, {"x", 4},
                        {"due", 5}};
  auto check = [&](bool archive_fails) {
    for (const auto& c : cases)
      for (const auto& exclude : {std::optional<std::string>(), archive}) {
        auto want = like_search(c.query, 100, exclude);
        auto got = search_tasks(conn, c.query, 100, exclude);
        ASSERT_EQ(bool(got), bool(want)) << "query '" << c.query << "' excluding " << exclude.value_or("nothing");
        if (want) {
          EXPECT_EQ(texts(got), *want) << "query '" << c.query << "' excluding " << exclude.value_or("nothing");
        }
        // With the archive excluded, the statement must fail exactly when a bad text sits inside
        // that folder; otherwise the exclusion would have hidden it.
        if (exclude) { EXPECT_EQ(!want, archive_fails) << "query '" << c.query << "'"; }
      }
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(search_tasks(conn, c.query, 100, std::nullopt)).size(), c.found) << c.query;
  check(false);
  // Texts that LOWER rejects, inside the excluded folder: the statement fails,
  // and so must the search.
  for (const char* bad : {"CAST(x'C328' AS TEXT)", "x'41'"}) {
    const std::string sql = std::string("UPDATE tasks SET text = ") + bad + " WHERE text = 'archived due'";
    ASSERT_TRUE(conn.exec(sql.c_str())) << bad;
    check(true);
  }
  // In a done task they are never lowered.
  ASSERT_TRUE(conn.exec("UPDATE tasks SET done = 1 WHERE file = '04_Archiv/2023/old.md'"));
  check(false);
}

TEST_F(QueriesTest, TasksOfOneFileMatchThePathExactly) {
  EXPECT_EQ(texts(tasks_for_file(conn, "01_Projekte/A/P/Plan.md")).size(), 15u);
  EXPECT_EQ(texts(tasks_for_file(conn, "01_Projekte/A/P/Plan.md")).front(), "overdue");
  for (const char* p : {"./01_Projekte/A/P/Plan.md", "01_projekte/A/P/Plan.md", "missing.md", ""})
    EXPECT_TRUE(texts(tasks_for_file(conn, p)).empty()) << p;
}

TEST_F(QueriesTest, BlockIdListsAndCounts) {
  EXPECT_EQ(texts(tasks_with_block_ids(conn)), (Strings{"overdue", "done yesterday"}));
  // Lists open tasks only. "done today" has a tag and no block id but is left out, and "overdue"
  // is left out because it has an id. The list of tasks with ids above does include a done one.
  auto untagged = texts(tagged_tasks_without_block_id(conn));
  EXPECT_EQ(untagged, (Strings{"Inbox item", "due today", "deferred", "deferred due", "deferred marked", "pay 50% now",
                               "pay 500 now", "a_b", "archived due"}));
  EXPECT_EQ(*count_tagged_tasks_without_block_id(conn), static_cast<int64_t>(untagged.size()));
  EXPECT_EQ(*count_all_tasks(conn), 20);
  EXPECT_EQ(*count_open_tasks(conn), 17);
}

TEST_F(QueriesTest, ContextCountsMergeCaseFormsAndCountEachTaskOnce) {
  // The list names files whose tasks are not counted; here the inbox is left out. In a result the
  // first number is open and visible tasks, the second all tasks. Sorting ignores case, since by
  // bytes "Beta" would come before "alpha".
  auto counts = context_counts(conn, {"00_Inbox.md"}, kToday);
  ASSERT_TRUE(counts) << counts.error().message();
  // work: tasks 1, 2 (tagged twice), 5, 7, 8, 9 and the archived one; open and
  // visible: 1, 2, 8 and the archived one.
  EXPECT_EQ(*counts, (std::vector<ContextCount>{{"alpha", 1, 1}, {"Beta", 1, 1}, {"gamma", 1, 1}, {"work", 4, 7}}));

  auto with_inbox = context_counts(conn, {}, kToday);
  ASSERT_TRUE(with_inbox);
  // Counting the inbox adds its one open task to both numbers: 4 and 7 become 5 and 8.
  EXPECT_EQ(with_inbox->back(), (ContextCount{"work", 5, 8}));
  // A path that the index does not know excludes nothing and is no error.
  auto unknown = context_counts(conn, {"not-indexed.md"}, kToday);
  EXPECT_EQ(*unknown, *with_inbox);
  auto both = context_counts(conn, {"00_Inbox.md", "01_Projekte/A/P/Plan.md"}, kToday);
  // Only the archived task is left, as the archive is not excluded unless its files are named.
  EXPECT_EQ(*both, (std::vector<ContextCount>{{"work", 1, 1}}));
}

TEST(ContextCounts, ShownFormIsTheMostUsedThenTheByteWiseSmallest) {
  struct Case {
    int work_upper, work_lower;
    const char* shown;
  };
  // With 4 against 4 the tie goes to "Work", because 'W' is a smaller byte than 'w'.
  for (const Case c : {Case{3, 5, "work"}, Case{4, 4, "Work"}, Case{5, 3, "Work"}}) {
    TempDir dir;
    auto conn = testing::open_fresh(dir.path() / "i.sqlite");
    writer::FileSnapshot s = file("a.md");
    uint32_t line = 1;
    for (int i = 0; i < c.work_upper; ++i) s.tasks.push_back(task(line++, "u", {"Work"}));
    // These tasks are done, so they add to the total but not to the open count. They still count
    // towards the shown form: with 3 against 5, "work" is shown although none of its own tasks is
    // open.
    for (int i = 0; i < c.work_lower; ++i) s.tasks.push_back(done(task(line++, "l", {"work"}), "2024-01-01"));
    ASSERT_TRUE(writer::upsert_file(conn, s));
    auto counts = context_counts(conn, {}, kToday);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (std::vector<ContextCount>{{c.shown, c.work_upper, c.work_upper + c.work_lower}}));
  }
}

// Many tasks per stored form, forms of other tags sorting between them: every
// task of every letter-case form is found, each once, and the tag list agrees.
TEST(TagLookup, FindsEveryFormAmongManyRowsOfEachTag) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "i.sqlite");
  writer::FileSnapshot s = file("a.md");
  uint32_t line = 1;
  // Adds n tasks that carry the same tags, on consecutive lines.
  auto add = [&](int n, std::vector<std::string> tags) {
    for (int i = 0; i < n; ++i) s.tasks.push_back(task(line++, "t", tags));
  };
  add(30, {"work"});
  add(12, {"Work"});
  add(10, {"WORK"});
  // These three tasks have all three forms and must count once each: 30 + 12 + 10 + 3 = 55.
  add(3, {"Work", "work", "WORK"});
  add(20, {"workshop"});
  // In byte order "alpha" falls between "Work" and "work", so the forms of one tag are not
  // neighbours and a lookup cannot read them as one run.
  add(15, {"alpha"});
  add(1, {"zeta"});
  ASSERT_TRUE(writer::upsert_file(conn, s));
  struct Case {
    const char* tag;
    size_t tasks;
  };
  // "wor" is a prefix of stored tags and "work" one of "workshop", so a prefix match would give
  // wrong numbers here.
  for (const Case c : {Case{"work", 55}, Case{"WoRk", 55}, Case{"workshop", 20}, Case{"alpha", 15}, Case{"zeta", 1},
                       Case{"wor", 0}, Case{"", 0}}) {
    auto rows = tasks_for_tag(conn, c.tag, kToday, std::nullopt);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), c.tasks) << c.tag;
    std::vector<int64_t> ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids stand side by side. The size check alone could miss a repeated task
    // that makes up for a lost one.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << c.tag;
  }
  EXPECT_EQ(*context_counts(conn, {}, kToday),
            (std::vector<ContextCount>{{"alpha", 15, 15}, {"work", 55, 55}, {"workshop", 20, 20}, {"zeta", 1, 1}}));
}

TEST_F(QueriesTest, TagsOfTasksAsStored) {
  const int64_t both = id_of("due today"), one = id_of("overdue");
  using Pairs = std::vector<std::pair<int64_t, std::string>>;
  // An empty id list gives an empty result, not an error, and an unknown id is passed over.
  EXPECT_EQ(*tags_for_tasks(conn, {}), Pairs{});
  EXPECT_EQ(*tags_for_tasks(conn, {999999}), Pairs{});
  // The input is unsorted, repeats one id and names a task without tags. The result is ordered by
  // id and then by the bytes of the tag, gives each pair once and keeps the stored letter case.
  EXPECT_EQ(*tags_for_tasks(conn, {both, one, both, id_of("axb")}),
            (Pairs{{one, "Work"}, {both, "Work"}, {both, "work"}}));
}

TEST_F(QueriesTest, FilesAndBacklinks) {
  auto files = list_files(conn);
  ASSERT_TRUE(files);
  Strings paths;
  for (const auto& f : *files) paths.push_back(f.path);
  EXPECT_EQ(paths, (Strings{"00_Inbox.md", "01_Projekte/A/P/Plan.md", "04_Archiv-alt/x.md", "04_Archiv.md",
                            "04_Archiv/2023/old.md", "04_archiv/y.md"}));
  EXPECT_EQ(files->front(), (FileRow{"00_Inbox.md", 1000, 10}));

  // The target must match exactly, so the links to "Folder/Note" and "Note.md" do not count.
  // Plan.md links to "Note" twice but is named once.
  EXPECT_EQ(*inbound_wikilinks(conn, "Note"), (Strings{"00_Inbox.md", "01_Projekte/A/P/Plan.md"}));
  EXPECT_EQ(*inbound_wikilinks(conn, "note"), (Strings{"01_Projekte/A/P/Plan.md"}));
  EXPECT_TRUE(inbound_wikilinks(conn, "Plan")->empty());
  // Counts single links, not files: one in the inbox, three in the plan and two in 04_Archiv.md.
  EXPECT_EQ(*count_all_wikilinks(conn), 6);
}

TEST_F(QueriesTest, RowsOfTheWrongTypeFailTheWholeQuery) {
  // The rows below name x.md, which has no entry in files, so the foreign key would reject them.
  ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = OFF"));
  const char* bad_rows[] = {
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 1, 't', 'r', 'yes')",
      "INSERT INTO tasks (file, line, text, raw, done, prio) VALUES ('x.md', 2, 't', 'r', 0, 'high')",
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 3, x'41', 'r', 0)",
      "INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 4, CAST(x'C328' AS TEXT), 'r', 0)",
      "INSERT INTO tasks (file, line, text, raw, done, due) VALUES ('x.md', 5, 't', 'r', 0, x'41')",
  };
  for (const char* sql : bad_rows) {
    // Clears the row of the previous round, so that one bad value at a time is tested.
    ASSERT_TRUE(conn.exec("DELETE FROM tasks WHERE file = 'x.md'"));
    ASSERT_TRUE(conn.exec(sql)) << sql;
    // A valid row beside the bad one. A query that merely skipped what it cannot read would return
    // this row and succeed, and the expectation below would catch it.
    ASSERT_TRUE(conn.exec("INSERT INTO tasks (file, line, text, raw, done) VALUES ('x.md', 100, 'good', 'r', 0)"));
    EXPECT_FALSE(tasks_for_file(conn, "x.md")) << sql;
  }
}

TEST(LikePatterns, EscapeAndFolderPatterns) {
  struct Case {
    const char* in;
    const char* escaped;
  };
  // Percent sign, underscore and backslash each get a backslash in front; slashes and letters
  // beyond ASCII stay. Read without the C++ escapes, 50%\x becomes 50\%\\x.
  const Case cases[] = {
      {"04_Archiv", "04\\_Archiv"}, {"04_Archiv///", "04\\_Archiv///"}, {"50%\\x", "50\\%\\\\x"}, {"", ""}, {"/", "/"},
      {"Ünïcode", "Ünïcode"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_like(c.in), c.escaped) << c.in;
  // The upper bound is exclusive. "a/b/z" lies in the range, while "a/b" itself and "a/bc" do not.
  EXPECT_EQ(prefix_range("a/b"), (std::pair<std::string, std::string>{"a/b/", "a/b0"}));
}

struct FulltextTest : ::testing::Test {
  TempDir dir;
  Connection conn = testing::open_fresh(dir.path() / "index.sqlite");
  void SetUp() override {
    // "budget" occurs in three notes, in two folders that differ only in case, and the last note
    // holds characters that have a meaning in FTS5 query syntax.
    const std::pair<const char*, const char*> docs[] = {
        {"Projects/Budget.md", "Projects Budget\nthe budgetary planning of the year"},
        {"Projects/Other.md", "Projects Other\nbudget only, and nothing else"},
        {"projects/lower.md", "projects lower\nbudget plan in a folder of another case"},
        {"Areas/Cafe.md", "Areas Cafe\nCafé_Planung und \"Zitat\" col:umn (x)"},
    };
    for (auto [p, text] : docs) ASSERT_TRUE(writer::upsert_file(conn, file(p, {}, text)));
    // The path contains "Alpha" but the note is stored without text, so a search for "alpha" shows
    // whether such a note stays out of the index.
    auto tasks_only = file("Projects/Alpha-Tasks.md");
    tasks_only.fts_text.clear();
    ASSERT_TRUE(writer::upsert_file(conn, tasks_only));
  }
  Strings paths(std::string_view q, uint32_t limit = 50, FulltextScope scope = FulltextScope::all()) {
    auto hits = search_fulltext_scoped(conn, q, limit, scope);
    EXPECT_TRUE(hits) << q << ": " << hits.error().message();
    Strings out;
    if (hits)
      for (const auto& h : *hits) out.push_back(h.path);
    // Sorted by path, because these tests ask which notes match. Ranking is tested in
    // BestMatchComesFirst.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FulltextTest, TermsArePrefixPhrasesThatMustAllMatch) {
  struct Case {
    std::string query;
    Strings want;
  };
  // Quoting makes a term plain text: "NOT" is no operator and finds "nothing" as a prefix, and
  // "col:umn" is no column filter. "budget plan" needs both terms, so it matches "planning" in
  // Budget.md but not Other.md. Inside the quotes "café_plan" splits into two words that must
  // follow each other, the last as a prefix.
  const std::vector<Case> cases = {
      {"budget plan", {"Projects/Budget.md", "projects/lower.md"}},
      {"BUDGET", {"Projects/Budget.md", "Projects/Other.md", "projects/lower.md"}},
      {"cafe", {"Areas/Cafe.md"}},
      {"planung", {"Areas/Cafe.md"}},
      {"café_plan", {"Areas/Cafe.md"}},
      {"\"Zitat", {"Areas/Cafe.md"}},
      {"col:umn", {"Areas/Cafe.md"}},
      {"(x)", {"Areas/Cafe.md"}},
      {"and", {"Projects/Other.md"}},
      {"NOT", {"Projects/Other.md"}},
      {"OR NEAR", {}},
      {"alpha", {}},  // a note stored without full text is never found
      {"", {}},
      {" \t\u3000 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(c.query), c.want) << c.query;
  // The no-break space splits terms as a blank does, and a quotation mark inside a term is
  // doubled, so it cannot end the quoted phrase.
  EXPECT_EQ(fulltext_match_expression("a  \"b\"\u00a0c"), "\"a\"* \"\"\"b\"\"\"* \"c\"*");
  EXPECT_TRUE(paths("budget", 0).empty());
  EXPECT_EQ(paths("budget", 1).size(), 1u);
}

TEST_F(FulltextTest, ScopesTestTheFolderCaseSensitively) {
  EXPECT_EQ(paths("budget", 50, FulltextScope::only("Projects")), (Strings{"Projects/Budget.md", "Projects/Other.md"}));
  EXPECT_EQ(paths("budget", 50, FulltextScope::only("Projects/")),
            (Strings{"Projects/Budget.md", "Projects/Other.md"}));
  EXPECT_EQ(paths("budget", 50, FulltextScope::exclude("Projects")), (Strings{"projects/lower.md"}));
  // An empty folder contains no file, so "only" finds nothing and "exclude" below removes nothing.
  EXPECT_TRUE(paths("budget", 50, FulltextScope::only("")).empty());
  EXPECT_EQ(paths("budget", 50, FulltextScope::exclude("")).size(), 3u);
}

TEST_F(FulltextTest, BestMatchComesFirst) {
  // The weaker match is stored first, so returning rows in order of insertion would fail the test.
  ASSERT_TRUE(
      writer::upsert_file(conn, file("z/once.md", {}, "zebra and many other words that dilute the match here")));
  ASSERT_TRUE(writer::upsert_file(conn, file("z/often.md", {}, "zebra zebra zebra")));
  auto hits = search_fulltext_scoped(conn, "zebra", 5, FulltextScope::all());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].path, "z/often.md");
  // With a limit of 1 the best match must remain, so the limit has to apply after ranking.
  auto top = search_fulltext_scoped(conn, "zebra", 1, FulltextScope::all());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].path, "z/often.md");
}

TEST_F(FulltextTest, SnippetMarksTheMatchedTerm) {
  auto hits = search_fulltext_scoped(conn, "budgetary", 5, FulltextScope::all());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // The literal is split because a hex escape takes in all hex digits that follow, and the b of
  // "budgetary" would become part of it. The literals further down are split for the same reason.
  EXPECT_NE(hits->front().snippet.find("\x02"
                                       "budgetary\x03"),
            std::string::npos)
      << hits->front().snippet;
}

}  // namespace
}  // namespace nb_index::queries

namespace nb_index::queries {
namespace {

TEST(FulltextSnippet, CutsAWindowAroundTheFirstMatch) {
  struct Case {
    std::string marked;
    size_t words;
    std::string snippet;
  };
  const std::string many_before = "one two three four five six seven eight nine ten";
  // In the window of 8 the match keeps two words before it, nine and ten, and five after it. The
  // ellipsis appears only on a side where words were cut. Without a match the window starts at the
  // beginning of the text. Blanks inside the window stay as they are, but those at the end are
  // dropped without an ellipsis.
  const std::vector<Case> cases = {
      {"call \x02"
       "Ann\x03 today",
       12,
       "call \x02"
       "Ann\x03 today"},
      {"no match here at all", 3, "no match here…"},
      {"", 12, ""},
      // Up to a quarter of the window before the match, the rest after it.
      {many_before + " \x02hit\x03 a b c d e f g h i j k l", 8, "…nine ten \x02hit\x03 a b c d e…"},
      // The match inside a word (a separator of the index's tokenizer).
      {"x y Caf\xC3\xA9_\x02Planung\x03 und", 4, "…y Caf\xC3\xA9_\x02Planung\x03 und"},
      // A match cut at the window's end is closed.
      {"\x02"
       "c d e\x03 f",
       2,
       "\x02"
       "c d\x03…"},
      // Blank runs and line breaks between words.
      {"top\n\n  \x02word\x03\t\tnext   \n", 12, "top\n\n  \x02word\x03\t\tnext"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_of_highlighted(c.marked, c.words), c.snippet) << c.marked;
}

TEST(FulltextSnippet, MarksTheWordsOfTheQueryInTheText) {
  struct Case {
    std::string text, query, snippet;
  };
  std::string far;
  for (int i = 0; i < 10000; ++i) far += "x ";
  // Here the text has no marks, so the function must find the words itself, by the rules of the
  // full-text search. A prefix marks the whole word: "plann" marks "planning" and "planned" but
  // not "plan". The needle stands behind 20,000 bytes, so a match far into the text must still be
  // found and keeps three words before it.
  const std::vector<Case> cases = {
      {"call Ann today", "Ann",
       "call \x02"
       "Ann\x03 today"},
      {"Projects Budget\nthe budgetary planning", "budgetary",
       "Projects Budget\nthe \x02"
       "budgetary\x03 planning"},
      {"Caf\xC3\xA9_Planung und", "planung", "Caf\xC3\xA9_\x02Planung\x03 und"},
      {"\xC3\x9C"
       "BER und \xC3\xBC"
       "ber",
       "\xC3\xBC"
       "ber",
       "\x02\xC3\x9C"
       "BER\x03 und \x02\xC3\xBC"
       "ber\x03"},
      {"plan planning planned", "plann", "plan \x02planning\x03 \x02planned\x03"},
      {"nothing to see here", "zebra", "nothing to see here"},
      {far + "needle end", "need", "…x x x \x02needle\x03 end"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_of_text(c.text, c.query, kSnippetWords), c.snippet) << c.query;

  // A mebibyte in which each word matches: the snippet must stay short and start at the first
  // match, so its size may not grow with the number of matches.
  std::string zebras;
  while (zebras.size() < (1u << 20)) zebras += "zebra ";
  const std::string s = snippet_of_text(zebras, "zebra", kSnippetWords);
  EXPECT_TRUE(s.starts_with("\x02zebra\x03 \x02zebra\x03")) << s;
  EXPECT_LT(s.size(), 600u);
}

TEST(FulltextSnippet, StaysShortOnTextWithoutBlanks) {
  // Without blanks the whole text is one word of two mebibytes, so a window counted in words alone
  // would return all of it. A bound in bytes has to apply as well.
  const std::string before(1 << 20, 'a');
  const std::string marked = before + "\x02zebra\x03" + before;
  const std::string s = snippet_of_highlighted(marked, kSnippetWords);
  EXPECT_LT(s.size(), 600u);
  EXPECT_NE(s.find("\x02zebra\x03"), std::string::npos);
  EXPECT_TRUE(s.starts_with("…") && s.ends_with("…"));
  // Never cut inside a character, before or after the match.
  std::string euros;
  // The euro sign takes three bytes, so each side is 600 bytes long and a cut at an arbitrary byte
  // would often fall inside a character. The cut must move to a boundary, or the result is not
  // valid UTF-8.
  for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
  const std::string cut = snippet_of_highlighted(euros + "\x02z\x03" + euros, kSnippetWords);
  EXPECT_TRUE(nb_core::unicode::valid_utf8(cut)) << cut;
  EXPECT_NE(cut.find("\x02z\x03"), std::string::npos);
}

}  // namespace
}  // namespace nb_index::queries
