/*
 * Writes a Word document from Markdown events and packs it as a ZIP archive in memory. DocxWriter
 * turns events into runs and gathers them until a block ends; the block then goes straight into
 * the document XML, while table cells wait in rows until their table ends. On the way it records
 * link addresses and list definitions, and the XML refers to them by position plus one. The
 * relationship and numbering parts are therefore built from those same vectors, in unchanged
 * order, once all events are in.
 */
#include "nb_export/md_to_docx.hpp"

#include <unicode/utf8.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "nb_core/unicode.hpp"

namespace nb_export::md_to_docx {
namespace {

using markdown::Event;
using markdown::Kind;
using markdown::Tag;

// Half-points for heading levels 1 to 6, so 36 is 18 pt; indexed by level minus one.
constexpr int kHeadingSizes[] = {36, 30, 26, 24, 22, 22};
// A list level's text is indented by this much per level; its number or
// bullet hangs in the last step.
constexpr int kIndentPerList = 720;
// Must stay below kIndentPerList, or the marker of a first-level item would start left of the
// margin.
constexpr int kHanging = 360;
// Word numbers levels 0 to 8.
constexpr int kMaxListLevel = 8;
// Space after the paragraphs of a list, a code block and a table cell.
constexpr int kListSpacing = 60;
constexpr int kTightSpacing = 0;
// A4 with margins of 2.5 cm, in twentieths of a point.
constexpr int kPageWidth = 11906;
constexpr int kPageHeight = 16838;
constexpr int kMargin = 1417;
// 11906 - 2 * 1417 = 9072; tables share out this width.
constexpr int kTextWidth = kPageWidth - 2 * kMargin;
// From the page's edge to the header and to the footer.
constexpr int kHeaderDistance = 708;

// The counters are unsigned: an end without its start would otherwise wrap to a huge value and
// leave the format switched on.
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
    // U8_NEXT has already moved past the bad bytes, so skipping them cannot stall the loop.
    if (c < 0) continue;  // an invalid sequence
    if (allowed_in_xml(c)) out.append(s.substr(from, i - from));
  }
  return out;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text for an element or a double-quoted attribute, escaped.
void append_escaped(std::string& out, std::string_view text) {
  // Going byte by byte is enough, since no byte of a multi-byte UTF-8 sequence equals an ASCII
  // character.
  for (char c : xml_text(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// The properties follow the order the schema gives for w:rPr; a new one has to go in at its place,
// not at the end. The "Cs" twins carry the same setting for complex scripts such as Arabic.
void append_run(std::string& out, const Run& run) {
  out += "<w:r><w:rPr>";
  if (run.mono) out += R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/>)";
  if (run.bold) out += "<w:b/><w:bCs/>";
  if (run.italic) out += "<w:i/><w:iCs/>";
  if (run.strike) out += "<w:strike/>";
  if (!run.color.empty()) out += fmt::format(R"(<w:color w:val="{}"/>)", run.color);
  // Half-points; zero writes no size and leaves it to the paragraph's style.
  if (run.size > 0) out += fmt::format(R"(<w:sz w:val="{0}"/><w:szCs w:val="{0}"/>)", run.size);
  if (run.highlight) out += R"(<w:highlight w:val="yellow"/>)";
  if (run.underline) out += R"(<w:u w:val="single"/>)";
  if (run.vertical != Run::Vertical::Baseline)
    out += run.vertical == Run::Vertical::Subscript ? R"(<w:vertAlign w:val="subscript"/>)"
                                                    : R"(<w:vertAlign w:val="superscript"/>)";
  out += "</w:rPr>";
  // A break run holds just the break; any text set on it is not written.
  if (run.line_break) {
    out += "<w:br/></w:r>";
    return;
  }
  // Filtered before the white space test, because dropping a forbidden character can bring a blank
  // to the edge of the text.
  const std::string text = xml_text(run.text);
  // Without it a reader drops the white space at either end (blanks, tabs and
  // line feeds), and with it the spaces between runs.
  if (!text.empty() && (is_xml_space(text.front()) || is_xml_space(text.back())))
    out += R"(<w:t xml:space="preserve">)";
  else out += "<w:t>";
  // Escaping filters the text a second time, which changes nothing.
  append_escaped(out, text);
  out += "</w:t></w:r>";
}

// Adds one paragraph to `out` and the addresses of its links to `links`. The vector has to be the
// same one for the whole document, as its length gives the next relationship id.
void append_paragraph(std::string& out, const Paragraph& p, std::vector<std::string>& links) {
  out += "<w:p>";
  // Properties in the order the schema gives them.
  std::string props;
  if (!p.style.empty()) props += fmt::format(R"(<w:pStyle w:val="{}"/>)", p.style);
  if (p.list)
    props +=
        fmt::format(R"(<w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr>)", p.list->level, p.list->num_id);
  if (p.spacing_after) props += fmt::format(R"(<w:spacing w:after="{}"/>)", *p.spacing_after);
  // Set for paragraphs that stand under an item's text; a numbered paragraph gets its indent from
  // the numbering part.
  if (p.indent > 0) props += fmt::format(R"(<w:ind w:left="{}"/>)", p.indent);
  if (p.centered) props += R"(<w:jc w:val="center"/>)";
  if (!props.empty()) out += "<w:pPr>" + props + "</w:pPr>";
  for (const auto& child : p.children) {
    if (const auto* run = std::get_if<Run>(&child)) {
      append_run(out, *run);
      continue;
    }
    const auto& link = std::get<Hyperlink>(child);
    links.push_back(link.url);
    // The id is the length after the push, so the first link is rId1; document_rels counts the
    // same way. An address used twice gets two ids.
    out += fmt::format(R"(<w:hyperlink r:id="rId{}">)", links.size());
    for (const auto& run : link.runs) append_run(out, run);
    out += "</w:hyperlink>";
  }
  out += "</w:p>";
}

// "dxa" means twentieths of a point, the unit of the page constants.
void append_width(std::string& out, std::string_view element, int twips) {
  out += fmt::format(R"(<{} w:w="{}" w:type="dxa"/>)", element, twips);
}

void append_table(std::string& out, const Table& table, std::vector<std::string>& links) {
  // Starting at 1 keeps the division below from dividing by zero when the rows hold no cells.
  size_t columns = 1;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  // Readers that lay a table out by its grid drop one whose columns have no
  // width: every column gets an equal share of the text width.
  const int column_width = kTextWidth / static_cast<int>(columns);
  out += "<w:tbl><w:tblPr>";
  // The sum of the rounded columns, not the text width, so that table and grid agree: 5 columns
  // get 9072 / 5 = 1814 each and the table 9070.
  append_width(out, "w:tblW", column_width * static_cast<int>(columns));
  out += "<w:tblBorders>";
  for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
    out += fmt::format(R"(<{} w:val="single" w:sz="4" w:space="0" w:color="AAAAAA"/>)", side);
  out += "</w:tblBorders></w:tblPr><w:tblGrid>";
  for (size_t i = 0; i < columns; ++i) out += fmt::format(R"(<w:gridCol w:w="{}"/>)", column_width);
  out += "</w:tblGrid>";
  for (const auto& row : table.rows) {
    out += "<w:tr>";
    for (const auto& cell : row) {
      out += "<w:tc><w:tcPr>";
      append_width(out, "w:tcW", column_width);
      out += "</w:tcPr>";
      // A cell must contain a paragraph, so an empty one is written as well.
      append_paragraph(out, cell, links);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

// The names here have to match those md_to_docx gives the parts; a new part needs an entry unless
// a default for its extension fits. The relationship parts are covered by the "rels" default.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    R"(</Types>)";

// The entry point of the package: a reader finds the main document through this relationship, not
// by its file name.
constexpr std::string_view kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// The paragraph styles: Normal with the usual space after a paragraph, the
// title, and the built-in headings with their outline levels.
std::string styles_xml() {
  std::string out(kXmlDeclaration);
  out += "<w:styles";
  out += kNamespaces;
  out += ">";
  out +=
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
      R"(<w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>)"
      R"(<w:next w:val="Normal"/><w:qFormat/><w:rPr><w:b/><w:bCs/><w:sz w:val="42"/><w:szCs w:val="42"/></w:rPr></w:style>)";
  // Level 1 gets 360 before it, outline level 0 and size 36; level 3 gets 240, outline level 2 and
  // size 26. The style ids are the names DocxWriter::flush puts on headings.
  for (int level = 1; level <= 6; ++level) {
    out += fmt::format(
        R"(<w:style w:type="paragraph" w:styleId="Heading{0}"><w:name w:val="heading {0}"/><w:basedOn w:val="Normal"/>)"
        R"(<w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/>)"
        R"(<w:spacing w:before="{1}" w:after="80"/><w:outlineLvl w:val="{2}"/></w:pPr>)"
        R"(<w:rPr><w:b/><w:bCs/><w:sz w:val="{3}"/><w:szCs w:val="{3}"/></w:rPr></w:style>)",
        level, level <= 2 ? 360 : 240, level - 1, kHeadingSizes[level - 1]);
  }
  out += "</w:styles>";
  return out;
}

// Link ids are numbers, while styles and numbering use words, so the two kinds cannot collide
// however many links there are.
std::string document_rels(const std::vector<std::string>& links) {
  std::string out(kXmlDeclaration);
  out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (size_t i = 0; i < links.size(); ++i) {
    out += fmt::format(
        R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target=")",
        i + 1);
    // An address may hold "&" or quotes, which would break the attribute.
    append_escaped(out, links[i]);
    out += R"(" TargetMode="External"/>)";
  }
  out +=
      R"(<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rIdNumbering" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)";
  out += "</Relationships>";
  return out;
}

struct ZipFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string zip_message(zip_error_t* error) {
  // Copied first, because zip_error_fini releases the message.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The parts packed as a ZIP archive in memory.
Bytes pack(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto fail = [](std::string why) { return std::unexpected(ExportError(ExportError::Kind::Docx, std::move(why))); };
  zip_error_t error;
  zip_error_init(&error);
  // An empty source that libzip grows as the archive is written into it.
  std::unique_ptr<zip_source_t, ZipFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return fail(zip_message(&error));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) return fail(zip_message(&error));
  // The archive takes a reference; ours keeps the buffer after zip_close.
  zip_source_keep(buffer.get());
  for (const auto& [name, data] : parts) {
    // The final 0 means libzip neither copies nor frees the data. It reads the data in zip_close,
    // so `parts` must stay alive and unchanged until then.
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!part || zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free.
      if (part) zip_source_free(part);
      // The message belongs to the archive, so it is copied before zip_discard frees both.
      std::string why = zip_strerror(archive);
      zip_discard(archive);
      return fail(why);
    }
  }
  if (zip_close(archive) < 0) {
    std::string why = zip_strerror(archive);
    // A failed zip_close leaves the archive open, and it still has to be discarded.
    zip_discard(archive);
    return fail(why);
  }
  zip_source_t* src = buffer.get();
  // Closing the archive wrote the finished ZIP into the buffer, which is now opened for reading
  // from its start.
  if (zip_source_open(src) < 0) return fail(zip_error_strerror(zip_source_error(src)));
  std::string bytes;
  char chunk[65536];
  for (zip_int64_t n; (n = zip_source_read(src, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
  zip_source_close(src);
  return bytes;
}

}  // namespace

// Takes the formatting from the counters as they stand when the text arrives. They are counters,
// not flags, so that in nested emphasis the inner end does not switch off the outer one. Subscript
// wins when both vertical positions are open.
Run DocxWriter::text_run(std::string text) const {
  Run run;
  run.text = std::move(text);
  // In a heading the style gives size and weight.
  run.size = heading_level_ ? 0 : 22;
  run.bold = bold_ > 0;
  run.italic = italic_ > 0;
  run.strike = strike_ > 0;
  run.mono = kbd_ > 0;
  run.highlight = mark_ > 0;
  if (sub_ > 0) run.vertical = Run::Vertical::Subscript;
  else if (sup_ > 0) run.vertical = Run::Vertical::Superscript;
  if (link_ > 0) {
    run.color = "2B6CB0";
    run.underline = true;
  }
  return run;
}

// While a link is open its runs are kept apart, so that end_link can wrap them in one hyperlink.
void DocxWriter::emit_run(Run run) {
  if (link_ > 0) link_runs_.push_back(std::move(run));
  else children_.emplace_back(std::move(run));
}

void DocxWriter::push_block(Block block) {
  if (in_cell_) {
    if (auto* p = std::get_if<Paragraph>(&block)) cells_.push_back(std::move(*p));
    return;
  }
  // Written to the XML at once, so blocks must be pushed in reading order; no list of finished
  // blocks is kept.
  if (const auto* p = std::get_if<Paragraph>(&block)) append_paragraph(body_.document, *p, body_.links);
  else append_table(body_.document, std::get<Table>(block), body_.links);
}

void DocxWriter::drain_children_into(Paragraph& p) {
  for (auto& child : children_) p.children.push_back(std::move(child));
  // Moving the elements out leaves empty shells behind; without the clear they would appear again
  // in the next block.
  children_.clear();
}

// Makes a paragraph of the gathered runs. In a first-level list an item's first paragraph gets
// level 0 and its number, and a second one gets an indent of 720, which lines up with the first
// one's text.
void DocxWriter::flush() {
  Paragraph p;
  if (heading_level_) p.style = fmt::format("Heading{}", *heading_level_);
  if (!lists_.empty()) {
    const int depth = static_cast<int>(lists_.size());
    // The item's first paragraph carries its number; the others stand under its text.
    if (item_pending_) {
      // The level has to equal the one recorded when the list started, as the numbering definition
      // describes no other. Both are capped: a tenth nested list uses level 8.
      p.list = ListRef{lists_.back().num_id, std::min(depth - 1, kMaxListLevel)};
      item_pending_ = false;
    } else {
      p.indent = kIndentPerList * depth;
    }
    p.spacing_after = kListSpacing;
  }
  drain_children_into(p);
  push_block(std::move(p));
}

void DocxWriter::flush_if_pending() {
  // An empty heading or an empty item is still written. Otherwise no runs means no paragraph, so
  // it can be called at any block boundary without leaving blank lines.
  if (heading_level_ || !children_.empty() || (item_pending_ && !lists_.empty())) flush();
}

void DocxWriter::event(const Event& e) {
  switch (e.kind) {
    case Kind::Start:
      return start(e);
    case Kind::End:
      return end(e);
    case Kind::Text:
      // Code is collected whole and split into lines when the block ends.
      if (code_) {
        *code_ += e.text;
        return;
      }
      return emit_run(text_run(e.text));
    case Kind::Code: {
      // Built without text_run, so inline code does not take on bold, italics or strike from
      // around it; inside a link it still joins the link's runs.
      Run run;
      run.text = e.text;
      run.mono = true;
      run.color = "B03A2E";
      return emit_run(std::move(run));
    }
    case Kind::SoftBreak:
      return emit_run(Run{.text = " "});
    case Kind::HardBreak:
      return emit_run(Run{.line_break = true});
    case Kind::Rule: {
      std::string line;
      for (int i = 0; i < 28; ++i) line += "\u2500";
      Paragraph p;
      p.children.emplace_back(Run{.text = std::move(line), .color = "AAAAAA"});
      return push_block(std::move(p));
    }
    case Kind::TaskMarker:
      return emit_run(Run{.text = e.checked ? "\u2611  " : "\u2610  "});
  }
}

void DocxWriter::start(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph:
      // Nothing to open: the runs gather in children_ and the paragraph's end flushes them.
      return;
    case Tag::Heading:
      // Keeps the style name within Heading1 to Heading6, the ones styles_xml defines.
      heading_level_ = std::clamp(e.level, 1, 6);
      return;
    case Tag::BlockQuote:
      // Inside a list item, text pending before the quote keeps its place.
      if (!lists_.empty()) flush_if_pending();
      // A quote is shown by italics, using the same counter as emphasis, so emphasis that ends
      // inside it leaves the quote italic.
      ++italic_;
      return;
    case Tag::CodeBlock:
      if (!lists_.empty()) flush_if_pending();
      // An empty string, unlike no value, marks the block as open and sends text events to it.
      code_ = std::string();
      return;
    case Tag::List: {
      // Must come before the new list is pushed: the outer item's text still needs the outer
      // list's number and level.
      flush_if_pending();
      const uint64_t start = e.start.value_or(1);
      const int level = std::min(static_cast<int>(lists_.size()), kMaxListLevel);
      body_.lists.push_back(ListDef{e.start.has_value(), start, level});
      // The number of lists so far, hence 1 for the first; numbering_xml gives out the same ids.
      lists_.push_back(ListEntry{static_cast<int>(body_.lists.size())});
      return;
    }
    case Tag::Item:
      // The number or bullet comes from the list's numbering; an item left
      // empty still takes its number (its end flushes it).
      item_pending_ = !lists_.empty();
      return;
    case Tag::Table:
      if (!lists_.empty()) flush_if_pending();
      rows_.clear();
      return;
    case Tag::TableHead:
      in_head_ = true;
      return;
    case Tag::TableRow:
      cells_.clear();
      return;
    case Tag::TableCell:
      in_cell_ = true;
      // Header cells are bold through the ordinary counter, which the cell's end takes back while
      // in_head_ is still set.
      if (in_head_) ++bold_;
      return;
    case Tag::Emphasis:
      ++italic_;
      return;
    case Tag::Strong:
      ++bold_;
      return;
    case Tag::Strikethrough:
      ++strike_;
      return;
    case Tag::Link:
      ++link_;
      link_url_ = e.text;
      link_runs_.clear();
      return;
    case Tag::Image:
      // The alternative text comes as text events and is shown in italics; the image's address is
      // not used.
      ++italic_;
      return;
    case Tag::Subscript:
      ++sub_;
      return;
    case Tag::Superscript:
      ++sup_;
      return;
    case Tag::Keyboard:
      ++kbd_;
      return;
    case Tag::Mark:
      ++mark_;
      return;
  }
}

void DocxWriter::end(const Event& e) {
  switch (e.tag) {
    case Tag::Paragraph:
    case Tag::Item:
      // Items of a tight list send no paragraph events, so the item's end is what writes their
      // text. For other items the paragraph has usually been flushed by then and nothing is added.
      return flush_if_pending();
    case Tag::Heading:
      // Flushed before the level is reset, since flush takes the heading style from it.
      flush_if_pending();
      heading_level_.reset();
      return;
    case Tag::BlockQuote:
    case Tag::Emphasis:
    case Tag::Image:
      return down(italic_);
    case Tag::CodeBlock:
      return end_code_block();
    case Tag::List:
      // The last item's text has to go out while its list is still on the stack.
      flush_if_pending();
      if (!lists_.empty()) lists_.pop_back();
      // The outer item wrote its number before this list began; what follows in it is indented,
      // not numbered again.
      item_pending_ = false;
      return;
    case Tag::Table:
      // Links in the cells get their ids here, when the table is written, not when the cells were
      // read.
      if (!rows_.empty()) append_table(body_.document, Table{std::move(rows_)}, body_.links);
      rows_.clear();
      return;
    case Tag::TableHead:
      in_head_ = false;
      // The header cells become the first row.
      rows_.insert(rows_.begin(), std::move(cells_));
      cells_.clear();
      return;
    case Tag::TableRow:
      rows_.push_back(std::move(cells_));
      cells_.clear();
      return;
    case Tag::TableCell: {
      Paragraph p;
      p.spacing_after = kTightSpacing;
      drain_children_into(p);
      // Added even without content, so that the cells after it stay in their columns.
      cells_.push_back(std::move(p));
      in_cell_ = false;
      if (in_head_) down(bold_);
      return;
    }
    case Tag::Strong:
      return down(bold_);
    case Tag::Strikethrough:
      return down(strike_);
    case Tag::Link:
      return end_link();
    case Tag::Subscript:
      return down(sub_);
    case Tag::Superscript:
      return down(sup_);
    case Tag::Keyboard:
      return down(kbd_);
    case Tag::Mark:
      return down(mark_);
  }
}

// Writes one paragraph per line, without space after it so that the lines stand together. "a\nb\n"
// gives "a" and "b", and an inner blank line gives an empty paragraph.
void DocxWriter::end_code_block() {
  std::string code = code_ ? std::move(*code_) : std::string();
  code_.reset();
  // The newline that ends the last line would otherwise add an empty paragraph.
  if (code.ends_with('\n')) code.pop_back();
  size_t at = 0;
  for (;;) {
    const size_t nl = code.find('\n', at);
    Paragraph p;
    p.spacing_after = kTightSpacing;
    p.children.emplace_back(
        Run{.text = code.substr(at, nl == std::string::npos ? std::string::npos : nl - at), .size = 20, .mono = true});
    push_block(std::move(p));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
}

void DocxWriter::end_link() {
  // Closes the link before its runs are handed to children_, where the paragraph picks them up.
  down(link_);
  std::string url = link_url_.value_or("");
  link_url_.reset();
  std::vector<Run> runs = std::move(link_runs_);
  link_runs_.clear();
  // With a blank address there is nothing to point to, so the runs join the paragraph directly and
  // no relationship is made.
  if (!nb_core::unicode::trim_white(url).empty()) {
    children_.emplace_back(Hyperlink{std::move(url), std::move(runs)});
    return;
  }
  for (auto& run : runs) children_.emplace_back(std::move(run));
}

// Opens the document and body elements, which finish closes; the XML is not well formed in
// between.
DocxWriter::DocxWriter() {
  body_.document = kXmlDeclaration;
  body_.document += "<w:document";
  body_.document += kNamespaces;
  body_.document += "><w:body>";
}

Body DocxWriter::finish() && {
  // An HTML block at the very end would otherwise be lost.
  if (!children_.empty()) {
    // Otherwise push_block would put the paragraph among the table cells and not in the document.
    in_cell_ = false;
    flush();
  }
  // The section properties have to be the last child of the body, so nothing may be added after
  // them.
  body_.document += fmt::format(R"(<w:sectPr><w:pgSz w:w="{}" w:h="{}"/>)", kPageWidth, kPageHeight);
  body_.document += fmt::format(
      R"(<w:pgMar w:top="{0}" w:right="{0}" w:bottom="{0}" w:left="{0}" w:header="{1}" w:footer="{1}" w:gutter="0"/>)",
      kMargin, kHeaderDistance);
  body_.document += "</w:sectPr></w:body></w:document>";
  // Moves the result out, which is why finish can be called just on a writer that is being given
  // up.
  return std::move(body_);
}

Body build_body(std::string_view body, std::optional<std::string_view> title) {
  DocxWriter writer;
  if (title) {
    Paragraph heading;
    heading.style = "Title";
    heading.centered = true;
    heading.children.emplace_back(Run{.text = std::string(*title), .size = 42, .bold = true});
    writer.push_block(std::move(heading));
    // An empty paragraph as space between the title and the text.
    writer.push_block(Paragraph{});
  }
  // The parser delivers its events before it returns, so the writer is complete when finish is
  // called.
  markdown::parse(body, [&](const Event& e) { writer.event(e); });
  return std::move(writer).finish();
}

std::string numbering_xml(const std::vector<ListDef>& lists) {
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25E6", "\u25AA"};
  std::string out(kXmlDeclaration);
  out += "<w:numbering";
  out += kNamespaces;
  out += ">";
  // One definition per list, so that each keeps its own start number; it
  // holds only the level the list's items use.
  for (size_t i = 0; i < lists.size(); ++i) {
    const ListDef& list = lists[i];
    // "%2." is Word's placeholder for the current number of the second level. Bullets repeat after
    // three levels, so level 3 looks like level 0.
    const std::string text = list.ordered ? fmt::format("%{}.", list.level + 1) : std::string(kBullets[list.level % 3]);
    // Level 1 has its text at 720 * 2 = 1440 and its marker 360 before that, at 1080.
    out += fmt::format(
        R"(<w:abstractNum w:abstractNumId="{}"><w:multiLevelType w:val="hybridMultilevel"/>)"
        R"(<w:lvl w:ilvl="{}"><w:start w:val="{}"/><w:numFmt w:val="{}"/><w:lvlText w:val="{}"/><w:lvlJc w:val="left"/>)"
        R"(<w:pPr><w:ind w:left="{}" w:hanging="{}"/></w:pPr></w:lvl></w:abstractNum>)",
        i + 1, list.level, list.start, list.ordered ? "decimal" : "bullet", text, kIndentPerList * (list.level + 1),
        kHanging);
  }
  // A second loop, because the schema wants all abstract definitions before the first w:num.
  for (size_t i = 0; i < lists.size(); ++i)
    out += fmt::format(R"(<w:num w:numId="{0}"><w:abstractNumId w:val="{0}"/></w:num>)", i + 1);
  out += "</w:numbering>";
  return out;
}

// Builds the body first, since the numbering and relationship parts depend on the lists and links
// found in it.
Bytes md_to_docx(std::string_view body, std::optional<std::string_view> title) {
  Body built = build_body(body, title);
  // Moved, not copied: the document part is the largest thing an export holds.
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", kContentTypes);
  parts.emplace_back("_rels/.rels", kPackageRels);
  // Moves just the document string; the lists and links in `built` are still needed below.
  parts.emplace_back("word/document.xml", std::move(built.document));
  parts.emplace_back("word/styles.xml", styles_xml());
  parts.emplace_back("word/numbering.xml", numbering_xml(built.lists));
  parts.emplace_back("word/_rels/document.xml.rels", document_rels(built.links));
  // `parts` owns the bytes libzip reads and lives until pack has returned.
  return pack(parts);
}

}  // namespace nb_export::md_to_docx
