// The text side of moves: the normal forms and the wikilink rewriter.

#include <unordered_map>

#include "nb_core/unicode.hpp"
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

bool is_fence(std::string_view line) { return uc::trim_white_start(line).starts_with("```"); }

// The link "[[inner]]" written back with `new_stem`, or nothing when its base
// names no old stem.
std::optional<std::string> rewrite_link(std::string_view inner, const std::unordered_map<std::string, Target>& lookup,
                                        std::set<std::string>& matched) {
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

  auto it = lookup.find(fold(base));
  if (it == lookup.end()) return std::nullopt;
  matched.insert(*it->second.old_stem);
  std::string out = "[[";
  out += prefix;
  out += *it->second.new_stem;
  out += anchor;
  if (escaped_pipe) out += '\\';
  if (alias) {
    out += '|';
    out += *alias;
  }
  out += "]]";
  return out;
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

RewriteResult rewrite_wikilinks(std::string_view text, const StemRenames& renames) {
  // The first entry in map order wins when two old stems fold alike.
  std::unordered_map<std::string, Target> lookup;
  for (const auto& [old_stem, new_stem] : renames) lookup.emplace(fold(old_stem), Target{&new_stem, &old_stem});

  RewriteResult r;
  r.text.reserve(text.size() + 16);
  bool in_fence = false;
  size_t pos = 0;
  for (bool first = true;; first = false) {
    if (!first) r.text += '\n';
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    if (is_fence(line)) {
      in_fence = !in_fence;
      r.text += line;
    } else if (in_fence || lookup.empty()) {
      r.text += line;
    } else {
      size_t i = 0;
      for (;;) {
        const size_t open = line.find("[[", i);
        if (open == std::string_view::npos) {
          r.text += line.substr(i);
          break;
        }
        r.text += line.substr(i, open - i);
        const size_t close = line.find("]]", open + 2);
        if (close == std::string_view::npos) {
          // No "]]" follows, so no later "[[" of the line closes either.
          r.text += line.substr(open);
          break;
        }
        const std::string_view inner = line.substr(open + 2, close - open - 2);
        if (auto link = rewrite_link(inner, lookup, r.matched)) {
          r.text += *link;
          ++r.replacements;
        } else {
          r.text += line.substr(open, close + 2 - open);
        }
        i = close + 2;
      }
    }
    if (last) break;
  }
  return r;
}

}  // namespace nb_vault::move_ops
