/*
 * Searches the trash folder for a given set of block ids. Folders wait on a stack and are taken
 * newest first, the notes and metadata files in them are tested for the ids still unfound, and the
 * walk ends early once all are found or the file limit is reached.
 */
#include "reminders/trash_block_ids.hpp"

#include <vector>

#include "nb_core/vault_path.hpp"
#include "reminders/vault_notes.hpp"
#include "vault_ops/trash.hpp"

namespace nimbra::reminders {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 16;
constexpr size_t kMaxFiles = 20000;

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether `text` holds "^<bid>" not followed by another character of an id.
bool carries(std::string_view text, const std::string& bid) {
  // With "^ab" in "^abc ^ab", the first hit is followed by `c` and belongs to a longer id, so the
  // search goes on one byte later; the second hit ends the text and counts.
  const std::string token = "^" + bid;
  for (size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
    const size_t end = at + token.size();
    if (end == text.size() || !id_char(text[end])) return true;
  }
  return false;
}

}  // namespace

std::set<std::string> block_ids_in_trash(const nb_core::VaultDir& vault, const std::set<std::string>& wanted) {
  std::set<std::string> found;
  if (wanted.empty()) return found;
  size_t files = 0;
  std::vector<std::pair<fs::path, int>> folders{{trash::trash_dir(vault.root()), 0}};
  while (!folders.empty() && files < kMaxFiles && found.size() < wanted.size()) {
    auto [dir, depth] = std::move(folders.back());
    folders.pop_back();
    auto entries = vault.list(dir);
    if (!entries) continue;
    for (const auto& e : *entries) {
      const fs::path p = dir / e.name;
      if (e.kind == nb_core::VaultDir::Entry::Kind::Dir) {
        // The trash folder has depth 0, so folders down to depth 16 are listed and anything deeper
        // is left out.
        if (depth < kMaxDepth) folders.emplace_back(p, depth + 1);
        continue;
      }
      // A trashed task line is kept in its entry's metadata.
      if (e.kind != nb_core::VaultDir::Entry::Kind::File ||
          !(nb_core::vault_path::is_markdown_name(e.name) || e.name == ".meta.json"))
        continue;
      if (++files > kMaxFiles) break;
      auto text = read_note_text(vault, p);
      if (!text) continue;
      for (const auto& bid : wanted)
        if (!found.contains(bid) && carries(*text, bid)) found.insert(bid);
    }
  }
  return found;
}

}  // namespace nimbra::reminders
