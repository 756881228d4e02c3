/*
 * Feeds notes to NoteReaders and checks the runs that its writer callback receives: their order,
 * their limits and the contents of a record. The test adds paths, readers pick up the files, and
 * the callback gets them in batches and returns false to end the scan. Results are looked at only
 * after finish().
 */
#include "indexing/note_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace nimbra::indexing {
namespace {

using Strings = std::vector<std::string>;

// A scratch vault with the runs recorded from it. The vault opens the folder of tmp, so tmp must
// stay declared before it.
struct Reading {
  testing::TempDir tmp;
  nb_core::VaultDir vault = *nb_core::VaultDir::open(tmp.path());
  nb_core::vault::VaultPaths paths = nb_core::vault::VaultPaths::defaults();
  std::vector<Strings> runs;

  // Writes notes n0.md … and queues them in that order with `how`; the
  // writer records each run's paths and stops after `stop_after` runs.
  void read(size_t notes, ReadAhead how, size_t stop_after = SIZE_MAX, const std::string& bad = "") {
    NoteReaders readers(
        vault, paths,
        [&](std::vector<ReadNote>& run) {
          Strings paths;
          for (auto& n : run) {
            // A note's raw field holds its path here, not its text.
            EXPECT_EQ(n.raw, n.record.path);
            paths.push_back(n.record.path);
          }
          runs.push_back(std::move(paths));
          // The current run is already counted: with a stop_after of 2, the first run gives 1 < 2
          // and goes on, the second gives 2 < 2 and stops.
          return runs.size() < stop_after;
        },
        how);
    for (size_t i = 0; i < notes; ++i) {
      const std::string rel = "n" + std::to_string(i) + ".md";
      // Written before it is queued, since a reader may open it at once. In the bad note \xC3
      // announces a second UTF-8 byte, but "(" is not one.
      tmp.file(rel, rel == bad ? std::string("caf\xC3(") : "- [ ] task " + std::to_string(i) + "\n");
      readers.add(rel, 16);
    }
    readers.finish();
  }
};

// Runs keep the walk's order whatever thread read a note, are bounded in
// notes and in bytes, leave out what cannot be read, and end when the writer
// stops the scan.
TEST(NoteReaders, RunsKeepTheOrderAndTheirBounds) {
  struct Case {
    const char* name;
    size_t notes;
    ReadAhead how;
    size_t stop_after;
    std::string bad;
    std::vector<Strings> runs;
  };
  // The byte limit closes a run once it is reached, not before: at 16 bytes a note, the second
  // brings 16 to 32, past 20, and still belongs to the run. An unreadable note keeps its place in
  // the count, so n0.md stands alone in its run of two.
  const std::vector<Case> cases = {
      {"three notes a run",
       7,
       {4, 3, 1 << 20, 1},
       SIZE_MAX,
       "",
       {{"n0.md", "n1.md", "n2.md"}, {"n3.md", "n4.md", "n5.md"}, {"n6.md"}}},
      {"bytes bound the run", 3, {4, 100, 20, 2}, SIZE_MAX, "", {{"n0.md", "n1.md"}, {"n2.md"}}},
      {"an unreadable note is left out", 4, {2, 2, 1 << 20, 1}, SIZE_MAX, "n1.md", {{"n0.md"}, {"n2.md", "n3.md"}}},
      {"the writer stops the scan", 9, {3, 2, 1 << 20, 1}, 2, "", {{"n0.md", "n1.md"}, {"n2.md", "n3.md"}}},
      {"one reader", 5, {1, 256, 1 << 20, 3}, SIZE_MAX, "", {{"n0.md", "n1.md", "n2.md", "n3.md", "n4.md"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reading r;
    r.read(c.notes, c.how, c.stop_after, c.bad);
    EXPECT_EQ(r.runs, c.runs);
  }
}

TEST(NoteReaders, ARecordHoldsTheNoteAndItsTasks) {
  Reading r;
  r.tmp.file("01_Projekte/Haus/Dach/Plan.md", "- [ ] Ziegel #haus\n[[Dachdecker]]\n");
  std::vector<ReadNote> got;
  {
    NoteReaders readers(r.vault, r.paths, [&](std::vector<ReadNote>& run) {
      for (auto& n : run) got.push_back(std::move(n));
      return true;
    });
    readers.add("01_Projekte/Haus/Dach/Plan.md", 40);
    // Hands over the last, unfilled run; got is complete only after this.
    readers.finish();
  }
  ASSERT_EQ(got.size(), 1u);
  const auto& rec = got[0].record;
  EXPECT_EQ(rec.path, "01_Projekte/Haus/Dach/Plan.md");
  ASSERT_EQ(rec.tasks.size(), 1u);
  EXPECT_EQ(rec.tasks[0].text, "Ziegel");
  EXPECT_EQ(rec.tasks[0].tags, Strings{"haus"});
  EXPECT_EQ(rec.wikilinks.size(), 1u);
  // The search text starts with the nearest folder and the file's stem, then the whole note with
  // the tag that the task text above has lost.
  EXPECT_EQ(rec.fts_text, "Dach Plan\n- [ ] Ziegel #haus\n[[Dachdecker]]\n");
}

}  // namespace
}  // namespace nimbra::indexing
