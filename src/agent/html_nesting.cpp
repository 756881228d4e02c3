/*
 * Walks an HTML text once from left to right and returns how much of it stays within a nesting
 * limit. `within_depth` finds the tags and skips comments, declarations and raw text, while `Open`
 * holds the stack of element names that start and end tags change. The name tables decide what an
 * end tag may close and where its search gives up. Names are lowered before they reach the stack
 * or a table, so lookups there compare exactly.
 */
#include "agent/html_nesting.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace nimbra::ki::html_nesting {
namespace {

constexpr size_t kStopEvery = 64 * 1024;

template <size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements without content.
constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",    "embed", "hr",  "img",    "input",
                                      "link", "meta", "param", "source", "track", "wbr", "keygen", "frame"};
// Elements whose content is text up to their own end tag.
constexpr std::string_view kRawText[] = {"script", "style",   "textarea", "title",   "xmp",
                                         "iframe", "noembed", "noframes", "noscript"};
constexpr std::string_view kFormatting[] = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                            "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Where the search for an element's end stops ("scope" boundaries).
constexpr std::string_view kScope[] = {"applet", "caption", "html",   "table",   "td",
                                       "th",     "marquee", "object", "template"};
// Elements an end tag of an ordinary element does not reach past.
constexpr std::string_view kSpecial[] = {
    "address", "applet",  "area",     "article", "aside",  "base",     "basefont",   "bgsound", "blockquote",
    "body",    "br",      "button",   "caption", "center", "col",      "colgroup",   "dd",      "details",
    "dir",     "div",     "dl",       "dt",      "embed",  "fieldset", "figcaption", "figure",  "footer",
    "form",    "frame",   "frameset", "h1",      "h2",     "h3",       "h4",         "h5",      "h6",
    "head",    "header",  "hgroup",   "hr",      "html",   "iframe",   "img",        "input",   "li",
    "link",    "listing", "main",     "marquee", "menu",   "meta",     "nav",        "object",  "ol",
    "p",       "pre",     "section",  "select",  "table",  "tbody",    "td",         "ul"};
// Start tags that close an element of the same name standing on top.
constexpr std::string_view kClosesItsLike[] = {"p", "li", "dt", "dd", "option", "tr", "td", "th"};

// A name ends at the first other character, so the slash in "<br/>" is not part of it.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first `needle` (lower-case ASCII) at or after `from`, in any case.
size_t find_nocase(std::string_view hay, std::string_view needle, size_t from) {
  // Adding on the left avoids an unsigned underflow when the text is shorter than the needle.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The end of a tag whose name ends at `at`: just past its '>' (quoted
// attribute values skipped), or the end of the text.
size_t tag_end(std::string_view html, size_t at) {
  // Holds the quote character that is open, so a '>' inside title="a > b" does not end the tag,
  // nor does the other kind of quote close the value.
  char quote = 0;
  for (; at < html.size(); ++at) {
    char c = html[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
  }
  return html.size();
}

// The elements counted as open, outermost first. Its size is the depth that is checked against the
// limit.
class Open {
 public:
  size_t depth() const { return names_.size(); }
  void start(std::string name) {
    // "<li>a<li>b" stays at depth 1, but in "<li><b>a<li>" the b is on top, so nothing is popped
    // and the depth becomes 3.
    if (one_of(name, kClosesItsLike) && !names_.empty() && names_.back() == name) names_.pop_back();
    names_.push_back(std::move(name));
  }
  void end(const std::string& name) {
    // With b, i open, "</b>" changes nothing because i is on top; both go on counting.
    if (one_of(name, kFormatting)) {
      if (!names_.empty() && names_.back() == name) names_.pop_back();
      return;
    }
    const bool special = one_of(name, kSpecial);
    // Searches from the innermost element outwards. With span, div open, "</span>" stops at div
    // and span stays counted; "</div>" with div, span open passes over span and closes both. A
    // table cell on the way stops even "</div>".
    for (size_t i = names_.size(); i > 0; --i) {
      const std::string& n = names_[i - 1];
      if (n == name) return close_down_to(i - 1);
      if (special ? one_of(n, kScope) : one_of(n, kSpecial)) return;
    }
  }

 private:
  // Closes the elements from the top down to index `at`; the formatting
  // elements among them stay open.
  void close_down_to(size_t at) {
    // With div, b, span open, "</div>" leaves just b: div and span go, and b moves down into the
    // freed place in its old order.
    std::vector<std::string> kept;
    for (size_t i = at + 1; i < names_.size(); ++i)
      if (one_of(names_[i], kFormatting)) kept.push_back(std::move(names_[i]));
    names_.resize(at);
    for (auto& k : kept) names_.push_back(std::move(k));
  }
  std::vector<std::string> names_;
};

}  // namespace

std::optional<size_t> within_depth(std::string_view html, size_t max_depth, const std::function<bool()>& stop) {
  Open open;
  size_t next_stop = kStopEvery;
  size_t i = 0;
  while (i < html.size()) {
    if (i >= next_stop) {
      if (stop && stop()) return std::nullopt;
      // Counted from the position reached, since one jump over a long comment can pass several
      // marks.
      next_stop = i + kStopEvery;
    }
    if (html[i] != '<') {
      ++i;
      continue;
    }
    const size_t tag = i;
    std::string_view rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      // An unclosed comment swallows the rest of the text, and nothing in it adds depth.
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      i = tag_end(html, i + 2);
      continue;
    }
    const bool closing = rest.starts_with("</");
    size_t at = i + (closing ? 2 : 1);
    std::string name;
    while (at < html.size() && name_char(html[at])) name.push_back(lower(html[at++]));
    // A '<' without a name after it, as in "a < b", is plain text; one step on keeps the scan
    // moving.
    if (name.empty()) {
      ++i;
      continue;
    }
    i = tag_end(html, at);
    if (closing) {
      open.end(name);
      continue;
    }
    if (one_of(name, kVoid)) continue;
    // What follows this tag is text to the end, so no later tag can add depth.
    if (name == "plaintext") break;
    if (one_of(name, kRawText)) {
      // Lands on the end tag itself, not past it. The next round hands it to `end`, which finds no
      // match because raw-text elements are not pushed.
      size_t end = find_nocase(html, "</" + name, i);
      i = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    open.start(std::move(name));
    // Returns the offset of the '<', so the cut leaves no half tag: "<div><p><i>" with a limit of
    // 2 gives 8.
    if (open.depth() > max_depth) return tag;
  }
  return html.size();
}

}  // namespace nimbra::ki::html_nesting
