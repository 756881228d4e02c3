// The text side of moves: the normal forms and the wikilink rewriter.

#include <unordered_map>

#include "nb_core/unicode.hpp"
#include "nb_vault/markdown_code.hpp"
#include "nb_vault/move_ops.hpp"
#include "nb_vault/path_norm.hpp"

namespace nb_vault::move_ops {
namespace {

namespace uc = nb_core::unicode;

// What a folded old stem turns into, and which entry of the map it was.
struct Target {
  const std::string* new_stem;
  const std::string* old_stem;
};

std::vector<std::string> split_folded(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = uc::trim_white(path.substr(pos, slash - pos));
    if (!part.empty()) out.push_back(fold(part));
    pos = slash + 1;
  }
  return out;
}

// The folders of a vault-relative note path (its last component left out).
std::vector<std::string> folders_of(std::string_view rel) {
  auto parts = split_folded(rel);
  if (!parts.empty()) parts.pop_back();
  return parts;
}

bool ends_with(const std::vector<std::string>& whole, const std::vector<std::string>& tail) {
  return tail.size() <= whole.size() && std::equal(tail.rbegin(), tail.rend(), whole.rbegin());
}

// The note a link naming `prefix` folders and `base` resolves to through its
// folder, or nothing when no note's folder matches.
const std::string* resolve_by_folder(std::string_view prefix, std::string_view base, const LinkTargets& targets) {
  auto it = targets.by_stem.find(fold(base));
  if (it == targets.by_stem.end()) return nullptr;
  const auto wanted = split_folded(prefix);
  for (const auto& candidate : it->second)
    if (ends_with(folders_of(candidate), wanted)) return &candidate;
  return nullptr;
}

// The link of a note that moved to `new_rel`, naming as many trailing folders
// of its new place as the old link named.
std::string moved_prefix(std::string_view old_prefix, std::string_view new_rel) {
  const size_t wanted = split_folded(old_prefix).size();
  std::vector<std::string_view> folders;
  size_t pos = 0;
  for (;;) {
    const size_t slash = new_rel.find('/', pos);
    if (slash == std::string_view::npos) break;
    folders.push_back(new_rel.substr(pos, slash - pos));
    pos = slash + 1;
  }
  std::string out;
  const size_t from = folders.size() > wanted ? folders.size() - wanted : 0;
  for (size_t i = from; i < folders.size(); ++i) {
    out += folders[i];
    out += '/';
  }
  return out;
}

std::string stem_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string write_link(std::string_view prefix, std::string_view stem, std::string_view anchor, bool escaped_pipe,
                       std::optional<std::string_view> alias) {
  std::string out = "[[";
  out += prefix;
  out += stem;
  out += anchor;
  if (escaped_pipe) out += '\\';
  if (alias) {
    out += '|';
    out += *alias;
  }
  out += "]]";
  return out;
}

// The link "[[inner]]" written back with `new_stem`, or nothing when its base
// names no old stem.
std::optional<std::string> rewrite_link(std::string_view inner, const std::unordered_map<std::string, Target>& lookup,
                                        const LinkTargets* targets, std::set<std::string>& matched) {
  const size_t bar = inner.find('|');
  std::optional<std::string_view> alias;
  if (bar != std::string_view::npos) alias = inner.substr(bar + 1);
  std::string_view target = uc::trim_white(inner.substr(0, bar));
  bool escaped_pipe = false;
  if (alias && target.ends_with('\\')) {
    target.remove_suffix(1);
    target = uc::trim_white_end(target);
    escaped_pipe = true;
  }
  const size_t hash = target.find('#');
  const std::string_view anchor = hash == std::string_view::npos ? std::string_view() : target.substr(hash);
  const std::string_view name = target.substr(0, hash);
  const size_t slash = name.rfind('/');
  const std::string_view prefix = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  const std::string_view base = uc::trim_white(name.substr(prefix.size()));

  if (targets && !prefix.empty()) {
    if (const std::string* note = resolve_by_folder(prefix, base, *targets)) {
      auto moved = targets->moved.find(*note);
      if (moved == targets->moved.end()) return std::nullopt;
      std::string out =
          write_link(moved_prefix(prefix, moved->second), stem_of(moved->second), anchor, escaped_pipe, alias);
      if (out.size() == inner.size() + 4 && std::string_view(out).substr(2, inner.size()) == inner) return std::nullopt;
      if (auto it = lookup.find(fold(base)); it != lookup.end()) matched.insert(*it->second.old_stem);
      return out;
    }
  }
  auto it = lookup.find(fold(base));
  if (it == lookup.end()) return std::nullopt;
  matched.insert(*it->second.old_stem);
  return write_link(prefix, *it->second.new_stem, anchor, escaped_pipe, alias);
}

}  // namespace

std::string fold(std::string_view text) { return uc::to_lower(uc::nfc(text)); }

std::string path_to_unix(const std::filesystem::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    const std::string& piece = part.native();
    if (piece.empty()) continue;
    if (piece == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out != "/") out += '/';
    out += path_norm::component_nfc(piece);
  }
  return out;
}

RewriteResult rewrite_wikilinks(std::string_view text, const StemRenames& renames, const LinkTargets* targets) {
  if (targets && targets->empty()) targets = nullptr;
  // The first entry in map order wins when two old stems fold alike.
  std::unordered_map<std::string, Target> lookup;
  for (const auto& [old_stem, new_stem] : renames) lookup.emplace(fold(old_stem), Target{&new_stem, &old_stem});

  RewriteResult r;
  r.text.reserve(text.size() + 16);
  if (lookup.empty() && !targets) {
    r.text = text;
    return r;
  }
  const markdown_code::Code code(text);
  size_t line_start = 0;
  for (bool first = true;; first = false) {
    if (!first) r.text += '\n';
    size_t end = text.find('\n', line_start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(line_start, end - line_start);
    size_t i = 0;
    for (;;) {
      const size_t open = line.find("[[", i);
      if (open == std::string_view::npos) {
        r.text += line.substr(i);
        break;
      }
      r.text += line.substr(i, open - i);
      if (const size_t code_end = code.end_of_code_at(line_start + open)) {
        // Code is copied as it stands, up to its end or the end of the line.
        const size_t stop = std::min(code_end - line_start, line.size());
        r.text += line.substr(open, stop - open);
        i = stop;
        continue;
      }
      const size_t close = line.find("]]", open + 2);
      if (close == std::string_view::npos) {
        // No "]]" follows, so no later "[[" of the line closes either.
        r.text += line.substr(open);
        break;
      }
      if (code.touches(line_start + open, line_start + close + 2)) {
        r.text += '[';
        i = open + 1;
        continue;
      }
      const std::string_view inner = line.substr(open + 2, close - open - 2);
      if (auto link = rewrite_link(inner, lookup, targets, r.matched)) {
        r.text += *link;
        ++r.replacements;
      } else {
        r.text += line.substr(open, close + 2 - open);
      }
      i = close + 2;
    }
    line_start = end + 1;
    if (last) break;
  }
  return r;
}

}  // namespace nb_vault::move_ops
