/*
 * Reads pieces of raw HTML: tags, comments and character references, and maps tag names to inline
 * elements. The readers look at the start of the text they are given and report a length in bytes,
 * so that a caller scanning a block can step over what was read; an empty result means the "<"
 * there is plain text. CommentReader alone keeps state between calls, and that state holds only if
 * the positions asked for do not go backwards.
 */
#include "html_text.hpp"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <utility>

namespace nb_export::html_text {
namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

void append_code_point(std::string& out, uint32_t c) {
  // Zero, surrogates and values past U+10FFFF have no valid UTF-8 form here and become U+FFFD.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  uint8_t buf[4];
  int32_t n = 0;
  bool error = false;
  U8_APPEND(buf, n, 4, c, error);
  if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::optional<Tag> read_tag(std::string_view s) {
  // Starts after the "<", which the caller has already seen; it is not checked again.
  size_t i = 1;
  Tag tag;
  if (i < s.size() && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  if (i >= s.size() || !is_alpha(s[i])) return std::nullopt;
  while (i < s.size() && is_name_char(s[i])) tag.name += lower(s[i++]);
  // Attributes up to the closing ">", whose quoted values may hold one.
  for (char quote = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      // A "<" outside quotes means the first one opened no tag, so it is left to the caller as
      // text.
      return std::nullopt;
    } else if (c == '>') {
      tag.self_closing = i > 0 && s[i - 1] == '/';
      tag.length = i + 1;
      return tag;
    } else if (tag.closing && !is_space(c)) {
      // After its name a closing tag may hold nothing but white space.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<size_t> read_comment(std::string_view s) { return CommentReader(s).read(0); }

std::optional<size_t> CommentReader::read(size_t at) {
  const std::string_view s = text_.substr(at);
  if (!s.starts_with("<!--")) return std::nullopt;
  // "<!-->" and "<!--->" are complete, empty comments.
  if (s.substr(4).starts_with(">")) return 5;
  if (s.substr(4).starts_with("->")) return 6;
  // An earlier search from a smaller offset found no "-->", so this one cannot either.
  if (at + 4 >= unclosed_from_) return std::nullopt;
  const size_t close = s.find("-->", 4);
  if (close == std::string_view::npos) {
    unclosed_from_ = at + 4;
    return std::nullopt;
  }
  // Relative to `at`, since the search ran on the substring: "<!--a-->" has its "-->" at 5 and
  // gives 8.
  return close + 3;
}

std::optional<markdown::Tag> element(std::string_view name) {
  using markdown::Tag;
  static constexpr std::array<std::pair<std::string_view, Tag>, 8> kElements = {{
      {"b", Tag::Strong},
      {"strong", Tag::Strong},
      {"i", Tag::Emphasis},
      {"em", Tag::Emphasis},
      {"sub", Tag::Subscript},
      {"sup", Tag::Superscript},
      {"kbd", Tag::Keyboard},
      {"mark", Tag::Mark},
  }};
  for (const auto& [n, tag] : kElements)
    if (n == name) return tag;
  return std::nullopt;
}

bool is_line_break(const Tag& tag) { return tag.name == "br"; }

std::string decode_references(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed = {{
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", "\u00A0"},
      {"ndash", "\u2013"},
      {"mdash", "\u2014"},
  }};
  // From "&" to ";": room for every numeric reference ("&#x10FFFF;") and the
  // names above. The ";" is looked for no further, so that a long run of "&"
  // is read in one pass.
  constexpr size_t kMaxReference = 11;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The position of ";" counts from the "&": for "&amp;" it is 4, and the name is the 3 bytes
    // between.
    const size_t semi = text[i] == '&' ? text.substr(i, kMaxReference).find(';') : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t c = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
      // All digits must be used up, so "&#12a;" is no reference. The short window leaves at most 8
      // decimal or 7 hex digits, which fit in 32 bits.
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
        append_code_point(out, c);
        done = true;
      }
    } else {
      for (const auto& [n, value] : kNamed) {
        if (n == name) {
          out += value;
          done = true;
          break;
        }
      }
    }
    if (done) {
      i += semi + 1;
    } else {
      // Just the "&" is copied, so a reference right after it is still found: "&a&lt;" becomes
      // "&a<".
      out += text[i++];
    }
  }
  return out;
}

}  // namespace nb_export::html_text
