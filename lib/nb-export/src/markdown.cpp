#include "nb_export/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <vector>

#include "html_text.hpp"

namespace nb_export::markdown {
namespace {

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

using Document = std::unique_ptr<cmark_node, NodeFree>;

// An unclosed comment that opens a block runs to the end of its container;
// its text is read again as Markdown, a bounded number of times over.
constexpr int kMaxRereads = 8;

std::string literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? s : "";
}

std::string_view type_string(cmark_node* node) {
  const char* s = cmark_node_get_type_string(node);
  return s ? s : "";
}

bool is_block_container(Tag tag) { return tag == Tag::BlockQuote || tag == Tag::List; }

// A paragraph directly inside an item of a tight list.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

Document parse_document(std::string_view body) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), body.data(), body.size());
  Document doc(cmark_parser_finish(parser.get()));
  // Unmatched delimiters leave neighbouring text nodes; one piece of text is
  // one run of the document.
  cmark_consolidate_text_nodes(doc.get());
  return doc;
}

// An HTML block that opens a comment it never closes.
bool opens_unclosed_comment(std::string_view html) {
  const size_t start = html.find_first_not_of(' ');
  if (start == std::string_view::npos || !html.substr(start).starts_with("<!--")) return false;
  return !html_text::read_comment(html.substr(start)).has_value();
}

class Walker {
 public:
  explicit Walker(const std::function<void(const Event&)>& sink) : sink_(sink) {}

  void walk(cmark_node* doc, int rereads) {
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc));
    for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(iter.get());
      const bool entering = ev == CMARK_EVENT_ENTER;
      if (!entering) close_html_elements(n);
      node(n, entering, rereads);
    }
  }

 private:
  // An element opened by an inline HTML tag; `emitted` is false when it was
  // too deep to be one.
  struct OpenElement {
    std::string name;
    Tag tag;
    cmark_node* parent;
    bool emitted;
  };
  // A quote, list or inline element left out for its depth; `next` numbers
  // the items of a left-out ordered list.
  struct Flattened {
    cmark_node* node;
    std::optional<uint64_t> next;
  };

  void node(cmark_node* n, bool entering, int rereads) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_DOCUMENT:
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        return container(n, Event{Kind::Start, Tag::BlockQuote}, entering);
      case CMARK_NODE_LIST: {
        Event e{Kind::Start, Tag::List};
        if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST)
          e.start = static_cast<uint64_t>(std::max(0, cmark_node_get_list_start(n)));
        return container(n, std::move(e), entering);
      }
      case CMARK_NODE_ITEM:
        return item(n, entering);
      case CMARK_NODE_CODE_BLOCK: {
        Event start{Kind::Start, Tag::CodeBlock};
        int length = 0, offset = 0;
        char fence = 0;
        if (cmark_node_get_fenced(n, &length, &offset, &fence)) {
          const char* info = cmark_node_get_fence_info(n);
          start.text = info ? info : "";
        }
        sink_(start);
        if (auto code = literal(n); !code.empty()) sink_(Event{.kind = Kind::Text, .text = std::move(code)});
        return end(Tag::CodeBlock);
      }
      case CMARK_NODE_HTML_BLOCK:
        return html_block(n, rereads);
      case CMARK_NODE_HTML_INLINE:
        return html_inline(n);
      case CMARK_NODE_PARAGRAPH:
        if (in_tight_item(n)) return;
        return boundary(Tag::Paragraph, entering);
      case CMARK_NODE_HEADING: {
        if (!entering) return end(Tag::Heading);
        return sink_(Event{.kind = Kind::Start, .tag = Tag::Heading, .level = cmark_node_get_heading_level(n)});
      }
      case CMARK_NODE_THEMATIC_BREAK:
        return sink_(Event{Kind::Rule});
      case CMARK_NODE_TEXT:
        return text(literal(n));
      case CMARK_NODE_SOFTBREAK:
        return sink_(Event{Kind::SoftBreak});
      case CMARK_NODE_LINEBREAK:
        return sink_(Event{Kind::HardBreak});
      case CMARK_NODE_CODE:
        return sink_(Event{.kind = Kind::Code, .text = literal(n)});
      case CMARK_NODE_EMPH:
        return container(n, Event{Kind::Start, Tag::Emphasis}, entering);
      case CMARK_NODE_STRONG:
        return container(n, Event{Kind::Start, Tag::Strong}, entering);
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        const Tag tag = cmark_node_get_type(n) == CMARK_NODE_LINK ? Tag::Link : Tag::Image;
        const char* url = cmark_node_get_url(n);
        return container(n, Event{.kind = Kind::Start, .tag = tag, .text = url ? url : ""}, entering);
      }
      default:
        return extension(n, entering);
    }
  }

  // Nodes of the table and strikethrough extensions, known by their names.
  void extension(cmark_node* n, bool entering) {
    const auto type = type_string(n);
    if (type == "strikethrough") return container(n, Event{Kind::Start, Tag::Strikethrough}, entering);
    if (type == "table") {
      if (!entering) return end(Tag::Table);
      return sink_(Event{.kind = Kind::Start, .tag = Tag::Table, .columns = cmark_gfm_extensions_get_table_columns(n)});
    }
    if (type == "table_header" || type == "table_row") {
      const bool head = cmark_gfm_extensions_get_table_row_is_header(n);
      return boundary(head ? Tag::TableHead : Tag::TableRow, entering);
    }
    if (type == "table_cell") return boundary(Tag::TableCell, entering);
    // Anything else carrying text is shown as it is written.
    if (entering) text(literal(n));
  }

  // A quote, list or inline element: passed on, or left out beyond its depth.
  void container(cmark_node* n, Event start, bool entering) {
    const Tag tag = start.tag;
    if (!entering) {
      if (!flattened_.empty() && flattened_.back().node == n) {
        flattened_.pop_back();
        return;
      }
      (is_block_container(tag) ? block_depth_ : inline_depth_)--;
      return end(tag);
    }
    int& depth = is_block_container(tag) ? block_depth_ : inline_depth_;
    if (depth >= (is_block_container(tag) ? kMaxBlockDepth : kMaxInlineDepth)) {
      flattened_.push_back(Flattened{n, start.start});
      return;
    }
    ++depth;
    sink_(start);
  }

  void item(cmark_node* n, bool entering) {
    cmark_node* list = cmark_node_parent(n);
    Flattened* flat = !flattened_.empty() && flattened_.back().node == list ? &flattened_.back() : nullptr;
    if (!flat) {
      if (!entering) return end(Tag::Item);
      sink_(Event{Kind::Start, Tag::Item});
      if (type_string(n) == "tasklist")
        sink_(Event{.kind = Kind::TaskMarker, .checked = cmark_gfm_extensions_get_tasklist_item_checked(n)});
      return;
    }
    // An item of a list too deep to be one: its own paragraph, marker first.
    sink_(Event{Kind::End, Tag::Paragraph});
    if (!entering) return;
    std::string marker = flat->next ? std::to_string((*flat->next)++) + ". " : "\u2022 ";
    sink_(Event{.kind = Kind::Text, .text = std::move(marker)});
    if (type_string(n) == "tasklist")
      sink_(Event{.kind = Kind::TaskMarker, .checked = cmark_gfm_extensions_get_tasklist_item_checked(n)});
  }

  void html_inline(cmark_node* n) {
    const std::string html = literal(n);
    if (html.starts_with("<!")) return;  // a comment or a declaration
    if (html.starts_with("<?")) return;
    const auto tag = html.starts_with("<") ? html_text::read_tag(html) : std::nullopt;
    if (!tag) return text(html);
    html_tag(*tag, cmark_node_parent(n));
  }

  void html_tag(const html_text::Tag& tag, cmark_node* parent) {
    if (html_text::is_line_break(tag)) return sink_(Event{Kind::HardBreak});
    const auto element = html_text::element(tag.name);
    if (!element || tag.self_closing) return;
    if (!tag.closing) {
      const bool emit = inline_depth_ < kMaxInlineDepth;
      if (emit) {
        ++inline_depth_;
        sink_(Event{Kind::Start, *element});
      }
      open_.push_back(OpenElement{tag.name, *element, parent, emit});
      return;
    }
    // The innermost open element of that name among its neighbours, and any
    // opened after it, close here; a closing tag without one is dropped.
    for (size_t i = open_.size(); i-- > 0 && open_[i].parent == parent;) {
      if (open_[i].name != tag.name) continue;
      while (open_.size() > i) close_last();
      return;
    }
  }

  void close_last() {
    const OpenElement e = std::move(open_.back());
    open_.pop_back();
    if (!e.emitted) return;
    --inline_depth_;
    end(e.tag);
  }

  // Elements left open inside `n` close as `n` ends.
  void close_html_elements(cmark_node* n) {
    while (!open_.empty() && open_.back().parent == n) close_last();
  }

  // An HTML block: its comments dropped, its inline tags read as above and
  // its other tags dropped, its text kept; an unclosed comment and what
  // follows it are Markdown text.
  void html_block(cmark_node* n, int rereads) {
    std::string html = literal(n);
    if (opens_unclosed_comment(html) && rereads < kMaxRereads) {
      const size_t lt = html.find('<');
      html.replace(lt, 1, "&lt;");
      Document doc = parse_document(html);
      return walk(doc.get(), rereads + 1);
    }
    while (html.ends_with('\n')) html.pop_back();
    cmark_node* item = cmark_node_parent(n);
    const bool own_paragraph = !item || cmark_node_get_type(item) != CMARK_NODE_ITEM;
    bool started = false;
    std::string pending;
    // Blank space at the start or the end of the block is no text of its own.
    auto flush_text = [&](bool last) {
      if (!started) pending.erase(0, std::min(pending.size(), pending.find_first_not_of(" \t\n")));
      if (last) pending.erase(std::min(pending.size(), pending.find_last_not_of(" \t\n") + 1));
      if (pending.empty()) return;
      if (!started && own_paragraph) sink_(Event{Kind::Start, Tag::Paragraph});
      started = true;
      // Lines of the block are joined like the lines of a paragraph.
      size_t at = 0;
      for (size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
        if (nl > at) text(html_text::decode_references(std::string_view(pending).substr(at, nl - at)));
        sink_(Event{Kind::SoftBreak});
      }
      if (at < pending.size()) text(html_text::decode_references(std::string_view(pending).substr(at)));
      pending.clear();
    };
    const std::string_view s = html;
    html_text::CommentReader comments(s);
    for (size_t i = 0; i < s.size();) {
      if (s[i] != '<') {
        pending += s[i++];
        continue;
      }
      if (auto comment = comments.read(i)) {
        i += *comment;
        continue;
      }
      auto tag = html_text::read_tag(s.substr(i));
      if (!tag) {
        pending += s[i++];
        continue;
      }
      // A dropped tag leaves its neighbours' text as it is.
      if (html_text::is_line_break(*tag) || html_text::element(tag->name)) {
        flush_text(false);
        if (!started && own_paragraph) sink_(Event{Kind::Start, Tag::Paragraph});
        started = true;
        html_tag(*tag, n);
      }
      i += tag->length;
    }
    flush_text(true);
    close_html_elements(n);
    if (started && own_paragraph) end(Tag::Paragraph);
  }

  void text(std::string s) {
    if (!s.empty()) sink_(Event{.kind = Kind::Text, .text = std::move(s)});
  }
  void boundary(Tag tag, bool entering) { sink_(Event{entering ? Kind::Start : Kind::End, tag}); }
  void end(Tag tag) { sink_(Event{Kind::End, tag}); }

  const std::function<void(const Event&)>& sink_;
  std::vector<OpenElement> open_;
  std::vector<Flattened> flattened_;
  int block_depth_ = 0;
  int inline_depth_ = 0;
};

// A long body is parsed a piece at a time, so that the parser's tree never
// holds much more than a piece. A piece ends only where nothing of it can go
// on: before a line at the left margin that follows a blank line, is neither a
// list item nor a quote, and is outside a fence and outside raw HTML that
// spans blank lines. A body with a link reference definition, which any
// piece may use, is parsed whole.
constexpr size_t kPieceBytes = size_t{256} << 10;

std::string_view indent_stripped(std::string_view line, size_t max) {
  size_t n = 0;
  while (n < line.size() && n < max && line[n] == ' ') ++n;
  return line.substr(n);
}

bool starts_list_item(std::string_view line) {
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '+' || line[0] == '*') && (line[1] == ' ' || line[1] == '\t'))
    return true;
  size_t digits = 0;
  while (digits < line.size() && digits < 10 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
}

bool is_reference_definition(std::string_view line) {
  const auto t = indent_stripped(line, 3);
  if (!t.starts_with('[') || t.starts_with("[^")) return false;
  const size_t close = t.find("]:");
  return close != std::string_view::npos && t.substr(0, close).find(']') == std::string_view::npos;
}

// Where raw HTML that runs over blank lines starts on `line`, the text that
// ends it; empty when none starts.
std::string_view raw_html_end(std::string_view line) {
  const auto t = indent_stripped(line, 3);
  if (t.starts_with("<!--")) return "-->";
  if (t.starts_with("<![CDATA[")) return "]]>";
  if (t.starts_with("<?")) return "?>";
  if (t.starts_with("<!")) return ">";
  for (std::string_view tag : {"pre", "script", "style", "textarea"}) {
    if (t.size() > tag.size() + 1 && t[0] == '<' && t.substr(1, tag.size()) == tag) {
      const char after = t[tag.size() + 1];
      if (after == '>' || after == ' ' || after == '\t') {
        if (tag == "pre") return "</pre>";
        if (tag == "script") return "</script>";
        if (tag == "style") return "</style>";
        return "</textarea>";
      }
    }
  }
  return {};
}

// A line of only the fence's character, at least as many as `fence` holds.
bool closes_fence(std::string_view line, std::string_view fence) {
  const auto t = indent_stripped(line, 3);
  if (!t.starts_with(fence)) return false;
  const size_t rest = t.find_first_not_of(fence[0]);
  return rest == std::string_view::npos || t.substr(rest).find_first_not_of(" \t\r") == std::string_view::npos;
}

std::vector<std::string_view> pieces(std::string_view body) {
  if (body.size() <= kPieceBytes) return {body};
  std::vector<std::string_view> out;
  size_t piece_start = 0;
  bool previous_blank = false;
  std::string fence;          // the open fence's marker, empty when none
  std::string_view html_end;  // what ends the open raw HTML, empty when none
  for (size_t at = 0; at < body.size();) {
    size_t nl = body.find('\n', at);
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = body.substr(at, nl - at);
    if (is_reference_definition(line)) return {body};
    const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
    if (!fence.empty()) {
      if (closes_fence(line, fence)) fence.clear();
    } else if (!html_end.empty()) {
      if (line.find(html_end) != std::string_view::npos) html_end = {};
    } else {
      if (previous_blank && !blank && at - piece_start >= kPieceBytes && line[0] != ' ' && line[0] != '\t' &&
          line[0] != '>' && !starts_list_item(line)) {
        out.push_back(body.substr(piece_start, at - piece_start));
        piece_start = at;
      }
      const auto t = indent_stripped(line, 3);
      if (t.starts_with("```") || t.starts_with("~~~")) {
        fence = std::string(t.substr(0, t.find_first_not_of(t[0])));
      } else if (const auto end = raw_html_end(line);
                 !end.empty() && line.find(end, line.find('<') + 2) == std::string_view::npos) {
        html_end = end;
      }
    }
    previous_blank = blank;
    at = nl + 1;
  }
  out.push_back(body.substr(piece_start));
  return out;
}

}  // namespace

void parse(std::string_view body, const std::function<void(const Event&)>& sink) {
  Walker walker(sink);
  for (std::string_view piece : pieces(body)) {
    Document doc = parse_document(piece);
    walker.walk(doc.get(), 0);
  }
}

}  // namespace nb_export::markdown
