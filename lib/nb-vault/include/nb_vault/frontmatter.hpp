#pragma once
// Single keys of a note's front matter: the "key: value" lines between a first
// line "---" and the next line "---". Nested values, lists and multi-line values
// are not understood; every line a write does not change stays as it was.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nb_core/vault_dir.hpp"

namespace nb_vault::frontmatter {

class FrontmatterError {
 public:
  enum class Kind { Malformed, Io, Other };

  static FrontmatterError malformed(std::string message) { return {Kind::Malformed, std::move(message)}; }
  static FrontmatterError io(std::string os_message) { return {Kind::Io, std::move(os_message)}; }
  static FrontmatterError other(std::string outer_message) { return {Kind::Other, std::move(outer_message)}; }

  Kind kind() const { return kind_; }
  // "malformed frontmatter: {message}", the I/O error's own text, or the
  // outermost context message.
  std::string message() const;

 private:
  FrontmatterError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using Result = std::expected<T, FrontmatterError>;

using Map = std::map<std::string, std::string>;

// The front matter text (without the "---" lines and without the line ends
// before the closing line), if the note has a block, and the body.
std::pair<std::optional<std::string>, std::string> split_frontmatter(std::string_view text);

// The key and value of one key line; nothing for comments, continuations,
// lists, block scalars and lines without a key.
std::optional<std::pair<std::string, std::string>> parse_kv(std::string_view line);

// A value without its quotes: "..." with \" and \\ undone, '...' with '' undone.
std::string unquote(std::string_view value);

// The key -> value map of the note at `path` in the vault (the last line of a
// key wins); nothing when the file does not exist or has no front matter. A
// path that leads out of the vault is an I/O error.
Result<std::optional<Map>> read_frontmatter(const nb_core::VaultDir& vault, const std::filesystem::path& path);

// The value of `key` (exact match), or nothing.
Result<std::optional<std::string>> read_frontmatter_field(const nb_core::VaultDir& vault,
                                                          const std::filesystem::path& path, std::string_view key);

// Sets `key` to `value` in the note at `path` (created, with its folders, when
// missing), through a temporary file ".<name>.tmp" and a rename. The value must
// be one line.
Result<void> write_frontmatter_field(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                                     std::string_view key, std::string_view value);
// Its two halves: the note's text with `key` set to `value` (the note read,
// nothing written; a missing note read as empty), and the write of such a text.
Result<std::string> text_with_field(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                                    std::string_view key, std::string_view value);
Result<void> write_text(const nb_core::VaultDir& vault, const std::filesystem::path& path, std::string_view text);

// The value as it is written: plain, or double-quoted with \ and " escaped.
std::string format_value(std::string_view value);

}  // namespace nb_vault::frontmatter
