/*
 * Checks the line parser against a JSON corpus of lines with their expected results, then covers
 * by hand what the corpus leaves out or what is clearer as a table: invalid UTF-8, the exact set
 * of blanks with near misses, and the strict date form. Corpus entries are converted to ParsedTask
 * values so that a single equality check compares all fields at once.
 */
#include "nb_parser/task_line.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace nb_parser::task_line {

// Declared in the namespace of ParsedTask, outside the unnamed one, so that GoogleTest finds it by
// argument-dependent lookup and prints readable fields when a comparison fails.
void PrintTo(const ParsedTask& t, std::ostream* os);

namespace {

struct Case {
  std::string line;
  // Empty when the line must be rejected as no task line.
  std::optional<ParsedTask> want;
};

}  // namespace

void PrintTo(const ParsedTask& t, std::ostream* os) {
  *os << "{text=\"" << t.text << "\" tags=[";
  for (const auto& tag : t.tags) *os << tag << ',';
  *os << "] due=" << t.due.value_or("-") << " done_date=" << t.done_date.value_or("-")
      << " visible_from=" << t.visible_from.value_or("-") << " block_id=" << t.block_id.value_or("-")
      << " done=" << t.done << " today=" << t.has_today_marker << " priority=" << int(t.priority) << '}';
}

namespace {

// The corpus the page's tests read too: each line with what it parses to.
std::vector<Case> corpus() {
  // The directory is a string-literal macro that the build has to define. If the file cannot be
  // opened, the JSON parse throws and the test fails rather than passing with no cases.
  std::ifstream in(NIMBRA_CORPUS_DIR "/task_lines.json");
  const auto doc = nlohmann::json::parse(in);
  // Maps JSON null to an empty optional; a missing key is different, as at() throws for it.
  auto opt = [](const nlohmann::json& v) { return v.is_null() ? std::nullopt : std::optional(v.get<std::string>()); };
  std::vector<Case> out;
  for (const auto& c : doc.at("cases")) {
    Case one{c.at("line").get<std::string>(), std::nullopt};
    if (const auto& t = c.at("task"); !t.is_null()) {
      // The corpus writes priority as in the line, from 1, with null for none, while the struct
      // counts from 0 and uses 3 for none: 1 becomes 0 and null becomes 3.
      one.want = ParsedTask{
          .text = t.at("text"),
          .tags = t.at("tags"),
          .due = opt(t.at("due")),
          .block_id = opt(t.at("blockId")),
          .done_date = opt(t.at("doneDate")),
          .visible_from = opt(t.at("visibleFrom")),
          .done = t.at("done"),
          .has_today_marker = t.at("today"),
          .priority = static_cast<uint8_t>(t.at("priority").is_null() ? 3 : t.at("priority").get<int>() - 1)};
    }
    out.push_back(std::move(one));
  }
  return out;
}

TEST(TaskLine, ParsesTheGrammar) {
  const auto cases = corpus();
  // Keeps the loop below from passing vacuously on an empty or badly shortened corpus.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) EXPECT_EQ(parse_task_line(c.line), c.want) << "line: " << c.line;
  // Invalid UTF-8, which no JSON file holds, is text, never a blank.
  EXPECT_EQ(parse_task_line("- [ ] a\xC2 b\xE2\x80"), ParsedTask{.text = "a\xC2 b\xE2\x80"});
}

TEST(TaskLine, BlanksAreExactlyTheWhiteSpaceSet) {
  const std::vector<std::string_view> blanks = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                                "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                "\u2029", "\u202F", "\u205F", "\u3000"};
  for (auto b : blanks) {
    // With no other blank between the letters, the result "a b" shows that this one character
    // split the token and was replaced by a plain space.
    std::string line = "- [ ] a" + std::string(b) + "b";
    ASSERT_TRUE(parse_task_line(line)) << line;
    EXPECT_EQ(parse_task_line(line)->text, "a b") << "blank U+" << std::hex << int(b.back());
  }
  // Look-alikes that are not White_Space stay inside the token.
  const std::vector<std::string_view> others = {"\x1C",   "\x1F",   "\u00AD", "\u180E", "\u200B",
                                                "\u2060", "\uFEFF", "\u200C", "\u3001"};
  // Some differ from a real blank only in the last byte, such as U+200B beside U+200A and U+3001
  // beside U+3000, so a test of lead bytes alone would fail here.
  for (auto o : others) {
    std::string line = "- [ ] a" + std::string(o) + "b";
    EXPECT_EQ(parse_task_line(line)->text, "a" + std::string(o) + "b");
  }
}

TEST(TaskLine, IsoDateIsTheExactForm) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"2024-05-01", true},   {"2024-13-45", true},     {"0000-00-00", true},  {"2024-5-01", false},
      {"2024-05-01 ", false}, {"2024/05/01", false},    {"2024-05-0a", false}, {"", false},
      {"20240-5-01", false},  {"２０２４-05-01", false}};
  // Impossible dates such as "2024-13-45" pass because only the shape counts. "20240-5-01" has ten
  // bytes but a digit where the first '-' belongs, and the full-width digits take three bytes
  // each, so that entry is too long.
  for (auto [s, ok] : cases) {
    auto d = parse_iso_date(s);
    EXPECT_EQ(d.has_value(), ok) << s;
    if (ok) { EXPECT_EQ(*d, s); }
  }
}

}  // namespace
}  // namespace nb_parser::task_line
