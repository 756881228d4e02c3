/*
 * Reads single-line "key: value" fields from the block between two "---" lines at the top of a
 * note, and sets one field by rebuilding the note's text. Reading goes from the file through the
 * split into block and body, then line by line into a map. Writing first computes the full new
 * text, touching no file, then makes the parent folders and replaces the note atomically. The
 * block is never parsed as full YAML: lines the simple parser rejects are absent from the map but
 * carried over unchanged by a write. All file access goes through the vault object.
 */
#include "nb_vault/frontmatter.hpp"

#include <unicode/utf8.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "nb_core/fs.hpp"
#include "nb_core/quote.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_core/unicode.hpp"

namespace fs = std::filesystem;
namespace uni = nb_core::unicode;

namespace nb_vault::frontmatter {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool has_blank(std::string_view s) {
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative `c` for an ill-formed sequence and still advances, so bad bytes end
    // neither the loop nor count as white space.
    if (c >= 0 && uni::is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}

// Takes off the whole run of trailing '\r' and '\n', not just one line end.
std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The lines of `s` without their line ends ("\n" or "\r\n"); nothing for "".
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    auto nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A '\r' is dropped only when a '\n' followed it; on an unterminated last line it stays part
    // of the text.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Reads a note as UTF-8 text; nothing when it does not exist.
Result<std::optional<std::string>> read_note(const nb_core::VaultDir& vault, const fs::path& path) {
  // A failed stat counts as no note, except for EXDEV, which is passed up so that
  // `text_with_field` does not take such a path for a new note.
  if (auto st = vault.stat(path); !st) {
    if (st.error().os_error() == EXDEV) return std::unexpected(FrontmatterError::io(st.error().message()));
    return std::optional<std::string>();
  }
  auto bytes = note_file::read(vault, path);
  if (!bytes) return std::unexpected(FrontmatterError::io(bytes.error().message()));
  if (!uni::valid_utf8(*bytes)) return std::unexpected(FrontmatterError::io("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::string FrontmatterError::message() const {
  if (kind_ == Kind::Malformed) return fmt::format("malformed frontmatter: {}", text_);
  return text_;
}

// Returns block and body, both without the byte order mark. A block that is present but empty
// ("---\n---\n") gives an empty string, which callers must tell apart from nullopt, meaning no
// block. The body keeps its bytes as they were.
std::pair<std::optional<std::string>, std::string> split_frontmatter(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto nl = text.find('\n');
  // Trailing white space is allowed here, so "---\r" opens a block too; a text with no '\n' has
  // none.
  if (nl == std::string_view::npos || uni::trim_white_end(text.substr(0, nl)) != "---")
    return {std::nullopt, std::string(text)};
  size_t start = nl + 1;
  for (size_t pos = start; pos < text.size();) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // The closing line must start at column one and hold only white space after the dashes: "--- "
    // closes the block, " ---" and "----" do not.
    if (line.starts_with("---") && uni::trim_white(line.substr(3)).empty()) {
      std::string fm(strip_line_end(text.substr(start, pos - start)));
      std::string body = end == std::string_view::npos ? std::string() : std::string(text.substr(end + 1));
      return {std::move(fm), std::move(body)};
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // An opening line that is never closed makes no block, so the whole text is body.
  return {std::nullopt, std::string(text)};
}

std::optional<std::pair<std::string, std::string>> parse_kv(std::string_view line) {
  line = strip_line_end(line);
  if (line.empty()) return std::nullopt;
  if (uni::trim_white_start(line).starts_with('#')) return std::nullopt;
  // Indented lines belong to a nested value; taking them as fields would lift inner keys to the
  // top level.
  if (line.front() == '\t' || line.front() == ' ') return std::nullopt;
  // Only the first colon separates, so "time: 10:30" gives "time" and "10:30".
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto key = uni::trim_white(line.substr(0, colon));
  if (key.empty() || has_blank(key)) return std::nullopt;
  auto value = uni::trim_white(line.substr(colon + 1));
  if (value == "|" || value == ">") return std::nullopt;
  // These starts mark lists and maps. The test runs before unquoting, so a quoted "-5" is accepted
  // where a bare -5 is not; `format_value` quotes such values for this reason.
  if (value.starts_with('-') || value.starts_with('[') || value.starts_with('{')) return std::nullopt;
  return std::pair{std::string(key), unquote(value)};
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    auto inner = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) {
        out += inner[++i];
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    auto inner = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(v);
}

Result<std::optional<Map>> read_frontmatter(const nb_core::VaultDir& vault, const fs::path& path) {
  auto text = read_note(vault, path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Map>();
  auto [fm, body] = split_frontmatter(**text);
  if (!fm) return std::optional<Map>();
  Map map;
  for (auto line : lines_of(*fm))
    if (auto kv = parse_kv(line)) map[kv->first] = std::move(kv->second);
  return std::optional<Map>(std::move(map));
}

// A missing note, block or key all give nullopt; only a failed read is an error.
Result<std::optional<std::string>> read_frontmatter_field(const nb_core::VaultDir& vault, const fs::path& path,
                                                          std::string_view key) {
  auto map = read_frontmatter(vault, path);
  if (!map) return std::unexpected(map.error());
  if (!*map) return std::optional<std::string>();
  auto it = (*map)->find(std::string(key));
  if (it == (*map)->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::string format_value(std::string_view v) {
  // Outer white space forces quotes because `parse_kv` trims the bare value. An empty value
  // becomes "" and 10:30 becomes "10:30".
  bool plain = !v.empty() && uni::trim_white(v).size() == v.size() && v.find(':') == std::string_view::npos &&
               v.find('#') == std::string_view::npos &&
               std::string_view("!%&*-[{").find(v.front()) == std::string_view::npos;
  if (plain) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

Result<std::string> text_with_field(const nb_core::VaultDir& vault, const fs::path& path, std::string_view key,
                                    std::string_view value) {
  if (key.empty() || has_blank(key))
    return std::unexpected(FrontmatterError::malformed(
        fmt::format("key must be non-empty and whitespace-free: {}", nb_core::quoted(key))));
  // The reader cuts a line at its first ':', so such a key would never be
  // found again and be appended anew at every write.
  if (key.find(':') != std::string_view::npos)
    return std::unexpected(
        FrontmatterError::malformed(fmt::format("key must not contain ':': {}", nb_core::quoted(key))));
  // A line break inside the value would end the key line and corrupt the block.
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(
        FrontmatterError::malformed(fmt::format("value must be a single line: {}", nb_core::quoted(value))));

  auto read = read_note(vault, path);
  if (!read) return std::unexpected(read.error());
  const std::string old = read->value_or(std::string());
  auto [fm, body] = split_frontmatter(old);

  auto first_nl = old.find('\n');
  // The first line end decides the style for the whole rebuilt block; a new note gets "\n". The
  // test for `first_nl > 0` guards the look at the byte before it.
  const std::string_view eol =
      first_nl != std::string::npos && first_nl > 0 && old[first_nl - 1] == '\r' ? "\r\n" : "\n";
  const std::string key_line = fmt::format("{}: {}", key, format_value(value));

  std::vector<std::string> block;
  if (fm) {
    bool replaced = false;
    for (auto line : lines_of(*fm)) {
      auto kv = parse_kv(line);
      if (kv && kv->first == key) {
        // The new line takes the place of the key's first match and later matches are dropped,
        // leaving the order of the other lines alone.
        if (!replaced) block.push_back(key_line);
        replaced = true;
        continue;
      }
      block.emplace_back(line);
    }
    if (!replaced) block.push_back(key_line);
  } else {
    block.push_back(key_line);
  }

  std::string text = "---";
  text += eol;
  for (auto& line : block) {
    text += line;
    text += eol;
  }
  text += "---";
  text += eol;
  // Without an earlier block the body is the whole note: "Hi\n" with status set to open becomes
  // "---\nstatus: open\n---\nHi\n".
  text += body;
  return text;
}

Result<void> write_text(const nb_core::VaultDir& vault, const fs::path& path, std::string_view text) {
  if (!path.has_parent_path())
    return std::unexpected(
        FrontmatterError::malformed(fmt::format("path has no parent: {}", nb_core::quoted(path.native()))));
  if (auto made = vault.mkdirs(path.parent_path()); !made)
    return std::unexpected(FrontmatterError::io(made.error().message()));
  // The leading dot makes the vault scan skip the temporary file should it see one.
  const std::string tmp_name =
      path.has_filename() ? "." + path.filename().native() + ".tmp" : std::string(".frontmatter.tmp");
  const fs::path tmp = path.parent_path() / tmp_name;
  nb_core::fs::AtomicStep step;
  auto st = vault.write_atomic(path, text, {.tmp_name = tmp_name, .failed_at = &step});
  if (!st) {
    // `step` is read only after a failure, to name the stage that failed; any stage but Write is
    // reported as the rename.
    if (step == nb_core::fs::AtomicStep::Write)
      return std::unexpected(FrontmatterError::other(fmt::format("write temp {}", tmp.string())));
    return std::unexpected(FrontmatterError::other(fmt::format("rename {} -> {}", tmp.string(), path.string())));
  }
  return {};
}

Result<void> write_frontmatter_field(const nb_core::VaultDir& vault, const fs::path& path, std::string_view key,
                                     std::string_view value) {
  auto text = text_with_field(vault, path, key, value);
  if (!text) return std::unexpected(text.error());
  return write_text(vault, path, *text);
}

}  // namespace nb_vault::frontmatter
