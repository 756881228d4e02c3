/*
 * Keeps the accepted words as a JSON list inside the vault. Adding a word reads the whole list,
 * looks for the word and writes the whole list back, so the caller must hold the vault lock across
 * the call or a parallel addition could be lost. Nothing is cached, and each call sees the file as
 * it is then.
 */
#include "ki/ki_dictionary.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::commands {
namespace {

// Far beyond any list of accepted words; a larger file is not one.
constexpr size_t kMaxDictionaryBytes = 64u << 20;

// Changes only A to Z; bytes of multi-byte characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past a shorter b. "Haus"
  // matches "haus", but "Äpfel" and "äpfel" stay different.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

const std::filesystem::path& ki_dictionary_path() {
  static const std::filesystem::path p = std::filesystem::path(".nimbra") / "ki-dictionary.json";
  return p;
}

// A missing, oversized or malformed file gives an empty list, not an error. Entries that are not
// strings are skipped, so ["a", 3, "b"] yields a and b.
std::vector<std::string> read_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path) {
  std::vector<std::string> words;
  auto fd = nb_core::open_regular(vault, path);
  if (!fd) return words;
  auto text = nb_core::read_limited(fd->get(), kMaxDictionaryBytes);
  if (!text || !nb_core::unicode::valid_utf8(*text)) return words;
  auto parsed = nb_core::strict_json::parse_as<nlohmann::json>(*text, {.refuse_repeats = false});
  if (!parsed || !parsed->is_object()) return words;
  const nlohmann::json& root = *parsed;
  auto list = root.find("words");
  if (list == root.end() || !list->is_array()) return words;
  for (const auto& w : *list)
    if (w.is_string()) words.push_back(w.get<std::string>());
  return words;
}

nb_core::Status write_ki_dictionary(const nb_core::VaultDir& vault, const std::filesystem::path& path,
                                    const std::vector<std::string>& words) {
  nlohmann::ordered_json doc{{"words", words}};
  // The replace handler puts a substitute character where a word holds invalid UTF-8; the default
  // handler would throw.
  const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  nb_core::VaultDir::AtomicWrite how;
  // "ki-dictionary.json" → "ki-dictionary.json.tmp"; the vault lock keeps
  // writers apart, and a planted entry of that name is replaced, not followed.
  how.tmp_name = path.filename().string() + ".tmp";
  return vault.write_atomic(path, text, how);
}

// Blank words and words already listed succeed without a write. The spelling stored first stays:
// with "Nimbra" in the list, adding " nimbra " changes nothing.
nb_core::Status add_ki_dictionary_word(const nb_core::VaultDir& vault, std::string_view word) {
  auto words = read_ki_dictionary(vault, ki_dictionary_path());
  const std::string_view trimmed = nb_core::unicode::trim_white(word);
  if (trimmed.empty()) return {};
  if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return equal_ignoring_ascii_case(w, trimmed); }))
    return {};
  words.emplace_back(trimmed);
  return write_ki_dictionary(vault, ki_dictionary_path(), words);
}

}  // namespace nimbra::commands
