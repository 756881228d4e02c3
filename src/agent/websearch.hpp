#pragma once
// The agent's two web tools: `search_web` over the HTML results page of the
// search service, at most five hits as a numbered list, and `read_webpage`,
// the readable text of one page, cut to a fixed size. Both watch the
// request's cancel token through the shared HTTP client, and the search also
// while it parses the results page. The page reader's text is a single pass
// over the body, whatever its nesting; the search's parse builds a tree and
// takes the page only as deep as html_nesting allows.
//
// The search endpoint's base comes from NIMBRA_WEB_SEARCH_BASE_URL ("/html/"
// is appended; unset: the public service). The page reader fetches only what
// the address guard lets through (web_guard.hpp) and follows redirects itself,
// each one checked alike.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/cancel.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::ki::websearch {

inline constexpr size_t kMaxHits = 5;
// The page text the model reads at most, in bytes, before the cut marker.
inline constexpr size_t kPageTextBytes = 12000;
// What the page reader takes of a body; the rest is not read.
inline constexpr size_t kMaxPageBytes = 5u << 20;
// What the search takes of a results page (a real one is some 50 KB).
inline constexpr size_t kMaxResultsPageBytes = 2u << 20;
inline constexpr int kMaxRedirects = 5;

struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// The schemas of search_web and read_webpage, in this order.
nlohmann::ordered_json web_tool_specs();

// The hits of a results page in page order, at most five: each result link
// (class "result__a") with its text as title and its target as URL (the
// service's redirect link decoded), and the snippet (class
// "result__snippet") of the same result. A page that nests deeper than
// html_nesting::kMaxDepth is read up to where it does. `stop` is asked now
// and then during the parse; nothing when it said so.
std::optional<std::vector<SearchHit>> parse_ddg_html(std::string_view html, const std::function<bool()>& stop);
std::vector<SearchHit> parse_ddg_html(std::string_view html);

// The text of an HTML document as a reader sees it: script, style, noscript
// and template content left out, character references decoded, every element
// boundary and run of white space one blank, trimmed.
std::string strip_html(std::string_view html);

// The rendered hit list ("Keine Treffer." for none) or the error.
std::expected<std::string, KiError> search(const std::string& query, const CancelToken& cancel);

// The page's text, cut after kPageTextBytes with "\n… [gekürzt]", or the error.
std::expected<std::string, KiError> read_page(const std::string& url, const CancelToken& cancel);

// `query` form-urlencoded: blanks as "+", everything but A–Z a–z 0–9 "-._~"
// percent-encoded.
std::string form_encode(std::string_view query);

// The body as UTF-8 by the charset `content_type` declares (UTF-8 when none or
// an unknown one), undecodable bytes replaced.
std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace nimbra::ki::websearch
