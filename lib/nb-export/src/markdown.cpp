#include "nb_export/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>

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

std::string literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? s : "";
}

std::string_view type_string(cmark_node* node) {
  const char* s = cmark_node_get_type_string(node);
  return s ? s : "";
}

// A paragraph directly inside an item of a tight list.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

class Walker {
 public:
  explicit Walker(const std::function<void(const Event&)>& sink) : sink_(sink) {}

  void node(cmark_node* n, bool entering) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_DOCUMENT: return;
      case CMARK_NODE_BLOCK_QUOTE: return boundary(Tag::BlockQuote, entering);
      case CMARK_NODE_LIST: {
        if (!entering) return end(Tag::List);
        Event e{Kind::Start, Tag::List};
        if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST)
          e.start = static_cast<uint64_t>(std::max(0, cmark_node_get_list_start(n)));
        return sink_(e);
      }
      case CMARK_NODE_ITEM: {
        if (!entering) return end(Tag::Item);
        sink_(Event{Kind::Start, Tag::Item});
        if (type_string(n) == "tasklist")
          sink_(Event{.kind = Kind::TaskMarker, .checked = cmark_gfm_extensions_get_tasklist_item_checked(n)});
        return;
      }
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
      case CMARK_NODE_HTML_INLINE: return sink_(Event{.kind = Kind::Html, .text = literal(n)});
      case CMARK_NODE_PARAGRAPH:
        if (in_tight_item(n)) return;
        return boundary(Tag::Paragraph, entering);
      case CMARK_NODE_HEADING: {
        if (!entering) return end(Tag::Heading);
        return sink_(Event{.kind = Kind::Start, .tag = Tag::Heading, .level = cmark_node_get_heading_level(n)});
      }
      case CMARK_NODE_THEMATIC_BREAK: return sink_(Event{Kind::Rule});
      case CMARK_NODE_TEXT: return sink_(Event{.kind = Kind::Text, .text = literal(n)});
      case CMARK_NODE_SOFTBREAK: return sink_(Event{Kind::SoftBreak});
      case CMARK_NODE_LINEBREAK: return sink_(Event{Kind::HardBreak});
      case CMARK_NODE_CODE: return sink_(Event{.kind = Kind::Code, .text = literal(n)});
      case CMARK_NODE_EMPH: return boundary(Tag::Emphasis, entering);
      case CMARK_NODE_STRONG: return boundary(Tag::Strong, entering);
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        const Tag tag = cmark_node_get_type(n) == CMARK_NODE_LINK ? Tag::Link : Tag::Image;
        if (!entering) return end(tag);
        const char* url = cmark_node_get_url(n);
        return sink_(Event{.kind = Kind::Start, .tag = tag, .text = url ? url : ""});
      }
      default: return extension(n, entering);
    }
  }

 private:
  // Nodes of the table and strikethrough extensions, known by their names.
  void extension(cmark_node* n, bool entering) {
    const auto type = type_string(n);
    if (type == "strikethrough") return boundary(Tag::Strikethrough, entering);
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
    if (entering) {
      if (auto text = literal(n); !text.empty()) sink_(Event{.kind = Kind::Text, .text = std::move(text)});
    }
  }

  void boundary(Tag tag, bool entering) { sink_(Event{entering ? Kind::Start : Kind::End, tag}); }
  void end(Tag tag) { sink_(Event{Kind::End, tag}); }

  const std::function<void(const Event&)>& sink_;
};

}  // namespace

void parse(std::string_view body, const std::function<void(const Event&)>& sink) {
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), body.data(), body.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));
  // Unmatched delimiters leave neighbouring text nodes; one piece of text is
  // one run of the document.
  cmark_consolidate_text_nodes(doc.get());
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc.get()));
  Walker walker(sink);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter.get());
    walker.node(n, ev == CMARK_EVENT_ENTER);
  }
}

}  // namespace nb_export::markdown
