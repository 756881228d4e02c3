#pragma once
// Turns a cleaned note body into a DOCX package: paragraphs and tables made of
// directly formatted runs, headings in the built-in heading styles, lists as
// Word lists, built from the Markdown events, written as XML while the events
// come and packed as a ZIP archive in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nb_export/export.hpp"
#include "nb_export/markdown.hpp"

namespace nb_export::md_to_docx {

struct Run {
  std::string text;
  bool line_break = false;  // a text-wrapping break instead of text
  int size = 22;            // half-points; 0 for the paragraph style's
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool underline = false;
  bool mono = false;  // Courier New
  bool highlight = false;
  enum class Vertical { Baseline, Subscript, Superscript } vertical = Vertical::Baseline;
  std::string color;  // six hex digits, or empty
};

struct Hyperlink {
  std::string url;
  std::vector<Run> runs;
};

using ParaChild = std::variant<Run, Hyperlink>;

// The paragraph that carries an item's number or bullet: a list of
// `numbering.xml` and the item's level in it (0 for the outermost).
struct ListRef {
  int num_id = 0;
  int level = 0;
};

struct Paragraph {
  std::vector<ParaChild> children;
  bool centered = false;
  int indent = 0;     // left indentation in twentieths of a point
  std::string style;  // a style of styles.xml ("Title", "Heading1", …), or empty for Normal
  std::optional<ListRef> list;
  std::optional<int> spacing_after;  // twentieths of a point, instead of the style's
};

// Each cell holds one paragraph.
struct Table {
  std::vector<std::vector<Paragraph>> rows;
};

using Block = std::variant<Paragraph, Table>;

// One list of the document: numbered from `start`, or bulleted.
struct ListDef {
  bool ordered = false;
  uint64_t start = 1;
  int level = 0;
};

// `word/document.xml` as it is written, with what the other parts need: the
// hyperlinks' URLs (relationship ids "rId1", "rId2", … in document order) and
// the lists (numbering ids 1, 2, … in document order).
struct Body {
  std::string document;
  std::vector<std::string> links;
  std::vector<ListDef> lists;
};

class DocxWriter {
 public:
  DocxWriter();
  void event(const markdown::Event& e);
  // The document, with content still pending at the end flushed into a last paragraph.
  Body finish() &&;

  void push_block(Block block);
  void drain_children_into(Paragraph& p);
  void emit_run(Run run);
  Run text_run(std::string text) const;

 private:
  // An open list: its numbering id.
  struct ListEntry {
    int num_id = 0;
  };

  void start(const markdown::Event& e);
  void end(const markdown::Event& e);
  void flush();
  void flush_if_pending();
  void end_code_block();
  void end_link();

  Body body_;
  std::vector<ParaChild> children_;
  std::vector<Run> link_runs_;
  std::optional<std::string> link_url_;
  std::optional<int> heading_level_;
  std::optional<std::string> code_;
  std::vector<ListEntry> lists_;
  // An item has begun whose number or bullet no paragraph carries yet.
  bool item_pending_ = false;
  std::vector<std::vector<Paragraph>> rows_;
  std::vector<Paragraph> cells_;
  uint32_t bold_ = 0, italic_ = 0, strike_ = 0, link_ = 0;
  uint32_t sub_ = 0, sup_ = 0, kbd_ = 0, mark_ = 0;
  bool in_cell_ = false, in_head_ = false;
};

// The document of `body`, after the title's centred paragraph and an empty one.
Body build_body(std::string_view body, std::optional<std::string_view> title);

// `word/numbering.xml` of the lists.
std::string numbering_xml(const std::vector<ListDef>& lists);

Bytes md_to_docx(std::string_view body, std::optional<std::string_view> title);

}  // namespace nb_export::md_to_docx
