/*
 * Searches the web and reads pages for a model, returning plain text. `search` fetches a results
 * page, decodes it to UTF-8, parses it with gumbo and prints numbered hits. `read_page` follows
 * redirects itself so that each hop passes `web_guard::check`, then decodes, strips and cuts the
 * page. The two paths share `fetch` and `decode_body` but treat HTML differently: results need a
 * tree to pair links with snippets, while a page needs just its text. Cancelling can end a request
 * or the parsing of results, and failures come back as KiError values.
 */
#include "agent/websearch.hpp"

#include <gumbo.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "agent/html_nesting.hpp"
#include "agent/web_guard.hpp"
#include "nb_core/percent.hpp"
#include "nb_core/unicode.hpp"
#include "providers/http_client.hpp"

namespace nimbra::ki::websearch {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSearchBase = "https://html.duckduckgo.com";
constexpr const char* kCutMarker = "\n\u2026 [gek\u00fcrzt]";
constexpr const char* kNoHits = "Keine Treffer.";

// A parsed document. Its nodes are freed together, never by gumbo's own
// recursive destructor, so that a page nested a million levels deep cannot
// exhaust the stack.
//
// `stop` is asked every kStopEvery allocations of the parser; when it says
// so, the parse is left at once from inside the allocator. That is sound:
// gumbo is C (no destructors are skipped) and keeps no state outside the
// blocks it allocated here, which the document frees itself.
class Document {
 public:
  Document(std::string_view html, const std::function<bool()>& stop) : stop_(stop) {
    // `this` travels as userdata so that the static callbacks find this document. The first setjmp
    // return is 0 and starts the parse; a longjmp from `allocate` comes back here with 1, which
    // leaves `output_` null.
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Document::allocate;
    options.deallocator = &Document::release;
    options.userdata = this;
    options.max_errors = 0;
    if (setjmp(escape_) == 0) output_ = gumbo_parse_with_options(&options, html.data(), html.size());
    else stopped_ = true;
  }
  ~Document() {
    // Frees what is still recorded, whether the parse finished or was left halfway.
    for (void* p : blocks_) std::free(p);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  const GumboNode* root() const { return output_ ? output_->root : nullptr; }
  bool stopped() const { return stopped_; }

 private:
  static constexpr unsigned kStopEvery = 1024;
  static void* allocate(void* self, size_t size) {
    auto* doc = static_cast<Document*>(self);
    // Asked before malloc, so a jump leaves no block that is not yet recorded. With a `stop` set,
    // the question comes at allocations 1024, 2048 and so on; an empty `stop` is never called.
    if (doc->stop_ && ++doc->allocations_ % kStopEvery == 0 && doc->stop_()) std::longjmp(doc->escape_, 1);
    void* p = std::malloc(size);
    if (p) doc->blocks_.insert(p);
    return p;
  }
  static void release(void* self, void* p) {
    if (!p) return;
    // Forgotten before it is freed, otherwise the destructor would free it a second time.
    static_cast<Document*>(self)->blocks_.erase(p);
    std::free(p);
  }
  std::unordered_set<void*> blocks_;
  GumboOutput* output_ = nullptr;
  // A reference, so the caller's function must outlive the document.
  const std::function<bool()>& stop_;
  // Valid only while the constructor runs. The jump respects that because it happens inside the
  // parse called there.
  std::jmp_buf escape_;
  unsigned allocations_ = 0;
  bool stopped_ = false;
};

bool skipped_element(const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return false;
  GumboTag tag = n->v.element.tag;
  // The tag is compared too, so a template is skipped whichever of the two node types it has.
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE;
}

// Null means a node that cannot have children, such as text or a comment; an element without
// children gives an empty vector.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return nullptr;
}

// Blank-separated text of the subtree, collapsed afterwards by `collapse`.
void append_text(const GumboNode* top, std::string& out) {
  // Each entry holds a node and the index of its next child, an explicit stack in place of
  // recursion. Index 0 marks the first visit, when text is written or a skipped element is
  // dropped.
  std::vector<std::pair<const GumboNode*, unsigned>> stack = {{top, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == 0) {
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += node->v.text.text;
        stack.pop_back();
        continue;
      }
      if (skipped_element(node) || !children_of(node)) {
        stack.pop_back();
        continue;
      }
      // A blank goes before and after each element, so words in neighbouring elements do not run
      // together. The surplus is left to `collapse`.
      out += ' ';
    }
    const GumboVector* kids = children_of(node);
    if (next >= kids->length) {
      out += ' ';
      stack.pop_back();
      continue;
    }
    // The index is raised before push_back, which may move the stack's storage and leave `node`
    // and `next` dangling.
    auto* child = static_cast<const GumboNode*>(kids->data[next++]);
    stack.push_back({child, 0});
  }
}

// Every run of white space one ASCII blank, none at either end.
std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = 0;
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character. For the bytes C2 A0 it is 2 and the code
    // point 0xA0, a no-break space, which counts as white space. A character cut off at the end is
    // shortened to the bytes that remain.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    if (i + len > text.size()) len = text.size() - i;
    c = b < 0x80 ? b : (len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (nb_core::unicode::is_white_space(c)) {
      blank = true;
      continue;
    }
    // A blank is written only once a further character follows, which drops white space at the
    // end; the test on `out` drops it at the start.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out.append(text.substr(start, len));
  }
  return out;
}

// The first `needle` (ASCII letters in any case) in `hay` at or after `from`.
size_t find_ascii_nocase(std::string_view hay, std::string_view needle, size_t from) {
  // Changes ASCII letters only and keeps every byte in place, so the position found is valid in
  // the original text.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// One pass over `text`: what a replacement produced is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // `from` must not be empty, as `pos` would then never advance.
  for (size_t at; (at = text.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
    out.append(text, pos, at - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

// Compares whole names from the white-space separated list, in exact case, so a longer class that
// merely contains `wanted` does not match.
bool has_class(const GumboNode* n, std::string_view wanted) {
  if (n->type != GUMBO_NODE_ELEMENT) return false;
  const GumboAttribute* cls = gumbo_get_attribute(&n->v.element.attributes, "class");
  if (!cls) return false;
  std::string_view list = cls->value;
  size_t i = 0;
  while (i < list.size()) {
    size_t start = list.find_first_not_of(" \t\n\f\r", i);
    if (start == std::string_view::npos) break;
    size_t end = list.find_first_of(" \t\n\f\r", start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == wanted) return true;
    i = end;
  }
  return false;
}

// The target of a result link: the service's redirect decoded.
std::string hit_url(std::string_view link) {
  if (auto at = link.find("uddg="); at != std::string_view::npos) {
    auto value = link.substr(at + 5);
    // Cut at the next ampersand before decoding, so an encoded one inside the target survives.
    // From "uddg=a%3Ab%26c&x=1" this takes "a%3Ab%26c", which decodes to "a:b&c".
    value = value.substr(0, value.find('&'));
    return nb_core::unicode::lossy_utf8(nb_core::percent_decode(value));
  }
  // A link without a scheme is completed with https.
  if (link.starts_with("//")) return "https:" + std::string(link);
  return std::string(link);
}

std::string search_base() {
  const char* v = std::getenv("NIMBRA_WEB_SEARCH_BASE_URL");
  // An empty variable counts as unset. Slashes at the end are removed because `search` appends a
  // path that begins with one.
  std::string s = v && *v ? v : kSearchBase;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Turns a failed transfer into a network error. A reply with an error status still counts as
// success here, so callers test the status themselves.
std::expected<http_client::Response, KiError> fetch(http_client::Request req, const CancelToken& cancel) {
  auto reply = http_client::client().send(req, cancel);
  if (!reply) return std::unexpected(KiError::network(reply.error()));
  return std::move(*reply);
}

std::string cut_text(std::string text) {
  if (text.size() <= kPageTextBytes) return text;
  // Steps back over continuation bytes (binary 10xxxxxx) to the start of a character, so none is
  // split. If the limit falls on the third byte of a character, the cut moves back two. The marker
  // comes on top of the limit.
  size_t cut = kPageTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + kCutMarker;
}

}  // namespace

// Both tools take one required string, so the helper builds the whole input schema from a name and
// its description.
json web_tool_specs() {
  auto tool = [](const char* name, const char* description, const char* arg, const char* arg_doc) {
    return json{{"name", name},
                {"description", description},
                {"input_schema", json{{"type", "object"},
                                      {"properties", json{{arg, json{{"type", "string"}, {"description", arg_doc}}}}},
                                      {"required", json::array({arg})}}}};
  };
  return json::array({
      tool("search_web",
           "Search the public web (DuckDuckGo) and return the top results as title, URL and snippet. Use this for "
           "current events or facts that are not in the user's vault. Follow up with read_webpage to read a promising "
           "result.",
           "query", "The search query."),
      tool("read_webpage",
           "Fetch a web page by URL and return its readable text content (HTML stripped, truncated). Use after "
           "search_web to read a result in depth.",
           "url", "The http(s) URL to fetch."),
  });
}

std::string strip_html(std::string_view html) {
  // Script, style and noscript stretches become one blank each; an element
  // that is never closed drops the rest of the page. Each search goes on
  // after the blank it left: nothing before it can start a marker any more.
  std::string text(html);
  for (const char* name : {"script", "style", "noscript"}) {
    // The opening marker has no closing bracket, so an element with attributes is found as well.
    std::string open = std::string("<") + name;
    std::string close = std::string("</") + name + ">";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
      size_t start = find_ascii_nocase(text, open, pos);
      if (start == std::string::npos) {
        out.append(text, pos, std::string::npos);
        break;
      }
      out.append(text, pos, start - pos);
      size_t end = find_ascii_nocase(text, close, start);
      // Leaves without copying the remainder, which is how an unclosed element drops the rest of
      // the page.
      if (end == std::string::npos) break;
      out += ' ';
      pos = end + close.size();
    }
    text = std::move(out);
  }
  std::string untagged;
  untagged.reserve(text.size());
  bool in_tag = false;
  // Working bytewise is sound in UTF-8, where the bytes of the two angle brackets never occur
  // inside a longer character. Each closing bracket leaves a blank, so words on both sides of a
  // tag stay apart.
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      untagged += ' ';
    } else if (!in_tag) {
      untagged += c;
    }
  }
  // Entities are decoded after the tags are gone; otherwise an escaped angle bracket in the text
  // would be taken for the start of a tag.
  for (auto [entity, plain] : {std::pair{"&amp;", "&"},
                               {"&lt;", "<"},
                               {"&gt;", ">"},
                               {"&quot;", "\""},
                               {"&#x27;", "'"},
                               {"&#39;", "'"},
                               {"&nbsp;", " "}})
    untagged = replace_all(untagged, entity, plain);
  // Repaired first, because `collapse` reads character lengths from the lead bytes and expects
  // UTF-8.
  return collapse(nb_core::unicode::lossy_utf8(untagged));
}

// Dereferenced without a test, relying on an empty `stop` never ending the work early.
std::vector<SearchHit> parse_ddg_html(std::string_view html) { return *parse_ddg_html(html, {}); }

// No value means that `stop` ended the work; an empty vector means that the page was parsed and
// held no hits. Callers need the difference to tell a cancelled search from one without results.
std::optional<std::vector<SearchHit>> parse_ddg_html(std::string_view html, const std::function<bool()>& stop) {
  // Gives the length of the prefix that is parsed; the nesting beyond it never reaches gumbo.
  auto within = html_nesting::within_depth(html, html_nesting::kMaxDepth, stop);
  if (!within) return std::nullopt;
  Document doc(html.substr(0, *within), stop);
  if (doc.stopped()) return std::nullopt;
  std::vector<SearchHit> hits;
  if (!doc.root()) return hits;
  // Links and snippets in document order; a snippet belongs to the link
  // before it, up to the next link.
  std::vector<const GumboNode*> stack = {doc.root()};
  SearchHit open;
  bool is_open = false;
  auto close = [&] {
    // A hit needs a title and a URL, but its snippet may be empty. The size is tested here as well
    // because the call after the loop can come when the list is already full and another link is
    // open.
    if (is_open && !open.title.empty() && !open.url.empty() && hits.size() < kMaxHits) hits.push_back(std::move(open));
    open = {};
    is_open = false;
  };
  while (!stack.empty() && hits.size() < kMaxHits) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (has_class(n, "result__a")) {
      close();
      SearchHit hit;
      std::string title;
      append_text(n, title);
      hit.title = collapse(title);
      if (const GumboAttribute* href = gumbo_get_attribute(&n->v.element.attributes, "href"))
        hit.url = hit_url(href->value);
      open = std::move(hit);
      is_open = true;
      // The link's children are not visited, since their text is already in the title.
      continue;
    }
    if (has_class(n, "result__snippet")) {
      // The first snippet with text wins, and one that comes before any link is dropped.
      if (is_open && open.snippet.empty()) {
        std::string text;
        append_text(n, text);
        open.snippet = collapse(text);
      }
      continue;
    }
    // Children are pushed last to first, so the first is popped next and the walk keeps document
    // order. The unsigned index stops at 1 and is used less one, so it never wraps below zero.
    if (const GumboVector* kids = children_of(n))
      for (unsigned i = kids->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
  }
  // The last link has no successor to close it.
  close();
  return hits;
}

std::string form_encode(std::string_view q) {
  std::string out;
  // Bytes are read as unsigned, so those above 127 print as two hex digits and not as negative
  // numbers. "a b&ü" in UTF-8 becomes "a+b%26%C3%BC".
  for (unsigned char c : q) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  std::string lower = nb_core::unicode::to_lower(content_type);
  auto at = lower.find("charset=");
  // A missing, UTF-8, unknown or failing charset ends in the same fallback: the body is read as
  // UTF-8 and invalid bytes are replaced.
  if (at == std::string::npos) return nb_core::unicode::lossy_utf8(body);
  std::string charset = lower.substr(at + 8);
  // Ends the name at a semicolon or blank, so parameters after the charset are ignored.
  charset = charset.substr(0, charset.find_first_of("; \t"));
  if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
    charset = charset.substr(1, charset.size() - 2);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return nb_core::unicode::lossy_utf8(body);
  UErrorCode status = U_ZERO_ERROR;
  // Opened to learn whether ICU knows the charset; the conversion below takes the name again and
  // does not use this handle.
  UConverter* from = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status)) return nb_core::unicode::lossy_utf8(body);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(from, ucnv_close);
  // Room for three bytes of UTF-8 per input byte plus 16, so a body of 100 bytes gets 316. If that
  // were too small, ICU would report a failure and the fallback would apply.
  std::string out(body.size() * 3 + 16, '\0');
  // Cleared because ucnv_open may have left a warning in it.
  status = U_ZERO_ERROR;
  int32_t n = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()), body.data(),
                           static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return nb_core::unicode::lossy_utf8(body);
  // Drops the unused rest of the buffer, which would otherwise stay in the text as zero bytes.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::expected<std::string, KiError> search(const std::string& query, const CancelToken& cancel) {
  http_client::Request req{"GET", search_base() + "/html/?q=" + form_encode(query), {{"accept", "text/html"}}, {}};
  req.max_body = kMaxResultsPageBytes;
  req.cut_body = true;
  auto reply = fetch(std::move(req), cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(KiError::http(reply->status, ""));
  // The token is passed on to the parser too, so cancelling still works once the page has arrived.
  auto found = parse_ddg_html(decode_body(reply->body, reply->content_type), [&] { return cancel.cancelled(); });
  if (!found) return std::unexpected(KiError::network(http_client::kCancelled));
  const auto& hits = *found;
  // No hits is a normal answer for the model and not an error.
  if (hits.empty()) return std::string(kNoHits);
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += '\n';
    out += fmt::format("{}. {}\n   {}\n   {}", i + 1, hits[i].title, hits[i].url, hits[i].snippet);
  }
  return out;
}

std::expected<std::string, KiError> read_page(const std::string& url, const CancelToken& cancel) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(KiError::parse("nur http(s)-URLs"));
  // All hops together get the one limit of a request.
  auto total = http_client::client().timeouts().total;
  // Fixed once before the loop, so redirects use up the same time and do not renew it.
  auto until = Clock::now() + total;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    // Repeated for each hop, because a public page can redirect to a local address.
    auto checked = web_guard::check(current);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Measured after the check, so the time spent resolving the host counts as well.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
      return std::unexpected(KiError::network(fmt::format("operation timed out after {} s", total.count() / 1000)));
    http_client::Request req{"GET", current, {{"accept", "text/html"}}, {}};
    req.checked_host = true;
    // Binds the connection to the address just checked, so this value has to come from the same
    // round as `current`.
    req.connect_to = checked->connect_to;
    req.max_body = kMaxPageBytes;
    req.cut_body = true;
    req.total = left;
    auto reply = fetch(std::move(req), cancel);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A redirect without a location falls through to the status test below and is reported as an
    // HTTP error.
    if (net::is_redirect(reply->status) && !reply->location.empty()) {
      // Tested before following: with a limit of 2, hops 0 and 1 may redirect, and a redirect at
      // hop 2 is the error.
      if (hop >= kMaxRedirects)
        return std::unexpected(KiError::network(fmt::format("more than {} redirects", kMaxRedirects)));
      // Resolved against the page that sent it, so a relative location works; the next round
      // checks the result like a first URL.
      auto next = net::redirect_target(current, reply->location);
      if (!next) return std::unexpected(KiError::network("malformed redirect: " + reply->location));
      current = std::move(*next);
      continue;
    }
    if (reply->status < 200 || reply->status > 299) return std::unexpected(KiError::http(reply->status, ""));
    // Cut last, so the limit applies to the readable text and not to the markup around it.
    return cut_text(strip_html(decode_body(reply->body, reply->content_type)));
  }
}

}  // namespace nimbra::ki::websearch
