#include "nb_index/fts_merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nb_index/bulk_load.hpp"
#include "nb_index/queries.hpp"
#include "support.hpp"

namespace nb_index {
namespace {

using testing::TempDir;

// The segments of the full-text index per level, read from its structure
// record (FTS5's id 10: a cookie, then varints: levels, segments, a write
// counter, and per level its merge count, its segment count and each
// segment's id, first and last page).
std::vector<int> segments_per_level(Connection& conn) {
  auto st = conn.prepare("SELECT block FROM files_fts_data WHERE id = 10");
  EXPECT_TRUE(st && *st->step());
  const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st->get(), 0));
  const size_t n = static_cast<size_t>(sqlite3_column_bytes(st->get(), 0));
  size_t i = 4;
  auto varint = [&] {
    uint64_t v = 0;
    for (int k = 0; k < 9 && i < n; ++k) {
      const unsigned char c = b[i++];
      if (k == 8) return (v << 8) | c;
      v = (v << 7) | (c & 0x7f);
      if (!(c & 0x80)) break;
    }
    return v;
  };
  const auto levels = varint();
  varint();  // segments in all
  varint();  // write counter
  std::vector<int> out;
  for (uint64_t l = 0; l < levels; ++l) {
    varint();  // segments being merged
    const auto segs = varint();
    for (uint64_t s = 0; s < segs * 3; ++s) varint();
    out.push_back(static_cast<int>(segs));
  }
  return out;
}

int segment_count(Connection& conn) {
  int total = 0;
  for (int s : segments_per_level(conn)) total += s;
  return total;
}

writer::FileSnapshot note(int k) {
  return testing::file(
      "notes/n" + std::to_string(k) + ".md", {},
      "angebot kunde " + std::to_string(k) + (k % 3 ? " termin" : " projekt") + (k % 7 ? "" : " angebot angebot"));
}

// A first index of 40 runs of 25 notes: a commit each, so many segments.
void first_index(Connection& conn) {
  ASSERT_TRUE(bulk_load::begin(conn));
  for (int run = 0; run < 40; ++run) {
    std::vector<writer::FileSnapshot> records;
    for (int k = run * 25; k < run * 25 + 25; ++k) records.push_back(note(k));
    ASSERT_TRUE(writer::upsert_files(conn, records));
  }
  ASSERT_TRUE(bulk_load::finish(conn));
}

std::vector<std::vector<queries::SearchHit>> searches(Connection& conn) {
  std::vector<std::vector<queries::SearchHit>> out;
  for (const char* q : {"angebot", "kunde termin", "projekt", "12", "angebot kunde"}) {
    auto hits = queries::search_fulltext_scoped(conn, q, 2000, queries::FulltextScope::all());
    EXPECT_TRUE(hits) << hits.error().message();
    out.push_back(hits ? *hits : std::vector<queries::SearchHit>{});
  }
  return out;
}

TEST(FtsMerge, SavesAfterAFirstIndexOnlyAddSegmentsAndIdleStepsMergeThem) {
  TempDir dir;
  auto conn = testing::open_fresh(dir.path() / "index.sqlite");
  first_index(conn);
  const int after_first = segment_count(conn);
  ASSERT_GE(after_first, 4);

  // With FTS5's own merging each of these commits could merge (every fourth
  // segment of a level at the default); here each adds exactly its own one.
  for (int k = 0; k < 60; ++k) {
    auto edited = note(k * 13 % 1000);
    edited.fts_text += " bearbeitet";
    ASSERT_TRUE(writer::upsert_file(conn, edited));
    ASSERT_EQ(segment_count(conn), after_first + k + 1) << "save " << k;
  }
  const auto before = searches(conn);

  int steps = 0;
  for (;;) {
    auto merged = fts_merge::step(conn);
    ASSERT_TRUE(merged) << merged.error().message();
    if (!*merged) break;
    ASSERT_LT(++steps, 10000);
  }
  EXPECT_GT(steps, 0);
  EXPECT_LT(segment_count(conn), after_first);
  for (int s : segments_per_level(conn)) EXPECT_LT(s, 4);
  EXPECT_EQ(searches(conn), before);
  EXPECT_EQ(testing::scalar(conn, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'bearbeitet'"), 60);
  auto again = fts_merge::step(conn);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(FtsMerge, AnIndexFileWithoutTheSettingsGetsThemWhenOpened) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto option = [](Connection& c, const char* k) {
    return testing::scalar(c, std::string("SELECT v FROM files_fts_config WHERE k = '") + k + "'");
  };
  {
    auto conn = testing::open_fresh(path);
    EXPECT_EQ(option(conn, "automerge"), 0);
    EXPECT_EQ(option(conn, "crisismerge"), fts_merge::kCrisisMerge);
    // As an index file of an earlier version has it: FTS5's defaults.
    ASSERT_TRUE(conn.exec("DELETE FROM files_fts_config WHERE k IN ('automerge', 'crisismerge')"));
  }
  auto conn = testing::open_fresh(path);
  EXPECT_EQ(option(conn, "automerge"), 0);
  EXPECT_EQ(option(conn, "crisismerge"), fts_merge::kCrisisMerge);
  // In place, the settings cost an opening no write.
  const auto changes = sqlite3_total_changes64(conn.get());
  ASSERT_TRUE(fts_merge::ensure_settings(conn));
  EXPECT_EQ(sqlite3_total_changes64(conn.get()), changes);
}

}  // namespace
}  // namespace nb_index
