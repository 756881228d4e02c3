#include "agent/privacy_marker.hpp"

#include <yaml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "nb_core/unicode.hpp"
#include "nb_vault/frontmatter.hpp"

namespace nimbra::ki {
namespace {

constexpr std::string_view kKey = "ki-scan";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool says_false(std::string_view value) { return ascii_iequals(nb_core::unicode::trim_white(value), "false"); }

// The events of one YAML text, pulled one at a time; nothing once the text
// is no valid YAML.
class Events {
 public:
  explicit Events(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Events() {
    if (held_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event, valid until the next call; nothing on a parse error.
  const yaml_event_t* next() {
    if (held_) yaml_event_delete(&event_);
    held_ = yaml_parser_parse(&parser_, &event_) == 1;
    return held_ ? &event_ : nullptr;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

std::string scalar_of(const yaml_event_t& e) {
  return std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
}

std::optional<std::string> anchor_of(const yaml_event_t& e) {
  const yaml_char_t* a = e.type == YAML_SCALAR_EVENT           ? e.data.scalar.anchor
                         : e.type == YAML_MAPPING_START_EVENT  ? e.data.mapping_start.anchor
                         : e.type == YAML_SEQUENCE_START_EVENT ? e.data.sequence_start.anchor
                                                               : nullptr;
  if (!a) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(a));
}

// Reads one node that begins with `first`: a scalar's text, or none for a
// collection (read to its end) or an alias of one. False on a parse error.
// Anchored scalars are remembered, so an alias reads as its scalar.
bool read_node(Events& events, const yaml_event_t& first, std::map<std::string, std::string>& anchors,
               std::optional<std::string>& scalar) {
  scalar.reset();
  switch (first.type) {
    case YAML_SCALAR_EVENT:
      scalar = scalar_of(first);
      if (auto a = anchor_of(first)) anchors[*a] = *scalar;
      return true;
    case YAML_ALIAS_EVENT: {
      auto it = anchors.find(reinterpret_cast<const char*>(first.data.alias.anchor));
      if (it != anchors.end()) scalar = it->second;
      return true;
    }
    case YAML_MAPPING_START_EVENT:
    case YAML_SEQUENCE_START_EVENT: {
      // The text is bounded, so is the depth of its collections.
      for (size_t depth = 1; depth > 0;) {
        const yaml_event_t* e = events.next();
        if (!e) return false;
        if (e->type == YAML_MAPPING_START_EVENT || e->type == YAML_SEQUENCE_START_EVENT) ++depth;
        if (e->type == YAML_MAPPING_END_EVENT || e->type == YAML_SEQUENCE_END_EVENT) --depth;
        if (e->type == YAML_SCALAR_EVENT)
          if (auto a = anchor_of(*e)) anchors[*a] = scalar_of(*e);
      }
      return true;
    }
    default:
      return false;
  }
}

// The answer of a YAML reader: whether the first document is a mapping with
// a top-level `ki-scan` that says false; none when the text is no valid YAML.
std::optional<bool> yaml_marks_private(std::string_view text) {
  Events events(text);
  const yaml_event_t* e = events.next();
  if (!e || e->type != YAML_STREAM_START_EVENT) return std::nullopt;
  e = events.next();
  if (!e) return std::nullopt;
  if (e->type == YAML_STREAM_END_EVENT) return false;
  if (e->type != YAML_DOCUMENT_START_EVENT) return std::nullopt;
  e = events.next();
  if (!e) return std::nullopt;
  std::map<std::string, std::string> anchors;
  std::optional<std::string> scalar;
  if (e->type != YAML_MAPPING_START_EVENT) {
    if (!read_node(events, *e, anchors, scalar)) return std::nullopt;
  } else {
    bool marked = false;
    while (true) {
      e = events.next();
      if (!e) return std::nullopt;
      if (e->type == YAML_MAPPING_END_EVENT) break;
      std::optional<std::string> key;
      if (!read_node(events, *e, anchors, key)) return std::nullopt;
      e = events.next();
      if (!e || !read_node(events, *e, anchors, scalar)) return std::nullopt;
      if (key == kKey && scalar && says_false(*scalar)) marked = true;
    }
    scalar.reset();
    if (marked) return true;
  }
  // The rest of the text must be valid too: a reader refuses it whole.
  while ((e = events.next()) && e->type != YAML_STREAM_END_EVENT) {}
  if (!e) return std::nullopt;
  return false;
}

// Line by line, for front matter no YAML reader takes.
bool lines_mark_private(std::string_view block) {
  for (size_t start = 0; start <= block.size();) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = nb_core::unicode::trim_white(block.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view rest = nb_core::unicode::trim_white_start(line.substr(kKey.size()));
    if (!rest.starts_with(':')) continue;
    std::string_view value = rest.substr(1);
    if (size_t hash = value.find(" #"); hash != std::string_view::npos) value = value.substr(0, hash);
    if (size_t hash = value.find("\t#"); hash != std::string_view::npos) value = value.substr(0, hash);
    if (says_false(nb_vault::frontmatter::unquote(nb_core::unicode::trim_white(value)))) return true;
  }
  return false;
}

}  // namespace

bool front_matter_marks_private(std::string_view front_matter) {
  if (auto yaml = yaml_marks_private(front_matter)) return *yaml;
  return lines_mark_private(front_matter);
}

}  // namespace nimbra::ki
