// The counts, the tag lists and the task search that read what the index keeps
// (tallies, the tag lists' rows and a trigram index, written with each note's
// rows) against the same answers worked out from the task rows, over a vault
// that is edited, pruned, renamed and built anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "nb_core/unicode.hpp"
#include "nb_index/bulk_load.hpp"
#include "nb_index/queries.hpp"
#include "support.hpp"

namespace nb_index::queries {
namespace {

using testing::TempDir;
using writer::FileSnapshot;
using writer::IndexedTask;

const std::vector<std::string> kDays = {"2024-06-01", "2024-06-05", "2024-06-09",
                                        "2024-06-10", "2024-06-11", "2024-06-20"};
// Forms of a few tags, several differing in case only (beyond ASCII too).
const std::vector<std::string> kTags = {"Arbeit", "arbeit",   "ARBEIT",   "Äpfel",    "äpfel", "ΟΔΟΣ", "οδος",
                                        "x",      "kontext1", "kontext2", "Kontext2", "büro",  "a_b"};
const std::vector<std::string> kWords = {"Angebot", "angebot",  "ANGEBOT",     "Straße",     "ÄRGER", "ΟΔΟΣ",
                                         "pay 50%", "a_b",      "back\\slash", "\"quoted\"", "Größe", "x",
                                         "ab",      "İstanbul", "rechnung",    "Telefon",    "ﬁle",   "日本語テキスト"};
const std::vector<std::string> kFolders = {"",           "00_Inbox/",       "01_Projekte/A/", "01_Projekte/B/",
                                           "04_Archiv/", "04_Archiv/2023/", "04_Archiv-alt/", "04_archiv/"};

class Vault {
 public:
  explicit Vault(uint32_t seed) : rng_(seed) {}

  std::string pick(const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  IndexedTask task(uint32_t line) {
    IndexedTask t;
    t.line = line;
    t.text = pick(kWords) + " " + std::to_string(line) + (chance(0.5) ? " " + pick(kWords) : "");
    t.raw = "- [ ] " + t.text;
    t.done = chance(0.3);
    if (t.done && chance(0.7)) t.done_date = pick(kDays);
    if (chance(0.6)) t.due = pick(kDays);
    if (chance(0.3)) t.visible_from = pick(kDays);
    t.has_today_marker = chance(0.15);
    const int tags = std::uniform_int_distribution<int>(0, 3)(rng_);
    for (int k = 0; k < tags; ++k) t.tags.push_back(pick(kTags));
    return t;
  }

  FileSnapshot note(const std::string& path) {
    FileSnapshot s;
    s.path = path;
    s.mtime = 1000;
    s.size = 10;
    s.fts_text = path;
    const int n = std::uniform_int_distribution<int>(0, 12)(rng_);
    for (int k = 0; k < n; ++k) s.tasks.push_back(task(static_cast<uint32_t>(k * 2 + 1)));
    return s;
  }

  // A note edited: some tasks changed, dropped or added, the rest kept.
  FileSnapshot edited(const FileSnapshot& old) {
    FileSnapshot s = old;
    s.tasks.clear();
    uint32_t line = 1;
    for (const auto& t : old.tasks) {
      if (chance(0.2)) continue;
      IndexedTask k = chance(0.3) ? task(line) : t;
      k.line = line;
      s.tasks.push_back(std::move(k));
      line += chance(0.2) ? 2 : 1;
    }
    if (chance(0.5)) s.tasks.push_back(task(line));
    return s;
  }

  std::mt19937 rng_;
};

bool visible_open(bool done, const std::optional<std::string>& due, const std::optional<std::string>& from,
                  const std::string& today) {
  return !done && (!from || *from <= today || (due && *due <= today));
}

// The tag list worked out from every task row and tag row.
std::vector<ContextCount> recount(Connection& conn, const std::vector<std::string>& exclude, const std::string& today) {
  struct Task {
    std::string file;
    bool open;
    std::vector<std::string> tags;
  };
  std::map<int64_t, Task> tasks;
  {
    auto st = conn.prepare("SELECT id, file, done, due, visible_from FROM tasks");
    while (*st->step()) {
      auto text = [&](int c) {
        return st->column_type(c) == SQLITE_NULL ? std::optional<std::string>()
                                                 : std::optional<std::string>(st->column_text(c));
      };
      tasks[st->column_int(0)] = {
          std::string(st->column_text(1)), visible_open(st->column_int(2) != 0, text(3), text(4), today), {}};
    }
  }
  {
    auto st = conn.prepare("SELECT task_id, tag FROM task_tags");
    while (*st->step())
      if (auto it = tasks.find(st->column_int(0)); it != tasks.end()) it->second.tags.emplace_back(st->column_text(1));
  }
  struct Group {
    int64_t open = 0, total = 0;
    std::map<std::string, int64_t> forms;
  };
  std::map<std::string, Group> groups;
  for (const auto& [id, t] : tasks) {
    if (std::find(exclude.begin(), exclude.end(), t.file) != exclude.end()) continue;
    std::set<std::string> keys;
    for (const auto& tag : t.tags) {
      const std::string key = nb_core::unicode::to_lower(tag);
      ++groups[key].forms[tag];
      keys.insert(key);
    }
    for (const auto& key : keys) {
      ++groups[key].total;
      if (t.open) ++groups[key].open;
    }
  }
  std::vector<ContextCount> out;
  for (const auto& [key, g] : groups) {
    auto shown = g.forms.begin();
    for (auto f = g.forms.begin(); f != g.forms.end(); ++f)
      if (f->second > shown->second) shown = f;
    out.push_back({shown->first, g.open, g.total});
  }
  return out;
}

int64_t recount_today(Connection& conn, const std::string& today, const std::optional<std::string>& exclude) {
  auto st = conn.prepare(
      "SELECT COUNT(*) FROM tasks WHERE done = 0 AND ((due IS NOT NULL AND due <= ?1) OR has_today_marker = 1)"
      " AND NOT (file >= ?2 AND file < ?3)");
  std::string folder = exclude.value_or("");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  auto [lo, hi] = exclude ? prefix_range(folder) : std::pair<std::string, std::string>("", "");
  EXPECT_TRUE(st->bind(1, today));
  EXPECT_TRUE(st->bind(2, lo));
  EXPECT_TRUE(st->bind(3, hi));
  EXPECT_TRUE(*st->step());
  return st->column_int(0);
}

// The ids `st` yields, with the excluded folder's range bound as ?3 and ?4
// when there is one.
std::vector<int64_t> ids_excluding(Stmt& st, const std::optional<std::string>& exclude) {
  if (exclude) {
    auto [lo, hi] = prefix_range(*exclude);
    EXPECT_TRUE(st.bind(3, lo));
    EXPECT_TRUE(st.bind(4, hi));
  }
  std::vector<int64_t> out;
  while (*st.step()) out.push_back(st.column_int(0));
  return out;
}

// The task list of a tag as the plain statement over the task and tag rows
// gives it: every task carrying the tag in any letter case, once.
std::vector<int64_t> plain_tag_list(Connection& conn, const std::string& tag, const std::string& today,
                                    const std::optional<std::string>& exclude) {
  auto st = conn.prepare(
      std::string("SELECT t.id FROM tasks t WHERE t.id IN (SELECT task_id FROM task_tags WHERE lower(tag) = ?1)"
                  " AND (t.visible_from IS NULL OR t.visible_from <= ?2 OR (t.due IS NOT NULL AND t.due <= ?2))") +
      (exclude ? " AND NOT (t.file >= ?3 AND t.file < ?4)" : "") +
      " ORDER BY t.done, COALESCE(t.due, '9999'), t.file, t.line");
  EXPECT_TRUE(st->bind(1, nb_core::unicode::to_lower(tag)));
  EXPECT_TRUE(st->bind(2, today));
  return ids_excluding(*st, exclude);
}

// The task search as the plain statement over LOWER(text) gives it.
std::vector<int64_t> like_search(Connection& conn, const std::string& query, uint32_t limit,
                                 const std::optional<std::string>& exclude) {
  auto st =
      conn.prepare(std::string("SELECT t.id FROM tasks t WHERE t.done = 0 AND LOWER(t.text) LIKE ?1 ESCAPE '\\'") +
                   (exclude ? " AND NOT (t.file >= ?3 AND t.file < ?4)" : "") +
                   " ORDER BY COALESCE(t.due, '9999'), t.file, t.line LIMIT ?2");
  EXPECT_TRUE(st->bind(1, "%" + escape_like(nb_core::unicode::to_lower(query)) + "%"));
  EXPECT_TRUE(st->bind(2, int64_t{limit}));
  return ids_excluding(*st, exclude);
}

struct KeptCountsTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path db = dir.path() / "index.sqlite";
  Connection conn = testing::open_fresh(db);
  Vault vault{20240610};
  std::map<std::string, FileSnapshot> notes;  // what the index should hold

  void SetUp() override {
    std::vector<FileSnapshot> first;
    for (int i = 0; i < 120; ++i) first.push_back(vault.note(vault.pick(kFolders) + "n" + std::to_string(i) + ".md"));
    // Paths drawn twice: the later record holds.
    for (const auto& s : first) notes[s.path] = s;
    ASSERT_TRUE(writer::upsert_files(conn, first));
  }

  void expect_kept(const std::string& step) {
    SCOPED_TRACE(step);
    const std::string some = notes.empty() ? "none.md" : notes.begin()->first;
    for (const auto& day : kDays) {
      for (const std::vector<std::string>& exclude :
           {std::vector<std::string>{}, {some}, {some, some, "missing.md"}, {"00_Inbox/n1.md", "04_Archiv/n2.md"}}) {
        auto kept = context_counts(conn, exclude, day);
        ASSERT_TRUE(kept) << kept.error().message();
        EXPECT_EQ(*kept, recount(conn, exclude, day)) << day << " excluding " << exclude.size();
      }
      for (const auto& exclude :
           {std::optional<std::string>(), std::optional<std::string>("04_Archiv"),
            std::optional<std::string>("04_Archiv//"), std::optional<std::string>("04_Archiv/2023"),
            std::optional<std::string>("01_Projekte"), std::optional<std::string>("")}) {
        auto kept = count_tasks_for_today(conn, day, exclude);
        ASSERT_TRUE(kept) << kept.error().message();
        EXPECT_EQ(*kept, recount_today(conn, day, exclude)) << day << " excluding " << exclude.value_or("(none)");
      }
    }
    EXPECT_EQ(*count_open_tasks(conn), testing::scalar(conn, "SELECT COUNT(*) FROM tasks WHERE done = 0"));
    // The tag lists hold every pair of a tag row and its task with the task's
    // columns as they are now, and nothing else.
    EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM tag_list"),
              testing::scalar(conn, "SELECT COUNT(*) FROM task_tags tt JOIN tasks t ON t.id = tt.task_id"));
    EXPECT_EQ(testing::scalar(conn,
                              "SELECT COUNT(*) FROM (SELECT * FROM tag_list EXCEPT SELECT tt.tag, t.done,"
                              " COALESCE(t.due, '9999'), t.file, t.line, t.id, t.block_id, t.text, t.due, t.prio,"
                              " t.project, t.area, t.has_today_marker, t.raw, t.done_date, t.visible_from"
                              " FROM task_tags tt JOIN tasks t ON t.id = tt.task_id)"),
              0);
    expect_tag_lists_agree(step);
  }

  void expect_tag_lists_agree(const std::string& step) {
    SCOPED_TRACE(step);
    for (const std::string tag : {"arbeit", "ÄPFEL", "οδος", "x", "kontext2", "kontext1", "a_b", "missing"})
      for (const auto& exclude : {std::optional<std::string>(), std::optional<std::string>("04_Archiv")})
        for (const std::string day : {"2024-06-01", "2024-06-10"}) {
          auto got = tasks_for_tag(conn, tag, day, exclude);
          ASSERT_TRUE(got) << got.error().message();
          std::vector<int64_t> ids;
          for (const auto& r : *got) ids.push_back(r.id);
          EXPECT_EQ(ids, plain_tag_list(conn, tag, day, exclude)) << tag << " on " << day;
        }
    // No tally keeps a row for what is gone.
    EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM tag_tally WHERE n <= 0"), 0);
    EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM open_task_tally WHERE n <= 0"), 0);
  }

  void expect_search_agrees(const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<std::string> needles = {"angebot",
                                              "ANGEBOT",
                                              "AnGeBoT 1",
                                              "ang",
                                              "an",
                                              "a",
                                              "",
                                              "straße",
                                              "STRASSE",
                                              "ärger",
                                              "ÄRGER 1",
                                              "οδος",
                                              "ΟΔΟΣ",
                                              "größe",
                                              "50%",
                                              "% 1",
                                              "a_b",
                                              "_b",
                                              "back\\s",
                                              "\\",
                                              "\"quoted",
                                              "\"",
                                              "i̇stanbul",
                                              "istanbul",
                                              "ﬁle",
                                              "file",
                                              "日本語",
                                              "本",
                                              "1 ",
                                              " 1",
                                              "1 r",
                                              "rechnung 1",
                                              "telefon 10 angebot",
                                              "xyz not there"};
    for (const auto& q : needles)
      for (const auto& exclude : {std::optional<std::string>(), std::optional<std::string>("04_Archiv")})
        for (uint32_t limit : {3u, 500u}) {
          auto got = search_tasks(conn, q, limit, exclude);
          ASSERT_TRUE(got) << got.error().message();
          std::vector<int64_t> ids;
          for (const auto& r : *got) ids.push_back(r.id);
          EXPECT_EQ(ids, like_search(conn, q, limit, exclude)) << "'" << q << "' limit " << limit;
        }
  }

  void put(const FileSnapshot& s) {
    notes[s.path] = s;
    auto r = writer::upsert_file(conn, s);
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(KeptCountsTest, AgreeWithTheRecountThroughEditsDeletionsRenamesAndRebuilds) {
  expect_kept("first index");
  expect_search_agrees("first index");

  for (int round = 0; round < 3; ++round) {
    // Edits, one note at a time and in a run.
    std::vector<FileSnapshot> run;
    for (auto& [path, s] : notes)
      if (vault.chance(0.3)) {
        if (vault.chance(0.5)) {
          put(vault.edited(s));
        } else {
          run.push_back(vault.edited(s));
        }
      }
    for (const auto& s : run) notes[s.path] = s;
    ASSERT_TRUE(writer::upsert_files(conn, run));
    expect_kept("edits");

    // Deletions: a note, a folder, and the notes gone from disk.
    ASSERT_TRUE(writer::delete_file(conn, notes.begin()->first));
    notes.erase(notes.begin());
    ASSERT_TRUE(writer::delete_files_under(conn, round == 0 ? "01_Projekte/A" : "04_archiv"));
    std::erase_if(notes,
                  [&](const auto& n) { return n.first.starts_with(round == 0 ? "01_Projekte/A/" : "04_archiv/"); });
    std::set<std::string> gone;
    for (const auto& [path, s] : notes)
      if (vault.chance(0.1)) gone.insert(path);
    ASSERT_TRUE(writer::purge_stale_files(conn, [&](const std::string& p) { return !gone.contains(p); }));
    for (const auto& p : gone) notes.erase(p);
    expect_kept("deletions");

    // Renames: the rows under the old path go, the same note comes under the new.
    std::vector<std::string> moved;
    for (const auto& [path, s] : notes)
      if (vault.chance(0.15)) moved.push_back(path);
    for (size_t k = 0; k < moved.size(); ++k) {
      const std::string& from = moved[k];
      FileSnapshot s = notes[from];
      s.path = vault.pick(kFolders) + "moved-" + std::to_string(round) + "-" + std::to_string(k) + ".md";
      ASSERT_TRUE(writer::delete_file(conn, from));
      notes.erase(from);
      put(s);
    }
    expect_kept("renames");
    expect_search_agrees("renames");
  }

  // Task rows changed in place, as no writer does, are followed as well.
  ASSERT_TRUE(conn.exec("UPDATE tasks SET done = 1 - done WHERE id % 7 = 0"));
  ASSERT_TRUE(
      conn.exec("UPDATE tasks SET due = '2024-06-02', has_today_marker = 1 - has_today_marker, visible_from = NULL "
                "WHERE id % 5 = 0"));
  ASSERT_TRUE(conn.exec("UPDATE tasks SET text = 'Angebot ' || text WHERE id % 3 = 0"));
  expect_kept("rows changed in place");
  expect_search_agrees("rows changed in place");

  // Built anew: an index of an older version is wiped and filled by a first
  // index, as a bulk load.
  ASSERT_TRUE(conn.exec("UPDATE schema_version SET version = 7"));
  conn = Connection();
  conn = testing::open_fresh(db);
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM tag_tally"), 0);
  ASSERT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM files"), 0);
  ASSERT_TRUE(bulk_load::begin(conn));
  std::vector<FileSnapshot> all;
  for (const auto& [path, s] : notes) all.push_back(s);
  ASSERT_TRUE(writer::upsert_files(conn, all));
  // The tag lists are filled at the end of the load; meanwhile the tag
  // queries answer from the task rows.
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM tag_list"), 0);
  expect_tag_lists_agree("during the rebuild");
  put(vault.edited(notes.begin()->second));
  expect_tag_lists_agree("a note saved during the rebuild");
  ASSERT_TRUE(bulk_load::finish(conn));
  expect_kept("rebuild");
  expect_search_agrees("rebuild");

  // A load cut short (the program ended before its end) is finished when the
  // index is opened next.
  ASSERT_TRUE(bulk_load::begin(conn));
  put(vault.edited(notes.begin()->second));
  conn = Connection();
  conn = testing::open_fresh(db);
  expect_kept("a rebuild cut short, finished at the next opening");
}

// A text that is no valid text keeps the task search off the trigram index:
// the statement itself answers (here, with its error), as it did before the
// index, until the task is gone.
TEST_F(KeptCountsTest, TaskSearchLeavesTheIndexWhileATextIsNoValidText) {
  const FileSnapshot some = notes.begin()->second;
  ASSERT_FALSE(some.tasks.empty());
  FileSnapshot bad = some;
  bad.tasks.front().text = "\xC3(";
  bad.tasks.front().done = false;
  put(bad);
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM unsearchable_tasks"), 1);
  EXPECT_FALSE(search_tasks(conn, "angebot", 50, std::nullopt));
  put(some);
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM unsearchable_tasks"), 0);
  expect_search_agrees("the task gone");
  // Rows changed by another hand are found before the writer indexes them.
  ASSERT_TRUE(
      conn.exec("UPDATE tasks SET text = CAST(x'C328' AS TEXT) WHERE id = (SELECT MIN(id) FROM tasks WHERE done = 0)"));
  EXPECT_FALSE(search_tasks(conn, "angebot", 50, std::nullopt));
}

// Needles found in thousands of tasks are met on a walk in the list's order
// rather than looked up one by one: the same tasks in the same order.
TEST_F(KeptCountsTest, TaskSearchOverThousandsOfCandidatesAgrees) {
  std::vector<FileSnapshot> many;
  for (int i = 0; i < 300; ++i) {
    FileSnapshot s = vault.note(vault.pick(kFolders) + "many" + std::to_string(i) + ".md");
    s.tasks.clear();
    for (uint32_t line = 1; line <= 12; ++line) {
      IndexedTask t = vault.task(line);
      t.text = (vault.chance(0.1) ? "ANGEBOT " : "angebote ") + t.text;
      s.tasks.push_back(std::move(t));
    }
    many.push_back(std::move(s));
  }
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (const std::string q : {"angebot", "angebote", "angebot 1", "ngebote a"})
      for (const auto& exclude : {std::optional<std::string>(), std::optional<std::string>("04_Archiv")})
        for (uint32_t limit : {1u, 200u, 100000u}) {
          auto got = search_tasks(conn, q, limit, exclude);
          ASSERT_TRUE(got) << got.error().message();
          std::vector<int64_t> ids;
          for (const auto& r : *got) ids.push_back(r.id);
          EXPECT_EQ(ids, like_search(conn, q, limit, exclude)) << "'" << q << "' limit " << limit;
        }
  };
  // Written as a bulk load, whose end builds the index of the list's order.
  ASSERT_TRUE(bulk_load::begin(conn));
  ASSERT_TRUE(writer::upsert_files(conn, many));
  ASSERT_GT(testing::scalar(conn, "SELECT COUNT(*) FROM tasks WHERE done = 0 AND lower(text) LIKE '%angebot%'"), 2048);
  check("during the bulk load");
  ASSERT_TRUE(bulk_load::finish(conn));
  check("after it");
}

}  // namespace
}  // namespace nb_index::queries
