/*
 * Runs notes text and date strings through the marker and date functions and compares the results
 * with fixed expectations. Most checks walk a local table in which an empty optional means that
 * nothing usable was found or left. Reading and writing are tied together: text made by
 * `notes_ensuring_marker` is fed back to `read_block_id`, so the two must agree on the marker's
 * shape. The tests share no state and can run in any order.
 */
#include "notes_marker.hpp"

#include <gtest/gtest.h>

namespace nimbra::reminders_eds {
namespace {

TEST(DateText, ValidAndInvalidForms) {
  struct Case {
    const char* text;
    // Year, month, day in that order; empty when the text must be rejected.
    std::optional<std::array<int, 3>> want;
  } cases[] = {
      {"2024-05-03", std::array{2024, 5, 3}},
      {"2024-2-5", std::array{2024, 2, 5}},
      {"2024--02-05", std::array{2024, 2, 5}},  // empty pieces dropped
      {"-2024-02-05", std::array{2024, 2, 5}},
      {"2024-02-29", std::array{2024, 2, 29}},
      {"3000-12-31", std::array{3000, 12, 31}},
      {"3001-01-01", std::nullopt},  // past the years the store keeps
      {"2024-02-31", std::nullopt},  // the store would move it to March
      {"2023-02-29", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024-01-01-01", std::nullopt},
      {"x-01-01", std::nullopt},
      {" 2024-01-01", std::nullopt},
      {"2024-01-01 ", std::nullopt},
      {"", std::nullopt},
  };
  // The input is streamed into the failure message because all rows share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(ymd(c.text), c.want) << c.text;
  EXPECT_EQ(date_string(2024, 2, 5), "2024-02-05");
  // Years are padded to four digits, so 12 becomes "0012".
  EXPECT_EQ(date_string(12, 11, 30), "0012-11-30");
}

TEST(MarkerReading, FirstMarkerShapedLineDecides) {
  struct Case {
    const char* notes;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"just text", std::nullopt},
      {"text\n[nimbra-id:id-0a1b2c3d4e]", "id-0a1b2c3d4e"},
      {"[nimbra-id:]\n[nimbra-id:id-later]", std::nullopt},  // an empty id ends the search
      {"[nimbra-id:id-a]\n[nimbra-id:id-b]", "id-a"},
      {" \t[nimbra-id:id-a]\u00A0 ", "id-a"},         // blanks of any kind around it
      {"[nimbra-id:id-a\n[nimbra-id:id-b]", "id-b"},  // no closing bracket: skipped
      {"x [nimbra-id:id-a]", std::nullopt},
      {"[nimbra-id:id-a]\r\nmore", std::nullopt},  // CR LF does not split the line
      {"more\r\n[nimbra-id:id-a]", std::nullopt},
      {"\n\n[nimbra-id:id-a]\n\n", "id-a"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_block_id(c.notes), c.want) << c.notes;
}

TEST(MarkerWriting, OneMarkerLastAndTrailingBlanksGone) {
  struct Case {
    const char* notes;
    // Absent and empty differ: with no id, notes holding only a marker come to nothing, while an
    // empty id still writes "[nimbra-id:]".
    std::optional<std::string> id;
    std::optional<std::string> want;
  } cases[] = {
      {"Buy oat milk\n\n[nimbra-id:id-old]\n", "id-new", "Buy oat milk\n[nimbra-id:id-new]"},
      {"", "id-a", "[nimbra-id:id-a]"},
      {"", std::nullopt, std::nullopt},
      {"[nimbra-id:id-a]", std::nullopt, std::nullopt},
      {"a\n[nimbra-id:id-1]\nb\n[nimbra-id:id-2]", "id-3", "a\nb\n[nimbra-id:id-3]"},
      {"\ta\n\n b \n  [nimbra-id:id-1]  \n \t\n", "id-2", "\ta\n\n b \n[nimbra-id:id-2]"},
      {"[nimbra-id:broken\nkeep", "id-x", "keep\n[nimbra-id:id-x]"},
      {"keep", std::string(), "keep\n[nimbra-id:]"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_ensuring_marker(c.notes, c.id), c.want) << c.notes;
  // What is written reads back.
  EXPECT_EQ(read_block_id(*notes_ensuring_marker("x\n[nimbra-id:id-a]", "id-b")), "id-b");
  // The empty marker written here counts as no id when read.
  EXPECT_EQ(read_block_id(*notes_ensuring_marker("x", std::string())), std::nullopt);
}

TEST(MarkerText, ComposedAndDecomposedFormsAreEqual) {
  // U+00E9 is one code point and e plus U+0301 is two, so the bytes differ though the text reads
  // the same.
  EXPECT_TRUE(same_text("Caf\u00E9", "Cafe\u0301"));
  EXPECT_FALSE(same_text("Cafe", "Caf\u00E9"));
  EXPECT_EQ(read_block_id("[nimbra-id:id-caf\u00E9]"), read_block_id("[nimbra-id:id-cafe\u0301]"));
}

}  // namespace
}  // namespace nimbra::reminders_eds
