#pragma once
// Turns a cleaned note body into a DOCX package: a flat list of paragraphs and
// tables made of directly formatted runs, built from the Markdown events and
// packed as a ZIP archive in memory.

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
  int size = 22;            // half-points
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

struct Paragraph {
  std::vector<ParaChild> children;
  bool centered = false;
  int indent = 0;  // left indentation in twentieths of a point
};

// Each cell holds one paragraph.
struct Table {
  std::vector<std::vector<Paragraph>> rows;
};

using Block = std::variant<Paragraph, Table>;

class DocxWriter {
 public:
  void event(const markdown::Event& e);
  // The blocks, with content still pending at the end flushed into a last paragraph.
  std::vector<Block> finish() &&;

  void push_block(Block block);
  void drain_children_into(Paragraph& p);
  void emit_run(Run run);
  Run text_run(std::string text) const;

 private:
  struct ListEntry {
    uint64_t next = 1;
    bool ordered = false;
  };

  void start(const markdown::Event& e);
  void end(const markdown::Event& e);
  void flush();
  void flush_if_pending();
  void end_code_block();
  void end_link();

  std::vector<Block> blocks_;
  std::vector<ParaChild> children_;
  std::vector<Run> link_runs_;
  std::optional<std::string> link_url_;
  std::optional<int> heading_size_;
  std::optional<std::string> code_;
  std::vector<ListEntry> lists_;
  std::vector<std::vector<Paragraph>> rows_;
  std::vector<Paragraph> cells_;
  uint32_t bold_ = 0, italic_ = 0, strike_ = 0, link_ = 0;
  uint32_t sub_ = 0, sup_ = 0, kbd_ = 0, mark_ = 0;
  bool in_cell_ = false, in_head_ = false;
};

// The blocks of `body`, after the title's centred paragraph and an empty one.
std::vector<Block> build_blocks(std::string_view body, std::optional<std::string_view> title);

// `word/document.xml` of the blocks; hyperlinks get the relationship ids
// "rId1", "rId2", … in document order, and `links` receives their URLs.
std::string document_xml(const std::vector<Block>& blocks, std::vector<std::string>& links);

Bytes md_to_docx(std::string_view body, std::optional<std::string_view> title);

}  // namespace nb_export::md_to_docx
