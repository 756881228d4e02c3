#include "nb_vault/wikilinks.hpp"

#include <gtest/gtest.h>

namespace nb_vault::wikilinks {
namespace {

using Links = std::vector<Wikilink>;

TEST(ExtractWikilinks, FindsTargetsWithTheirLineNumbers) {
  struct Case {
    const char* text;
    Links want;
  };
  const Case cases[] = {
      {"one\ntwo\n[[a]] and [[b|c]]", {{"a", 3}, {"b", 3}}},
      {"[[]] [[ ]] [[ |alias]] [[x", {}},
      {"[[x and [[y]]", {{"x and [[y", 1}}},  // a nested "[[" is inner text
      {"[[Note#Head]] [[Area/Note]] [[Note.md]] [[Note#^blk]]",
       {{"Note#Head", 1}, {"Area/Note", 1}, {"Note.md", 1}, {"Note#^blk", 1}}},
      {"![[image.png]] | [[Note\\|alias]]", {{"image.png", 1}, {"Note\\", 1}}},
      {"[[ \xE3\x80\x80Spaced\xC2\xA0 | shown ]]", {{"Spaced", 1}}},  // U+3000 and U+00A0 trimmed
      {"[[a]][[b]]]]", {{"a", 1}, {"b", 1}}},
      {"[[a]\n]]", {}},  // never closes across a line break
      {"[[a]]\r\n[[b]]\r", {{"a", 1}, {"b", 2}}},
      {"[[a\r]]", {}},  // a lone "\r" ends a line, as in the task scan
      {"x\r[[b]]\r\r[[d]]", {{"b", 2}, {"d", 4}}},
      {"x\n```\n[[hidden]]\n   ```js\n[[after]]", {{"after", 5}}},
      {"\xE2\x80\x83```\n[[hidden]]\n```\n[[shown]]", {{"shown", 4}}},  // U+2003 before the fence
      {"``\n[[two-ticks-is-no-fence]]", {{"two-ticks-is-no-fence", 2}}},
      {"```\n[[never closed fence]]", {}},
      {"", {}},
      {"[", {}},
  };
  for (const Case& c : cases) { EXPECT_EQ(extract_wikilinks(c.text), c.want) << c.text; }
}

}  // namespace
}  // namespace nb_vault::wikilinks
