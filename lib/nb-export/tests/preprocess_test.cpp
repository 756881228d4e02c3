/*
 * Runs notes through preprocess and compares the cleaned body and the title taken from the front
 * matter. One table covers work on the whole note, such as front matter and line endings; another
 * covers rewriting within a line, each case being a complete one-line note. The last test shows
 * that this rewriting stops inside fenced code.
 */
#include "nb_export/preprocess.hpp"

#include <gtest/gtest.h>

namespace nb_export::preprocess {
namespace {

struct Case {
  std::string in;
  std::string body;
  // A case that leaves this out asserts that no title was found.
  std::optional<std::string> title = std::nullopt;
};

TEST(Preprocess, FrontMatterCommentsAndLines) {
  // A block without a closing line stays in the body and gives no title. An indented or
  // capitalised key is ignored, yet its block is removed. One blank line after the block goes with
  // it, and empty titles are passed over for a later one.
  const std::vector<Case> cases = {
      {"", ""},
      {"---\ntitle: 'My Title'\n...\n\nText", "Text", "My Title"},
      {"---   \ntitle: x\n---\nText", "Text", "x"},
      {" ---\ntitle: x\n---\nText", " ---\ntitle: x\n---\nText"},
      {"---\ntitle: \"\"\ntitle: ''\"'\ntitle: Later\n---\nA", "A", "Later"},
      {"---\n  title: x\n---\nA", "A"},
      {"---\nTitle: x\n---\nA", "A"},
      {"---\ntitle: x\nno end", "---\ntitle: x\nno end"},
      {"---\n---\n\n\nA", "\nA"},
      // Comments are the Markdown reader's to drop.
      {"a <!-- x --> b", "a <!-- x --> b"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\nb\n", "a\n\nb"},
  };
  for (const auto& c : cases) {
    auto got = preprocess(c.in);
    EXPECT_EQ(got.body, c.body) << c.in;
    EXPECT_EQ(got.title, c.title) << c.in;
  }
}

TEST(Preprocess, PerLineRewriting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Task ^id-x1", "Task"},
      {"Task\u00A0^id-x1  ", "Task"},
      {"Task^id-x1", "Task^id-x1"},
      {"Task ^id-x1 more", "Task ^id-x1 more"},
      {"^id-x1", "^id-x1"},
      {"Task ^id- ", "Task ^id- "},
      {"a ^id-1 b ^id-!", "a ^id-1 b ^id-!"},
      {"!1", "(P1)"},
      {"a!1", "a!1"},
      {"!1b", "!1b"},
      {"!4", "!4"},
      {"!1 !2", "(P1) (P2)"},
      {"Do it \u2600\uFE0F!1", "Do it (P1)"},
      {"!1\u2600\uFE0F x", "!1x"},
      {"Sun \u2600 stays", "Sun \u2600 stays"},
      {"due \U0001F4C5 2025-03-01 \U0001F441\uFE0F 2025-02-01", "due 2025-03-01 2025-02-01"},
      {"See [[Project X|the project]] now", "See the project now"},
      {"![[diagram.png]]", "_diagram.png_"},
      {"Use `[[raw]]` and [[Note]]", "Use `[[raw]]` and Note"},
      {"- [ ] Call Bob !2 \U0001F4C5 2025-03-01 ^id-a1b2", "- [ ] Call Bob (P2) 2025-03-01"},
      {"[[a|b|c]]", "c"},
      {"[[ x ]]", "x"},
      {"[[open", "[[open"},
      {"[[a]] [[b", "a [[b"},
      {"[[note#section]]", "note#section"},
      {"`run !1 now`", "`run (P1) now`"},
      {"``code [[x]]`` and ` [[y]]", "``code [[x]]`` and ` y"},
      {"` [[a]] `` [[b]]", "` a `` b"},
      {"`` [[a]] ` [[b]] ``", "`` [[a]] ` [[b]] ``"},
      {"` [[a]] ``` [[b]] ` [[c]] ```", "` [[a]] ``` [[b]] ` c ```"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(preprocess(in).body, out) << in;
}

TEST(Preprocess, FencedLinesStayAsWritten) {
  const std::string fenced = "```\n[[a]] !1 ^id-x \U0001F4C5 1\n~~~\n[[b]]";
  // Any fence line toggles: "~~~" closes the block "```" opened.
  EXPECT_EQ(preprocess(fenced).body, "```\n[[a]] !1 ^id-x \U0001F4C5 1\n~~~\nb");
  // An indented fence with a language name counts too, and a fence left open lasts to the end of
  // the note.
  EXPECT_EQ(preprocess("  ```js\n!1\n").body, "  ```js\n!1");
}

}  // namespace
}  // namespace nb_export::preprocess
