#include "agent/ki_dictionary.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "metadata/broken_copy.hpp"
#include "nb_core/log.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "providers/ki_error.hpp"

namespace nimbra::commands {
namespace {

// Far beyond any list of accepted words; a larger file is not one.
constexpr size_t kMaxDictionaryBytes = 64u << 20;
// Far beyond the longest word of any language, short of a pasted paragraph.
constexpr size_t kMaxWordChars = 100;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The string elements of the "words" array of `text`; none when the text is
// not a word list (not UTF-8, not one JSON object, no "words" array).
std::optional<std::vector<std::string>> parse_words(std::string_view text) {
  if (!nb_core::unicode::valid_utf8(text)) return std::nullopt;
  auto parsed = nb_core::strict_json::parse_as<nlohmann::json>(text, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& root = *parsed;
  auto list = root.find("words");
  if (list == root.end() || !list->is_array()) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& w : *list)
    if (w.is_string()) words.push_back(w.get<std::string>());
  return words;
}

// The list as a change finds it: its words, or the bytes of a file that is no
// word list, which must be kept aside before it is replaced. Nothing there (a
// link out of the vault or a pipe counts as nothing: no words of the user's
// are in it) is an empty list. A file that cannot be read fails: replacing it
// would lose what it holds.
struct Stored {
  std::vector<std::string> words;
  std::optional<std::string> unusable;
};

nb_core::Result<Stored> read_for_change(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  auto fd = nb_core::open_regular(vault, path);
  if (!fd) {
    const int e = fd.error().os_error();
    if (e == ENOENT || e == ENOTDIR || e == EXDEV || e == ELOOP || e == nb_core::kNotRegularFile) return Stored{};
    return nb_core::fail("{} cannot be read, so it is not replaced: {}", path.string(), fd.error().message());
  }
  auto text = nb_core::read_limited(fd->get(), kMaxDictionaryBytes);
  if (!text)
    return nb_core::fail("{} cannot be read, so it is not replaced: {}", path.string(), text.error().message());
  if (auto words = parse_words(*text)) return Stored{std::move(*words), std::nullopt};
  if (text->empty()) return Stored{};
  return Stored{{}, std::move(*text)};
}

// Why `word` (trimmed) cannot be a word of the list, or none.
std::optional<std::string> refused_word(std::string_view word) {
  if (word.find_first_of("\n\r") != std::string_view::npos) return "the word holds a line break";
  if (word.find('\0') != std::string_view::npos) return "the word holds a NUL character";
  if (ki::first_chars(word, kMaxWordChars).size() < word.size())
    return fmt::format("the word is longer than {} characters", kMaxWordChars);
  return std::nullopt;
}

}  // namespace

const std::filesystem::path& ki_dictionary_path() {
  static const std::filesystem::path p = std::filesystem::path(".nimbra") / "ki-dictionary.json";
  return p;
}

std::vector<std::string> read_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  auto fd = nb_core::open_regular(vault, path);
  if (!fd) return {};
  auto text = nb_core::read_limited(fd->get(), kMaxDictionaryBytes);
  if (!text) return {};
  return parse_words(*text).value_or(std::vector<std::string>{});
}

nb_core::Status write_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                                    const std::vector<std::string>& words) {
  nlohmann::ordered_json doc{{"words", words}};
  const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  nb_core::VaultDir::AtomicWrite how;
  // "ki-dictionary.json" → "ki-dictionary.json.tmp"; the vault lock keeps
  // writers apart, and a planted entry of that name is replaced, not followed.
  how.tmp_name = path.filename().string() + ".tmp";
  return vault.write_atomic(path, text, how);
}

nb_core::Status add_ki_dictionary_word(const nb_core::VaultDir& vault, std::string_view word) {
  const std::string_view trimmed = nb_core::unicode::trim_white(word);
  if (trimmed.empty()) return {};
  if (auto why = refused_word(trimmed)) return nb_core::fail(std::move(*why));
  const auto& path = ki_dictionary_path();
  auto stored = read_for_change(vault, path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto& words = stored->words;
  if (std::any_of(words.begin(), words.end(),
                  [&](const std::string& w) { return equal_ignoring_ascii_case(w, trimmed); }))
    return {};
  if (stored->unusable) {
    auto copy = broken_copy::keep(vault, path, *stored->unusable);
    if (!copy) return std::unexpected(std::move(copy.error()));
    nb_core::log::get("nimbra::ki")
        ->warn("ki-dictionary.json unusable — kept a copy before replacing it path={} copy={}", path.string(),
               copy->string());
  }
  words.emplace_back(trimmed);
  return write_ki_dictionary(vault, path, words);
}

}  // namespace nimbra::commands
