// Notes made of one construct repeated: a scan from each place to the end of
// the text would make their export take minutes or hours.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "nb_export/export.hpp"
#include "nb_export/md_to_typst.hpp"
#include "nb_export/preprocess.hpp"
#include "support/docx_reader.hpp"

namespace nb_export {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The Typst markup the PDF export hands to the typesetting engine.
std::string typst_of(std::string_view note) {
  const auto pre = preprocess::preprocess(note);
  return md_to_typst::md_to_typst(pre.body, pre.title, std::nullopt);
}

// All text of the DOCX export's document part, in order.
std::string docx_text_of(std::string_view note) {
  const auto bytes = export_docx(note, std::nullopt);
  if (!bytes) {
    ADD_FAILURE() << bytes.error().message();
    return {};
  }
  pugi::xml_document xml;
  const std::string document = testing::unzip(*bytes)["word/document.xml"];
  EXPECT_TRUE(xml.load_string(document.c_str()));
  std::string text;
  for (const auto& t : xml.select_nodes("//w:t")) text += t.node().text().get();
  return text;
}

struct Case {
  std::string name;
  std::string note;
  std::string text;   // what the DOCX reads
  std::string typst;  // what the markup holds for it
};

TEST(ExportLongRuns, RepeatedConstructsExportWholeInOnePass) {
  const std::string amps(size_t{1} << 20, '&');
  const std::string opens = repeat("<!--", 10'000);
  const std::string opens_escaped = repeat("\\<!\\-\\-", 10'000);
  const std::string many_opens = repeat("<!--", 65'536);
  const std::vector<Case> cases = {
      {"an HTML block of 1 MiB of \"&\"", "<div>\n" + amps, amps, amps},
      {"an HTML block of 65,536 unclosed comments", "<div>\n" + many_opens, many_opens, repeat("\\<!\\-\\-", 65'536)},
      {"unclosed comments in a code span", "`" + opens + "`", opens, "#raw(\"" + opens + "\")"},
      {"unclosed comments in a paragraph", "Text " + opens, "Text " + opens, "Text " + opens_escaped},
      {"unclosed comments opening a block", opens + "\n\nEnd", opens + "End", opens_escaped + "\n\nEnd"},
      {"\"&\" in a paragraph", "Text " + amps.substr(0, 20'000), "Text " + amps.substr(0, 20'000),
       "Text " + amps.substr(0, 20'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(docx_text_of(c.note), c.text);
    const std::string markup = typst_of(c.note);
    EXPECT_NE(markup.find(c.typst), std::string::npos);
  }
}

TEST(ExportLongRuns, ReferencesInAnHtmlBlockAreReadUpToTheirLongestLength) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp;&lt;&gt;", "&<>"},
      {"&#x1F600;", "\U0001F600"},
      {"&#00000065;", "A"},              // the longest a reference is read
      {"&#000000065;", "&#000000065;"},  // one digit longer: text
      {"&amp &;&#;", "&amp &;&#;"},
      {"&&&amp;", "&&&"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(docx_text_of("<div>\n" + html + "\n</div>"), text) << html;
}

}  // namespace
}  // namespace nb_export
