#pragma once
// Translates a cleaned note body into one self-contained Typst document: a
// fixed preamble, an optional centred title and one fragment per Markdown
// event. Every piece of the note's text is escaped and code, info strings and
// URLs are quoted string literals, so nothing of the note is read as Typst code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_export/markdown.hpp"

namespace nb_export::md_to_typst {

// The document's language: up to three leading ASCII letters of the locale,
// lower-cased; "de" when that gives fewer than two (the engine refuses one).
std::string language_code(std::optional<std::string_view> locale);

// `text` with a backslash before each character Typst markup would read as
// syntax: hyphens, plus signs and full stops included (they start lists and
// make dashes, ellipses and minus signs), and the characters that continue the
// call written just before the text (an argument list, a content block, a
// field, an ending semicolon).
std::string escape_typst(std::string_view text);

// `text` as a quoted Typst string literal.
std::string typst_string(std::string_view text);

struct Table {
  std::vector<std::string> cells;  // header cells first
  unsigned columns = 1;
  bool in_head = false;
};

class Writer {
 public:
  explicit Writer(std::string out) : out_(std::move(out)) {}

  void event(const markdown::Event& e);
  std::string take() && { return std::move(out_); }

 private:
  struct Code {
    std::string info;
    std::string text;
  };

  void start(const markdown::Event& e);
  void end(const markdown::Event& e);
  // Inline output: into the open table cell, else the document.
  void inline_write(std::string_view s);
  void blank_line();
  void end_code_block();
  void end_table();

  std::string out_;
  std::vector<bool> lists_;
  // Items open, each an unclosed content block.
  size_t items_ = 0;
  bool in_heading_ = false;
  std::optional<Code> code_;
  std::optional<Table> table_;
  std::optional<std::string> cell_;
  // Open links whose destination is blank: their text is written without a link.
  std::vector<bool> plain_links_;
};

std::string md_to_typst(std::string_view body, std::optional<std::string_view> title,
                        std::optional<std::string_view> locale);

}  // namespace nb_export::md_to_typst
