#include "nb_export/md_to_typst.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "nb_core/unicode.hpp"

namespace nb_export::md_to_typst {
namespace {

using markdown::Event;
using markdown::Kind;
using markdown::Tag;

// The text face first, then the monochrome face that has the task boxes and
// the symbols (so a ticked box is not taken from the colour emoji); whatever
// neither has comes from the engine's other fonts.
constexpr std::string_view kPreamble =
    "#set page(paper: \"a4\", margin: (x: 2.4cm, y: 2.6cm), numbering: \"1\")\n"
    "#set text(size: 11pt, lang: \"{}\", font: (\"Libertinus Serif\", \"DejaVu Sans\"))\n"
    "#set par(justify: true, leading: 0.62em, spacing: 1.05em)\n"
    "#show link: set text(rgb(\"#2b6cb0\"))\n"
    "#show heading: set block(above: 1.3em, below: 0.7em)\n";

// A key as a small framed label in the monospaced face.
constexpr std::string_view kKeyboardStart =
    "#box(stroke: 0.5pt + luma(60%), inset: (x: 2pt), outset: (y: 2.5pt), radius: 2pt)"
    "[#text(font: \"DejaVu Sans Mono\", size: 0.9em)[";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// In one pass: replacing in place would move the rest of a long text once for
// every marker it holds.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (s.find(what) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t at; (at = s.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(s, from, at - from);
    out += with;
  }
  out.append(s, from);
  s = std::move(out);
}

// Task-date emoji become words the document's font can show.
std::string emoji_words(std::string_view text) {
  std::string s(text);
  // Every code point at or above U+2600 starts with a lead byte of 0xE2 or more.
  bool any = false;
  for (unsigned char c : s) {
    if (c >= 0xE2) {
      any = true;
      break;
    }
  }
  if (!any) return s;
  replace_all(s, "\U0001F4C5", "(due)");
  replace_all(s, "\u2600\uFE0F", "(today)");
  replace_all(s, "\u2600", "(today)");
  replace_all(s, "\u2705", "(done)");
  replace_all(s, "\U0001F441\uFE0F", "(defer)");
  replace_all(s, "\U0001F441", "(defer)");
  replace_all(s, "\U0001F501", "(repeat)");
  return s;
}

}  // namespace

std::string language_code(std::optional<std::string_view> locale) {
  std::string code;
  if (locale) {
    for (char c : *locale) {
      if (!is_ascii_letter(c) || code.size() == 3) break;
      code += static_cast<char>(c | 0x20);
    }
  }
  return code.size() < 2 ? "de" : code;
}

std::string escape_typst(std::string_view text) {
  // Right after a code span, emphasis, strong or a link, an unescaped "(" or
  // "[" continues that call, "." reads a field of it and ";" is taken as its
  // end and dropped. "{" joins the brackets, so no opening bracket of the
  // text is ever next to a call.
  static constexpr std::string_view kSyntax = "\"#$'*/<=>@[\\]_`~-+.(;{";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (kSyntax.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string typst_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  out += '"';
  return out;
}

void Writer::inline_write(std::string_view s) {
  if (cell_) cell_->append(s);
  else out_.append(s);
}

void Writer::blank_line() {
  if (out_.empty() || out_.ends_with("\n\n")) return;
  out_ += out_.ends_with('\n') ? "\n" : "\n\n";
}

void Writer::event(const Event& e) {
  switch (e.kind) {
    case Kind::Start:
      return start(e);
    case Kind::End:
      return end(e);
    case Kind::Text:
      if (code_) {
        code_->text += e.text;
        return;
      }
      return inline_write(escape_typst(emoji_words(e.text)));
    case Kind::Code:
      return inline_write("#raw(" + typst_string(e.text) + ")");
    case Kind::SoftBreak:
      return inline_write("\n");
    // A heading ends at its line's end: there the break is a backslash and a blank.
    case Kind::HardBreak:
      return inline_write(in_heading_ ? " \\ " : " \\\n");
    case Kind::Rule:
      out_ += "\n#line(length: 100%, stroke: 0.5pt + luma(70%))\n\n";
      return;
    case Kind::TaskMarker:
      return inline_write(e.checked ? "\u2611 " : "\u2610 ");
  }
}

void Writer::start(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph:
      return;
    case Tag::Heading:
      in_heading_ = true;
      blank_line();
      out_.append(static_cast<size_t>(std::clamp(e.level, 1, 6)), '=');
      out_ += ' ';
      return;
    case Tag::BlockQuote:
      blank_line();
      out_ += "#quote(block: true)[\n";
      return;
    case Tag::CodeBlock:
      code_ = Code{e.text, {}};
      return;
    case Tag::List:
      // As calls with one content block per item: lines of an item, its
      // paragraphs and blocks stay in it, and numbers go on from the start.
      if (lists_.empty()) blank_line();
      else if (!out_.ends_with('\n')) out_ += '\n';
      out_ += e.start ? fmt::format("#enum(start: {},\n", *e.start) : std::string("#list(\n");
      lists_.push_back(e.start.has_value());
      return;
    case Tag::Item:
      if (!out_.ends_with('\n')) out_ += '\n';
      out_ += '[';
      ++items_;
      return;
    case Tag::Table:
      blank_line();
      table_ = Table{{}, std::max(1u, e.columns), false};
      return;
    case Tag::TableHead:
      if (table_) table_->in_head = true;
      return;
    case Tag::TableRow:
      return;
    case Tag::TableCell:
      cell_ = std::string();
      return;
    case Tag::Emphasis:
      return inline_write("#emph[");
    case Tag::Strong:
      return inline_write("#strong[");
    case Tag::Strikethrough:
      return inline_write("#strike[");
    case Tag::Link: {
      // The engine refuses an empty destination: such a link is its text alone.
      const bool plain = nb_core::unicode::trim_white(e.text).empty();
      plain_links_.push_back(plain);
      if (!plain) inline_write("#link(" + typst_string(e.text) + ")[");
      return;
    }
    case Tag::Image:
      return inline_write("#emph[");
    case Tag::Subscript:
      return inline_write("#sub[");
    case Tag::Superscript:
      return inline_write("#super[");
    case Tag::Keyboard:
      return inline_write(kKeyboardStart);
    case Tag::Mark:
      return inline_write("#highlight[");
  }
}

void Writer::end(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph:
      return blank_line();
    case Tag::Heading:
      in_heading_ = false;
      out_ += "\n\n";
      return;
    case Tag::BlockQuote:
      out_ += "\n]\n\n";
      return;
    case Tag::CodeBlock:
      return end_code_block();
    case Tag::List:
      if (lists_.empty()) return;
      lists_.pop_back();
      if (!out_.ends_with('\n')) out_ += '\n';
      out_ += lists_.empty() ? ")\n\n" : ")\n";
      return;
    case Tag::Item:
      if (items_ == 0) return;
      --items_;
      out_ += "],\n";
      return;
    case Tag::Table:
      return end_table();
    case Tag::TableHead:
      if (table_) table_->in_head = false;
      return;
    case Tag::TableRow:
      return;
    case Tag::TableCell: {
      std::string text = cell_ ? std::move(*cell_) : std::string();
      cell_.reset();
      if (!table_) return;
      const auto trimmed = nb_core::unicode::trim_white(text);
      table_->cells.push_back(table_->in_head ? fmt::format("[#strong[{}]]", trimmed) : fmt::format("[{}]", trimmed));
      return;
    }
    case Tag::Link: {
      const bool plain = !plain_links_.empty() && plain_links_.back();
      if (!plain_links_.empty()) plain_links_.pop_back();
      if (!plain) inline_write("]");
      return;
    }
    case Tag::Emphasis:
    case Tag::Strong:
    case Tag::Strikethrough:
    case Tag::Image:
    case Tag::Subscript:
    case Tag::Superscript:
    case Tag::Mark:
      return inline_write("]");
    case Tag::Keyboard:
      return inline_write("]]");
  }
}

void Writer::end_code_block() {
  blank_line();
  Code code = code_ ? std::move(*code_) : Code{};
  code_.reset();
  if (code.text.ends_with('\n')) code.text.pop_back();
  if (!code.info.empty())
    out_ += fmt::format("#raw(block: true, lang: {}, {})\n\n", typst_string(code.info), typst_string(code.text));
  else out_ += fmt::format("#raw(block: true, {})\n\n", typst_string(code.text));
}

void Writer::end_table() {
  blank_line();
  if (!table_) return;
  out_ += fmt::format("#table(\n  columns: {},\n  stroke: 0.5pt + luma(75%),\n  inset: 6pt,\n", table_->columns);
  for (const auto& cell : table_->cells) out_ += fmt::format("  {},\n", cell);
  out_ += ")\n\n";
  table_.reset();
}

std::string md_to_typst(std::string_view body, std::optional<std::string_view> title,
                        std::optional<std::string_view> locale) {
  std::string out = fmt::format(fmt::runtime(kPreamble), language_code(locale));
  if (title)
    out += fmt::format("#align(center)[#text(size: 21pt, weight: \"bold\")[{}]]\n#v(1.6em)\n\n", escape_typst(*title));
  Writer writer(std::move(out));
  markdown::parse(body, [&](const Event& e) { writer.event(e); });
  return std::move(writer).take();
}

}  // namespace nb_export::md_to_typst
