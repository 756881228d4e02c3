#include "nb_core/redact.hpp"

#include <algorithm>

namespace nb_core::redact {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_nocase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a credential value: blanks, quotes and the
// punctuation around a value in headers, JSON, URLs and markup.
bool ends_value(char c) {
  static constexpr std::string_view kEnds = " \t\r\n\"'`,;)]}<>&\\";
  return kEnds.find(c) != std::string_view::npos;
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The end of the value that starts at `at`; `at` itself when there is none.
size_t value_end(std::string_view text, size_t at) {
  while (at < text.size() && !ends_value(text[at])) ++at;
  return at;
}

// Where the value after a credential word that ends at `at` starts, or npos
// when the word is not followed by one.
size_t value_start(std::string_view text, size_t at, bool header_name) {
  if (!header_name) {
    // "Bearer v", "Client-ID v": one or more blanks, then the value.
    size_t i = at;
    while (i < text.size() && blank(text[i])) ++i;
    return i > at && i < text.size() && !ends_value(text[i]) ? i : std::string_view::npos;
  }
  // "x-api-key: v", "x-api-key": "v", x-api-key=v.
  size_t i = at;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && blank(text[i])) ++i;
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::string_view::npos;
  ++i;
  while (i < text.size() && blank(text[i])) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  return i < text.size() && !ends_value(text[i]) ? i : std::string_view::npos;
}

std::string without_credentials(std::string_view text) {
  struct Word {
    std::string_view name;
    bool header_name;
  };
  static constexpr Word kWords[] = {{"bearer", false}, {"client-id", false}, {"x-api-key", true}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (i == 0 || !word_char(text[i - 1])) {
      for (const auto& w : kWords) {
        if (!starts_nocase(text, i, w.name)) continue;
        const size_t after = i + w.name.size();
        if (after < text.size() && word_char(text[after])) continue;
        const size_t start = value_start(text, after, w.header_name);
        if (start == std::string_view::npos) continue;
        // A word after "bearer" in prose is no credential.
        const size_t end = value_end(text, start);
        if (end - start < kMinSecretBytes) continue;
        out.append(text.substr(i, start - i));
        out.append(kMark);
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string without_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // Longer secrets first, so that one holding another goes whole.
  std::vector<std::string_view> ordered(secrets.begin(), secrets.end());
  std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a.size() > b.size(); });
  for (std::string_view secret : ordered) {
    if (secret.size() < kMinSecretBytes) continue;
    std::string next;
    size_t pos = 0;
    for (size_t at; (at = out.find(secret, pos)) != std::string::npos; pos = at + secret.size()) {
      next.append(out, pos, at - pos);
      next.append(kMark);
    }
    next.append(out, pos);
    out = std::move(next);
    // A text cut off in the middle of the secret ends with its start.
    for (size_t n = std::min(secret.size() - 1, out.size()); n >= kMinSecretBytes; --n) {
      if (std::string_view(out).ends_with(secret.substr(0, n))) {
        out.replace(out.size() - n, n, kMark);
        break;
      }
    }
  }
  return without_credentials(out);
}

}  // namespace nb_core::redact
