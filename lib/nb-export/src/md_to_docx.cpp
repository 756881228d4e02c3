#include "nb_export/md_to_docx.hpp"

#include <unicode/utf8.h>
#include <zip.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <sstream>

#include "nb_core/unicode.hpp"

namespace nb_export::md_to_docx {
namespace {

using markdown::Event;
using markdown::Kind;
using markdown::Tag;

constexpr int kHeadingSizes[] = {36, 30, 26, 24, 22, 22};
constexpr int kIndentPerList = 360;
// A4 with margins of 2.5 cm, in twentieths of a point.
constexpr int kPageWidth = 11906;
constexpr int kPageHeight = 16838;
constexpr int kMargin = 1417;
constexpr int kTextWidth = kPageWidth - 2 * kMargin;

void down(uint32_t& counter) {
  if (counter > 0) --counter;
}

// Characters XML 1.0 forbids make the whole part unreadable; they are dropped.
bool allowed_in_xml(UChar32 c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // an invalid sequence
    if (allowed_in_xml(c)) out.append(s.substr(from, i - from));
  }
  return out;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_run(pugi::xml_node parent, const Run& run) {
  auto r = parent.append_child("w:r");
  auto props = r.append_child("w:rPr");
  if (run.mono) {
    auto fonts = props.append_child("w:rFonts");
    fonts.append_attribute("w:ascii") = "Courier New";
    fonts.append_attribute("w:hAnsi") = "Courier New";
  }
  if (run.bold) {
    props.append_child("w:b");
    props.append_child("w:bCs");
  }
  if (run.italic) {
    props.append_child("w:i");
    props.append_child("w:iCs");
  }
  if (run.strike) props.append_child("w:strike");
  if (!run.color.empty()) props.append_child("w:color").append_attribute("w:val") = run.color.c_str();
  props.append_child("w:sz").append_attribute("w:val") = run.size;
  props.append_child("w:szCs").append_attribute("w:val") = run.size;
  if (run.highlight) props.append_child("w:highlight").append_attribute("w:val") = "yellow";
  if (run.underline) props.append_child("w:u").append_attribute("w:val") = "single";
  if (run.vertical != Run::Vertical::Baseline)
    props.append_child("w:vertAlign").append_attribute("w:val") =
        run.vertical == Run::Vertical::Subscript ? "subscript" : "superscript";
  if (run.line_break) {
    r.append_child("w:br");
    return;
  }
  const std::string text = xml_text(run.text);
  auto t = r.append_child("w:t");
  // Without it a reader drops the white space at either end (blanks, tabs and
  // the line feed an HTML block ends with), and with it the spaces between runs.
  if (!text.empty() && (is_xml_space(text.front()) || is_xml_space(text.back())))
    t.append_attribute("xml:space") = "preserve";
  t.text().set(text.c_str());
}

void append_paragraph(pugi::xml_node parent, const Paragraph& p, std::vector<std::string>& links) {
  auto node = parent.append_child("w:p");
  if (p.centered || p.indent > 0) {
    auto props = node.append_child("w:pPr");
    if (p.indent > 0) props.append_child("w:ind").append_attribute("w:left") = p.indent;
    if (p.centered) props.append_child("w:jc").append_attribute("w:val") = "center";
  }
  for (const auto& child : p.children) {
    if (const auto* run = std::get_if<Run>(&child)) {
      append_run(node, *run);
      continue;
    }
    const auto& link = std::get<Hyperlink>(child);
    links.push_back(link.url);
    auto h = node.append_child("w:hyperlink");
    h.append_attribute("r:id") = fmt::format("rId{}", links.size()).c_str();
    for (const auto& run : link.runs) append_run(h, run);
  }
}

void set_width(pugi::xml_node node, int twips) {
  node.append_attribute("w:w") = twips;
  node.append_attribute("w:type") = "dxa";
}

void append_table(pugi::xml_node body, const Table& table, std::vector<std::string>& links) {
  size_t columns = 1;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  // Readers that lay a table out by its grid drop one whose columns have no
  // width: every column gets an equal share of the text width.
  const int column_width = kTextWidth / static_cast<int>(columns);
  auto tbl = body.append_child("w:tbl");
  auto props = tbl.append_child("w:tblPr");
  set_width(props.append_child("w:tblW"), column_width * static_cast<int>(columns));
  auto borders = props.append_child("w:tblBorders");
  for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
    auto b = borders.append_child(side);
    b.append_attribute("w:val") = "single";
    b.append_attribute("w:sz") = 4;
    b.append_attribute("w:space") = 0;
    b.append_attribute("w:color") = "AAAAAA";
  }
  auto grid = tbl.append_child("w:tblGrid");
  for (size_t i = 0; i < columns; ++i) grid.append_child("w:gridCol").append_attribute("w:w") = column_width;
  for (const auto& row : table.rows) {
    auto tr = tbl.append_child("w:tr");
    for (const auto& cell : row) {
      auto tc = tr.append_child("w:tc");
      set_width(tc.append_child("w:tcPr").append_child("w:tcW"), column_width);
      append_paragraph(tc, cell, links);
    }
  }
}

std::string serialise(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

std::string document_rels(const std::vector<std::string>& links) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  auto rels = doc.append_child("Relationships");
  rels.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
  for (size_t i = 0; i < links.size(); ++i) {
    auto r = rels.append_child("Relationship");
    r.append_attribute("Id") = fmt::format("rId{}", i + 1).c_str();
    r.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
    r.append_attribute("Target") = xml_text(links[i]).c_str();
    r.append_attribute("TargetMode") = "External";
  }
  return serialise(doc);
}

struct ZipFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string zip_message(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The parts packed as a ZIP archive in memory.
Bytes pack(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto fail = [](std::string why) { return std::unexpected(ExportError(ExportError::Kind::Docx, std::move(why))); };
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return fail(zip_message(&error));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) return fail(zip_message(&error));
  // The archive takes a reference; ours keeps the buffer after zip_close.
  zip_source_keep(buffer.get());
  for (const auto& [name, data] : parts) {
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!part || zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
      if (part) zip_source_free(part);
      std::string why = zip_strerror(archive);
      zip_discard(archive);
      return fail(why);
    }
  }
  if (zip_close(archive) < 0) {
    std::string why = zip_strerror(archive);
    zip_discard(archive);
    return fail(why);
  }
  zip_source_t* src = buffer.get();
  if (zip_source_open(src) < 0) return fail(zip_error_strerror(zip_source_error(src)));
  std::string bytes;
  char chunk[65536];
  for (zip_int64_t n; (n = zip_source_read(src, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
  zip_source_close(src);
  return bytes;
}

}  // namespace

Run DocxWriter::text_run(std::string text) const {
  Run run;
  run.text = std::move(text);
  run.size = heading_size_.value_or(22);
  run.bold = heading_size_.has_value() || bold_ > 0;
  run.italic = italic_ > 0;
  run.strike = strike_ > 0;
  run.mono = kbd_ > 0;
  run.highlight = mark_ > 0;
  if (sub_ > 0)
    run.vertical = Run::Vertical::Subscript;
  else if (sup_ > 0)
    run.vertical = Run::Vertical::Superscript;
  if (link_ > 0) {
    run.color = "2B6CB0";
    run.underline = true;
  }
  return run;
}

void DocxWriter::emit_run(Run run) {
  if (link_ > 0)
    link_runs_.push_back(std::move(run));
  else
    children_.emplace_back(std::move(run));
}

void DocxWriter::push_block(Block block) {
  if (!in_cell_) {
    blocks_.push_back(std::move(block));
    return;
  }
  if (auto* p = std::get_if<Paragraph>(&block)) cells_.push_back(std::move(*p));
}

void DocxWriter::drain_children_into(Paragraph& p) {
  for (auto& child : children_) p.children.push_back(std::move(child));
  children_.clear();
}

void DocxWriter::flush() {
  Paragraph p;
  p.indent = kIndentPerList * static_cast<int>(lists_.size());
  drain_children_into(p);
  push_block(std::move(p));
}

void DocxWriter::flush_if_pending() {
  if (heading_size_ || !children_.empty()) flush();
}

void DocxWriter::event(const Event& e) {
  switch (e.kind) {
    case Kind::Start: return start(e);
    case Kind::End: return end(e);
    case Kind::Text:
      if (code_) {
        *code_ += e.text;
        return;
      }
      return emit_run(text_run(e.text));
    case Kind::Code: {
      Run run;
      run.text = e.text;
      run.mono = true;
      run.color = "B03A2E";
      return emit_run(std::move(run));
    }
    case Kind::SoftBreak: return emit_run(Run{.text = " "});
    case Kind::HardBreak: return emit_run(Run{.line_break = true});
    case Kind::Rule: {
      std::string line;
      for (int i = 0; i < 28; ++i) line += "\u2500";
      Paragraph p;
      p.children.emplace_back(Run{.text = std::move(line), .color = "AAAAAA"});
      return push_block(std::move(p));
    }
    case Kind::TaskMarker: return emit_run(Run{.text = e.checked ? "\u2611  " : "\u2610  "});
  }
}

void DocxWriter::start(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph: return;
    case Tag::Heading: heading_size_ = kHeadingSizes[std::clamp(e.level, 1, 6) - 1]; return;
    case Tag::BlockQuote:
      // Inside a list item, text pending before the quote keeps its place.
      if (!lists_.empty()) flush_if_pending();
      ++italic_;
      return;
    case Tag::CodeBlock:
      if (!lists_.empty()) flush_if_pending();
      code_ = std::string();
      return;
    case Tag::List:
      flush_if_pending();
      lists_.push_back(ListEntry{e.start.value_or(1), e.start.has_value()});
      return;
    case Tag::Item: {
      Run prefix;
      if (!lists_.empty() && lists_.back().ordered)
        prefix.text = fmt::format("{}.  ", lists_.back().next++);
      else if (!lists_.empty())
        prefix.text = "\u2022  ";
      return emit_run(std::move(prefix));
    }
    case Tag::Table:
      if (!lists_.empty()) flush_if_pending();
      rows_.clear();
      return;
    case Tag::TableHead: in_head_ = true; return;
    case Tag::TableRow: cells_.clear(); return;
    case Tag::TableCell:
      in_cell_ = true;
      if (in_head_) ++bold_;
      return;
    case Tag::Emphasis: ++italic_; return;
    case Tag::Strong: ++bold_; return;
    case Tag::Strikethrough: ++strike_; return;
    case Tag::Link:
      ++link_;
      link_url_ = e.text;
      link_runs_.clear();
      return;
    case Tag::Image: ++italic_; return;
    case Tag::Subscript: ++sub_; return;
    case Tag::Superscript: ++sup_; return;
    case Tag::Keyboard: ++kbd_; return;
    case Tag::Mark: ++mark_; return;
  }
}

void DocxWriter::end(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph:
    case Tag::Item: return flush_if_pending();
    case Tag::Heading:
      flush_if_pending();
      heading_size_.reset();
      return;
    case Tag::BlockQuote:
    case Tag::Emphasis:
    case Tag::Image: return down(italic_);
    case Tag::CodeBlock: return end_code_block();
    case Tag::List:
      if (!lists_.empty()) lists_.pop_back();
      return;
    case Tag::Table:
      if (!rows_.empty()) blocks_.emplace_back(Table{std::move(rows_)});
      rows_.clear();
      return;
    case Tag::TableHead:
      in_head_ = false;
      rows_.insert(rows_.begin(), std::move(cells_));
      cells_.clear();
      return;
    case Tag::TableRow:
      rows_.push_back(std::move(cells_));
      cells_.clear();
      return;
    case Tag::TableCell: {
      Paragraph p;
      drain_children_into(p);
      cells_.push_back(std::move(p));
      in_cell_ = false;
      if (in_head_) down(bold_);
      return;
    }
    case Tag::Strong: return down(bold_);
    case Tag::Strikethrough: return down(strike_);
    case Tag::Link: return end_link();
    case Tag::Subscript: return down(sub_);
    case Tag::Superscript: return down(sup_);
    case Tag::Keyboard: return down(kbd_);
    case Tag::Mark: return down(mark_);
  }
}

void DocxWriter::end_code_block() {
  std::string code = code_ ? std::move(*code_) : std::string();
  code_.reset();
  if (code.ends_with('\n')) code.pop_back();
  size_t at = 0;
  for (;;) {
    const size_t nl = code.find('\n', at);
    Paragraph p;
    p.children.emplace_back(Run{.text = code.substr(at, nl == std::string::npos ? std::string::npos : nl - at),
                                .size = 20,
                                .mono = true});
    push_block(std::move(p));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
}

void DocxWriter::end_link() {
  down(link_);
  std::string url = link_url_.value_or("");
  link_url_.reset();
  std::vector<Run> runs = std::move(link_runs_);
  link_runs_.clear();
  if (!nb_core::unicode::trim_white(url).empty()) {
    children_.emplace_back(Hyperlink{std::move(url), std::move(runs)});
    return;
  }
  for (auto& run : runs) children_.emplace_back(std::move(run));
}

std::vector<Block> DocxWriter::finish() && {
  // An HTML block at the very end would otherwise be lost.
  if (!children_.empty()) {
    in_cell_ = false;
    flush();
  }
  return std::move(blocks_);
}

std::vector<Block> build_blocks(std::string_view body, std::optional<std::string_view> title) {
  DocxWriter writer;
  if (title) {
    Paragraph heading;
    heading.centered = true;
    heading.children.emplace_back(Run{.text = std::string(*title), .size = 42, .bold = true});
    writer.push_block(std::move(heading));
    writer.push_block(Paragraph{});
  }
  markdown::parse(body, [&](const Event& e) { writer.event(e); });
  return std::move(writer).finish();
}

std::string document_xml(const std::vector<Block>& blocks, std::vector<std::string>& links) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  auto root = doc.append_child("w:document");
  root.append_attribute("xmlns:w") = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  root.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto body = root.append_child("w:body");
  for (const auto& block : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&block))
      append_paragraph(body, *p, links);
    else
      append_table(body, std::get<Table>(block), links);
  }
  auto section = body.append_child("w:sectPr");
  auto size = section.append_child("w:pgSz");
  size.append_attribute("w:w") = kPageWidth;
  size.append_attribute("w:h") = kPageHeight;
  auto margins = section.append_child("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) margins.append_attribute(side) = kMargin;
  return serialise(doc);
}

Bytes md_to_docx(std::string_view body, std::optional<std::string_view> title) {
  std::vector<std::string> links;
  std::string document = document_xml(build_blocks(body, title), links);
  return pack({{"[Content_Types].xml", std::string(kContentTypes)},
               {"_rels/.rels", std::string(kPackageRels)},
               {"word/document.xml", std::move(document)},
               {"word/_rels/document.xml.rels", document_rels(links)}});
}

}  // namespace nb_export::md_to_docx
