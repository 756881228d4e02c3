#include "nb_vault/path_safety.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "nb_core/unicode.hpp"

namespace nb_vault::path_safety {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string display(const std::filesystem::path& p) { return nb_core::unicode::lossy_utf8(p.native()); }

// The pieces of a vault-relative path that name something: '/' and '\'
// separate, empty and "." pieces drop out.
std::vector<std::string_view> pieces(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = rel.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view piece = rel.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece != ".") out.push_back(piece);
  }
  return out;
}

}  // namespace

nb_core::Result<std::filesystem::path> sanitize_relative(const std::filesystem::path& root, std::string_view rel) {
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return nb_core::fail(std::string(kAbsoluteRefused));
  if (rel.size() >= 2 && rel[1] == ':' && ascii_letter(rel[0])) return nb_core::fail(std::string(kAbsoluteRefused));

  std::filesystem::path out = root;
  for (std::string_view piece : pieces(rel)) {
    if (piece == "..") return nb_core::fail(std::string(kTraversalRefused));
    if (piece.find('\0') != std::string_view::npos) return nb_core::fail(std::string(kNulRefused));
    out /= std::filesystem::path(std::string(piece));
  }
  return out;
}

nb_core::Result<VaultPath> resolve_relative(const nb_core::VaultDir& vault, std::string_view rel) {
  auto checked = sanitize_relative(vault.root(), rel);
  if (!checked) return std::unexpected(std::move(checked.error()));
  VaultPath out{vault.root(), {}};
  for (std::string_view name : pieces(rel)) {
    const std::string want = component_nfc(name);
    if (!out.key.empty()) out.key += '/';
    out.key += want;
    std::filesystem::path next = out.abs / std::string(name);
    // An ASCII name matches only itself; any other may be stored in another
    // form, or twice.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (!(ascii && vault.lstat(next))) {
      std::vector<std::string> matches;
      if (auto entries = vault.list(out.abs)) {
        for (const auto& e : *entries)
          if (component_nfc(e.name) == want) matches.push_back(e.name);
      }
      if (matches.size() > 1) return nb_core::fail(fmt::format(fmt::runtime(kAmbiguousName), nb_core::unicode::lossy_utf8(rel)));
      if (matches.size() == 1) next = out.abs / matches.front();
    }
    out.abs = std::move(next);
  }
  return out;
}

nb_core::Result<std::string> vault_relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (auto rel = path_norm::rel_unix_nfc(root, path)) return std::move(*rel);
  return nb_core::fail("{} is not under {}", display(path), display(root));
}

nb_core::Result<bool> check_path_exists(const nb_core::VaultDir& vault, std::string_view rel) {
  auto resolved = resolve_relative(vault, rel);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return vault.exists(resolved->abs);
}

}  // namespace nb_vault::path_safety
