#include "nb_parser/task_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nb_parser::task_line {

void PrintTo(const ParsedTask& t, std::ostream* os);

namespace {

struct Case {
  std::string_view line;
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

TEST(TaskLine, ParsesTheGrammar) {
  const std::vector<Case> cases = {
      // The whole set of tokens on one line.
      {"- [ ] Call Anna #phone #Phone !2 📅 2024-05-01 ^id-3f9a0c2b7e",
       ParsedTask{.text = "Call Anna", .tags = {"phone", "Phone"}, .due = "2024-05-01", .block_id = "id-3f9a0c2b7e",
                  .priority = 1}},
      {"  * [X] filed ✅ 2024-04-30", ParsedTask{.text = "filed", .done_date = "2024-04-30", .done = true}},
      {"+ [x]", ParsedTask{.done = true}},
      {"- [ ]", ParsedTask{}},
      {"- [ ]call", ParsedTask{.text = "call"}},
      {"- [ ]   a \t  b   ", ParsedTask{.text = "a b"}},
      // Not task lines.
      {"- []", std::nullopt},
      {"-[ ] a", std::nullopt},
      {"-  [ ] a", std::nullopt},
      {"1. [ ] a", std::nullopt},
      {"- [-] a", std::nullopt},
      {"- [/] a", std::nullopt},
      {"- [ ", std::nullopt},
      {"> - [ ] a", std::nullopt},
      {"", std::nullopt},
      // Leading blanks are any White_Space, not only ASCII.
      {"\u3000\u00A0- [ ] a", ParsedTask{.text = "a"}},
      // Dated markers: the first pair of a kind wins, later pairs vanish.
      {"- [ ] pay 📅 2024-05-01 📅 2024-06-01", ParsedTask{.text = "pay", .due = "2024-05-01"}},
      {"- [ ] pay 📅 soon", ParsedTask{.text = "pay 📅 soon"}},
      {"- [ ] pay 📅", ParsedTask{.text = "pay 📅"}},
      {"- [ ] a 📅 2024-5-01", ParsedTask{.text = "a 📅 2024-5-01"}},
      {"- [ ] a 📅 2024-02-30", ParsedTask{.text = "a", .due = "2024-02-30"}},
      {"- [ ] 📅 📅 2024-05-01", ParsedTask{.text = "📅", .due = "2024-05-01"}},
      {"- [ ] 📅 #tag", ParsedTask{.text = "📅", .tags = {"tag"}}},
      {"- [ ] a 👁️ 2024-05-03 ✅ 2024-05-02",
       ParsedTask{.text = "a", .done_date = "2024-05-02", .visible_from = "2024-05-03"}},
      {"- [ ] a ✅ 2024-05-01 ✅ 2024-06-01", ParsedTask{.text = "a", .done_date = "2024-05-01"}},
      // Markers match only with their exact bytes.
      {"- [ ] a 👁 2024-05-03", ParsedTask{.text = "a 👁 2024-05-03"}},
      {"- [ ] a ✅️ 2024-05-03", ParsedTask{.text = "a ✅️ 2024-05-03"}},
      {"- [ ] a ☀️ ☀️", ParsedTask{.text = "a", .has_today_marker = true}},
      {"- [ ] a ☀", ParsedTask{.text = "a ☀"}},
      // The other due forms; whichever comes first fills the due date.
      {"- [ ] a [due::2024-05-01]", ParsedTask{.text = "a", .due = "2024-05-01"}},
      {"- [ ] a [due:: 2024-05-01]", ParsedTask{.text = "a", .due = "2024-05-01"}},
      {"- [ ] a @2024-05-01", ParsedTask{.text = "a", .due = "2024-05-01"}},
      {"- [ ] a [due:: tomorrow]", ParsedTask{.text = "a [due:: tomorrow]"}},
      {"- [ ] a [due::]", ParsedTask{.text = "a [due::]"}},
      {"- [ ] a [due:: 2024-05-01", ParsedTask{.text = "a [due:: 2024-05-01"}},
      {"- [ ] a @2024-05-01x @", ParsedTask{.text = "a @2024-05-01x @"}},
      {"- [ ] a @2024-05-01 📅 2024-06-01 [due::2024-07-01]", ParsedTask{.text = "a", .due = "2024-05-01"}},
      {"- [ ] a 📅 2024-06-01 @2024-05-01", ParsedTask{.text = "a", .due = "2024-06-01"}},
      // Priorities: the first counts, every one is consumed.
      {"- [ ] a !1 !3", ParsedTask{.text = "a", .priority = 0}},
      {"- [ ] !3 a", ParsedTask{.text = "a", .priority = 2}},
      {"- [ ] a !4 !12 !", ParsedTask{.text = "a !4 !12 !"}},
      // Tags: ASCII id characters only.
      {"- [ ] # #tag, #a-b_C9 #über", ParsedTask{.text = "# #tag, #über", .tags = {"a-b_C9"}}},
      {"- [ ] a #x #x", ParsedTask{.text = "a", .tags = {"x", "x"}}},
      // The block id counts only as the last token.
      {"- [ ] a ^id-abcde", ParsedTask{.text = "a", .block_id = "id-abcde"}},
      {"- [ ] a ^id-abcd", ParsedTask{.text = "a ^id-abcd"}},
      {"- [ ] a ^id-abcde b", ParsedTask{.text = "a ^id-abcde b"}},
      {"- [ ] a ^id-abc.de", ParsedTask{.text = "a ^id-abc.de"}},
      {"- [ ] a 📅 ^id-abcde", ParsedTask{.text = "a 📅", .block_id = "id-abcde"}},
      {"- [x] ^id-abcde  \t", ParsedTask{.block_id = "id-abcde", .done = true}},
      // Invalid UTF-8 is text, never a blank.
      {"- [ ] a\xC2 b\xE2\x80", ParsedTask{.text = "a\xC2 b\xE2\x80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_task_line(c.line), c.want) << "line: " << c.line;
}

TEST(TaskLine, BlanksAreExactlyTheWhiteSpaceSet) {
  const std::vector<std::string_view> blanks = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  for (auto b : blanks) {
    std::string line = "- [ ] a" + std::string(b) + "b";
    ASSERT_TRUE(parse_task_line(line)) << line;
    EXPECT_EQ(parse_task_line(line)->text, "a b") << "blank U+" << std::hex << int(b.back());
  }
  // Look-alikes that are not White_Space stay inside the token.
  const std::vector<std::string_view> others = {"\x1C", "\x1F", "\u00AD", "\u180E", "\u200B", "\u2060", "\uFEFF",
                                                "\u200C", "\u3001"};
  for (auto o : others) {
    std::string line = "- [ ] a" + std::string(o) + "b";
    EXPECT_EQ(parse_task_line(line)->text, "a" + std::string(o) + "b");
  }
}

TEST(TaskLine, IsoDateIsTheExactForm) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"2024-05-01", true},   {"2024-13-45", true},  {"0000-00-00", true},  {"2024-5-01", false},
      {"2024-05-01 ", false}, {"2024/05/01", false}, {"2024-05-0a", false}, {"", false},
      {"20240-5-01", false},  {"２０２４-05-01", false}};
  for (auto [s, ok] : cases) {
    auto d = parse_iso_date(s);
    EXPECT_EQ(d.has_value(), ok) << s;
    if (ok) {
      EXPECT_EQ(*d, s);
    }
  }
}

}  // namespace
}  // namespace nb_parser::task_line
