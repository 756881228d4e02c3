#include "nb_vault/rename_tag.hpp"

#include "nb_core/unicode.hpp"

namespace nb_vault::rename_tag {
namespace {

bool is_tag_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an occurrence of `tag` begins at `line[at]` (a '#').
bool occurrence_at(std::string_view line, size_t at, std::string_view tag) {
  if (line[at] != '#' || (at > 0 && !is_ascii_blank(line[at - 1]))) return false;
  size_t end = at + 1 + tag.size();
  if (end > line.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (fold(line[at + 1 + i]) != fold(tag[i])) return false;
  }
  return end == line.size() || !is_tag_char(static_cast<unsigned char>(line[end]));
}

bool is_fence_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return nb_core::unicode::trim_white_start(line).starts_with("```");
}

// Calls `f(line, fenced)` for every piece of `text` split at '\n'; a trailing
// empty piece after a final line feed is a piece too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  bool in_fence = false;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool fence = is_fence_line(line);
    f(line, in_fence || fence);
    if (fence) in_fence = !in_fence;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

bool is_task_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && is_ascii_blank(line[i])) ++i;
  if (i >= line.size() || (line[i] != '-' && line[i] != '*' && line[i] != '+')) return false;
  ++i;
  while (i < line.size() && is_ascii_blank(line[i])) ++i;
  std::string_view rest = line.substr(i);
  return rest.starts_with("[ ]") || rest.starts_with("[x]") || rest.starts_with("[X]");
}

bool carries_a_tag(std::string_view line) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || is_ascii_blank(line[i - 1])) &&
        is_tag_char(static_cast<unsigned char>(line[i + 1]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_tag_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

bool same_tag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

size_t count_in_line(std::string_view line, std::string_view tag) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (occurrence_at(line, i, tag)) {
      ++n;
      i += tag.size();
    }
  }
  return n;
}

Rewrite rewrite_tags_in_content(std::string_view text, std::string_view old_name, std::string_view new_name) {
  Rewrite out;
  out.text.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line, bool fenced) {
    if (!first) out.text += '\n';
    first = false;
    if (fenced) {
      out.text += line;
      return;
    }
    for (size_t i = 0; i < line.size(); ++i) {
      if (occurrence_at(line, i, old_name)) {
        out.text += '#';
        out.text += new_name;
        i += old_name.size();
        ++out.count;
      } else {
        out.text += line[i];
      }
    }
  });
  return out;
}

Rewrite transform_tag_in_line(std::string_view line, std::string_view tag,
                              std::optional<std::string_view> replacement) {
  Rewrite out;
  out.text.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    if (!occurrence_at(line, i, tag)) {
      out.text += line[i++];
      continue;
    }
    const size_t after = i + 1 + tag.size();
    size_t next = after;
    if (replacement && out.count == 0) {
      out.text += '#';
      out.text += *replacement;
    } else if (!out.text.empty() && out.text.back() == ' ') {
      out.text.pop_back();
    } else if (after < line.size() && line[after] == ' ') {
      next = after + 1;  // the blank after the tag goes with it
    }
    ++out.count;
    i = next;
  }
  return out;
}

NoteDeletion delete_tag_in_content(std::string_view text, std::string_view tag,
                                   std::optional<std::string_view> transfer, bool to_inbox) {
  NoteDeletion out;
  out.text.reserve(text.size());
  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) out.text += '\n';
    first = false;
    out.text += line;
  };
  for_each_line(text, [&](std::string_view line, bool fenced) {
    if (fenced) return keep(line);
    std::optional<std::string_view> replacement;
    if (transfer && count_in_line(line, *transfer) == 0) replacement = transfer;
    Rewrite r = transform_tag_in_line(line, tag, replacement);
    if (r.count == 0) return keep(line);
    out.count += r.count;
    if (to_inbox && !transfer && is_task_line(r.text) && !carries_a_tag(r.text)) {
      std::string moved = std::move(r.text);
      if (!moved.empty() && moved.back() == '\r') moved.pop_back();
      out.inbox_lines.push_back(std::move(moved));
      return;
    }
    keep(r.text);
  });
  return out;
}

}  // namespace nb_vault::rename_tag
